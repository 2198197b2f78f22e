// Drop-frame time codes against other tools: ffmpeg's own drop-frame numbering of the GOP
// headers it writes, and what ffprobe and MediaInfo read back from labels that we write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/drop_frame.h"
#include "engine/time_code_label.h"
#include "tests/integration/stream_walk.h"
#include "tests/support/stream_builder.h"

namespace sabrel::test {
namespace {

// 90 pictures cross the minute that each start below is 10 or 20 pictures before.
constexpr int kFrames = 90;

struct DropFrameCase {
  const char* rate;  // as ffmpeg takes it
  const char* from;  // the time code ffmpeg starts the stream at
  const char* to;    // the start we renumber it to
};

void PrintTo(const DropFrameCase& c, std::ostream* out) {
  *out << c.rate << " from " << c.from << " to " << c.to;
}

TimeCodeFields ParseLabel(const std::string& text) {
  int h = 0, m = 0, s = 0, p = 0;
  EXPECT_EQ(std::sscanf(text.c_str(), "%d:%d:%d;%d", &h, &m, &s, &p), 4) << text;
  return {static_cast<std::int16_t>(h), static_cast<std::int16_t>(m), static_cast<std::int16_t>(s),
          static_cast<std::int16_t>(p)};
}

std::string LabelText(const TimeCodeFields& f) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d;%02d", f.hours, f.minutes, f.seconds,
                f.pictures);
  return text;
}

std::vector<std::string> Labels(const StreamWalk& walk) {
  std::vector<std::string> labels;
  for (const GopRecord& gop : walk.gops) labels.push_back(TimeCodeText(gop.bytes));
  return labels;
}

// MediaInfo reads the first GOP header's time code and its drop-frame flag.
std::string MediaInfoFirstTimeCode(const std::string& path) {
  const CommandResult info =
      RunCommand({"mediainfo", "--Inform=Video;%TimeCode_FirstFrame% %Delay_DropFrame%", path});
  EXPECT_EQ(info.status, 0) << info.errors;
  std::string text = info.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class DropFrameRealTest : public testing::TestWithParam<DropFrameCase> {};

TEST_P(DropFrameRealTest, FfmpegCountsAsWeDoAndReadersTakeWhatWeWrite) {
  const DropFrameCase& c = GetParam();
  TempDir dir;
  const std::string from = dir.File("from.m2v"), to = dir.File("to.m2v");
  ASSERT_EQ(MakeFfmpegStream(from, c.rate, c.from, kFrames), "");
  ASSERT_EQ(MakeFfmpegStream(to, c.rate, c.to, kFrames), "");

  // ffmpeg numbers every GOP header as a drop-frame counter does, across the minute start.
  for (const auto& [path, start] : {std::pair{from, c.from}, std::pair{to, c.to}}) {
    SCOPED_TRACE(start);
    const StreamWalk walk = WalkStream(ReadFileBytes(path));
    ASSERT_GE(walk.gops.size(), 7u);
    const double rate = RateOfCode(walk.gops[0].rateCode);
    ASSERT_NE(DropFramePictures(rate), 0u);
    const std::uint32_t first = DropFrameFieldsToFrame(ParseLabel(start), rate);
    std::vector<std::string> expected;
    for (const GopRecord& gop : walk.gops) {
      expected.push_back(LabelText(FrameToDropFrameFields(first + gop.picturesBefore, rate)));
      CGopTimeCode timeCode;
      std::memcpy(timeCode.m_data, gop.bytes, 4);
      EXPECT_EQ(CheckTimeCodeLabel(timeCode, rate), LABEL_OK) << TimeCodeText(gop.bytes);
      EXPECT_EQ(FrameOfTimeCode(timeCode, rate), first + gop.picturesBefore);
    }
    EXPECT_EQ(Labels(walk), expected);
    std::string error;
    EXPECT_EQ(ProbeGopTimeCodes(path, &error), expected) << error;
    EXPECT_EQ(MediaInfoFirstTimeCode(path), std::string(start) + " Yes");
  }

  // Renumbered from the other start by our arithmetic, the file is byte for byte the one that
  // ffmpeg made with that start, and ffprobe and MediaInfo read it so.
  std::vector<std::uint8_t> bytes = ReadFileBytes(from);
  const StreamWalk walk = WalkStream(bytes);
  const double rate = RateOfCode(walk.gops[0].rateCode);
  const std::uint32_t start = DropFrameFieldsToFrame(ParseLabel(c.to), rate);
  for (const GopRecord& gop : walk.gops) {
    CGopTimeCode timeCode;
    std::memcpy(timeCode.m_data, gop.bytes, 4);
    ASSERT_TRUE(SetDropFrameFromFrame(timeCode, start + gop.picturesBefore, rate));
    std::memcpy(&bytes[gop.offset], timeCode.m_data, 4);
  }
  const std::string renumbered = dir.File("renumbered.m2v");
  ASSERT_TRUE(WriteFileBytes(renumbered, bytes));
  EXPECT_TRUE(bytes == ReadFileBytes(to)) << "the renumbered file differs from ffmpeg's";
  std::string error;
  EXPECT_EQ(ProbeGopTimeCodes(renumbered, &error), Labels(WalkStream(ReadFileBytes(to)))) << error;
  EXPECT_EQ(MediaInfoFirstTimeCode(renumbered), std::string(c.to) + " Yes");
}

INSTANTIATE_TEST_SUITE_P(NtscRates, DropFrameRealTest,
                         testing::Values(DropFrameCase{"30000/1001", "01:00:00;00", "00:00:59;20"},
                                         DropFrameCase{"30000/1001", "00:09:59;20", "10:00:00;00"},
                                         DropFrameCase{"60000/1001", "01:00:00;00", "00:00:59;40"},
                                         DropFrameCase{"60000/1001", "00:09:59;40", "10:00:00;00"}),
                         [](const testing::TestParamInfo<DropFrameCase>& info) {
                           std::string name = std::string(info.param.rate) + "_" + info.param.from;
                           for (char& ch : name) {
                             if (ch == '/' || ch == ':' || ch == ';') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace sabrel::test
