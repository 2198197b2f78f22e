// MXF files made by ffmpeg (OP1a, D-10 and OP-Atom, at 25, 29.97 drop-frame and 23.976) and by
// GStreamer's mxfmux (whose container time code reads 00:00:00:00 over GOP headers of their
// own), rewritten by sabrel-cli and read back by ffprobe and MediaInfo: the format's time code,
// every GOP header's, MediaInfo's material, source and system item time codes all read the new
// start; the pictures and the sound decode as before; the length stays; and the bytes that
// differ are exactly the video's time codes, the StartTimecode and DropFrame of every timecode
// component in every copy of the header metadata, and the label of every system item, found by
// a walk of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/drop_frame.h"
#include "tests/integration/stream_walk.h"
#include "tests/support/stream_builder.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint64_t Big(const Bytes& b, std::uint64_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::uint64_t>(i)];
  return v;
}

// The bytes at `at` begin with those the hex digits give ('.' for any).
bool KeyIs(const Bytes& b, std::uint64_t at, const char* hex) {
  for (int i = 0; hex[2 * i] != '\0' && at + static_cast<std::uint64_t>(i) < b.size(); ++i) {
    if (hex[2 * i] == '.') continue;
    if (static_cast<int>(b[at + static_cast<std::uint64_t>(i)]) !=
        std::stoi(std::string(hex + 2 * i, 2), nullptr, 16)) {
      return false;
    }
  }
  return true;
}

// Where the container's time codes lie, by a KLV walk of our own: every timecode component's
// StartTimecode and DropFrame (their local tags found through each copy's primer pack), and
// every system item's SMPTE 12M label.
struct MxfFields {
  std::vector<std::uint64_t> starts, drops, labels;
};

MxfFields FindFields(const Bytes& b) {
  MxfFields fields;
  std::map<std::uint64_t, std::string> tags;  // local tag to UL bytes 8..13, as hex
  for (std::uint64_t at = 0; at + 17 <= b.size();) {
    if (!KeyIs(b, at, "060e2b34")) {
      ++at;  // a run-in
      continue;
    }
    std::uint64_t length = b[at + 16], value = at + 17;
    if ((length & 0x80) != 0) {
      const int n = static_cast<int>(length & 0x7F);
      length = Big(b, at + 17, n);
      value = at + 17 + static_cast<std::uint64_t>(n);
    }
    if (KeyIs(b, at, "060e2b34020501010d01020101050100")) {
      tags.clear();
      const std::uint64_t count = Big(b, value, 4);
      for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t item = value + 8 + 18 * k;
        char ul[16];
        std::snprintf(ul, sizeof ul, "%02x%02x%02x%02x%02x%02x", b[item + 10], b[item + 11],
                      b[item + 12], b[item + 13], b[item + 14], b[item + 15]);
        tags[Big(b, item, 2)] = ul;
      }
    } else if (KeyIs(b, at, "060e2b34025301010d01010101011400")) {
      for (std::uint64_t q = value; q + 4 <= value + length;) {
        const std::string& ul = tags[Big(b, q, 2)];
        const std::uint64_t n = Big(b, q + 2, 2);
        if (ul == "070201030105") fields.starts.push_back(q + 4);
        if (ul == "040401010500") fields.drops.push_back(q + 4);
        q += 4 + n;
      }
    } else if (KeyIs(b, at, "060e2b34020501010d01030104010100") && length >= 57) {
      if ((b[value] & 0x10) != 0 && b[value + 40] == 0x81) fields.labels.push_back(value + 41);
    }
    at = value + length;
  }
  return fields;
}

Bytes Label(std::uint32_t frame, double rate, bool dropFrame) {
  CGopTimeCode timeCode;
  if (dropFrame) {
    SetDropFrameFromFrame(timeCode, frame, rate);
  } else {
    timeCode.SetFromFrame(frame, rate);
  }
  const auto bcd = [](std::uint32_t v) {
    return static_cast<std::uint8_t>((v / 10) << 4 | v % 10);
  };
  return {static_cast<std::uint8_t>(bcd(timeCode.GetPictures()) | (dropFrame ? 0x40 : 0)),
          bcd(timeCode.GetSeconds()), bcd(timeCode.GetMinutes()), bcd(timeCode.GetHours())};
}

struct MxfCase {
  const char* name;
  const char* start;  // what we set
  std::function<bool(const std::string& dir, const std::string& path, std::string* why)> make;
  bool systemItems;
};

