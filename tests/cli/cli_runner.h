// Runs the built sabrel-cli as a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct CliRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;  // on a terminal run: everything the terminal showed
};

// stdin gets `input` and then its end.
CliRun RunCli(const std::vector<std::string>& args, const std::string& input = "");

// stderr on a pseudo terminal, as when run by hand. With interruptAt, the program gets SIGINT
// as soon as the terminal shows that text, as from Ctrl+C.
CliRun RunCliOnTerminal(const std::vector<std::string>& args, const std::string& interruptAt = "");

// stdin stays open; once stderr shows `text` the program gets SIGINT, as from Ctrl+C.
CliRun RunCliInterruptedAt(const std::vector<std::string>& args, const std::string& text);
