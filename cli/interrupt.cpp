#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_signal = 0;

void OnStopSignal(int signal) {
  if (g_signal != 0) {
    static constexpr char kMessage[] = "sabrel-cli: stopped at once\n";
    // Every time code of an elementary stream is written four bytes at a time, so it stays
    // whole; in a program or transport stream a GOP header split over two packets is written in
    // two pieces and may be left half-written by this exit, which undo puts right byte by byte.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(128 + g_signal);
  }
  g_signal = signal;
}

void Catch(int signal) {
  struct sigaction previous {};
  if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a prompt waiting for input returns, and the batch sees the stop.
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallInterruptHandler(bool writing) {
  Catch(SIGINT);
  Catch(SIGTERM);
  Catch(SIGHUP);
  if (writing) Catch(SIGPIPE);
  ::signal(SIGXFSZ, SIG_IGN);
}

bool IsInterrupted() {
  return g_signal != 0;
}

int InterruptSignal() {
  return g_signal;
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "signal " + std::to_string(signal);
  }
}

std::string SignalText(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT (Ctrl+C)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP (the terminal was closed)";
    case SIGPIPE: return "SIGPIPE (the output was closed)";
    default: return SignalName(signal);
  }
}
