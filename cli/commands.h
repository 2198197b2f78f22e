// The commands; each returns the program's exit status.
#pragma once

#include "cli/options.h"

int RunShow(const CliOptions& options);
int RunList(const CliOptions& options);
// keep, set and ask: the batch with start mode 0, 2 or 1.
int RunConvert(const CliOptions& options);
// undo: each file's last recorded rewrite taken back.
int RunUndo(const CliOptions& options);
