// sabrel-cli's time codes beyond the dialog's: drop-frame starts and drop-frame kept, chained
// reels, the dry run, and what show and list say about a file's labels, on small built
// streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/cli_fixtures.h"
#include "tests/cli/cli_runner.h"

namespace {

using namespace cli_test;
using Json = nlohmann::json;

GopFields Drop(int hours, int minutes, int seconds, int pictures) {
  GopFields fields = TimeCode(hours, minutes, seconds, pictures);
  fields.dropFrame = true;
  return fields;
}

// GOPs of three pictures with the time codes given.
StreamBuilder Labelled(int rateCode, const std::vector<GopFields>& gops) {
  StreamBuilder builder;
  builder.SequenceHeader(rateCode);
  for (const GopFields& gop : gops) builder.Gop(gop).Picture().Picture().Picture();
  return builder;
}

// Arguments where "F" stands for the file's path.
std::vector<std::string> With(std::vector<std::string> args, const std::string& path) {
  for (std::string& arg : args) {
    if (arg == "F") arg = path;
  }
  return args;
}

using Codes = std::vector<std::string>;

// Three GOPs of three pictures: what each command writes. Drop-frame counting skips picture
// numbers 00 and 01 (00 to 03 at 59.94) at every minute start but each tenth.
TEST(CliDropFrame, StartsAndKeepWriteTheLabelsOfTheirKind) {
  const GopFields later{};  // 00:00:00:00: every rewrite shows in the later GOPs
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string input;  // for ask
    int rateCode;
    GopFields first;
    Codes codes;
    const char* warning;  // on stderr, or ""
  } cases[] = {
      {"set ; at 29.97",
       {"set", "00:00:59;28", "F"},
       "",
       kRateNtsc,
       TimeCode(1),
       {"00:00:59;28", "00:01:00;03", "00:01:00;06"},
       ""},
      {"set --drop-frame",
       {"set", "--drop-frame", "00:00:59:28", "F"},
       "",
       kRateNtsc,
       TimeCode(1),
       {"00:00:59;28", "00:01:00;03", "00:01:00;06"},
       ""},
      {"a tenth minute keeps 00",
       {"set", "00:09:59;28", "F"},
       "",
       kRateNtsc,
       TimeCode(1),
       {"00:09:59;28", "00:10:00;01", "00:10:00;04"},
       ""},
      {"set ; at 59.94",
       {"set", "00:00:59;58", "F"},
       "",
       kRate5994,
       TimeCode(1),
       {"00:00:59;58", "00:01:00;05", "00:01:00;08"},
       ""},
      {"keep keeps drop-frame",
       {"keep", "F"},
       "",
       kRateNtsc,
       Drop(0, 0, 59, 28),
       {"00:00:59;28", "00:01:00;03", "00:01:00;06"},
       ""},
      {"keep keeps drop-frame at 59.94",
       {"keep", "F"},
       "",
       kRate5994,
       Drop(0, 0, 59, 58),
       {"00:00:59;58", "00:01:00;05", "00:01:00;08"},
       ""},
      // The dialog's count: the picture the label stands for at 29.97 ...
      {"keep --non-drop-frame",
       {"keep", "--non-drop-frame", "F"},
       "",
       kRateNtsc,
       Drop(0, 0, 59, 28),
       {"00:00:59:28", "00:01:00:01", "00:01:00:04"},
       "the drop-frame flag is cleared: the file held drop-frame time codes, the ones written "
       "are not (as --non-drop-frame asks)"},
      // ... and the digits as they stand at 59.94.
      {"keep --non-drop-frame at 59.94",
       {"keep", "--non-drop-frame", "F"},
       "",
       kRate5994,
       Drop(0, 0, 59, 58),
       {"00:00:59:58", "00:01:00:01", "00:01:00:04"},
       "the drop-frame flag is cleared"},
      {"set without ; clears the flag",
       {"set", "00:00:59:28", "F"},
       "",
       kRateNtsc,
       Drop(0, 0, 59, 28),
       {"00:00:59:28", "00:01:00:01", "00:01:00:04"},
       "(give the start as HH:MM:SS;FF to keep drop-frame)"},
      {"the flag at 25 is no drop-frame",
       {"keep", "F"},
       "",
       kRate25,
       Drop(1, 0, 0, 0),
       {"01:00:00:00", "01:00:00:03", "01:00:00:06"},
       "the drop-frame flag is cleared: the file held drop-frame time codes, the ones written "
       "are not (the frame rate 25 has no drop-frame time codes)"},
      {"ask takes ;",
       {"ask", "F"},
       "00:00:59;28\n",
       kRateNtsc,
       TimeCode(1),
       {"00:00:59;28", "00:01:00;03", "00:01:00;06"},
       ""},
      {"ask: Enter keeps drop-frame",
       {"ask", "F"},
       "\n",
       kRateNtsc,
       Drop(0, 0, 59, 28),
       {"00:00:59;28", "00:01:00;03", "00:01:00;06"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const File file = Make(dir, "f.mp2", Labelled(c.rateCode, {c.first, later, later}));
    CliSetup setup;
    setup.input = c.input;
    const CliRun run = RunCli(With(c.args, file.path), setup);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(file.Codes(), c.codes);
    const std::string warning = c.warning;
    if (warning.empty()) {
      EXPECT_FALSE(Contains(run.err, "warning")) << run.err;
    } else {
      EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + file.path + ": warning: ")) << run.err;
      EXPECT_TRUE(Contains(run.err, warning)) << run.err;
    }
  }
}

