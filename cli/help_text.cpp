/*
 * Hands out the help texts as C strings: ProgramHelp gives the one for the whole program,
 * CommandHelp the one for a command. The undo text is complete in one literal, while the others
 * are joined from parts, so that show and list, and likewise keep, set and ask, word their common
 * rules once. The parts fit together only by their line ends: a part that opens a new section
 * starts with a newline, and a part that continues a list does not. The joined strings are built
 * on the first call of CommandHelp and kept until the program ends, so callers get pointers they
 * neither free nor change.
 */
#include "cli/help_text.h"

#include <string>

// Every line fits 80 columns.

const char* ProgramHelp() {
  // The text starts right after the opening parenthesis, since a line break there would print as
  // an empty first line. In a raw literal quotes, backslashes and dollar signs stand for
  // themselves, but a closing parenthesis directly followed by a double quote would end the text
  // early. The options are described a second time in the command texts below, so a changed option
  // or default, such as that of --threads, has to be edited in both places.
  return R"(Usage: sabrel-cli [OPTION]... COMMAND [ARG]...
Renumber the time codes in the GOP headers of MPEG-1/2 video in place, in video
elementary streams, program streams (.mpg, DVD .vob, Video CD), transport
streams (.ts, .m2ts), QuickTime and MP4 files (.mov, .mp4) and MXF files
(.mxf): every GOP header gets the time code of a start plus the pictures before
it, and the container's own time codes (a QuickTime or MP4 time code track, an
MXF file's time code components and system items) the same start. Only the
time code bits change; the file keeps its length.

Commands:
  show FILE...             first GOP time code, frame number, frame rate and
                           container of each file, and what keep would write
  list FILE...             every GOP header: offset, time code, flags, whether
                           it continues and whether readers accept it
  keep FILE...             renumber each file from its own first time code
  set HH:MM:SS:FF FILE...  renumber every file from that start, counted at
                           the file's own rate (HH:MM:SS;FF for drop-frame)
  ask FILE...              ask on the terminal for each file's start
  undo FILE...             take back the last rewrite of each file (--steps N,
                           --all: more of them; --list: show the history)
  help [COMMAND]           this help, or a command's own

Options:
  -n, --dry-run         show what would change, write nothing (keep, set,
                        ask, undo)
      --chain           each file starts where the one before ended (keep,
                        set)
      --same-frame      one frame number for all files, whatever their rate
                        (set)
      --drop-frame      read the start as a drop-frame time code (set, ask)
      --non-drop-frame  write non-drop-frame time codes only (keep, set, ask)
      --no-undo         rewrite without an undo journal (keep, set, ask)
      --threads=N       read each file with N threads (keep, set, ask; default
                        $SABREL_THREADS, else the processors, at most 4)
      --container-start start from the container's own time code, not the
                        first GOP header's (keep)
      --accept-damage   renumber a transport stream around lost video (keep,
                        set, ask)
  -k, --keep-going      go on after a file that fails (keep, set, ask, undo)
      --list            show each file's undo history, write nothing (undo)
      --all             take back every recorded rewrite (undo)
      --steps=N         take back the last N rewrites (undo)
  -q, --quiet           errors only: no progress, file lines, warnings or
                        summary
      --json            JSON on standard output, one object per file and a
                        summary (see sabrel-cli(1))
      --progress=WHEN   draw the progress line: auto (when standard error is a
                        terminal), always or never (keep, set, ask)
      --no-progress     the same as --progress=never
  -h, --help            show this help, or with a command the command's own
      --version         show the version
      --                end of options: the arguments after it are names

Time codes count whole pictures a second at the nominal rate: 24 at 23.976,
30 at 29.97, 60 at 59.94. Drop-frame time codes (;) exist at 29.97 and 59.94.

keep, set and ask convert the files one after another and stop at the first
file that fails, unless --keep-going is given; a file named twice (also by a
link) is rewritten once. Before a file is written, what changes is recorded in
$XDG_STATE_HOME/sabrel (~/.local/state/sabrel), so that undo can take it back.
Every name is used as given.

Exit status: 0 all done; 1 a file failed, or the batch was cancelled; 2 usage
error; 128+N stopped by signal N (130 Ctrl+C, 129 hangup, 143 SIGTERM): the file
in hand keeps whole time codes, and the same command again completes it.
)";
}

