#include "cli/options.h"

#include <cstring>

#include "cli/time_code_text.h"
#include "engine/batch.h"

namespace {

bool CommandFromText(const std::string& text, CliCommand& command) {
  static const struct {
    const char* name;
    CliCommand command;
  } kCommands[] = {{"show", CliCommand::Show},
                   {"list", CliCommand::List},
                   {"keep", CliCommand::Keep},
                   {"set", CliCommand::Set},
                   {"ask", CliCommand::Ask}};
  for (const auto& entry : kCommands) {
    if (text == entry.name) {
      command = entry.command;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* UsageText() {
  return R"(Usage: sabrel-cli [options] COMMAND [HH:MM:SS:FF] FILE...

Renumbers the time codes in the GOP headers of MPEG-1/2 video elementary streams in place:
every GOP header gets the time code of a start plus the pictures before it. Nothing else in
the file changes, nor its length.

Commands:
  show FILE...             first GOP time code and frame rate of each file (read only)
  list FILE...             every GOP header: byte offset, time code, drop-frame / closed /
                           broken flags, pictures since the previous GOP header, and whether
                           the time code continues from the previous one at the nominal rate
                           (whole pictures a second: 24 at 24000/1001, 30 at 30000/1001)
  keep FILE...             renumber each file from its own first time code
  set HH:MM:SS:FF FILE...  one start for all files: turned into a frame number at the first
                           file's frame rate and used unchanged for the later files
  ask FILE...              ask for each file's start on the terminal, showing its current
                           time code; Enter keeps it, end of input or "q" cancels the batch

Options:
  --json          machine-readable output (show, list)
  -q, --quiet     no progress and no lines for converted files; errors are still shown
  --no-progress   no progress line (it is only drawn when stderr is a terminal)
  -h, --help      this help
  --version       the version
  --              end of options, for file names that begin with '-'

keep, set and ask convert the files one after another and stop at the first file that fails
or whose entry is cancelled; the files after it are left untouched and named.
A time code is HH:MM:SS:FF with hours 0 to 23, minutes and seconds 0 to 59 and pictures below
the frame rate; the time codes written are never drop-frame.

Exit status: 0 every file converted (or shown, listed); 1 a file failed or the batch was
cancelled; 2 usage error; 130 interrupted by Ctrl+C: the file in hand keeps whole time codes,
and running the same command again completes it.
)";
}

ParseOutcome ParseCommandLine(int argc, char** argv, CliOptions& options, std::string& error) {
  std::vector<std::string> words;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--no-progress") {
      options.noProgress = true;
    } else if (arg == "--json") {
      options.json = true;
    } else {
      error = "unknown option '" + arg + "'";
      return ParseOutcome::UsageError;
    }
  }
  if (help) return ParseOutcome::Help;
  if (version) return ParseOutcome::Version;

  if (words.empty()) {
    error = "no command given (show, list, keep, set or ask)";
    return ParseOutcome::UsageError;
  }
  if (!CommandFromText(words[0], options.command)) {
    error = "unknown command '" + words[0] + "' (show, list, keep, set or ask)";
    return ParseOutcome::UsageError;
  }
  std::size_t next = 1;
  if (options.command == CliCommand::Set) {
    if (words.size() < 2) {
      error = "set needs a start time code HH:MM:SS:FF and at least one file";
      return ParseOutcome::UsageError;
    }
    options.timeCodeText = words[1];
    if (!ParseTimeCodeText(options.timeCodeText, options.timeCode, error)) {
      return ParseOutcome::UsageError;
    }
    next = 2;
  }
  options.files.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
  if (options.files.empty()) {
    error = "no files given";
    return ParseOutcome::UsageError;
  }
  if (options.json && options.command != CliCommand::Show && options.command != CliCommand::List) {
    error = "--json applies to show and list only";
    return ParseOutcome::UsageError;
  }
  for (const std::string& file : options.files) {
    if (file.empty()) {
      error = "an empty file name";
      return ParseOutcome::UsageError;
    }
    // The batch keeps its names in one list joined by "; ", so such a name cannot be in it.
    const bool batch = options.command == CliCommand::Keep || options.command == CliCommand::Set ||
                       options.command == CliCommand::Ask;
    if (batch && file.find(BATCH_SEPARATOR) != std::string::npos) {
      error = "the file name '" + file + "' contains \"; \", which separates the names of a batch";
      return ParseOutcome::UsageError;
    }
  }
  return ParseOutcome::Run;
}
