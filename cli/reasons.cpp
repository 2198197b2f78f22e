/*
 * Prints the line that ErrorLineText builds, under the program's fixed name.
 */
#include "cli/reasons.h"

#include <cstdio>

void ErrorLine(const std::string& name, const std::string& reason, const std::string& change) {
  std::fprintf(stderr, "%s\n", ErrorLineText("sabrel-cli", name, reason, change).c_str());
}
