#include "cli/help_text.h"

#include <string>

// Every line fits 80 columns.

const char* ProgramHelp() {
  return R"(Usage: sabrel-cli [OPTION]... COMMAND [ARG]...
Renumber the time codes in the GOP headers of MPEG-1/2 video streams in place:
every GOP header gets the time code of a start plus the pictures before it.
Only the time code bits change; the file keeps its length.

Commands:
  show FILE...             first GOP time code and frame rate of each file
  list FILE...             every GOP header: offset, time code, flags, and
                           whether the time code continues from the one before
  keep FILE...             renumber each file from its own first time code
  set HH:MM:SS:FF FILE...  renumber every file from one start
  ask FILE...              ask on the terminal for each file's start
  help [COMMAND]           this help, or a command's own

Options:
  -k, --keep-going      go on after a file that fails (keep, set, ask)
  -q, --quiet           errors only: no progress, file lines or summary
      --json            JSON on standard output, one object per file and a
                        summary (see sabrel-cli(1))
      --progress=WHEN   draw the progress line: auto (when standard error is a
                        terminal), always or never (keep, set, ask)
      --no-progress     the same as --progress=never
  -h, --help            show this help, or with a command the command's own
      --version         show the version
      --                end of options: the arguments after it are names

keep, set and ask convert the files one after another and stop at the first
file that fails, unless --keep-going is given. Every name is used as given.

Exit status: 0 all done; 1 a file failed, or the batch was cancelled; 2 usage
error; 128+N stopped by signal N (130 Ctrl+C, 129 hangup, 143 SIGTERM): the file
in hand keeps whole time codes, and the same command again completes it.
)";
}

namespace {

constexpr const char* kShowHelp = R"(Usage: sabrel-cli show [OPTION]... FILE...
Show the first GOP time code and the frame rate of each file.
)";

constexpr const char* kListHelp = R"(Usage: sabrel-cli list [OPTION]... FILE...
List every GOP header of each file: byte offset, time code, drop-frame, closed
and broken-link flags, the pictures since the previous GOP header, and whether
the time code continues from the previous one at the nominal rate (whole
pictures a second: 24 at 24000/1001, 30 at 30000/1001).
)";

// What show and list share.
constexpr const char* kReadOnlyTail = R"(
Nothing is written. Every file is looked at, even after one that fails.

Options:
      --json            JSON on standard output, an object per file
  -q, --quiet           accepted as by every command; errors are still shown
  -h, --help            show this help

Exit status: 0 every file read; 1 a file could not be read as a video stream;
2 usage error; 128+N stopped by signal N.
)";

constexpr const char* kKeepHelp = R"(Usage: sabrel-cli keep [OPTION]... FILE...
Renumber each file from its own first time code, so that the time codes run on
picture by picture from it.
)";

constexpr const char* kSetHelp = R"(Usage: sabrel-cli set [OPTION]... HH:MM:SS:FF FILE...
Renumber every file from one start. The start is turned into a frame number at
the first file's frame rate, and every later file starts at that same frame
number, which its own rate turns into its time code (01:00:00:00 at 25 fps is
00:50:00:00 at 30000/1001).

A time code is HH:MM:SS:FF: hours 0 to 23, minutes and seconds 0 to 59,
pictures below the frame rate. The time codes written are never drop-frame.
)";

constexpr const char* kAskHelp = R"(Usage: sabrel-cli ask [OPTION]... FILE...
For each file, show its current first time code on the terminal and ask for
its start: Enter keeps it, "q" or the end of input cancels the batch. Answers
may come from a pipe, one line per file.
)";

// What keep, set and ask share.
constexpr const char* kBatchTail = R"(
The files are converted one after another. The batch stops at the first file
that fails, or at a cancelled answer, and names the files not processed;
--keep-going goes on with the others instead. A line on standard error sums
up the batch: converted, unchanged, failed, not processed.

Options:
  -k, --keep-going      when a file fails, go on with the others
  -q, --quiet           errors only: no progress, file lines or summary
      --json            JSON on standard output, one object per file and a
                        summary
      --progress=WHEN   draw the progress line: auto (when standard error is a
                        terminal), always or never
      --no-progress     the same as --progress=never
  -h, --help            show this help

Exit status: 0 every file converted; 1 a file failed, or the batch was
cancelled; 2 usage error; 128+N stopped by signal N (130 Ctrl+C, 129 hangup,
143 SIGTERM): the file in hand keeps whole time codes, and the same command
again completes it.
)";

}  // namespace

const char* CommandHelp(CliCommand command) {
  static const std::string show = std::string(kShowHelp) + kReadOnlyTail;
  static const std::string list = std::string(kListHelp) + kReadOnlyTail;
  static const std::string keep = std::string(kKeepHelp) + kBatchTail;
  static const std::string set = std::string(kSetHelp) + kBatchTail;
  static const std::string ask = std::string(kAskHelp) + kBatchTail;
  switch (command) {
    case CliCommand::Show: return show.c_str();
    case CliCommand::List: return list.c_str();
    case CliCommand::Keep: return keep.c_str();
    case CliCommand::Set: return set.c_str();
    case CliCommand::Ask: return ask.c_str();
  }
  return ProgramHelp();
}
