// Two real sabrel-cli processes rewriting one file at once: the second is turned away at once
// with the lock's reason and changes nothing; the first completes, and the file's time codes run
// on as one rewrite made them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/stream_walk.h"
#include "tests/support/stream_builder.h"

namespace {

using sabrel::test::GopTimeCodesInFile;
using sabrel::test::RunCommand;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;
using sabrel::test::TimeCode;

// True while some process holds an open file description lock on the file with this inode.
bool Locked(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string suffix = ":" + std::to_string(inode);
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::vector<std::string> word;
    for (std::string w; words >> w;) word.push_back(w);
    // "1: OFDLCK ADVISORY WRITE -1 fd:01:123456 0 EOF"
    if (word.size() >= 6 && word[1] == "OFDLCK" && word[5].size() > suffix.size() &&
        word[5].compare(word[5].size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

TEST(ConcurrentRewrite, TheSecondOfTwoRewritesIsTurnedAwayAndTheFileStaysWhole) {
  TempDir dir;
  const std::string path = dir.File("reel.m2v");
  // GOP headers at the start and, after a long sparse stretch that keeps the first rewrite busy
  // for a while, at the end.
  StreamBuilder head;
  head.SequenceHeader(3);
  for (int i = 0; i < 4; ++i) head.Gop(TimeCode(7, 7, 7, i)).Picture().Picture();
  ASSERT_TRUE(head.WriteTo(path));
  constexpr std::uint64_t kTailAt = 6ull << 30;
  StreamBuilder tail;
  tail.SequenceHeader(3).Gop(TimeCode(7, 7, 7, 7)).Picture();
  ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, kTailAt, tail.Data()));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);

  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::execl(SABREL_CLI_PATH, SABREL_CLI_PATH, "set", "01:00:00:00", path.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Locked(info.st_ino) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(Locked(info.st_ino)) << "the first rewrite never took its lock";
  const auto second = RunCommand({SABREL_CLI_PATH, "set", "02:00:00:00", path});

  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.errors.find("in use by another Sabrel process"), std::string::npos)
      << second.errors;
  EXPECT_NE(second.errors.find(path), std::string::npos) << second.errors;

  // The first rewrite's numbering, whole: 01:00:00:00 on, two pictures a GOP.
  EXPECT_EQ(GopTimeCodesInFile(path, head),
            (std::vector<std::string>{"01:00:00:00", "01:00:00:02", "01:00:00:04", "01:00:00:06"}));
  const auto last = sabrel::test::ReadFileBytesAt(path, kTailAt + tail.GopOffsets()[0], 4);
  EXPECT_EQ(last, sabrel::test::GopTimeCodeBytes(TimeCode(1, 0, 0, 8)));
  EXPECT_EQ(sabrel::test::FileLength(path), kTailAt + tail.Size());
}

}  // namespace
