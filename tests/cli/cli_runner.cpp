/*
 * Runs the command-line program in a forked child with a prepared environment, and gives back its
 * exit status and its output. The functions that start a child follow one path: Prepare builds
 * everything before the fork, the child redirects its standard streams and calls Exec, and the
 * parent collects the status through Wait. Output goes to files in a temporary directory, or to a
 * pseudo terminal, and is read back as text. A background run is split: StartCli must come first,
 * WaitHeld may follow, and FinishCli reaps the child.
 */
#include "tests/cli/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/stream_builder.h"

extern char** environ;

namespace {

// argv and envp point into argStrings and envStrings, so those strings must stay in place and
// unchanged until execve. Moving a Child keeps the pointers good, because the vectors hand over
// their buffers; a copy would still point into the original.
struct Child {
  std::vector<std::string> argStrings;
  std::vector<std::string> envStrings;
  std::vector<char*> argv;
  std::vector<char*> envp;
  long long fileSizeLimit = -1;
  std::vector<int> ignored;
  std::string directory;
};

// held: the file that the shim makes once it holds a write (with a hold in setup).
Child Prepare(const std::vector<std::string>& args, const CliSetup& setup = {},
              const std::string& held = "") {
  Child child;
  child.argStrings.push_back(SABREL_CLI_PATH);
  child.argStrings.insert(child.argStrings.end(), args.begin(), args.end());
  bool shim = !setup.holdSuffix.empty();
  for (const std::string& entry : setup.env) {
    for (const char* variable : {"SABREL_FAULT=", "SABREL_OPEN_LOG=", "SABREL_WRITE_OPEN_LOG="}) {
      shim = shim || entry.rfind(variable, 0) == 0;
    }
  }
  std::string asan = "ASAN_OPTIONS=";
  // A variable that the setup gives is given once: the first of two would win.
  const auto setByTest = [&](const std::string& entry) {
    // The name keeps its '=', so that a setup entry "PATH=x" replaces an inherited "PATH=..." but
    // not "PATHS=...".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(setup.env.begin(), setup.env.end(),
                       [&](const std::string& set) { return set.rfind(name, 0) == 0; });
  };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      // The colon separates the inherited options from the one that may be appended below.
      asan = entry + ":";
    } else if (!setByTest(entry)) {
      child.envStrings.push_back(entry);
    }
  }
  if (shim) {
    child.envStrings.push_back(std::string("LD_PRELOAD=") + SABREL_FAULT_SHIM_PATH);
    // Under AddressSanitizer the runtime would insist on being loaded first.
    asan += "verify_asan_link_order=0";
  }
  if (asan != "ASAN_OPTIONS=") child.envStrings.push_back(asan);
  child.envStrings.insert(child.envStrings.end(), setup.env.begin(), setup.env.end());
  if (!setup.holdSuffix.empty()) {
    // With holdWrites 2 and holdSuffix ".mp2" the entry reads "SABREL_HOLD_PWRITE=2:.mp2".
    child.envStrings.push_back("SABREL_HOLD_PWRITE=" + std::to_string(setup.holdWrites) + ":" +
                               setup.holdSuffix);
    child.envStrings.push_back("SABREL_HOLD_READY=" + held);
  }
  // Pointers are taken only now that both lists are complete: a later push_back could reallocate
  // and leave them dangling. The null entries end the arrays, as execve requires.
  for (std::string& arg : child.argStrings) child.argv.push_back(arg.data());
  child.argv.push_back(nullptr);
  for (std::string& entry : child.envStrings) child.envp.push_back(entry.data());
  child.envp.push_back(nullptr);
  child.fileSizeLimit = setup.fileSizeLimit;
  child.ignored = setup.ignored;
  child.directory = setup.directory;
  return child;
}