namespace {

// The part of show's text before kReadOnlyTail. It ends with one newline and the tail begins with
// another, which makes the blank line between them. The options and exit status come from the
// tail, so they don't belong here.
constexpr const char* kShowHelp = R"(Usage: sabrel-cli show [OPTION]... FILE...
Show the first GOP header of each file: its time code as stored (';' before
the pictures when drop-frame), the picture it stands for, the frame rate, the
container, whether readers accept the time code, and what keep would write.
For a QuickTime, MP4 or MXF file also the container's own time code (the time
code track; the material package's time code component and those of the
packages it is made from), and whether it agrees with the first GOP header.
)";

// Joined with kReadOnlyTail in the same way as kShowHelp. The examples of refused labels follow
// from counting at the nominal rate: at 24 a second the pictures are numbered 0 to 23, so 24 is
// one too many, just as second 60 is. At 29.97 the label after 00:00:59;29 is 00:01:00;02, so
// 00:01:00;00 is one that drop-frame counting skips.
constexpr const char* kListHelp = R"(Usage: sabrel-cli list [OPTION]... FILE...
List every GOP header of each file: byte offset, time code, drop-frame, closed
and broken-link flags, the pictures since the previous GOP header, and whether
the time code continues from the previous one. Time codes count whole pictures
a second at the nominal rate (24 at 24000/1001, 30 at 30000/1001, 60 at
60000/1001), drop-frame ones as a drop-frame counter does. Time codes that no
reader accepts are flagged (second 60, picture 24 at 24 a second, a label that
drop-frame counting skips, the drop-frame flag at 25 or 50). A last line per
file sums up: breaks in continuity and time codes that no reader accepts.
For a QuickTime, MP4 or MXF file a line under the heading gives the
container's own time code.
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

// The first part of keep's text; batch() adds the rest. Two of its rules in numbers: with --chain,
// a reel that starts at 01:00:00:00 and holds 45000 pictures at 25 a second runs 30 minutes, so
// the next one starts at 01:30:00:00. With --non-drop-frame the picture stays and its label
// changes: 00:01:00;02 at 29.97 is picture 1800, which is written as 00:01:00:00.
constexpr const char* kKeepHelp = R"(Usage: sabrel-cli keep [OPTION]... FILE...
Renumber each file from its own first time code: the first GOP header keeps it
as it stands, and every later one gets it plus the pictures since the first, so
that the time codes run on picture by picture. A stream cut out of a longer one,
whose first pictures belong to a GOP header cut away, keeps its start. A file
whose first GOP header is drop-frame (at 29.97 or 59.94) stays drop-frame;
--non-drop-frame writes non-drop-frame time codes instead, counted from the
same picture at 29.97. A file whose time codes already run on is not written
at all, so keep twice is keep once.

With --chain the first file keeps its own start, and every later file starts
where the one before ended (its start plus its pictures): a programme split
into reels. The chain keeps the kind of time code it began with (drop-frame or
not). All reels must have one frame rate, or twice or half of it (29.97 and
59.94, 25 and 50).

The container's own time code (a QuickTime or MP4 time code track, an MXF
file's material package) is set to agree with the first GOP header. Where it
started elsewhere, --container-start takes the container's start for both
instead, and its drop-frame flag too.
)";

constexpr const char* kSetHelp = R"(Usage: sabrel-cli set [OPTION]... HH:MM:SS:FF FILE...
Renumber every file from the start given, counted at the file's own frame rate:
10:00:00:00 is 10:00:00:00 in every file. A start with ';' before the pictures
(01:00:00;00), or --drop-frame, is a drop-frame time code: it is written with
the drop-frame flag, and only at 29.97 and 59.94 (a file at another rate is an
error). Drop-frame counting skips the labels 00:01:00;00 and ;01 at every minute
but each tenth, so such a start is a usage error (at 59.94 also ;02 and ;03,
an error for such a file).

With --chain the first file starts at the start given, and every later file
where the one before ended; all must have one frame rate, or twice or half of
it. With --same-frame
the start is counted at the first file's rate and every later file starts at
that same frame number, which its own rate turns into another time code
(01:00:00:00 at 25 fps is 00:50:00:00 at 30000/1001); a warning says so.

A time code is HH:MM:SS:FF: hours 0 to 23, minutes and seconds 0 to 59,
pictures below the frame rate (24 at 23.976, 30 at 29.97, 60 at 59.94). The
time codes written count on past 23:59:59 up to hour 31, then start again at 00.
)";

