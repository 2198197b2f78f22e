// sabrel-cli: the time code batch from a terminal.
#include <cstdio>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/options.h"

#ifndef SABREL_VERSION
#define SABREL_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  CliOptions options;
  std::string error;
  switch (ParseCommandLine(argc, argv, options, error)) {
    case ParseOutcome::Help: std::fputs(UsageText(), stdout); return EXIT_ALL_DONE;
    case ParseOutcome::Version:
      std::printf("sabrel-cli %s\n", SABREL_VERSION);
      return EXIT_ALL_DONE;
    case ParseOutcome::UsageError:
      std::fprintf(stderr, "sabrel-cli: %s\nTry 'sabrel-cli --help' for more information.\n",
                   error.c_str());
      return EXIT_USAGE;
    case ParseOutcome::Run: break;
  }
  InstallInterruptHandler();
  switch (options.command) {
    case CliCommand::Show: return RunShow(options);
    case CliCommand::List: return RunList(options);
    case CliCommand::Keep:
    case CliCommand::Set:
    case CliCommand::Ask: return RunConvert(options);
  }
  return EXIT_USAGE;
}