// In the child: starts as from an interactive shell (a test run in the background inherits
// ignored interrupts, which the program would keep), then runs the program.
[[noreturn]] void Exec(Child& child) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(signal, SIG_DFL);
  // Comes after the reset to defaults, so that a signal in both lists ends up ignored. An ignored
  // signal stays ignored across execve.
  for (int signal : child.ignored) ::signal(signal, SIG_IGN);
  if (child.fileSizeLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(child.fileSizeLimit),
                       static_cast<rlim_t>(child.fileSizeLimit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The exit status tells the failures apart: 126 for the directory, 127 for execve. _exit skips
  // the exit handlers and stdio buffers that the child inherited from the test process.
  if (!child.directory.empty() && ::chdir(child.directory.c_str()) != 0) ::_exit(126);
  ::execve(child.argv[0], child.argv.data(), child.envp.data());
  ::_exit(127);
}

int Redirect(const std::string& path, int fd, int flags) {
  // O_CLOEXEC applies to this descriptor only; the duplicate that dup2 makes stays open across
  // execve.
  const int file = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (file < 0) return -1;
  ::dup2(file, fd);
  ::close(file);
  return 0;
}

// Gives the status as a shell would: exit(3) gives 3, death by SIGINT (2) gives 130. The wait
// reaps the child, so it may be called only once for a pid.
int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string Text(const std::string& path) {
  const std::vector<std::uint8_t> bytes = sabrel::test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Since output goes to files, the child cannot block on a full pipe while the parent does nothing
// but wait for its end.
CliRun RunCli(const std::vector<std::string>& args, const CliSetup& setup) {
  sabrel::test::TempDir dir;
  const std::string in = dir.File("in"), out = dir.File("out"), err = dir.File("err");
  sabrel::test::WriteFileBytes(in,
                               std::vector<std::uint8_t>(setup.input.begin(), setup.input.end()));
  Child child = Prepare(args, setup);
  // A pipe whose reading end is closed before the child starts: its first write fails.
  int output[2] = {-1, -1};
  if (setup.closedOutput) {
    // A failed pipe gives the default result, whose status is -1.
    if (::pipe(output) != 0) return {};
    ::close(output[0]);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    Redirect(in, STDIN_FILENO, O_RDONLY);
    if (setup.closedOutput) {
      ::dup2(output[1], STDOUT_FILENO);
      ::close(output[1]);
    } else {
      Redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    }
    Redirect(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    Exec(child);
  }
  if (setup.closedOutput) ::close(output[1]);
  CliRun run;
  run.status = Wait(pid);
  run.out = Text(out);
  run.err = Text(err);
  return run;
}

CliChild StartCli(const std::vector<std::string>& args, const CliSetup& setup) {
  CliChild started;
  // Shared ownership keeps the files in place while any copy of the CliChild exists; FinishCli
  // reads them after the child has ended.
  started.dir = std::make_shared<sabrel::test::TempDir>();
  const std::string in = started.dir->File("in"), out = started.dir->File("out"),
                    err = started.dir->File("err");
  sabrel::test::WriteFileBytes(in,
                               std::vector<std::uint8_t>(setup.input.begin(), setup.input.end()));
  Child child = Prepare(args, setup, started.dir->File("held"));
  started.pid = ::fork();
  if (started.pid == 0) {
    Redirect(in, STDIN_FILENO, O_RDONLY);
    Redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    Redirect(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    Exec(child);
  }
  return started;
}

bool WaitHeld(const CliChild& child) {
  const std::string held = child.dir->File("held");
  // Bounded only so that a program that never gets there cannot hang the suite: however slow
  // the machine, the hold comes long before.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::access(held.c_str(), F_OK) != 0) {
    // Zeroed because waitid also returns 0 under WNOHANG when the child is still running; si_pid
    // then stays 0 and does not match.
    siginfo_t ended{};
    // WNOWAIT leaves an ended child unreaped, so that FinishCli can still collect its status.
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == child.pid) {
      // Looks again, since the file may have appeared between the check in the loop condition and
      // the child's end.
      return ::access(held.c_str(), F_OK) == 0;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Blocks until the child ends, so a child held in a write must be sent its signal first.
CliRun FinishCli(const CliChild& child) {
  CliRun run;
  run.status = Wait(child.pid);
  run.out = Text(child.dir->File("out"));
  run.err = Text(child.dir->File("err"));
  return run;
}

// The terminal is not made the child's controlling terminal, so the signal is sent with kill
// rather than typed as a control character. The parent closes its copy of the slave side, as the
// read loop would otherwise never see the child's end.
CliRun RunCliOnTerminal(const std::vector<std::string>& args, const std::string& stopAt, int signal,
                        const CliSetup& setup) {
  sabrel::test::TempDir dir;
  const std::string out = dir.File("out");
  int master = -1, slave = -1;
  CliRun run;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  Child child = Prepare(args, setup);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    Redirect("/dev/null", STDIN_FILENO, O_RDONLY);
    Redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    ::dup2(slave, STDERR_FILENO);
    ::close(slave);
    Exec(child);
  }
  ::close(slave);
  char buffer[4096];
  bool signalled = false;
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child has closed the terminal
    run.err.append(buffer, static_cast<std::size_t>(got));
    // Searches all the text so far, because one read may end inside stopAt: "[1/" and then "1]"
    // still match. The flag keeps the signal to a single one.
    if (!stopAt.empty() && !signalled && run.err.find(stopAt) != std::string::npos) {
      ::kill(pid, signal);
      signalled = true;
    }
  }
  ::close(master);
  run.status = Wait(pid);
  run.out = Text(out);
  return run;
}

// The parent holds the pipe's writing end open until the child has ended, so a program reading its
// input waits there instead of seeing the end of input.
CliRun RunCliSignalledAt(const std::vector<std::string>& args, const std::string& text,
                         int signal) {
  sabrel::test::TempDir dir;
  const std::string out = dir.File("out"), err = dir.File("err");
  int input[2];
  CliRun run;
  if (::pipe(input) != 0) return run;
  Child child = Prepare(args);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[0]);
    ::close(input[1]);
    Redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    Redirect(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    Exec(child);
  }
  ::close(input[0]);
  // After 20 seconds the signal is sent even if the text never showed, so the wait for it is
  // bounded; the caller can tell from err.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Text(err).find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, signal);
  run.status = Wait(pid);
  ::close(input[1]);
  run.out = Text(out);
  run.err = Text(err);
  return run;
}

// Expects one path per line; an empty log gives an empty list, and repeated paths are kept in
// order.
std::vector<std::string> OpenedPaths(const std::string& log) {
  std::vector<std::string> paths;
  std::istringstream lines(Text(log));
  for (std::string line; std::getline(lines, line);) paths.push_back(line);
  return paths;
}
