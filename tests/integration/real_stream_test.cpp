// Streams made by ffmpeg at every frame rate the engine knows, rewritten by the engine and by
// sabrel-cli, and read back by ffprobe: every GOP header must carry the time code of the start
// plus the pictures before it, and nothing but time code bits may change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/mpeg_stream.h"
#include "tests/integration/stream_walk.h"
#include "tests/support/stream_builder.h"
#include "tests/support/walk_plan.h"

namespace sabrel::test {
namespace {

constexpr int kFrames = 80;  // 7 GOPs of at most 12 pictures with the settings below

struct StreamCase {
  const char* rate;      // as ffmpeg takes it
  int rateCode;          // what the sequence headers must carry
  const char* timeCode;  // the first GOP's time code; ';' asks for drop-frame
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.rate << " from " << c.timeCode;
}

std::string PrintCase(const testing::TestParamInfo<StreamCase>& info) {
  std::string name = std::string(info.param.rate) + "_" + info.param.timeCode;
  for (char& c : name) {
    if (c == '/' || c == ':' || c == ';') c = c == ';' ? 'd' : '_';
  }
  return name;
}

// Open GOPs (B pictures reach back into the previous GOP) and a sequence header before every
// GOP are what ffmpeg's encoder makes by itself with these settings.
std::string MakeStream(const TempDir& dir, const std::string& name, const StreamCase& c) {
  const std::string path = dir.File(name);
  EXPECT_EQ(MakeFfmpegStream(path, c.rate, c.timeCode, kFrames), "");
  return path;
}

class SilentStream : public CMpegStream {
 public:
  void OnProgress(double) override {}
};

// The engine's own way of keeping a file's numbering, in this process: a rewrite pass with no
// start given leaves the first GOP header as it is and numbers the later ones from its
// decoded frame number.
bool EngineRewriteWithoutStart(const std::string& path, std::string* why) {
  SilentStream stream;
  std::uint32_t frame = 0;
  double rate = -1.0;
  const STREAMRESULT result =
      stream.ProcessTimeCodes(path.c_str(), STREAM_NO_START_FRAME, &frame, &rate, false);
  if (result != STREAM_OK) *why = "rewrite pass gave " + std::to_string(result);
  return result == STREAM_OK;
}

bool RunCli(std::vector<std::string> args, std::string* why) {
  args.insert(args.begin(), SABREL_CLI_PATH);
  const CommandResult run = RunCommand(args);
  if (run.status != 0) {
    *why = "sabrel-cli exited with " + std::to_string(run.status) + ": " + run.errors;
  }
  return run.status == 0;
}

struct Original {
  std::vector<std::uint8_t> bytes;
  StreamWalk walk;
};

Original Survey(const std::string& path) {
  Original original{ReadFileBytes(path), {}};
  original.walk = WalkStream(original.bytes);
  return original;
}

// The rewritten file at path must hold, in every GOP header, start + pictures before it at the
// rate in force there, read back by ffprobe, and differ from the original in nothing else.
// With firstUntouched the first GOP header must not have changed at all.
void ExpectRenumbered(const Original& original, const std::string& path, std::uint32_t start,
                      bool firstUntouched = false) {
  std::vector<std::uint64_t> offsets;
  std::vector<std::string> expected;
  for (const GopRecord& gop : original.walk.gops) {
    if (firstUntouched && expected.empty()) {
      expected.push_back(TimeCodeText(gop.bytes));
      continue;
    }
    offsets.push_back(gop.offset);
    expected.push_back(ExpectedTimeCode(start + gop.picturesBefore, RateOfCode(gop.rateCode)));
  }
  EXPECT_EQ(ForeignChanges(original.bytes, ReadFileBytes(path), offsets), "");
  std::string error;
  EXPECT_EQ(ProbeGopTimeCodes(path, &error), expected) << error;
}

class RealStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(RealStreamTest, RewritesEveryGopFromTheStartAndOnlyTimeCodeBits) {
  const StreamCase& c = GetParam();
  TempDir dir;
  const std::string made = MakeStream(dir, "made.m2v", c);
  const Original original = Survey(made);
  const StreamWalk& walk = original.walk;

