#include "cli/options.h"

#include <getopt.h>

#include "cli/help_text.h"
#include "cli/shown_name.h"
#include "cli/time_code_text.h"

namespace {

// Which options a command takes, beyond the ones every command takes (--json, --quiet,
// --help, --version).
enum : unsigned { TAKES_BATCH_OPTIONS = 1 };

struct CommandSpec {
  const char* name;
  CliCommand command;
  unsigned takes;
};

constexpr CommandSpec kCommands[] = {
    {"show", CliCommand::Show, 0},
    {"list", CliCommand::List, 0},
    {"keep", CliCommand::Keep, TAKES_BATCH_OPTIONS},
    {"set", CliCommand::Set, TAKES_BATCH_OPTIONS},
    {"ask", CliCommand::Ask, TAKES_BATCH_OPTIONS},
};
constexpr const char* kCommandList = "show, list, keep, set, ask or help";

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& spec : kCommands) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// Values of getopt_long for the options without a short form.
enum : int { OPT_JSON = 256, OPT_PROGRESS, OPT_NO_PROGRESS, OPT_VERSION };

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, OPT_JSON},
    {"keep-going", no_argument, nullptr, 'k'},
    {"progress", required_argument, nullptr, OPT_PROGRESS},
    {"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
    {nullptr, 0, nullptr, 0},
};

std::string Quoted(const std::string& text) {
  return "'" + ShownName(text) + "'";
}

ParseResult Usage(std::string text) {
  return {ParseOutcome::UsageError, std::move(text)};
}

}  // namespace

bool IsBatchCommand(CliCommand command) {
  return command == CliCommand::Keep || command == CliCommand::Set || command == CliCommand::Ask;
}

const char* CommandName(CliCommand command) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.command == command) return spec.name;
  }
  return "";
}

ParseResult ParseCommandLine(int argc, char** argv, CliOptions& options) {
  // getopt_long names the program in its messages by argv[0]; a run as build/bin/sabrel-cli
  // says "sabrel-cli:" all the same. It also reorders the array, so it works on a copy.
  std::string program = "sabrel-cli";
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(program.data());
  args[0] = program.data();
  args.push_back(nullptr);

  bool help = false;
  bool version = false;
  std::string batchOption;  // the first option given that only the batch commands take
  optind = 0;               // start afresh
  opterr = 1;
  for (;;) {
    const int c =
        getopt_long(static_cast<int>(args.size() - 1), args.data(), "hqk", kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'h': help = true; break;
      case OPT_VERSION: version = true; break;
      case 'q': options.quiet = true; break;
      case OPT_JSON: options.json = true; break;
      case 'k':
        options.keepGoing = true;
        if (batchOption.empty()) batchOption = "--keep-going";
        break;
      case OPT_PROGRESS: {
        const std::string when = optarg;
        if (when == "auto") {
          options.progress = ProgressWhen::Auto;
        } else if (when == "always") {
          options.progress = ProgressWhen::Always;
        } else if (when == "never") {
          options.progress = ProgressWhen::Never;
        } else {
          return Usage("invalid argument " + Quoted(when) +
                       " for '--progress'\nValid arguments are: 'auto', 'always', 'never'");
        }
        if (batchOption.empty()) batchOption = "--progress";
        break;
      }
      case OPT_NO_PROGRESS:
        options.progress = ProgressWhen::Never;
        if (batchOption.empty()) batchOption = "--no-progress";
        break;
      default: return Usage("");  // getopt_long has said what is wrong
    }
  }
  std::vector<std::string> words(args.begin() + optind, args.end() - 1);

  if (version && !help) return {ParseOutcome::Version, ""};
  if (!words.empty() && words[0] == "help") {
    help = true;
    words.erase(words.begin());
  }
  const CommandSpec* spec = words.empty() ? nullptr : FindCommand(words[0]);
  if (!words.empty() && spec == nullptr) {
    return Usage("unknown command " + Quoted(words[0]) + " (" + kCommandList + ")");
  }
  if (help)
    return {ParseOutcome::Help, spec != nullptr ? CommandHelp(spec->command) : ProgramHelp()};
  if (spec == nullptr) return Usage(std::string("no command given (") + kCommandList + ")");
  options.command = spec->command;

  if (!batchOption.empty() && (spec->takes & TAKES_BATCH_OPTIONS) == 0) {
    return Usage("option '" + batchOption + "' does not apply to " + spec->name +
                 " (only to keep, set and ask)");
  }

  std::size_t next = 1;
  if (options.command == CliCommand::Set) {
    if (words.size() < 2) return Usage("set needs a start time code HH:MM:SS:FF and files");
    options.timeCodeText = words[1];
    std::string error;
    if (!ParseTimeCodeText(options.timeCodeText, options.timeCode, error)) return Usage(error);
    next = 2;
  }
  options.files.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
  if (options.files.empty()) return Usage("no files given");
  for (const std::string& file : options.files) {
    if (file.empty()) return Usage("an empty file name");
    if (file == "-") {
      return Usage(
          "'-' names no file here: a file is read and rewritten in place, never standard "
          "input (write ./- for a file named '-')");
    }
  }
  return {ParseOutcome::Run, ""};
}
