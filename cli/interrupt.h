// Signals that end a run: Ctrl+C (SIGINT), SIGTERM, a closed terminal (SIGHUP) and, for the
// commands that write, a closed output (SIGPIPE). The first one only asks the running pass to
// stop after the GOP header in hand, so the file is left with whole time codes; a second one
// ends the program at once. The program then exits with 128 + the first signal's number.
//
// A signal that the program was started with ignored stays ignored (a background job, nohup).
// SIGXFSZ is always ignored: a write past the file size limit then fails, and the file in hand
// gets an error line instead of the program dying without a word.
#pragma once

#include <string>

// writing: the command rewrites files; read-only commands keep the usual quiet end on SIGPIPE.
void InstallInterruptHandler(bool writing);
bool IsInterrupted();
// The first signal received, 0 before any.
int InterruptSignal();
// "SIGTERM": the name alone, for JSON.
std::string SignalName(int signal);
// "SIGTERM", or "SIGINT (Ctrl+C)", for messages.
std::string SignalText(int signal);