// The first part of ask's text. It names just what differs from keep and set, which is how the
// answers are read; what happens to the batch after a cancelled answer is told in kBatchTail.
constexpr const char* kAskHelp = R"(Usage: sabrel-cli ask [OPTION]... FILE...
For each file, show its current first time code on the terminal and ask for
its start: Enter keeps it (drop-frame stays drop-frame), HH:MM:SS:FF or
HH:MM:SS;FF sets it, "q" or the end of input cancels the batch. Answers may
come from a pipe, one line per file.
)";

// What keep, set and ask share.
constexpr const char* kBatchTail = R"(
The files are converted one after another. The batch stops at the first file
that fails, or at a cancelled answer, and names the files not processed;
--keep-going goes on with the others instead. A file named twice (by its name
again, a symbolic or a hard link) is rewritten once, the second name passed
over with a warning; with --chain that is a usage error. A line on standard
error sums up the batch: converted, unchanged, failed, not processed. Warnings
go to standard error: a drop-frame flag cleared, time codes found that no
reader accepts, frame rates that differ, a file system that cannot lock.

In a QuickTime or MP4 file the time code track's sample (a frame count) and
its drop-frame flag are set from the same start. In an MXF file the start and
drop-frame flag of the material and file source packages' time code
components, in every copy of the header metadata, and the time code of each
frame's system item; a tape source package's time code is left as it is.

Before a file is written, the offsets and the old and new bytes of every GOP
header and container field that changes are recorded in an undo journal in
$XDG_STATE_HOME/sabrel (by default ~/.local/state/sabrel); sabrel-cli undo
takes the rewrite back, also one stopped half way, and after a run stopped half
way the same command again continues its journal, so that one undo takes back
both. A file whose journal cannot be written is not written either, nor one
with a time code beyond the file size limit (ulimit -f).
)";

// Follows directly on a command's own options under the same heading, so it must not begin with a
// newline, or the list would fall into two. The descriptions start after 24 characters here and in
// the three lists below, which keeps the joined list in one column. The text appears unchanged for
// keep, set and ask, so an option that one of them lacks belongs in that command's own list.
// Limits such as 1 to 64 threads are plain text and don't follow a change in the code.
constexpr const char* kBatchOptions =
    R"(  -n, --dry-run         read every file and show, per file, its first time
                        code, the first and last written, how many GOP headers
                        would change, and warnings; write nothing
      --no-undo         rewrite without recording an undo journal
      --threads=N       read each file with N threads, 1 to 64 (default
                        $SABREL_THREADS, else the processors, at most 4); the
                        writes are the same whatever N is
      --accept-damage   a transport stream that lost video (missing packets,
                        transport errors, damaged PES headers) is renumbered
                        around each loss: the pictures found are counted, a GOP
                        header that a loss cuts through is left as it is, and
                        each loss is a warning; lost sync and scrambled video
                        are refused still
  -k, --keep-going      when a file fails, go on with the others
  -q, --quiet           errors only: no progress, file lines, warnings or
                        summary
      --json            JSON on standard output, one object per file and a
                        summary
      --progress=WHEN   draw the progress line: auto (when standard error is a
                        terminal), always or never
      --no-progress     the same as --progress=never
  -h, --help            show this help
)";

// The last part of the three batch texts; its leading newline sets it off from the options. The
// examples are 128 plus the signal number, the same sum OnStopSignal exits with: 2 for SIGINT
// gives 130, 1 for SIGHUP gives 129 and 15 for SIGTERM gives 143.
constexpr const char* kBatchExit = R"(
Exit status: 0 every file converted; 1 a file failed, or the batch was
cancelled; 2 usage error; 128+N stopped by signal N (130 Ctrl+C, 129 hangup,
143 SIGTERM): the file in hand keeps whole time codes, and the same command
again completes it.
)";

// The head of keep's option list, continued by kBatchOptions. It has to end with a newline, or the
// -n line would run on from the last description.
constexpr const char* kKeepOptions =
    R"(      --chain           start each file where the one before ended
      --container-start start from the container's own time code
      --non-drop-frame  write non-drop-frame time codes only
)";

// The head of set's option list. Of the three lists, this is the only one with --same-frame,
// because that option needs one start given for all files.
constexpr const char* kSetOptions =
    R"(      --chain           start each file where the one before ended
      --same-frame      one frame number for all files, whatever their rate
      --drop-frame      read the start as a drop-frame time code
      --non-drop-frame  write non-drop-frame time codes only
)";

