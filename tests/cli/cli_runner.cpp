#include "tests/cli/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/stream_builder.h"

namespace {

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  static std::string program = SABREL_CLI_PATH;
  argv.push_back(program.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The child starts as from an interactive shell: a test run in the background inherits
// ignored interrupts, which the program would keep.
void StartChild() {
  ::signal(SIGINT, SIG_DFL);
}

int Redirect(const std::string& path, int fd, int flags) {
  const int file = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (file < 0) return -1;
  ::dup2(file, fd);
  ::close(file);
  return 0;
}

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

CliRun RunCli(const std::vector<std::string>& args, const std::string& input) {
  sabrel::test::TempDir dir;
  const std::string in = dir.File("in"), out = dir.File("out"), err = dir.File("err");
  sabrel::test::WriteFileBytes(in, std::vector<std::uint8_t>(input.begin(), input.end()));
  std::vector<char*> argv = Argv(args);
  const pid_t pid = ::fork();
  if (pid == 0) {
    StartChild();
    Redirect(in, STDIN_FILENO, O_RDONLY);
    Redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    Redirect(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  CliRun run;
  run.status = Wait(pid);
  run.out = Text(out);
  run.err = Text(err);
  return run;
}

CliRun RunCliOnTerminal(const std::vector<std::string>& args, const std::string& interruptAt) {
  sabrel::test::TempDir dir;
  const std::string out = dir.File("out");
  int master = -1, slave = -1;
  CliRun run;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  std::vector<char*> argv = Argv(args);
  const pid_t pid = ::fork();
  if (pid == 0) {
    StartChild();
    ::close(master);
    Redirect("/dev/null", STDIN_FILENO, O_RDONLY);
    Redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    ::dup2(slave, STDERR_FILENO);
    ::close(slave);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  char buffer[4096];
  bool interrupted = false;
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child has closed the terminal
    run.err.append(buffer, static_cast<std::size_t>(got));
    if (!interruptAt.empty() && !interrupted && run.err.find(interruptAt) != std::string::npos) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
  }
  ::close(master);
  run.status = Wait(pid);
  run.out = Text(out);
  return run;
}

CliRun RunCliInterruptedAt(const std::vector<std::string>& args, const std::string& text) {
  sabrel::test::TempDir dir;
  const std::string out = dir.File("out"), err = dir.File("err");
  int input[2];
  CliRun run;
  if (::pipe(input) != 0) return run;
  std::vector<char*> argv = Argv(args);
  const pid_t pid = ::fork();
  if (pid == 0) {
    StartChild();
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[0]);
    ::close(input[1]);
    Redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    Redirect(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Text(err).find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGINT);
  run.status = Wait(pid);
  ::close(input[1]);
  run.out = Text(out);
  run.err = Text(err);
  return run;
}
