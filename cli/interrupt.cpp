#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  if (g_interrupted != 0) _exit(130);
  g_interrupted = 1;
}

}  // namespace

void InstallInterruptHandler() {
  // A shell starts background jobs with interrupts ignored; they stay so.
  struct sigaction previous {};
  if (sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a prompt waiting for input returns, and the batch sees the stop.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

bool IsInterrupted() {
  return g_interrupted != 0;
}
