// The command line: a command, its files and options, parsed as GNU tools parse theirs
// (getopt_long: options anywhere before "--", "--opt=value" and "--opt value", bundled short
// options, unique prefixes of long options).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/gop_time_code.h"

enum class CliCommand { Show, List, Keep, Set, Ask, Undo };

// When the progress line is drawn: on a terminal only, always, or never.
enum class ProgressWhen { Auto, Always, Never };

struct CliOptions {
  CliCommand command = CliCommand::Show;
  bool json = false;
  bool quiet = false;
  bool keepGoing = false;
  ProgressWhen progress = ProgressWhen::Auto;
  bool dryRun = false;          // work out and show what would change; write nothing
  bool chain = false;           // keep, set: each file starts where the one before ended
  bool sameFrame = false;       // set: one frame number for all files, as the dialog's mode 2
  bool dropFrame = false;       // set, ask: the start is a drop-frame time code (';' or the option)
  bool nonDropFrame = false;    // keep, set, ask: write non-drop-frame time codes only
  bool noUndo = false;          // rewrite without recording an undo journal
  bool acceptDamage = false;    // keep, set, ask: renumber a transport stream around lost video
  bool undoList = false;        // undo: show each file's history, write nothing
  bool undoAll = false;         // undo: take back every recorded rewrite
  std::uint32_t undoSteps = 1;  // undo: how many rewrites to take back (--steps)
  unsigned threads = 0;         // keep, set, ask: threads of a rewrite's walk (0: the default)
  bool containerStart = false;  // keep: start from the container's own time code (MXF,
                                // QuickTime), not the first GOP header's
  std::string timeCodeText;     // set: the start as typed
  TimeCodeFields timeCode{};    // set: the start, its syntax and first three ranges checked
  std::vector<std::string> files;
};

// The commands that rewrite files, one after another, through the batch.
bool IsBatchCommand(CliCommand command);
// The commands that may write: the batch commands and undo (without --dry-run).
bool IsWritingCommand(const CliOptions& options);
const char* CommandName(CliCommand command);

enum class ParseOutcome { Run, Help, Version, UsageError };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::Run;
  // Help: the text to print. UsageError: what is wrong, without the program name; empty when
  // the option parser has already said it on stderr.
  std::string text;
};

// Checks everything that can be checked before a file is opened.
ParseResult ParseCommandLine(int argc, char** argv, CliOptions& options);

inline constexpr int EXIT_ALL_DONE = 0;
inline constexpr int EXIT_FILE_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_SIGNAL_BASE = 128;  // + the signal's number
