// The files named on the program's command line (what a file manager's "Open with" passes),
// after the toolkit has taken its own options: full paths, in the order given.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> CommandLineFiles();
