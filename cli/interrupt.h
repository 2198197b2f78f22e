// Ctrl+C. The first interrupt only asks the running pass to stop after the GOP header in hand,
// so the file is left with whole time codes; a second one ends the program at once.
#pragma once

void InstallInterruptHandler();
bool IsInterrupted();