void PrintTo(const MxfCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<std::string> FfmpegMxf(const std::string& rate, const std::string& timeCode,
                                   const std::string& size, std::vector<std::string> output) {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i",        "testsrc=size=" + size + ":rate=" + rate,
      "-f", "lavfi", "-i",        "sine=sample_rate=48000",
      "-t", "2",     "-timecode", timeCode};
  args.insert(args.end(), output.begin(), output.end());
  return args;
}

const std::vector<std::string> kLongGop = {"-c:v", "mpeg2video", "-g", "12",   "-bf",
                                           "2",    "-b:v",       "4M", "-c:a", "pcm_s16le"};

bool Made(std::vector<std::string> args, const std::string& path, std::string* why) {
  args.push_back(path);
  return Ffmpeg(args, why);
}

const MxfCase kCases[] = {
    {"op1a_25", "01:23:45:06",
     [](const std::string&, const std::string& path, std::string* why) {
       auto args = FfmpegMxf("25", "10:00:00:00", "352x288", kLongGop);
       args.insert(args.end(), {"-f", "mxf"});
       return Made(args, path, why);
     },
     true},
    {"op1a_2997_drop_frame", "01:23:45;06",
     [](const std::string&, const std::string& path, std::string* why) {
       auto args = FfmpegMxf("30000/1001", "00:59:59;00", "352x240", kLongGop);
       args.insert(args.end(), {"-f", "mxf"});
       return Made(args, path, why);
     },
     true},
    {"op1a_23976", "01:23:45:06",
     [](const std::string&, const std::string& path, std::string* why) {
       auto args = FfmpegMxf("24000/1001", "10:00:00:00", "352x240", kLongGop);
       args.insert(args.end(), {"-f", "mxf"});
       return Made(args, path, why);
     },
     true},
    {"d10_imx30", "01:23:45:06",
     [](const std::string&, const std::string& path, std::string* why) {
       auto args = FfmpegMxf("25", "10:00:00:00", "720x608",
                             {"-pix_fmt",
                              "yuv422p",
                              "-c:v",
                              "mpeg2video",
                              "-g",
                              "1",
                              "-b:v",
                              "30000k",
                              "-minrate",
                              "30000k",
                              "-maxrate",
                              "30000k",
                              "-bufsize",
                              "1200000",
                              "-rc_init_occupancy",
                              "1200000",
                              "-intra_vlc",
                              "1",
                              "-non_linear_quant",
                              "1",
                              "-qmax",
                              "28",
                              "-dc",
                              "10",
                              "-ps",
                              "1",
                              "-flags",
                              "+ildct+ilme",
                              "-c:a",
                              "pcm_s16le",
                              "-f",
                              "mxf_d10"});
       return Made(args, path, why);
     },
     true},
    {"op_atom", "01:23:45:06",
     [](const std::string&, const std::string& path, std::string* why) {
       return Made(
           {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "2", "-timecode",
            "10:00:00:00", "-c:v", "mpeg2video", "-g", "12", "-b:v", "4M", "-f", "mxf_opatom"},
           path, why);
     },
     false},
    {"gstreamer_mxfmux", "01:23:45:06",
     [](const std::string& dir, const std::string& path, std::string* why) {
       if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "2", "-c:v",
                    "mpeg2video", "-g", "12", "-bf", "2", "-timecode", "10:00:00:00", "-f",
                    "mpeg2video", dir + "/v.m2v"},
                   why) ||
           !Ffmpeg({"-f", "lavfi", "-i", "sine", "-t", "2", "-c:a", "mp2", dir + "/a.mp2"}, why)) {
         return false;
       }
       RunCommand({"gst-launch-1.0", "-q", "filesrc", "location=" + dir + "/v.m2v", "!",
                   "mpegvideoparse", "!", "mxfmux", "name=m", "!", "filesink", "location=" + path,
                   "filesrc", "location=" + dir + "/a.mp2", "!", "mpegaudioparse", "!", "m."});
       return FileLength(path) > 0;
     },
     false},
};

