// The program's command line: the files it names (what a file manager's "Open with" passes),
// and the two options that print and end the program.
#pragma once

#include <string>
#include <vector>

enum class CommandLineAction { Run, Help, Version };

// --help or --version anywhere on the line; every other argument is a file name (a file named
// "--help" is given as ./--help).
CommandLineAction CommandLineActionOf(int argc, char** argv);

// What `sabrel --help` prints.
const char* CommandLineUsage();

// The names after the program's own, as full paths of the exact bytes given: a relative name
// counts from the current folder, as a dropped file always arrives with its full path.
std::vector<std::string> CommandLineFiles(const std::vector<std::string>& arguments);