  // The stream must be what this test is about, or a pass could look right by accident.
  ASSERT_EQ(walk.pictures, static_cast<std::uint32_t>(kFrames));
  ASSERT_GE(walk.gops.size(), 6u);
  ASSERT_GE(walk.sequenceHeaders, 2);
  bool someOpenGop = false;
  for (const GopRecord& gop : walk.gops) {
    ASSERT_EQ(gop.rateCode, c.rateCode) << "GOP at byte " << gop.offset;
    if ((gop.bytes[3] & 0x40) == 0) someOpenGop = true;
  }
  EXPECT_TRUE(someOpenGop);
  ASSERT_EQ(TimeCodeText(walk.gops[0].bytes), c.timeCode);

  const double rate = RateOfCode(c.rateCode);

  // Walked on several threads, wherever the joins fall, the plan is the one-thread walk's, in
  // every start mode: none given, one given, the file's own kept.
  for (const std::uint32_t start :
       {STREAM_NO_START_FRAME, 900000u, FrameOfTimeCode(walk.gops[0].bytes, rate)}) {
    WalkSetup serial;
    serial.start = start;
    serial.startAtFirstGop = start != 900000u;
    const PassPlan expected = RewriteAndRecord(original.bytes, serial);
    ASSERT_EQ(expected.result, STREAM_OK) << expected.detail;
    for (const std::uint64_t segment : {997u, 4099u, 12007u}) {
      SCOPED_TRACE(testing::Message() << "start " << start << ", segments of " << segment);
      WalkSetup split = serial;
      split.threads = 3;
      split.segmentBytes = segment;
      const PassPlan actual = RewriteAndRecord(original.bytes, split);
      EXPECT_EQ(actual.parallel, original.bytes.size() > segment);
      EXPECT_EQ(PlanDifference(expected, actual), "");
    }
  }
  struct Rewrite {
    const char* name;
    bool (*run)(const std::string& path, std::string* why);
    std::uint32_t start;
    bool firstUntouched;
  };
  const Rewrite rewrites[] = {
      {"engine, no start given", &EngineRewriteWithoutStart,
       FrameOfTimeCode(walk.gops[0].bytes, rate), true},
      // The dialog's count: a drop-frame start is read as the picture it stands for at 29.97
      // (as the digits at 59.94) and written back non-drop-frame.
      {"sabrel-cli keep --non-drop-frame",
       [](const std::string& path, std::string* why) {
         return RunCli({"keep", "--non-drop-frame", "--no-progress", "-q", path}, why);
       },
       KeepStart(walk.gops[0].bytes, rate), false},
      {"sabrel-cli set 10:00:00:00",
       [](const std::string& path, std::string* why) {
         return RunCli({"set", "--no-progress", "-q", "10:00:00:00", path}, why);
       },
       FrameOfFields(10, 0, 0, 0, rate), false},
  };
  for (const Rewrite& rewrite : rewrites) {
    SCOPED_TRACE(rewrite.name);
    const std::string path = dir.File("rewritten.m2v");
    ASSERT_TRUE(WriteFileBytes(path, original.bytes));
    std::string why;
    ASSERT_TRUE(rewrite.run(path, &why)) << why;
    ExpectRenumbered(original, path, rewrite.start, rewrite.firstUntouched);
  }