// The head of ask's option list. It has neither --chain nor --same-frame, as each file's start
// comes from its own answer.
constexpr const char* kAskOptions =
    R"(      --drop-frame      read every answer as a drop-frame time code
      --non-drop-frame  write non-drop-frame time codes only
)";

// Complete in itself, with its own options and exit status, because -n, -q and the exit codes mean
// something slightly different for undo. Wording shared with kBatchOptions, such as that of -k and
// --json, is therefore a copy to be kept in step by hand. The byte rule has three cases: a byte
// with the written value gets the old one back, a byte that already holds the old value is no
// obstacle, and one that holds neither makes undo refuse the file. The limits of 32 rewrites, 64
// MiB and 90 days are plain text too.
constexpr const char* kUndoHelp = R"(Usage: sabrel-cli undo [OPTION]... FILE...
Take back the last rewrite of each file by keep, set or ask (or by the dialog
program): every byte of a GOP header that still holds the time code written gets
its old value back. A rewrite stopped half way (Ctrl+C, kill, power loss) is
taken back the same way, together with the run that completed it; one that
never reached the file is passed over. A file with no rewrite recorded has
nothing to undo. The file must be the one rewritten: the same device, inode,
length and birth time, and the same bytes around its GOP headers and at its
head and tail; otherwise it is "not the file that was rewritten". A file
changed since (a byte holds neither the time code written nor the old one), or
a journal that is damaged or cut short, is refused, and nothing of it is
written or removed.

The undo journals are in $XDG_STATE_HOME/sabrel (by default
~/.local/state/sabrel). Each file keeps a history of its last 32 rewrites (64
MiB of journals at most; the oldest are dropped with a warning), which
--steps and --all take back, newest first, each judged before anything is
written. A history goes only once its file has not been seen for 90 days and
nothing at its recorded path is that file.

Options:
      --list            show each file's history (when, which command, start,
                        GOP headers changed); write nothing
      --steps=N         take back the last N rewrites
      --all             take back every recorded rewrite: back to the original
                        when the history reaches it
  -n, --dry-run         show what undo would give back; write nothing
  -k, --keep-going      when a file fails, go on with the others
  -q, --quiet           errors only: no file lines or summary
      --json            JSON on standard output, one object per file and a
                        summary
  -h, --help            show this help

Exit status: 0 every file undone (or nothing to undo); 1 a file could not be
undone; 2 usage error; 128+N stopped by signal N.
)";

}  // namespace

// Returns the text for one command as a pointer that stays valid until the static strings are
// destroyed at program exit. The first call builds all five joined texts, whichever command is
// asked for; later calls only pick one.
const char* CommandHelp(CliCommand command) {
  // Static, because c_str() of an ordinary local string would dangle as soon as the function
  // returned. The language also makes the first initialization happen once even if several threads
  // call at the same time.
  static const std::string show = std::string(kShowHelp) + kReadOnlyTail;
  static const std::string list = std::string(kListHelp) + kReadOnlyTail;
  // Joins the parts in the order they are read: about the command, the shared rules, the heading,
  // its own options, the shared options, the exit status.
  const auto batch = [](const char* about, const char* options) {
    // Starting with a std::string makes each plus a string concatenation, since two char pointers
    // can't be added. The heading brings its own leading newline because kBatchTail ends with just
    // one, and it closes with a single newline so that the first option stands directly below it.
    return std::string(about) + kBatchTail + "\nOptions:\n" + options + kBatchOptions + kBatchExit;
  };
  static const std::string keep = batch(kKeepHelp, kKeepOptions);
  static const std::string set = batch(kSetHelp, kSetOptions);
  static const std::string ask = batch(kAskHelp, kAskOptions);
  // There is no default label, so a compiler that checks switches over enums can point out a
  // command added without a case here.
  switch (command) {
    case CliCommand::Show: return show.c_str();
    case CliCommand::List: return list.c_str();
    case CliCommand::Keep: return keep.c_str();
    case CliCommand::Set: return set.c_str();
    case CliCommand::Ask: return ask.c_str();
    // Needs no joining: the literal has static storage and can be returned as it is.
    case CliCommand::Undo: return kUndoHelp;
  }
  // A value that matches no case still gets a usable text instead of running off the end of the
  // function.
  return ProgramHelp();
}