// A file whose drop-frame time codes already run on is not written at all by keep.
TEST(CliDropFrame, KeepLeavesAContinuousDropFrameFileUntouched) {
  const struct {
    int rateCode;
    std::vector<GopFields> gops;
  } cases[] = {
      {kRateNtsc, {Drop(0, 0, 59, 28), Drop(0, 1, 0, 3), Drop(0, 1, 0, 6)}},
      {kRate5994, {Drop(0, 0, 59, 58), Drop(0, 1, 0, 5), Drop(0, 1, 0, 8)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rateCode);
    TempDir dir;
    const File file = Make(dir, "f.mp2", Labelled(c.rateCode, c.gops));
    const CliRun run = RunCli({"keep", file.path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(file.Unchanged());
    EXPECT_TRUE(Contains(run.out, "3 GOP headers, all already right: nothing rewritten"))
        << run.out;
    EXPECT_TRUE(Contains(run.err, "0 converted, 1 unchanged")) << run.err;
  }
}

// ask re-asks an answer that does not fit the file, drop-frame ones included.
TEST(CliDropFrame, AskReasksDropFrameAnswersThatDoNotFit) {
  TempDir dir;
  const File pal = Make(dir, "pal.mp2", Stream(kRate25, TimeCode(1)));
  const File ntsc = Make(dir, "ntsc.mp2", Stream(kRateNtsc, TimeCode(1)));
  CliSetup setup;
  setup.input = "01:00:00;00\n02:00:00:00\n00:02:00;01\n00:02:00;02\n";
  const CliRun run = RunCli({"ask", pal.path, ntsc.path}, setup);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "drop-frame time codes exist only at 30000/1001 and 60000/1001"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "no drop-frame time code: a drop-frame count skips")) << run.err;
  EXPECT_EQ(pal.Codes(), Hours(2));
  EXPECT_EQ(ntsc.Codes(), (Codes{"00:02:00;02", "00:02:00;05", "00:02:00;08"}));
}

// --chain: every reel starts where the one before ended, its start plus its pictures; reels at
// another rate are refused, and nothing after them is touched.
// A reel of three GOPs of three pictures, `lead` pictures before its first GOP header as in a
// stream cut out of a longer one.
StreamBuilder Reel(int rateCode, const GopFields& first, int lead) {
  StreamBuilder builder;
  for (int i = 0; i < lead; ++i) builder.Picture();
  builder.SequenceHeader(rateCode);
  for (int i = 0; i < 3; ++i)
    builder.Gop(i == 0 ? first : GopFields{}).Picture(3).Picture().Picture();
  return builder;
}

TEST(CliChain, EachReelStartsWhereTheOneBeforeEnded) {
  const struct {
    const char* label;
    std::vector<std::string> head;
    int rateCodes[3];
    GopFields first;
    int lead;        // pictures before each reel's first GOP header
    Codes reels[3];  // the first GOP header of each reel, then its later ones
  } cases[] = {
      {"set --chain",
       {"set", "--chain", "10:00:00:00"},
       {kRate25, kRate25, kRate25},
       TimeCode(1),
       0,
       {{"10:00:00:00", "10:00:00:03", "10:00:00:06"},
        {"10:00:00:09", "10:00:00:12", "10:00:00:15"},
        {"10:00:00:18", "10:00:00:21", "10:00:00:24"}}},
      {"keep --chain from the first reel's own start",
       {"keep", "--chain"},
       {kRate25, kRate25, kRate25},
       TimeCode(2, 0, 0, 20),
       0,
       {{"02:00:00:20", "02:00:00:23", "02:00:01:01"},
        {"02:00:01:04", "02:00:01:07", "02:00:01:10"},
        {"02:00:01:13", "02:00:01:16", "02:00:01:19"}}},
      // The first reel keeps its first time code; the pictures before it belong to the GOP cut
      // away. A later reel starts with its first picture where the one before ended.
      {"keep --chain of reels cut out of longer ones",
       {"keep", "--chain"},
       {kRate25, kRate25, kRate25},
       TimeCode(2, 0, 0, 20),
       2,
       {{"02:00:00:20", "02:00:00:23", "02:00:01:01"},
        {"02:00:01:06", "02:00:01:09", "02:00:01:12"},
        {"02:00:01:17", "02:00:01:20", "02:00:01:23"}}},
      {"drop-frame chain across a minute",
       {"set", "--chain", "00:00:59;20"},
       {kRateNtsc, kRateNtsc, kRateNtsc},
       TimeCode(1),
       0,
       {{"00:00:59;20", "00:00:59;23", "00:00:59;26"},
        {"00:00:59;29", "00:01:00;04", "00:01:00;07"},
        {"00:01:00;10", "00:01:00;13", "00:01:00;16"}}},
      // The later reels hold non-drop-frame time codes of their own: the chain keeps the kind
      // it began with.
      {"keep --chain from a drop-frame reel at 29.97",
       {"keep", "--chain"},
       {kRateNtsc, kRateNtsc, kRateNtsc},
       Drop(0, 0, 59, 20),
       0,
       {{"00:00:59;20", "00:00:59;23", "00:00:59;26"},
        {"00:00:59;29", "00:01:00;04", "00:01:00;07"},
        {"00:01:00;10", "00:01:00;13", "00:01:00;16"}}},
      {"keep --chain from a drop-frame reel at 59.94",
       {"keep", "--chain"},
       {kRate5994, kRate5994, kRate5994},
       Drop(0, 0, 59, 50),
       0,
       {{"00:00:59;50", "00:00:59;53", "00:00:59;56"},
        {"00:00:59;59", "00:01:00;06", "00:01:00;09"},
        {"00:01:00;12", "00:01:00;15", "00:01:00;18"}}},
      // Twice the rate is the same clock: a reel at 59.94 goes on at twice the picture count,
      // with the labels that the reel at 29.97 would have reached.
      {"keep --chain from 29.97 to 59.94, drop-frame",
       {"keep", "--chain"},
       {kRateNtsc, kRate5994, kRate5994},
       Drop(0, 0, 59, 20),
       0,
       {{"00:00:59;20", "00:00:59;23", "00:00:59;26"},
        {"00:00:59;58", "00:01:00;05", "00:01:00;08"},
        {"00:01:00;11", "00:01:00;14", "00:01:00;17"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::vector<File> reels;
    std::vector<std::string> args = c.head;
    for (int i = 0; i < 3; ++i) {
      reels.push_back(Make(dir, "reel" + std::to_string(i) + ".mp2",
                           Reel(c.rateCodes[i], i == 0 ? c.first : TimeCode(5), c.lead)));
      args.push_back(reels.back().path);
    }
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reels[i].Codes(), c.reels[i]) << i;
    // keep twice is keep once.
    if (c.head[0] == "keep") {
      const CliRun again = RunCli(args);
      EXPECT_TRUE(Contains(again.err, "0 converted, 3 unchanged")) << again.err;
    }
  }

  // A reel at half the rate goes on only where the one before ended on a whole picture of it.
  {
    TempDir dir;
    const File odd = Make(dir, "odd.mp2", Reel(kRate5994, Drop(0, 0, 59, 50), 0));
    const File half = Make(dir, "half.mp2", Reel(kRateNtsc, TimeCode(5), 0));
    const CliRun run = RunCli({"keep", "--chain", odd.path, half.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(half.Unchanged());
    EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + half.path +
                                      ": its frame rate 30000/1001 differs from the previous "
                                      "reel's 60000/1001: the previous reel ends half way through "
                                      "a picture at this rate; file unchanged"))
        << run.err;
    const File even = Make(dir, "even.mp2", Reel(kRate5994, Drop(0, 0, 59, 51), 1));
    const CliRun goes = RunCli({"keep", "--chain", even.path, half.path});
    EXPECT_EQ(goes.status, 0) << goes.err;
    EXPECT_EQ(half.Codes(), (Codes{"00:01:00;02", "00:01:00;05", "00:01:00;08"}));
  }

  TempDir dir;
  const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
  const File b = Make(dir, "b.mp2", Stream(kRateFilm, TimeCode(1)));
  const File c = Make(dir, "c.mp2", Stream(kRate25, TimeCode(1)));
  const CliRun run = RunCli({"set", "--chain", "10:00:00:00", a.path, b.path, c.path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(a.Codes(), Hours(10));
  EXPECT_TRUE(b.Unchanged());
  EXPECT_TRUE(c.Unchanged());
  EXPECT_TRUE(Contains(
      run.err, "sabrel-cli: " + b.path +
                   ": its frame rate 24000/1001 differs from the previous reel's "
                   "25: a chain counts its pictures at one rate (or at twice it); file unchanged"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "not processed: " + c.path)) << run.err;

  // A first reel without a GOP header has no time code to keep: the chain starts at the next
  // reel's own.
  const File none =
      Make(dir, "none.mp2", StreamBuilder().SequenceHeader(kRate25).Picture().Picture());
  const File d = Make(dir, "d.mp2", Stream(kRate25, TimeCode(3)));
  const File e = Make(dir, "e.mp2", Stream(kRate25, TimeCode(7)));
  const CliRun kept = RunCli({"keep", "--chain", none.path, d.path, e.path});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(d.Codes(), Hours(3));
  EXPECT_EQ(e.Codes(), (Codes{"03:00:00:09", "03:00:00:12", "03:00:00:15"}));
}

// The dry run reads every file and says what a real run would do, and writes nothing: no file
// is opened for writing, no journal is made, every byte stays.
TEST(CliDryRun, TellsWhatWouldChangeAndOpensNothingForWriting) {
  const struct {
    const char* label;
    std::vector<std::string> args;  // then the three files
    std::string input;
    std::vector<std::string> lines;     // on stdout
    std::vector<std::string> warnings;  // on stderr
  } cases[] = {
      {"set",
       {"set", "-n", "10:00:00:00"},
       "",
       {"[1/3] A: first time code 01:00:00:00; would write 10:00:00:00 to 10:00:00:06 at 25 fps; "
        "3 of 3 GOP headers would change",
        "[2/3] B: first time code 00:00:59;28; would write 10:00:00:00 to 10:00:00:06 at "
        "30000/1001 fps; 3 of 3 GOP headers would change",
        "[3/3] C: first time code 00:00:59:24; would write 10:00:00:00 to 10:00:00:06 at "
        "24000/1001 fps; 3 of 3 GOP headers would change"},
       {"B: warning: the drop-frame flag would be cleared",
        "C: warning: found time codes that no reader accepts in 1 of 3 GOP headers, the first "
        "00:00:59:24 (pictures 24 at 24 a second)"}},
      {"keep",
       {"keep", "--dry-run"},
       "",
       {"[1/3] A: first time code 01:00:00:00; would write 01:00:00:00 to 01:00:00:06 at 25 fps; "
        "2 of 3 GOP headers would change",
        "[2/3] B: first time code 00:00:59;28; would write 00:00:59;28 to 00:01:00;06 at "
        "30000/1001 fps; 2 of 3 GOP headers would change",
        "[3/3] C: first time code 00:00:59:24; would write 00:01:00:00 to 00:01:00:06 at "
        "24000/1001 fps; 3 of 3 GOP headers would change"},
       {"C: warning: found time codes that no reader accepts in 1 of 3 GOP headers"}},
      {"set --same-frame",
       {"set", "-n", "--same-frame", "01:00:00:00"},
       "",
       {"[2/3] B: first time code 00:00:59;28; would write 00:50:00:00 to 00:50:00:06 at "
        "30000/1001 fps; 3 of 3 GOP headers would change"},
       {"B: warning: its frame rate 30000/1001 differs from the first file's 25: the same frame "
        "number 90000 starts it at 00:50:00:00",
        "C: warning: its frame rate 24000/1001 differs from the first file's 25: the same frame "
        "number 90000 starts it at 01:02:30:00"}},
      {"ask",
       {"ask", "-n"},
       "02:00:00:00\n\n\n",
       {"[1/3] A: first time code 01:00:00:00; would write 02:00:00:00 to 02:00:00:06 at 25 fps; "
        "3 of 3 GOP headers would change"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const File a = Make(dir, "a.mp2", Stream(kRate25, TimeCode(1)));
    const File b = Make(dir, "b.mp2", Stream(kRateNtsc, Drop(0, 0, 59, 28)));
    const File f = Make(dir, "c.mp2", Stream(kRateFilm, TimeCode(0, 0, 59, 24)));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {a.path, b.path, f.path});
    const std::string log = dir.File("written"), state = dir.File("state");
    CliSetup setup;
    setup.input = c.input;
    setup.env = {"SABREL_WRITE_OPEN_LOG=" + log, "XDG_STATE_HOME=" + state};

    const CliRun run = RunCli(args, setup);

    EXPECT_EQ(run.status, 0) << run.err;
    const auto named = [&](std::string text) {
      for (const auto& [letter, file] : {std::pair{"A:", &a}, {"B:", &b}, {"C:", &f}}) {
        const std::size_t at = text.find(letter);
        if (at != std::string::npos) text.replace(at, 1, file->path);
      }
      return text;
    };
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(Contains(run.out, named(line) + "\n")) << named(line) << "\n" << run.out;
    }
    for (const std::string& warning : c.warnings) {
      EXPECT_TRUE(Contains(run.err, "sabrel-cli: " + named(warning))) << warning << "\n" << run.err;
    }
    EXPECT_TRUE(Contains(run.err, "sabrel-cli: dry run: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, "; nothing was written\n")) << run.err;
    EXPECT_TRUE(a.Unchanged() && b.Unchanged() && f.Unchanged());
    for (const std::string& path : OpenedPaths(log))
      ADD_FAILURE() << "opened for writing: " << path;
    struct stat info {};
    EXPECT_NE(::stat(state.c_str(), &info), 0) << "the dry run made the journal folder";
  }
}

TEST(CliDryRun, JsonSaysWhatWouldChange) {
  TempDir dir;
  const File b = Make(dir, "b.mp2", Stream(kRateNtsc, Drop(0, 0, 59, 28)));
  const CliRun run = RunCli({"--json", "set", "-n", "10:00:00;00", b.path});
  EXPECT_EQ(run.status, 0) << run.err;
  const Json doc = Json::parse(run.out);
  const Json& file = doc["files"][0];
  EXPECT_EQ(file["status"], "would_convert");
  EXPECT_EQ(file["dry_run"], true);
  EXPECT_EQ(file["changed"], false);
  EXPECT_EQ(file["stored_time_code"], "00:00:59;28");
  EXPECT_EQ(file["start_time_code"], "10:00:00;00");
  EXPECT_EQ(file["drop_frame"], true);
  EXPECT_EQ(file["first_written"], "10:00:00;00");
  EXPECT_EQ(file["last_written"], "10:00:00;06");
  EXPECT_EQ(file["gops_changed"], 3);
  EXPECT_EQ(file["gops_rewritten"], 0);
  EXPECT_EQ(file["warnings"], Json::array());
  EXPECT_EQ(doc["summary"]["dry_run"], true);
  EXPECT_EQ(doc["summary"]["converted"], 1);
  EXPECT_TRUE(b.Unchanged());
}

// list flags every label that no reader accepts and every break, drop-frame counted as a
// drop-frame counter counts at 29.97 and at 59.94, and sums it up in its last line.
TEST(CliList, FlagsInvalidLabelsAndBreaksAndSumsThemUp) {
  const struct {
    const char* label;
    int rateCode;
    std::vector<GopFields> gops;     // three pictures after each
    std::vector<std::string> notes;  // the continuity column of each GOP header after the first
    const char* summary;
  } cases[] = {
      {"drop-frame at 59.94 skips four",
       kRate5994,
       {Drop(0, 0, 59, 58), Drop(0, 1, 0, 5)},
       {"continues"},
       "continuous, every time code valid"},
      {"without the flag 59.94 skips nothing",
       kRate5994,
       {TimeCode(0, 0, 59, 58), TimeCode(0, 1, 0, 5)},
       {"jumps by +4 pictures"},
       "1 break in continuity, every time code valid"},
      {"second 60 and picture 24 at 23.976",
       kRateFilm,
       {TimeCode(0, 0, 59, 21), TimeCode(0, 0, 59, 24), TimeCode(0, 0, 60, 3)},
       {"continues; no reader accepts this time code: pictures 24 at 24 a second",
        "continues; no reader accepts this time code: seconds 60"},
       "continuous, 2 time codes that no reader accepts"},
      {"a skipped drop-frame label",
       kRateNtsc,
       {Drop(0, 0, 59, 27), Drop(0, 1, 0, 0)},
       {"jumps by -2 pictures; no reader accepts this time code: skipped by drop-frame counting"},
       "1 break in continuity, 1 time code that no reader accepts"},
      {"the flag at 25",
       kRate25,
       {Drop(1, 0, 0, 0), Drop(1, 0, 0, 3)},
       {"continues; no reader accepts this time code: drop-frame flag at a rate without "
        "drop-frame"},
       "continuous, 2 time codes that no reader accepts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const File file = Make(dir, "l.mp2", Labelled(c.rateCode, c.gops));
    const CliRun run = RunCli({"list", file.path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, file.path + ": elementary stream\n")) << run.out;
    for (const std::string& note : c.notes) {
      EXPECT_TRUE(Contains(run.out, "3  " + note + "\n")) << note << "\n" << run.out;
    }
    EXPECT_TRUE(Contains(run.out, std::string(": ") + c.summary + "\n")) << run.out;
  }
}

// show and list say the same of a file's first GOP header: its time code as stored, the
// picture it stands for, the container.
TEST(CliShow, ShowAndListAgreeAboutTheFirstGopHeader) {
  const struct {
    int rateCode;
    GopFields first;
    const char* timeCode;
    std::uint32_t frame;
    const char* keepWrites;
  } cases[] = {
      {kRate25, TimeCode(1, 2, 3, 4), "01:02:03:04", 93079, "01:02:03:04"},
      {kRateNtsc, Drop(0, 10, 0, 0), "00:10:00;00", 17982, "00:10:00;00"},
      {kRate5994, Drop(0, 10, 0, 0), "00:10:00;00", 35964, "00:10:00;00"},
      {kRateFilm, TimeCode(0, 1, 60, 1), "00:01:60:01", 2881, "00:02:00:01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeCode);
    TempDir dir;
    const File file = Make(dir, "f.mp2", Stream(c.rateCode, c.first));
    const Json show = Json::parse(RunCli({"show", "--json", file.path}).out)["files"][0];
    const Json list = Json::parse(RunCli({"list", "--json", file.path}).out)["files"][0];
    EXPECT_EQ(show["time_code"], c.timeCode);
    EXPECT_EQ(show["frame"], c.frame);
    EXPECT_EQ(show["keep_writes"], c.keepWrites);
    EXPECT_EQ(show["container"], "elementary stream");
    EXPECT_EQ(show["time_code"], list["gops"][0]["time_code"]);
    EXPECT_EQ(show["frame"], list["gops"][0]["frame"]);
    EXPECT_EQ(show["drop_frame"], list["gops"][0]["drop_frame"]);
    EXPECT_EQ(show["valid"], list["gops"][0]["valid"]);
    EXPECT_EQ(show["problems"], list["gops"][0]["problems"]);
    EXPECT_EQ(show["container"], list["container"]);
    EXPECT_EQ(show["frame_rate"], list["frame_rate"]);
  }
}

}  // namespace
