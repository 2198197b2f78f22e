// Runs the built sabrel-cli as a child process and collects what it printed.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/stream_builder.h"

struct CliRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;  // on a terminal run: everything the terminal showed
};

struct CliSetup {
  std::string input;             // stdin gets this and then its end
  std::vector<std::string> env;  // "NAME=value", added to the environment
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (ulimit -f), when not negative
  std::vector<int> ignored;      // signals the program starts with ignored (as under nohup)
  bool closedOutput = false;     // stdout is a pipe that nobody reads any more
  std::string directory;         // the working directory, when not empty
  // With StartCli, when holdSuffix is not empty: the program's write to the file whose path
  // ends in holdSuffix that comes after its first holdWrites writes to that file waits for a
  // signal (see WaitHeld). Each write of a rewrite is one call of pwrite.
  std::string holdSuffix;
  int holdWrites = 0;
};

// With SABREL_FAULT, SABREL_OPEN_LOG or SABREL_WRITE_OPEN_LOG in setup.env, or a hold, the fault
// shim is preloaded (see fault_shim.c): the system then refuses, logs or holds the calls it
// names.
CliRun RunCli(const std::vector<std::string>& args, const CliSetup& setup = {});

// A run in the background, with stdout and stderr collected as RunCli does: the test may
// signal it meanwhile, and FinishCli waits for it.
struct CliChild {
  pid_t pid = -1;
  std::shared_ptr<sabrel::test::TempDir> dir;  // holds what it printed
};
CliChild StartCli(const std::vector<std::string>& args, const CliSetup& setup = {});
CliRun FinishCli(const CliChild& child);
// Whether the child started with a hold has reached it (waits for it, or for the child's end).
bool WaitHeld(const CliChild& child);

// stderr on a pseudo terminal, as when run by hand. With stopAt, the program gets `signal` as
// soon as the terminal shows that text (SIGINT as from Ctrl+C).
CliRun RunCliOnTerminal(const std::vector<std::string>& args, const std::string& stopAt = "",
                        int signal = SIGINT, const CliSetup& setup = {});

// stdin stays open; once stderr shows `text` the program gets `signal`.
CliRun RunCliSignalledAt(const std::vector<std::string>& args, const std::string& text,
                         int signal = SIGINT);

// The paths that a run with SABREL_OPEN_LOG=log opened.
std::vector<std::string> OpenedPaths(const std::string& log);