std::string Probe(const std::string& path, const std::string& entries) {
  const CommandResult probe =
      RunCommand({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", path});
  std::string text;
  for (const char c : probe.output) {
    if (c != '\n' && c != '\r' && c != ',') text += c;
  }
  return text;
}

class MxfReal : public testing::TestWithParam<MxfCase> {};

TEST_P(MxfReal, ReadersReadTheNewStartAndNothingElseChanges) {
  const MxfCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("file.mxf");
  std::string why;
  ASSERT_TRUE(c.make(dir.Path(), path, &why)) << why;
  const Bytes original = ReadFileBytes(path);
  const MxfFields fields = FindFields(original);
  ASSERT_GE(fields.starts.size(), 2u);
  EXPECT_EQ(fields.labels.empty(), !c.systemItems);
  // The decoys that a search of the whole file would take for GOP headers are really there.
  const Bytes video = DemuxedVideo(path, dir.File("original.m2v"));
  const StreamWalk walk = WalkStream(video);
  ASSERT_GE(walk.gops.size(), 2u);
  const std::string pictures = FrameHashes(path, {"-map", "0:v"});
  const std::string sound = c.systemItems || std::string(c.name) == "gstreamer_mxfmux"
                                ? FrameHashes(path, {"-map", "0:a"})
                                : "";

  const CommandResult set =
      RunCommand({SABREL_CLI_PATH, "set", "--no-progress", "-q", c.start, path});
  ASSERT_EQ(set.status, 0) << set.errors;
  const Bytes rewritten = ReadFileBytes(path);
  ASSERT_EQ(rewritten.size(), original.size());
  const Bytes expectedVideo =
      RewrittenOnItsOwn(SABREL_CLI_PATH, video, c.start, dir.File("alone.m2v"));
  ASSERT_FALSE(expectedVideo.empty());
  EXPECT_EQ(DemuxedVideo(path, dir.File("rewritten.m2v")), expectedVideo);

  // Every field holds the start: the count of frames, the drop-frame flag, each frame's label.
  const double rate = RateOfCode(walk.gops[0].rateCode);
  const bool dropFrame = std::string(c.start).find(';') != std::string::npos;
  int h = 0, m = 0, s = 0, f = 0;
  ASSERT_EQ(std::sscanf(c.start, "%d:%d:%d%*c%d", &h, &m, &s, &f), 4);
  const TimeCodeFields start = {static_cast<std::int16_t>(h), static_cast<std::int16_t>(m),
                                static_cast<std::int16_t>(s), static_cast<std::int16_t>(f)};
  const std::uint32_t frame =
      dropFrame ? DropFrameFieldsToFrame(start, rate) : FrameOfFields(h, m, s, f, rate);
  std::size_t fieldBytes = 0;
  const auto differing = [&](std::uint64_t at, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) fieldBytes += original[at + i] != rewritten[at + i];
  };
  for (const std::uint64_t at : fields.starts) {
    EXPECT_EQ(Big(rewritten, at, 8), frame) << "StartTimecode at byte " << at;
    differing(at, 8);
  }
  for (const std::uint64_t at : fields.drops) {
    EXPECT_EQ(rewritten[at], dropFrame ? 1 : 0) << "DropFrame at byte " << at;
    differing(at, 1);
  }
  for (std::size_t k = 0; k < fields.labels.size(); ++k) {
    const Bytes label = Label(frame + static_cast<std::uint32_t>(k), rate, dropFrame);
    const std::uint64_t at = fields.labels[k];
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t kept = i == 3 ? 0xC0 : 0x80;  // colour frame, field and group flags
      EXPECT_EQ(rewritten[at + static_cast<std::uint64_t>(i)] & ~kept,
                label[static_cast<std::size_t>(i)])
          << "system item " << k;
    }
    differing(at, 4);
  }
  EXPECT_EQ(DifferingBytes(original, rewritten), DifferingBytes(video, expectedVideo) + fieldBytes);

  // What the readers read: ffprobe's format time code and every GOP header's, MediaInfo's
  // material package, source package and system items.
  EXPECT_EQ(Probe(path, "format_tags=timecode"), c.start);
  std::vector<std::string> gops;
  for (const GopRecord& gop : walk.gops) {
    CGopTimeCode label;
    if (dropFrame) {
      SetDropFrameFromFrame(label, frame + gop.picturesBefore, rate);
    } else {
      label.SetFromFrame(frame + gop.picturesBefore, rate);
    }
    gops.push_back(TimeCodeText(label.m_data));
  }
  // ffprobe gives no side data for the first picture of a stream of intra pictures only (D-10),
  // the elementary stream on its own included: the list begins with the second then.
  const std::vector<std::string> probed = ProbeGopTimeCodes(path, &why);
  if (std::string(c.name) == "d10_imx30" && !gops.empty()) gops.erase(gops.begin());
  EXPECT_EQ(probed, gops) << why;
  const CommandResult info =
      RunCommand({"mediainfo", "--Inform=Other;%TimeCode_FirstFrame%|", path});
  std::string expectedInfo;
  for (std::size_t k = 0; k < (c.systemItems ? 3u : 2u); ++k)
    expectedInfo += std::string(c.start) + "|";
  EXPECT_EQ(info.output, expectedInfo + "\n");
  EXPECT_EQ(FrameHashes(path, {"-map", "0:v"}), pictures);
  if (!sound.empty()) {
    EXPECT_EQ(FrameHashes(path, {"-map", "0:a"}), sound);
  }

  const CommandResult undo = RunCommand({SABREL_CLI_PATH, "undo", "-q", path});
  EXPECT_EQ(undo.status, 0) << undo.errors;
  EXPECT_EQ(ReadFileBytes(path), original);
}

