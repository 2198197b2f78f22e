// Undo through the real binary: every rewrite is journalled before its first write, so undo
// gives the file back byte for byte, after a whole rewrite and after one stopped by Ctrl+C or
// killed among its writes; a file changed or replaced since is refused with nothing written;
// a journal that cannot be written stops the rewrite before it starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_fixtures.h"
#include "tests/cli/cli_runner.h"

namespace {

using namespace cli_test;
using Json = nlohmann::json;
using sabrel::test::ReadFileBytes;
using sabrel::test::WriteFileBytes;
using sabrel::test::WriteFileBytesAt;

// Each test keeps its journals in a folder of its own.
struct Journalled {
  TempDir dir;
  std::string state = dir.File("state");
  CliSetup Setup(std::vector<std::string> env = {}) const {
    CliSetup setup;
    setup.env = std::move(env);
    setup.env.push_back("XDG_STATE_HOME=" + state);
    return setup;
  }
  CliRun Run(const std::vector<std::string>& args) const { return RunCli(args, Setup()); }
};

TEST(CliUndo, GivesBackTheFilesOfASetAndThenHasNothingLeft) {
  Journalled j;
  const File a = Make(j.dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  const File b = Make(j.dir, "b.mp2", Stream(kRateNtsc, TimeCode(2)));
  ASSERT_EQ(j.Run({"set", "10:00:00:00", a.path, b.path}).status, 0);
  ASSERT_EQ(a.Codes(), Hours(10));

  const CliRun dry = j.Run({"undo", "--dry-run", a.path, b.path});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(Contains(dry.out, "[1/2] " + a.path +
                                    ": would give 3 GOP headers back their old "
                                    "time codes\n"))
      << dry.out;
  EXPECT_TRUE(Contains(dry.err,
                       "dry run: 2 would be undone, 0 unchanged, 0 failed, 0 not "
                       "processed; nothing was written"))
      << dry.err;
  EXPECT_EQ(a.Codes(), Hours(10));

  const CliRun undo = j.Run({"undo", a.path, b.path});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(a.Unchanged());
  EXPECT_TRUE(b.Unchanged());
  EXPECT_TRUE(Contains(undo.out, "[2/2] " + b.path +
                                     ": gave 3 GOP headers back their old time "
                                     "codes\n"))
      << undo.out;
  EXPECT_TRUE(Contains(undo.err, "sabrel-cli: 2 undone, 0 unchanged, 0 failed, 0 not processed"))
      << undo.err;

  // The journal goes with the undo.
  const CliRun again = j.Run({"--json", "undo", a.path});
  EXPECT_EQ(again.status, 1);
  const Json doc = Json::parse(again.out);
  EXPECT_EQ(doc["files"][0]["status"], "failed");
  EXPECT_EQ(doc["files"][0]["error"],
            "cannot undo: no undo journal for it (never rewritten here, or undone already)");
  EXPECT_EQ(doc["files"][0]["changed"], false);
  EXPECT_EQ(doc["summary"]["undone"], 0);
  EXPECT_EQ(doc["summary"]["failed"], 1);
  EXPECT_TRUE(a.Unchanged());
}

// A file that another program changed after the rewrite, or replaced, is refused whole; with
// --keep-going the other files are undone all the same.
TEST(CliUndo, RefusesAFileChangedOrReplacedSinceAndWritesNothingOfIt) {
  const struct {
    const char* label;
    std::function<void(const File&)> change;
    std::function<std::string(const File&)> reason;
  } cases[] = {
      {"a GOP header changed",
       [](const File& f) {
         WriteFileBytesAt(f.path, f.builder.GopOffsets()[1], {0x11, 0x22, 0x33, 0x44});
       },
       [](const File& f) {
         return "changed since it was rewritten: the GOP header at byte " +
                std::to_string(f.builder.GopOffsets()[1]) +
                " holds 11 22 33 44, neither the time code written";
       }},
      {"longer",
       [](const File& f) {
         std::vector<std::uint8_t> bytes = ReadFileBytes(f.path);
         bytes.push_back(0);
         WriteFileBytes(f.path, bytes);
       },
       [](const File& f) {
         return "its length changed since it was rewritten (" +
                std::to_string(f.builder.Data().size()) + " bytes then, " +
                std::to_string(f.builder.Data().size() + 1) + " now)";
       }},
      {"replaced",
       [](const File& f) {
         const std::vector<std::uint8_t> bytes = ReadFileBytes(f.path);
         ASSERT_TRUE(WriteFileBytes(f.path + ".new", bytes));
         ASSERT_EQ(std::rename((f.path + ".new").c_str(), f.path.c_str()), 0);
       },
       [](const File&) {
         return std::string("replaced since it was rewritten (another file has its name now)");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Journalled j;
    const File a = Make(j.dir, "a.mp2", Stream(kRate25, TimeCode(1)));
    const File b = Make(j.dir, "b.mp2", Stream(kRate25, TimeCode(2)));
    ASSERT_EQ(j.Run({"set", "10:00:00:00", a.path, b.path}).status, 0);
    c.change(a);
    const std::vector<std::uint8_t> changed = ReadFileBytes(a.path);

    const CliRun run = j.Run({"undo", "--keep-going", a.path, b.path});

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + a.path + ": cannot undo: " + c.reason(a)))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "; file unchanged\n")) << run.err;
    EXPECT_TRUE(ReadFileBytes(a.path) == changed) << "undo wrote to a file it refused";
    EXPECT_TRUE(b.Unchanged());
    EXPECT_TRUE(Contains(run.err, "1 undone, 0 unchanged, 1 failed, 0 not processed")) << run.err;
  }
}

