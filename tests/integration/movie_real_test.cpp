// QuickTime and MP4 files made by ffmpeg (at 25, 29.97 drop-frame and 23.976, with audio between
// the video samples, a time scale that puts 00 00 01 B8 in the tables), rewritten by sabrel-cli
// and read back by ffprobe and MediaInfo: the time code track and every GOP header read the new
// start, the pictures and the sound decode as before, the length stays, and no byte changes but
// the video's time codes and the time code track's sample and flags. (GStreamer's qtmux and
// mp4mux take no MPEG-1/2 video, so they make no such files.)
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/drop_frame.h"
#include "tests/integration/stream_walk.h"
#include "tests/support/stream_builder.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Big32(const Bytes& b, std::uint64_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Where the time code track's sample and its flags lie, found by a walk of the boxes of our own:
// the track whose media handler is 'tmcd', its first chunk offset and its sample description.
struct TimeCodeBytes {
  std::uint64_t sample = 0;
  std::uint64_t flags = 0;
  bool found = false;
};

void FindTimeCode(const Bytes& b, std::uint64_t begin, std::uint64_t end, bool inTimeCodeTrack,
                  TimeCodeBytes* out) {
  for (std::uint64_t at = begin; at + 8 <= end;) {
    std::uint64_t size = Big32(b, at);
    const std::string type(b.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           b.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (size == 0) size = end - at;
    if (size < 8 || at + size > end) return;
    if (type == "trak") {
      // A time code track is one whose media handler says so.
      const std::string body(b.begin() + static_cast<std::ptrdiff_t>(at),
                             b.begin() + static_cast<std::ptrdiff_t>(at + size));
      const std::size_t hdlr = body.find("hdlr");
      const bool timeCode = hdlr != std::string::npos && body.compare(hdlr + 12, 4, "tmcd") == 0;
      FindTimeCode(b, at + 8, at + size, timeCode, out);
    } else if (type == "mdia" || type == "minf" || type == "stbl" || type == "moov") {
      FindTimeCode(b, at + 8, at + size, inTimeCodeTrack, out);
    } else if (inTimeCodeTrack && type == "stsd") {
      out->flags = at + 16 + 20;  // the first entry, behind its 16 bytes of header and reserved
    } else if (inTimeCodeTrack && type == "stco") {
      out->sample = Big32(b, at + 16);
      out->found = true;
    }
    at += size;
  }
}

struct MovieCase {
  const char* name;
  const char* rate;
  const char* timeCode;             // ffmpeg makes the file with it
  const char* start;                // we set
  std::vector<std::string> output;  // ffmpeg's output options, the format included
};

void PrintTo(const MovieCase& c, std::ostream* out) {
  *out << c.name;
}

const MovieCase kCases[] = {
    {"mov_25_pcm", "25", "10:00:00:00", "01:23:45:06", {"-c:a", "pcm_s16le", "-f", "mov"}},
    {"mp4_25_aac", "25", "10:00:00:00", "01:23:45:06", {"-c:a", "aac", "-f", "mp4"}},
    {"mov_2997_drop_frame",
     "30000/1001",
     "00:59:59;00",
     "01:23:45;06",
     {"-c:a", "pcm_s16le", "-f", "mov"}},
    {"mov_23976", "24000/1001", "10:00:00:00", "01:23:45:06", {"-c:a", "pcm_s16le", "-f", "mov"}},
    // Every frame lasts 440 ticks of 11000: 00 00 01 B8 in the time-to-sample table.
    {"mp4_time_scale_11000",
     "25",
     "10:00:00:00",
     "01:23:45:06",
     {"-video_track_timescale", "11000", "-c:a", "aac", "-f", "mp4"}},
};

std::string MediaInfoTimeCodes(const std::string& path) {
  const CommandResult info = RunCommand(
      {"mediainfo", "--Inform=Video;%TimeCode_FirstFrame%|\nOther;%TimeCode_FirstFrame%|", path});
  return info.output;
}

std::string FfprobeTag(const std::string& path, const std::string& entries) {
  const CommandResult probe =
      RunCommand({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", path});
  std::string text;
  for (const char c : probe.output) {
    if (c != '\n' && c != '\r' && c != ',') text += c;
  }
  return text;
}

class MovieReal : public testing::TestWithParam<MovieCase> {};

TEST_P(MovieReal, ReadersReadTheNewStartAndNothingElseChanges) {
  const MovieCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("movie");
  std::string why;
  std::vector<std::string> args = {
      "-f",   "lavfi", "-i",        std::string("testsrc=size=352x240:rate=") + c.rate,
      "-f",   "lavfi", "-i",        "sine=frequency=1000:sample_rate=48000",
      "-t",   "3",     "-c:v",      "mpeg2video",
      "-g",   "12",    "-bf",       "2",
      "-b:v", "2M",    "-timecode", c.timeCode};
  args.insert(args.end(), c.output.begin(), c.output.end());
  args.push_back(path);
  ASSERT_TRUE(Ffmpeg(args, &why)) << why;
  const Bytes original = ReadFileBytes(path);
  TimeCodeBytes timeCode;
  FindTimeCode(original, 0, original.size(), false, &timeCode);
  ASSERT_TRUE(timeCode.found) << "ffmpeg wrote no time code track";
  const Bytes video = DemuxedVideo(path, dir.File("original.m2v"));
  const StreamWalk walk = WalkStream(video);
  ASSERT_GE(walk.gops.size(), 6u);
  const std::string pictures = FrameHashes(path, {"-map", "0:v"});
  const std::string sound = FrameHashes(path, {"-map", "0:a"});
  ASSERT_FALSE(pictures.empty());
  ASSERT_FALSE(sound.empty());

  const CommandResult show = RunCommand({SABREL_CLI_PATH, "show", path});
  ASSERT_EQ(show.status, 0) << show.errors;
  EXPECT_NE(
      show.output.find(std::string("container time code ") + c.timeCode + " (time code track)"),
      std::string::npos)
      << show.output;

  const CommandResult set =
      RunCommand({SABREL_CLI_PATH, "set", "--no-progress", "-q", c.start, path});
  ASSERT_EQ(set.status, 0) << set.errors;
  const Bytes rewritten = ReadFileBytes(path);
  ASSERT_EQ(rewritten.size(), original.size());

  // The video as the elementary stream rewritten on its own ...
  const Bytes expectedVideo =
      RewrittenOnItsOwn(SABREL_CLI_PATH, video, c.start, dir.File("alone.m2v"));
  ASSERT_FALSE(expectedVideo.empty());
  EXPECT_EQ(DemuxedVideo(path, dir.File("rewritten.m2v")), expectedVideo);
  // ... the time code sample, a count of frames from 00:00:00:00, and the drop-frame flag ...
  const double rate = RateOfCode(walk.gops[0].rateCode);
  const bool dropFrame = std::string(c.start).find(';') != std::string::npos;
  int h = 0, m = 0, s = 0, f = 0;
  ASSERT_EQ(std::sscanf(c.start, "%d:%d:%d%*c%d", &h, &m, &s, &f), 4);
  const TimeCodeFields fields = {static_cast<std::int16_t>(h), static_cast<std::int16_t>(m),
                                 static_cast<std::int16_t>(s), static_cast<std::int16_t>(f)};
  const std::uint32_t frame =
      dropFrame ? DropFrameFieldsToFrame(fields, rate) : FrameOfFields(h, m, s, f, rate);
  EXPECT_EQ(Big32(rewritten, timeCode.sample), frame);
  EXPECT_EQ(Big32(rewritten, timeCode.flags) & 1u, dropFrame ? 1u : 0u);
  EXPECT_EQ(Big32(rewritten, timeCode.flags) & ~1u, Big32(original, timeCode.flags) & ~1u);
  // ... and not a byte more.
  const std::size_t fieldBytes =
      DifferingBytes(Bytes(original.begin() + static_cast<std::ptrdiff_t>(timeCode.sample),
                           original.begin() + static_cast<std::ptrdiff_t>(timeCode.sample + 4)),
                     Bytes(rewritten.begin() + static_cast<std::ptrdiff_t>(timeCode.sample),
                           rewritten.begin() + static_cast<std::ptrdiff_t>(timeCode.sample + 4))) +
      (original[timeCode.flags + 3] != rewritten[timeCode.flags + 3] ? 1 : 0);
  EXPECT_EQ(DifferingBytes(original, rewritten), DifferingBytes(video, expectedVideo) + fieldBytes);

  // Every reader reads the start: ffprobe's stream tag (from the time code track), each GOP
  // header's time code, MediaInfo's video (the first GOP header) and time code track.
  EXPECT_EQ(FfprobeTag(path, "stream_tags=timecode"), std::string(c.start) + c.start);
  std::vector<std::string> expected;
  for (const GopRecord& gop : walk.gops) {
    CGopTimeCode label;
    if (dropFrame) {
      SetDropFrameFromFrame(label, frame + gop.picturesBefore, rate);
    } else {
      label.SetFromFrame(frame + gop.picturesBefore, rate);
    }
    expected.push_back(TimeCodeText(label.m_data));
  }
  EXPECT_EQ(ProbeGopTimeCodes(path, &why), expected) << why;
  EXPECT_EQ(MediaInfoTimeCodes(path), std::string(c.start) + "|" + c.start + "|\n");
  EXPECT_EQ(FrameHashes(path, {"-map", "0:v"}), pictures);
  EXPECT_EQ(FrameHashes(path, {"-map", "0:a"}), sound);

  // undo gives every byte back.
  const CommandResult undo = RunCommand({SABREL_CLI_PATH, "undo", "-q", path});
  EXPECT_EQ(undo.status, 0) << undo.errors;
  EXPECT_EQ(ReadFileBytes(path), original);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, MovieReal, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MovieCase>& info) {
                           return std::string(info.param.name);
                         });

// A movie whose time code track starts elsewhere than its GOP headers (re-wrapped with another
// -timecode): show says so, keep makes the track follow the GOP headers, keep --container-start
// the GOP headers follow the track.
TEST(MovieReal, KeepAndContainerStartSettleADisagreement) {
  TempDir dir;
  std::string why;
  const std::string es = dir.File("v.m2v");
  ASSERT_EQ(MakeFfmpegStream(es, "25", "10:00:00:00", 60), "");
  const std::string movie = dir.File("apart.mov");
  ASSERT_TRUE(
      Ffmpeg({"-i", es, "-c", "copy", "-timecode", "00:59:00:00", "-f", "mov", movie}, &why))
      << why;
  const CommandResult show = RunCommand({SABREL_CLI_PATH, "show", movie});
  EXPECT_NE(show.output.find("container time code 00:59:00:00 (time code track), not the first "
                             "GOP header's; keep writes 10:00:00:00 (the container's too), keep "
                             "--container-start writes 00:59:00:00"),
            std::string::npos)
      << show.output;

  const std::string kept = dir.File("kept.mov");
  ASSERT_TRUE(WriteFileBytes(kept, ReadFileBytes(movie)));
  const CommandResult keep = RunCommand({SABREL_CLI_PATH, "keep", "--no-progress", kept});
  EXPECT_EQ(keep.status, 0) << keep.errors;
  EXPECT_NE(keep.errors.find("warning: the container's own time code 00:59:00:00 (time code "
                             "track) is set to 10:00:00:00"),
            std::string::npos)
      << keep.errors;
  EXPECT_EQ(FfprobeTag(kept, "stream_tags=timecode"), "10:00:00:0010:00:00:00");

  const CommandResult container =
      RunCommand({SABREL_CLI_PATH, "keep", "--no-progress", "-q", "--container-start", movie});
  EXPECT_EQ(container.status, 0) << container.errors;
  EXPECT_EQ(FfprobeTag(movie, "stream_tags=timecode"), "00:59:00:0000:59:00:00");
  EXPECT_EQ(ProbeGopTimeCodes(movie, &why)[0], "00:59:00:00") << why;
}

}  // namespace
}  // namespace sabrel::test
