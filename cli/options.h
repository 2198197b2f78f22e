// The command line: a command, its files and a few options.
#pragma once

#include <string>
#include <vector>

#include "engine/gop_time_code.h"

enum class CliCommand { Show, List, Keep, Set, Ask };

struct CliOptions {
  CliCommand command = CliCommand::Show;
  bool json = false;
  bool quiet = false;
  bool noProgress = false;
  std::string timeCodeText;   // set: the start as typed
  TimeCodeFields timeCode{};  // set: the start, its syntax and first three ranges checked
  std::vector<std::string> files;
};

enum class ParseOutcome { Run, Help, Version, UsageError };

// Checks everything that can be checked before a file is opened; error says what is wrong.
ParseOutcome ParseCommandLine(int argc, char** argv, CliOptions& options, std::string& error);

const char* UsageText();

inline constexpr int EXIT_ALL_DONE = 0;
inline constexpr int EXIT_FILE_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_INTERRUPTED = 130;