  // ffmpeg numbers its GOP headers continuously, counting 24000/1001 as 24 and 60000/1001 as
  // 60 pictures a second just as we do, and drop-frame ones as a drop-frame counter, so `keep`
  // (which keeps drop-frame time codes drop-frame) finds nothing to change: no byte is written
  // and the modification time stays.
  {
    const std::string path = dir.File("kept.m2v");
    ASSERT_TRUE(WriteFileBytes(path, original.bytes));
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), longAgo, 0), 0);
    std::string why;
    ASSERT_TRUE(RunCli({"keep", "--no-progress", "-q", path}, &why)) << why;
    EXPECT_TRUE(ReadFileBytes(path) == original.bytes) << "keep changed a continuous file";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000) << "keep wrote to a continuous file";
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryRate, RealStreamTest,
    testing::Values(StreamCase{"24000/1001", 1, "01:02:59:10"}, StreamCase{"24", 2, "01:02:59:10"},
                    StreamCase{"25", 3, "01:02:59:10"}, StreamCase{"30000/1001", 4, "01:02:59:10"},
                    StreamCase{"30", 5, "01:02:59:10"}, StreamCase{"50", 6, "01:02:59:10"},
                    StreamCase{"60000/1001", 7, "01:02:59:10"}, StreamCase{"60", 8, "01:02:59:10"},
                    // Drop-frame: keep --non-drop-frame decodes the first time code with the
                    // correction at 29.97 (18 picture numbers skipped before 00:09:59, 150
                    // before 01:23:59), takes the digits as they stand at 59.94, and writes
                    // non-drop-frame; plain keep leaves them as they are.
                    StreamCase{"30000/1001", 4, "00:09:59;28"},
                    StreamCase{"30000/1001", 4, "01:23:59;28"},
                    StreamCase{"60000/1001", 7, "00:09:59;28"}),
    PrintCase);

// Four files at four rates: keep --non-drop-frame numbers each from its own first picture as
// the dialog does, set gives each the start at its own rate, and set --same-frame gives each
// the first file's frame number (the dialog's mode 2).
TEST(RealStreamBatchTest, KeepAndSetOverFilesOfDifferentRates) {
  TempDir dir;
  const StreamCase files[] = {{"25", 3, "00:59:59:20"},
                              {"30000/1001", 4, "00:09:59;28"},
                              {"24000/1001", 1, "23:59:59:10"},
                              {"50", 6, "01:00:00:00"}};
  std::vector<std::string> made;
  std::vector<Original> originals;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    made.push_back(MakeStream(dir, "made" + std::to_string(i) + ".m2v", files[i]));
    originals.push_back(Survey(made.back()));
    ASSERT_FALSE(originals.back().walk.gops.empty());
  }

  enum class Run { Keep, Set, SameFrame };
  for (const Run run : {Run::Keep, Run::Set, Run::SameFrame}) {
    SCOPED_TRACE(run == Run::Keep  ? "keep --non-drop-frame"
                 : run == Run::Set ? "set 10:00:00:00"
                                   : "set --same-frame 10:00:00:00");
    std::vector<std::string> args = {run == Run::Keep ? "keep" : "set", "--no-progress", "-q"};
    if (run == Run::Keep) args.push_back("--non-drop-frame");
    if (run == Run::SameFrame) args.push_back("--same-frame");
    if (run != Run::Keep) args.push_back("10:00:00:00");
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < std::size(files); ++i) {
      paths.push_back(dir.File("batch" + std::to_string(i) + ".m2v"));
      ASSERT_TRUE(WriteFileBytes(paths.back(), originals[i].bytes));
      args.push_back(paths.back());
    }
    std::string why;
    ASSERT_TRUE(RunCli(args, &why)) << why;
    const std::uint32_t sameStart = FrameOfFields(10, 0, 0, 0, RateOfCode(files[0].rateCode));
    for (std::size_t i = 0; i < std::size(files); ++i) {
      SCOPED_TRACE(paths[i]);
      const double rate = RateOfCode(files[i].rateCode);
      std::uint32_t start = sameStart;
      if (run == Run::Keep) start = KeepStart(originals[i].walk.gops[0].bytes, rate);
      if (run == Run::Set) start = FrameOfFields(10, 0, 0, 0, rate);
      ExpectRenumbered(originals[i], paths[i], start);
    }
  }
}

}  // namespace
}  // namespace sabrel::test