INSTANTIATE_TEST_SUITE_P(Writers, MxfReal, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MxfCase>& info) {
                           return std::string(info.param.name);
                         });

// GStreamer's mxfmux writes a container start of 00:00:00:00 over GOP headers of 10:00:00:00:
// show says so, keep makes the container follow the GOP headers, and ffprobe and MediaInfo then
// read 10:00:00:00 from it too.
TEST(MxfReal, KeepMakesGStreamersContainerAgree) {
  TempDir dir;
  std::string why;
  const std::string path = dir.File("g.mxf");
  ASSERT_TRUE(kCases[5].make(dir.Path(), path, &why)) << why;
  const CommandResult show = RunCommand({SABREL_CLI_PATH, "show", path});
  EXPECT_NE(show.output.find("container time code 00:00:00:00 (material package, file source "
                             "package), not the first GOP header's; keep writes 10:00:00:00"),
            std::string::npos)
      << show.output;
  const CommandResult keep = RunCommand({SABREL_CLI_PATH, "keep", "--no-progress", "-q", path});
  EXPECT_EQ(keep.status, 0) << keep.errors;
  EXPECT_EQ(Probe(path, "format_tags=timecode"), "10:00:00:00");
  const CommandResult info =
      RunCommand({"mediainfo", "--Inform=Other;%TimeCode_FirstFrame%|", path});
  EXPECT_EQ(info.output, "10:00:00:00|10:00:00:00|\n");
}

// Three minutes of OP1a hold thousands of changes (a system item in every frame), which a
// rewrite writes on several threads: the file comes out byte for byte as one thread writes it,
// and undo gives every byte back.
TEST(MxfReal, ThousandsOfChangesOnSeveralThreadsComeOutAsOnOne) {
  TempDir dir;
  std::string why;
  const std::string one = dir.File("one.mxf");
  ASSERT_TRUE(Made({"-f",   "lavfi",      "-i",        "testsrc=size=64x64:rate=25",
                    "-f",   "lavfi",      "-i",        "sine=sample_rate=48000",
                    "-t",   "170",        "-timecode", "10:00:00:00",
                    "-c:v", "mpeg2video", "-g",        "12",
                    "-bf",  "2",          "-b:v",      "200k",
                    "-c:a", "pcm_s16le",  "-f",        "mxf"},
                   one, &why))
      << why;
  const Bytes original = ReadFileBytes(one);
  const std::string four = dir.File("four.mxf");
  ASSERT_TRUE(WriteFileBytes(four, original));
  const CommandResult serial =
      RunCommand({SABREL_CLI_PATH, "set", "--threads=1", "--no-progress", "01:23:45:06", one});
  ASSERT_EQ(serial.status, 0) << serial.errors;
  EXPECT_NE(serial.output.find("4252 of 4254 container time code fields set"), std::string::npos)
      << serial.output;
  const CommandResult threaded =
      RunCommand({SABREL_CLI_PATH, "set", "--threads=4", "--no-progress", "01:23:45:06", four});
  ASSERT_EQ(threaded.status, 0) << threaded.errors;
  const Bytes rewritten = ReadFileBytes(four);
  EXPECT_TRUE(rewritten == ReadFileBytes(one));
  EXPECT_FALSE(rewritten == original);
  const CommandResult undo = RunCommand({SABREL_CLI_PATH, "undo", "-q", four});
  EXPECT_EQ(undo.status, 0) << undo.errors;
  EXPECT_TRUE(ReadFileBytes(four) == original);
}

}  // namespace
}  // namespace sabrel::test
