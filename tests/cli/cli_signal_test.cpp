// Signals during a run: Ctrl+C, SIGTERM and a closed terminal stop a rewrite after the GOP
// header in hand and say which file is partly rewritten; a closed output stops the batch; a
// signal ignored from the start (nohup) stays ignored.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/cli/cli_fixtures.h"
#include "tests/cli/cli_runner.h"

namespace {

using namespace cli_test;
using sabrel::test::GopTimeCodeBytes;
using sabrel::test::ReadFileBytesAt;

// A sparse file of 1 GiB with a GOP every 64 MiB keeps a rewrite running long enough for a
// signal, sent as soon as the progress line shows, to land inside it. The first GOP reads
// 01:00:00:00, the others 00:00:00:00; each has one picture. The tests rewrite it from
// 02:00:00:00, so that every GOP header changes.
struct LongFile {
  static constexpr std::uint64_t kSpacing = 64ull << 20;
  static constexpr int kGops = 16;
  std::string path;
  std::vector<std::uint64_t> gops;  // offsets of the time code bytes

  explicit LongFile(const TempDir& dir) : path(dir.File("long.mp2")) {
    for (int i = 0; i < kGops; ++i) {
      StreamBuilder unit;
      unit.SequenceHeader(kRate25).Gop(i == 0 ? TimeCode(1) : GopFields{}).Picture();
      sabrel::test::WriteFileBytesAt(path, i * kSpacing, unit.Data());
      gops.push_back(i * kSpacing + unit.GopOffsets()[0]);
    }
    sabrel::test::SetFileLength(path, kGops * kSpacing);
  }

  // GOP headers that hold the time code a complete rewrite gives them; every other one must
  // still hold its old bytes (no half-written time code anywhere).
  int Rewritten() const {
    int rewritten = 0;
    for (int i = 0; i < kGops; ++i) {
      const std::vector<std::uint8_t> bytes = ReadFileBytesAt(path, gops[i], 4);
      const std::vector<std::uint8_t> done = GopTimeCodeBytes(TimeCode(2, 0, 0, i));
      const std::vector<std::uint8_t> old = GopTimeCodeBytes(i == 0 ? TimeCode(1) : GopFields{});
      if (bytes == done) {
        ++rewritten;
      } else {
        EXPECT_EQ(bytes, old) << "GOP " << i;
      }
    }
    return rewritten;
  }
};

TEST(CliSignals, StopDuringARewriteLeavesAFileThatTheSameCommandCompletes) {
  const struct {
    int signal;
    const char* text;
  } cases[] = {
      {SIGINT, "stopped by SIGINT (Ctrl+C)"},
      {SIGTERM, "stopped by SIGTERM"},
      {SIGHUP, "stopped by SIGHUP (the terminal was closed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const LongFile file(dir);

    const CliRun stopped = RunCliOnTerminal({"set", "02:00:00:00", file.path}, "[1/1]", c.signal);

    EXPECT_EQ(stopped.status, 128 + c.signal) << stopped.err;
    EXPECT_TRUE(Contains(stopped.err, "sabrel-cli: " + file.path + ": " + c.text + "; "))
        << stopped.err;
    const int rewritten = file.Rewritten();
    EXPECT_LT(rewritten, LongFile::kGops);
    if (rewritten > 0) {
      EXPECT_TRUE(Contains(stopped.err, "partly rewritten")) << stopped.err;
      EXPECT_TRUE(Contains(stopped.err, "the same command again completes it")) << stopped.err;
    }
    EXPECT_TRUE(Contains(stopped.err, "0 converted, 0 unchanged, 0 failed, 1 not processed"))
        << stopped.err;
    EXPECT_EQ(sabrel::test::FileLength(file.path), LongFile::kGops * LongFile::kSpacing);

    const CliRun again = RunCli({"set", "02:00:00:00", file.path});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(file.Rewritten(), LongFile::kGops);
  }
}

// nohup starts the program with hangups ignored: the rewrite then goes through.
TEST(CliSignals, HangupIgnoredFromTheStartStaysIgnored) {
  TempDir dir;
  const LongFile file(dir);
  CliSetup setup;
  setup.ignored = {SIGHUP};
  const CliRun run = RunCliOnTerminal({"set", "02:00:00:00", file.path}, "[1/1]", SIGHUP, setup);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(file.Rewritten(), LongFile::kGops);
}

// Output into a pipe that nobody reads: the batch stops after the file whose line could not
// be written, names the rest and exits with 128 + SIGPIPE.
TEST(CliSignals, ClosedOutputStopsTheBatchBetweenFiles) {
  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  const File b = Make(dir, "b.mp2", Stream(kRate25, TimeCode(2)));
  CliSetup setup;
  setup.closedOutput = true;
  const CliRun run = RunCli({"keep", a.path, b.path}, setup);
  EXPECT_EQ(run.status, 128 + SIGPIPE) << run.err;
  EXPECT_EQ(a.Codes(), Hours(1));
  EXPECT_TRUE(b.Unchanged());
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: stopped by SIGPIPE (the output was closed)\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "sabrel-cli: not processed: " + b.path)) << run.err;
}

TEST(CliSignals, SignalWhileAskingChangesNothing) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
    const File b = Make(dir, "b.mp2", Stream(kRate25, TimeCode(2)));
    const CliRun run = RunCliSignalledAt({"ask", a.path, b.path}, "new start time code", signal);
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + a.path + ": stopped by SIG")) << run.err;
    EXPECT_TRUE(Contains(run.err, "; file unchanged")) << run.err;
    EXPECT_TRUE(Contains(run.err, "not processed: " + b.path)) << run.err;
    EXPECT_TRUE(a.Unchanged());
    EXPECT_TRUE(b.Unchanged());
  }
}

}  // namespace
