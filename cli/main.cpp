// sabrel-cli: the time code batch from a terminal.
#include <cstdio>
#include <exception>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "io/undo_journal.h"

#ifndef SABREL_VERSION
#define SABREL_VERSION "unknown"
#endif

namespace {

int Run(int argc, char** argv) {
  // Where undo journals live is fixed before anything else can move the current folder.
  UndoJournalFolder();
  CliOptions options;
  const ParseResult parsed = ParseCommandLine(argc, argv, options);
  switch (parsed.outcome) {
    case ParseOutcome::Help: std::fputs(parsed.text.c_str(), stdout); return EXIT_ALL_DONE;
    case ParseOutcome::Version:
      std::printf("sabrel-cli %s\n", SABREL_VERSION);
      return EXIT_ALL_DONE;
    case ParseOutcome::UsageError:
      if (!parsed.text.empty()) std::fprintf(stderr, "sabrel-cli: %s\n", parsed.text.c_str());
      std::fputs("Try 'sabrel-cli --help' for more information.\n", stderr);
      return EXIT_USAGE;
    case ParseOutcome::Run: break;
  }
  InstallInterruptHandler(IsWritingCommand(options));
  switch (options.command) {
    case CliCommand::Show: return RunShow(options);
    case CliCommand::List: return RunList(options);
    case CliCommand::Keep:
    case CliCommand::Set:
    case CliCommand::Ask: return RunConvert(options);
    case CliCommand::Undo: return RunUndo(options);
  }
  return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing may escape as an abort: the files already converted stay converted, and the one in
  // hand holds whole time codes, since every write is of four bytes at a time.
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "sabrel-cli: stopped: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "sabrel-cli: stopped by an unexpected failure\n");
  }
  return EXIT_FILE_FAILED;
}