// Many GOP headers, every one of which a rewrite from 10:00:00:00 changes, far enough apart to
// be written one call each (headers close together share one).
StreamBuilder ManyGops(int gops) {
  StreamBuilder builder;
  builder.SequenceHeader(kRate25);
  for (int i = 0; i < gops; ++i) builder.Gop(TimeCode(1, 0, 0, i % 20)).Picture(1, 600);
  return builder;
}

int RewrittenGops(const File& file) {
  int rewritten = 0;
  const std::vector<std::string> codes = file.Codes();
  for (const std::string& code : codes) rewritten += code.rfind("10:", 0) == 0 ? 1 : 0;
  return rewritten;
}

// Ctrl+C and kill -9 among the writes of a rewrite (each write slowed down, so that the signal
// lands among them): the file holds some new time codes and some old ones, every one whole,
// and undo gives it back byte for byte.
TEST(CliUndo, TakesBackARewriteInterruptedAmongItsWrites) {
  constexpr int kGops = 40;
  for (const int signal : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal == SIGINT ? "Ctrl+C" : "kill -9");
    Journalled j;
    const File file = Make(j.dir, "reel.mp2", ManyGops(kGops));
    const CliChild child =
        StartCli({"set", "10:00:00:00", file.path}, j.Setup({"SABREL_SLOW_PWRITE=40"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (RewrittenGops(file) < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child.pid, signal);
    const CliRun run = FinishCli(child);

    EXPECT_EQ(run.status, 128 + signal) << run.err;
    const int rewritten = RewrittenGops(file);
    EXPECT_GE(rewritten, 2);
    EXPECT_LT(rewritten, kGops) << "the signal came too late to land among the writes";
    if (signal == SIGINT) {
      EXPECT_TRUE(Contains(run.err, "partly rewritten (")) << run.err;
      EXPECT_TRUE(Contains(run.err, "undo takes it back")) << run.err;
    }

    const CliRun undo = j.Run({"undo", file.path});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(file.Unchanged()) << "undo did not give the file back";
    EXPECT_TRUE(Contains(undo.out, "(the rewrite had not reached ")) << undo.out;
  }
}

// Without a journal nothing is written: the reason names it and how to do without, and
// --no-undo rewrites (with nothing for undo to take back).
TEST(CliUndo, AJournalThatCannotBeWrittenStopsTheRewrite) {
  const struct {
    const char* label;
    bool stateIsAFile;
    std::vector<std::string> env;
    const char* reason;
  } cases[] = {
      {"state folder is a file",
       true,
       {},
       "/state/sabrel: Not a directory; --no-undo rewrites "
       "without one); file unchanged\n"},
      {"disk full",
       false,
       {"SABREL_FAULT=pwrite:28:0"},
       ": No space left on device; --no-undo rewrites without one); file unchanged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Journalled j;
    if (c.stateIsAFile) {
      ASSERT_TRUE(WriteFileBytes(j.state, {1}));
    }
    const File a = Make(j.dir, "a.mp2", Stream(kRate25, TimeCode(1)));
    const File b = Make(j.dir, "b.mp2", Stream(kRate25, TimeCode(2)));

    const CliRun run = RunCli({"set", "-k", "10:00:00:00", a.path, b.path}, j.Setup(c.env));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + a.path +
                                      ": the undo journal could not be "
                                      "written ("))
        << run.err;
    EXPECT_TRUE(Contains(run.err, c.reason)) << run.err;
    EXPECT_TRUE(a.Unchanged());
    EXPECT_TRUE(b.Unchanged());

    if (!c.stateIsAFile) continue;
    const CliRun without = RunCli({"set", "--no-undo", "10:00:00:00", a.path}, j.Setup(c.env));
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(a.Codes(), Hours(10));
  }
}

}  // namespace
