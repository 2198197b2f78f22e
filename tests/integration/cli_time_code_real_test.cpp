// sabrel-cli's own time code features on streams made by ffmpeg, read back by ffprobe and
// MediaInfo: drop-frame starts at 29.97 and 59.94, chained reels, the dry run, and undo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/integration/stream_walk.h"
#include "tests/support/stream_builder.h"

namespace sabrel::test {
namespace {

constexpr int kFrames = 80;

CommandResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), SABREL_CLI_PATH);
  return RunCommand(args);
}

std::string MediaInfoFirstTimeCode(const std::string& path) {
  const CommandResult info =
      RunCommand({"mediainfo", "--Inform=Video;%TimeCode_FirstFrame% %Delay_DropFrame%", path});
  EXPECT_EQ(info.status, 0) << info.errors;
  std::string text = info.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::vector<std::string> Probe(const std::string& path) {
  std::string error;
  std::vector<std::string> codes = ProbeGopTimeCodes(path, &error);
  EXPECT_EQ(error, "");
  return codes;
}

// A drop-frame start turns a non-drop-frame file into the very file that ffmpeg makes with
// that drop-frame start, and ffprobe and MediaInfo read it as such.
TEST(CliRealDropFrame, SetWithASemicolonWritesWhatFfmpegWritesForThatStart) {
  const struct {
    const char* rate;
    const char* start;
  } cases[] = {{"30000/1001", "01:00:00;00"},
               {"30000/1001", "00:00:59;20"},
               {"60000/1001", "01:00:00;00"},
               {"60000/1001", "00:09:59;40"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + c.start);
    TempDir dir;
    const std::string file = dir.File("reel.m2v"), made = dir.File("made.m2v");
    ASSERT_EQ(MakeFfmpegStream(file, c.rate, "00:00:00:00", kFrames), "");
    ASSERT_EQ(MakeFfmpegStream(made, c.rate, c.start, kFrames), "");

    const CommandResult run = Cli({"set", "-q", c.start, file});
    ASSERT_EQ(run.status, 0) << run.errors;

    EXPECT_TRUE(ReadFileBytes(file) == ReadFileBytes(made)) << "differs from ffmpeg's file";
    const std::vector<std::string> codes = Probe(file);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), c.start);
    EXPECT_EQ(codes, Probe(made));
    EXPECT_EQ(MediaInfoFirstTimeCode(file), std::string(c.start) + " Yes");
  }
}

// --chain over three reels of different lengths: each starts where the one before ended, as
// ffprobe reads them; a drop-frame chain crosses its minute as a drop-frame counter does.
TEST(CliRealChain, EveryReelStartsWhereTheOneBeforeEnded) {
  const struct {
    const char* rate;
    const char* start;
    std::vector<std::string> firsts;  // the first time code of each reel after the chain
  } cases[] = {
      // 80 and 50 pictures at 24 labels a second.
      {"24000/1001", "10:00:00:00", {"10:00:00:00", "10:00:03:08", "10:00:05:10"}},
      // 80 pictures after 00:00:59;00 skip ;00 and ;01 of minute 1; 130 land on 00:01:03;12.
      {"30000/1001", "00:00:59;00", {"00:00:59;00", "00:01:01;22", "00:01:03;12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    TempDir dir;
    const int lengths[] = {80, 50, 30};
    std::vector<std::string> args = {"set", "-q", "--chain", c.start};
    std::vector<std::string> reels;
    for (int i = 0; i < 3; ++i) {
      reels.push_back(dir.File("reel" + std::to_string(i) + ".m2v"));
      ASSERT_EQ(MakeFfmpegStream(reels.back(), c.rate, "00:00:00:00", lengths[i]), "");
      args.push_back(reels.back());
    }
    const CommandResult run = Cli(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    for (int i = 0; i < 3; ++i) {
      const std::vector<std::string> codes = Probe(reels[i]);
      ASSERT_FALSE(codes.empty());
      EXPECT_EQ(codes.front(), c.firsts[i]) << "reel " << i;
    }
    // Every reel's time codes run on inside it too: keep finds nothing to change.
    const CommandResult keep = Cli({"keep", reels[0], reels[1], reels[2]});
    EXPECT_EQ(keep.status, 0) << keep.errors;
    EXPECT_NE(keep.errors.find("0 converted, 3 unchanged"), std::string::npos) << keep.errors;
  }
}

// The dry run reads every file and leaves each of them as it was, to the byte and the
// modification time, at every rate and for every command that would write.
TEST(CliRealDryRun, LeavesEveryFileAsItWas) {
  TempDir dir;
  const struct {
    const char* rate;
    const char* timeCode;
  } streams[] = {{"24000/1001", "00:59:59:10"},
                 {"25", "01:00:00:00"},
                 {"30000/1001", "00:09:59;20"},
                 {"60000/1001", "01:00:00;00"},
                 {"50", "23:59:59:40"}};
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> originals;
  const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const auto& s : streams) {
    paths.push_back(dir.File("f" + std::to_string(paths.size()) + ".m2v"));
    ASSERT_EQ(MakeFfmpegStream(paths.back(), s.rate, s.timeCode, kFrames), "");
    originals.push_back(ReadFileBytes(paths.back()));
    ASSERT_EQ(::utimensat(AT_FDCWD, paths.back().c_str(), longAgo, 0), 0);
  }
  const std::vector<std::vector<std::string>> commands = {
      {"keep", "-n", "--non-drop-frame"},
      {"set", "-n", "10:00:00:00"},
      {"set", "-n", "--same-frame", "10:00:00:00"},
      {"keep", "-n", "--chain"}};
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    args.insert(args.end(), paths.begin(), paths.end());
    const CommandResult run = Cli(args);
    // A chain refuses the second file, at another rate than the first.
    EXPECT_EQ(run.status, args[2] == "--chain" ? 1 : 0) << run.errors;
    EXPECT_NE(run.output.find("GOP headers would change"), std::string::npos) << run.output;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_TRUE(ReadFileBytes(paths[i]) == originals[i]) << paths[i];
      struct stat info {};
      ASSERT_EQ(::stat(paths[i].c_str(), &info), 0);
      EXPECT_EQ(info.st_mtim.tv_sec, 1000000000) << paths[i];
    }
  }
}

// undo after a set gives the ffmpeg-made file back byte for byte, as ffprobe reads it.
TEST(CliRealUndo, GivesBackWhatSetChanged) {
  TempDir dir;
  const std::string file = dir.File("reel.m2v");
  ASSERT_EQ(MakeFfmpegStream(file, "30000/1001", "00:09:59;20", kFrames), "");
  const std::vector<std::uint8_t> original = ReadFileBytes(file);
  const std::vector<std::string> before = Probe(file);

  ASSERT_EQ(Cli({"set", "-q", "10:00:00:00", file}).status, 0);
  EXPECT_EQ(Probe(file).front(), "10:00:00:00");
  const CommandResult undo = Cli({"undo", file});
  EXPECT_EQ(undo.status, 0) << undo.errors;
  EXPECT_TRUE(ReadFileBytes(file) == original);
  EXPECT_EQ(Probe(file), before);
}

}  // namespace
}  // namespace sabrel::test
