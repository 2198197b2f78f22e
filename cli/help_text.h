// The texts of --help: the program's, and each command's own.
#pragma once

#include "cli/options.h"

const char* ProgramHelp();
const char* CommandHelp(CliCommand command);
