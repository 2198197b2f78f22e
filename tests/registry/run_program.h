// Test helper: runs another program of the build with this process's environment.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// Starts program with args; when out is given, its standard output is readable there.
inline pid_t StartProgram(const char* program, const std::vector<std::string>& args,
                          int* out = nullptr) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (out != nullptr && ::pipe(pipeFds) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  }
  pid_t pid = -1;
  if (::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (out != nullptr) {
    ::close(pipeFds[1]);
    *out = pipeFds[0];
  }
  return pid;
}

// The exit code, or 128 plus the signal that ended the program.
inline int WaitProgram(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program to its end; gives back its exit code and what it printed.
inline int RunProgram(const char* program, const std::vector<std::string>& args,
                      std::string* printed = nullptr) {
  int fd = -1;
  const pid_t pid = StartProgram(program, args, &fd);
  if (pid < 0) return -1;
  std::string text;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  ::close(fd);
  if (printed != nullptr) *printed = text;
  return WaitProgram(pid);
}
