// Program and transport streams made by real multiplexers (ffmpeg, mjpegtools' mplex, dvdauthor,
// GStreamer), rewritten by sabrel-cli and checked with ffmpeg's own demultiplexer: the video it
// demuxes is the elementary stream rewritten, ffprobe reads the expected GOP time codes, the
// decoded pictures and the demuxed audio are the same, and no byte changed but the video's. Of
// two video streams only the first is renumbered, and the other is named. Files in other
// containers are refused and left as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "container/container_kind.h"
#include "container/video_view.h"
#include "engine/batch.h"
#include "engine/mpeg_stream.h"
#include "tests/integration/stream_walk.h"
#include "tests/support/stream_builder.h"
#include "tests/support/walk_plan.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The start every rewrite here is given, and its frame number at 25 pictures per second.
constexpr const char* kStart = "01:23:45:06";
constexpr std::uint32_t kStartFrame = (1 * 3600 + 23 * 60 + 45) * 25 + 6;

class SilentStream : public CMpegStream {
 public:
  void OnProgress(double) override {}
};

std::string Run(const std::vector<std::string>& argv, std::string* why) {
  const CommandResult run = RunCommand(argv);
  if (run.status != 0 && why != nullptr) {
    *why += argv[0] + " failed (" + std::to_string(run.status) + "): " + run.errors + "\n";
  }
  return run.status == 0 ? run.output : std::string();
}

// ffmpeg's test pattern at 25 pictures per second, 4 seconds of it as MPEG-2 video in open
// GOPs of 12; inputs come before every output option.
const std::vector<std::string> kPattern = {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25"};
const std::vector<std::string> kVideo = {"-t",   "4",  "-c:v",      "mpeg2video",
                                         "-g",   "12", "-bf",       "2",
                                         "-b:v", "2M", "-timecode", "00:59:58:00"};

// A walk on several threads plans what the walk on one thread plans, with a start given and
// with keep, wherever the joins between segments fall: in packets, PES headers, GOP headers.
void ExpectTheSameWalkInSegments(const Bytes& file) {
  for (const bool keep : {false, true}) {
    WalkSetup serial;
    serial.start = keep ? 89950 : kStartFrame;
    serial.startAtFirstGop = keep;
    const PassPlan expected = RewriteAndRecord(file, serial);
    ASSERT_EQ(expected.result, STREAM_OK) << expected.detail;
    for (const std::uint64_t segment : {4099u, 188u * 97 + 1, 65536u, 300007u}) {
      SCOPED_TRACE(testing::Message() << (keep ? "keep" : "set") << ", segments of " << segment);
      WalkSetup split = serial;
      split.threads = 3;
      split.segmentBytes = segment;
      const PassPlan actual = RewriteAndRecord(file, split);
      EXPECT_EQ(actual.parallel, file.size() > segment);
      EXPECT_EQ(PlanDifference(expected, actual), "");
    }
  }
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const std::vector<std::string> kSine = {"-f", "lavfi", "-i",
                                        "sine=frequency=1000:sample_rate=48000"};
// Quiet stereo LPCM whose sample pairs (0, 440), (0, 256), (0, 435) are the bytes of GOP,
// picture and sequence header start codes.
const std::vector<std::string> kFakeCodeAudio = {
    "-f", "lavfi", "-i",
    "aevalsrc=exprs=0|if(eq(mod(n\\,3)\\,0)\\,440\\,if(eq(mod(n\\,3)\\,1)\\,256\\,435))/32768:"
    "sample_rate=48000"};

std::string MatrixText(int first) {
  std::string text;
  for (int k = 0; k < 64; ++k) text += (k ? "," : "") + std::to_string(first + k % 40);
  return text;
}

// The elementary stream and the mp2 audio that the other multiplexers are given.
bool Sources(const std::string& dir, std::string* why) {
  return Ffmpeg(Join({kPattern, kVideo, {"-f", "mpeg2video", dir + "/v.m2v"}}), why) &&
         Ffmpeg(Join({kSine, {"-t", "4", "-c:a", "mp2", "-b:a", "192k", dir + "/a.mp2"}}), why);
}

// A run that fails part way may have written a file all the same: only a whole one is taken.
bool Gst(const std::string& dir, const std::string& muxer, const std::string& out,
         std::string* why) {
  const std::size_t before = why->size();
  Run({"gst-launch-1.0", "-q", "filesrc", "location=" + dir + "/v.m2v", "!", "mpegvideoparse", "!",
       muxer, "name=m", "!", "filesink", "location=" + out, "filesrc", "location=" + dir + "/a.mp2",
       "!", "mpegaudioparse", "!", "m."},
      why);
  return why->size() == before && FileLength(out) > 0;
}

struct RealCase {
  const char* name;
  // Makes the file at path; dir is a folder for whatever it needs on the way.
  std::function<bool(const std::string& dir, const std::string& path, std::string* why)> make;
  const char* container;  // what the engine calls it
};

void PrintTo(const RealCase& c, std::ostream* out) {
  *out << c.name;
}

const RealCase kRealCases[] = {
    {"vob_ac3",
     [](const std::string&, const std::string& path, std::string* why) {
       return Ffmpeg(Join({kPattern, kSine, kVideo, {"-c:a", "ac3", "-f", "vob", path}}), why);
     },
     "program stream, video stream 0xE0"},
    {"vob_lpcm_with_fake_start_codes",
     [](const std::string&, const std::string& path, std::string* why) {
       return Ffmpeg(
           Join({kPattern, kFakeCodeAudio, kVideo, {"-c:a", "pcm_s16be", "-f", "vob", path}}), why);
     },
     "program stream, video stream 0xE0"},
    {"mpeg1_system_stream",
     [](const std::string&, const std::string& path, std::string* why) {
       return Ffmpeg({"-f",   "lavfi", "-i",        "testsrc=size=352x288:rate=25",
                      "-f",   "lavfi", "-i",        "sine",
                      "-t",   "4",     "-c:v",      "mpeg1video",
                      "-g",   "12",    "-bf",       "2",
                      "-b:v", "1500k", "-timecode", "00:59:58:00",
                      "-c:a", "mp2",   "-f",        "mpeg",
                      path},
                     why);
     },
     "program stream, video stream 0xE0"},
    // Video CD packs are filled out with zero bytes to their 2324-byte sectors.
    {"video_cd_ffmpeg",
     [](const std::string&, const std::string& path, std::string* why) {
       return Ffmpeg(
           Join({kPattern,
                 kSine,
                 {"-t", "4", "-target", "pal-vcd", "-g", "12", "-timecode", "00:59:58:00", path}}),
           why);
     },
     "program stream, video stream 0xE0"},
    // ffmpeg's "vcd" format on its own writes packs of 2048 bytes, filled out with zeros too.
    {"vcd_format_ffmpeg",
     [](const std::string&, const std::string& path, std::string* why) {
       return Ffmpeg(Join({kPattern,
                           kSine,
                           {"-t", "4", "-c:v", "mpeg1video", "-b:v", "1150k", "-g", "12", "-bf",
                            "2", "-timecode", "00:59:58:00", "-c:a", "mp2", "-f", "vcd", path}}),
                     why);
     },
     "program stream, video stream 0xE0"},
    // Short of data to fill a Video CD's rate (here: audio at 64 kbit/s), ffmpeg writes sectors
    // that are zero from end to end, as its standard asks, in sectors of 2324 bytes ...
    {"video_cd_ffmpeg_empty_sectors",
     [](const std::string&, const std::string& path, std::string* why) {
       return Ffmpeg(Join({kPattern,
                           kSine,
                           {"-t", "4", "-target", "pal-vcd", "-b:a", "64k", "-g", "12", "-timecode",
                            "00:59:58:00", path}}),
                     why);
     },
     "program stream, video stream 0xE0"},
    // ... and in the 2048-byte packs of its "vcd" format at a Video CD's rate.
    {"vcd_format_ffmpeg_empty_sectors",
     [](const std::string&, const std::string& path, std::string* why) {
       return Ffmpeg(
           Join({kPattern,
                 kSine,
                 {"-t",    "4",        "-c:v",      "mpeg1video",  "-b:v",   "1150k", "-minrate",
                  "1150k", "-maxrate", "1150k",     "-bufsize",    "327680", "-g",    "12",
                  "-bf",   "2",        "-timecode", "00:59:58:00", "-c:a",   "mp2",   "-b:a",
                  "64k",   "-muxrate", "1411200",   "-f",          "vcd",    path}}),
           why);
     },
     "program stream, video stream 0xE0"},
    {"video_cd_mplex",
     [](const std::string& dir, const std::string& path, std::string* why) {
       const std::string video = dir + "/v.m1v";
       return Ffmpeg(Join({kPattern,
                           {"-t", "4", "-c:v", "mpeg1video", "-b:v", "1150k", "-g", "12", "-bf",
                            "2", "-timecode", "00:59:58:00", "-f", "mpeg1video", video}}),
                     why) &&
              Ffmpeg(Join({kSine, {"-t", "4", "-c:a", "mp2", "-b:a", "224k", dir + "/a.mp2"}}),
                     why) &&
              (Run({"mplex", "-v", "0", "-f", "1", "-o", path, video, dir + "/a.mp2"}, why),
               FileLength(path) > 0);
     },
     "program stream, video stream 0xE0"},
    {"transport_mp2_custom_matrices",
     [](const std::string&, const std::string& path, std::string* why) {
       return Ffmpeg(Join({kPattern,
                           kSine,
                           kVideo,
                           {"-intra_matrix", MatrixText(8), "-inter_matrix", MatrixText(16), "-c:a",
                            "mp2", "-f", "mpegts", path}}),
                     why);
     },
     "transport stream, video PID 0x100"},
    {"transport_ac3",
     [](const std::string&, const std::string& path, std::string* why) {
       return Ffmpeg(Join({kPattern, kSine, kVideo, {"-c:a", "ac3", "-f", "mpegts", path}}), why);
     },
     "transport stream, video PID 0x100"},
    {"transport_behind_a_header",
     [](const std::string& dir, const std::string& path, std::string* why) {
       // A recorder's header of its own before the first packet, longer than a packet.
       const std::string ts = dir + "/plain.ts";
       if (!Ffmpeg(Join({kPattern, kSine, kVideo, {"-c:a", "mp2", "-f", "mpegts", ts}}), why)) {
         return false;
       }
       Bytes file(1000);
       for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
       const Bytes packets = ReadFileBytes(ts);
       file.insert(file.end(), packets.begin(), packets.end());
       return WriteFileBytes(path, file);
     },
     "transport stream, video PID 0x100"},
    {"m2ts",
     [](const std::string&, const std::string& path, std::string* why) {
       return Ffmpeg(Join({kPattern,
                           kSine,
                           kVideo,
                           {"-c:a", "ac3", "-f", "mpegts", "-mpegts_m2ts_mode", "1", path}}),
                     why);
     },
     "transport stream, video PID 0x1011"},
    {"mplex_dvd",
     [](const std::string& dir, const std::string& path, std::string* why) {
       return Sources(dir, why) &&
              (Run({"mplex", "-v", "0", "-f", "8", "-o", path, dir + "/v.m2v", dir + "/a.mp2"},
                   why),
               FileLength(path) > 0);
     },
     "program stream, video stream 0xE0"},
    {"dvdauthor_vob",
     [](const std::string& dir, const std::string& path, std::string* why) {
       if (!Sources(dir, why)) return false;
       Run({"mplex", "-v", "0", "-f", "8", "-o", dir + "/in.vob", dir + "/v.m2v", dir + "/a.mp2"},
           why);
       Run({"dvdauthor", "-o", dir + "/dvd", "-t", "-v", "pal", dir + "/in.vob"}, why);
       const Bytes vob = ReadFileBytes(dir + "/dvd/VIDEO_TS/VTS_01_1.VOB");
       return !vob.empty() && WriteFileBytes(path, vob);
     },
     "program stream, video stream 0xE0"},
    {"gstreamer_transport",
     [](const std::string& dir, const std::string& path, std::string* why) {
       return Sources(dir, why) && Gst(dir, "mpegtsmux", path, why);
     },
     "transport stream, video PID 0x41"},
    {"gstreamer_program",
     [](const std::string& dir, const std::string& path, std::string* why) {
       return Sources(dir, why) && Gst(dir, "mpegpsmux", path, why);
     },
     "program stream, video stream 0xE0"},
};
std::size_t CountGopStartCodes(const Bytes& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
    n += b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB8;
  }
  return n;
}

// GOP headers of the walk whose start code and time code lie in the file as eight bytes in a row.
std::size_t WholeGopHeaders(const Bytes& file, const StreamWalk& walk) {
  std::size_t n = 0;
  for (const GopRecord& gop : walk.gops) {
    const Bytes header = {0x00,         0x00,         0x01,         0xB8,
                          gop.bytes[0], gop.bytes[1], gop.bytes[2], gop.bytes[3]};
    n += std::search(file.begin(), file.end(), header.begin(), header.end()) != file.end();
  }
  return n;
}

// Sectors (of a Video CD, or of 2048 bytes) whose pack the one before leads up to with zero
// bytes (ten or more, so that no payload ending in a zero byte counts).
std::size_t ZeroPaddedSectors(const Bytes& file, std::size_t sector) {
  std::size_t n = 0;
  for (std::size_t at = sector; at + 4 <= file.size(); at += sector) {
    const bool pack =
        file[at] == 0 && file[at + 1] == 0 && file[at + 2] == 1 && file[at + 3] == 0xBA;
    n += pack && std::all_of(file.begin() + static_cast<std::ptrdiff_t>(at - 10),
                             file.begin() + static_cast<std::ptrdiff_t>(at),
                             [](std::uint8_t b) { return b == 0; });
  }
  return n;
}

// Sectors that are zero from end to end.
std::size_t EmptySectors(const Bytes& file, std::size_t sector) {
  std::size_t n = 0;
  for (std::size_t at = 0; at + sector <= file.size(); at += sector) {
    n += std::all_of(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + sector),
                     [](std::uint8_t b) { return b == 0; });
  }
  return n;
}

class RealContainer : public testing::TestWithParam<RealCase> {};

TEST_P(RealContainer, RewritesTheVideoTimeCodesAndNothingElse) {
  const RealCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("file");
  std::string why;
  ASSERT_TRUE(c.make(dir.Path(), path, &why)) << why;
  const Bytes original = ReadFileBytes(path);
  const Bytes video = DemuxedVideo(path, dir.File("original.m2v"));
  const StreamWalk walk = WalkStream(video);
  ASSERT_GE(walk.gops.size(), 8u);
  // What makes these files hard: audio that holds GOP start codes, GOP headers across packets.
  if (std::string(c.name) == "vob_lpcm_with_fake_start_codes") {
    ASSERT_GT(CountGopStartCodes(original), 1000u);
  }
  if (std::string(c.name) == "transport_mp2_custom_matrices") {
    ASSERT_LT(WholeGopHeaders(original, walk), walk.gops.size() / 2);
  }
  if (std::string(c.name).rfind("video_cd", 0) == 0) {
    ASSERT_GT(ZeroPaddedSectors(original, 2324), 0u);
  }
  if (std::string(c.name) == "vcd_format_ffmpeg") {
    ASSERT_GT(ZeroPaddedSectors(original, 2048), 0u);
  }
  if (std::string(c.name) == "video_cd_ffmpeg_empty_sectors") {
    ASSERT_GT(EmptySectors(original, 2324), 0u);
  }
  if (std::string(c.name) == "vcd_format_ffmpeg_empty_sectors") {
    ASSERT_GT(EmptySectors(original, 2048), 0u);
  }
  ExpectTheSameWalkInSegments(original);
  const std::string pictures = FrameHashes(path, {"-map", "0:v"});
  const std::string audio = FrameHashes(path, {"-map", "0:a", "-c", "copy"});
  ASSERT_FALSE(pictures.empty());
  ASSERT_FALSE(audio.empty());

  SilentStream stream;
  std::uint32_t frame = 0;
  double rate = 0;
  ASSERT_EQ(stream.ProcessTimeCodes(path.c_str(), STREAM_NO_START_FRAME, &frame, &rate, true),
            STREAM_OK);
  EXPECT_EQ(stream.m_container, c.container);
  EXPECT_EQ(rate, 25.0);

  // list names the GOP headers where they lie in the file.
  const CommandResult list = RunCommand({SABREL_CLI_PATH, "list", path});
  ASSERT_EQ(list.status, 0) << list.errors;
  const std::size_t line = list.output.find('\n', list.output.find('\n') + 1) + 1;
  const std::uint64_t firstOffset = std::stoull(list.output.substr(line));
  ASSERT_LT(firstOffset + 4, original.size());
  EXPECT_EQ(Bytes(original.begin() + static_cast<std::ptrdiff_t>(firstOffset),
                  original.begin() + static_cast<std::ptrdiff_t>(firstOffset + 4)),
            (Bytes{0x00, 0x00, 0x01, 0xB8}));

  const CommandResult set =
      RunCommand({SABREL_CLI_PATH, "set", "--no-progress", "-q", kStart, path});
  ASSERT_EQ(set.status, 0) << set.errors;
  const Bytes rewritten = ReadFileBytes(path);
  ASSERT_EQ(rewritten.size(), original.size());

  // The same as the elementary stream rewritten on its own ...
  const Bytes expectedVideo =
      RewrittenOnItsOwn(SABREL_CLI_PATH, video, kStart, dir.File("alone.m2v"));
  ASSERT_FALSE(expectedVideo.empty());
  EXPECT_EQ(DemuxedVideo(path, dir.File("rewritten.m2v")), expectedVideo);
  // ... and not a byte more changed in the file than in the video.
  EXPECT_EQ(DifferingBytes(original, rewritten), DifferingBytes(video, expectedVideo));
  EXPECT_GT(DifferingBytes(original, rewritten), 0u);

  std::vector<std::string> expected;
  for (const GopRecord& gop : walk.gops) {
    expected.push_back(ExpectedTimeCode(kStartFrame + gop.picturesBefore, 25.0));
  }
  std::string error;
  EXPECT_EQ(ProbeGopTimeCodes(path, &error), expected) << error;
  EXPECT_EQ(FrameHashes(path, {"-map", "0:v"}), pictures);
  EXPECT_EQ(FrameHashes(path, {"-map", "0:a", "-c", "copy"}), audio);
}

INSTANTIATE_TEST_SUITE_P(Muxers, RealContainer, testing::ValuesIn(kRealCases),
                         [](const testing::TestParamInfo<RealCase>& info) {
                           return std::string(info.param.name);
                         });

// The GOP headers that `list` names: where each start code lies, its time code and the
// pictures before it since the one before.
struct Listed {
  std::uint64_t offset;
  std::string timeCode;
  std::uint64_t pictures;
};

std::vector<Listed> ListGops(const std::string& path) {
  std::vector<Listed> gops;
  std::istringstream lines(RunCommand({SABREL_CLI_PATH, "list", path}).output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Listed gop{};
    std::string flags;
    if (line.size() > 14 && line[13] >= '0' && line[13] <= '9' &&
        fields >> gop.offset >> gop.timeCode >> flags >> gop.pictures) {
      gops.push_back(gop);
    }
  }
  return gops;
}

// The dialog's "Use timecode of current file": the batch in mode 0, with nothing to ask.
class KeepBatch : public CBatchUI {
 public:
  std::int32_t AskTimeCode(CMpegStream&, const BatchFileReport&) override {
    return BATCH_ANSWER_CANCEL;
  }
  void ReportError(const BatchFileReport& file) override { errors.push_back(file.name); }
  std::vector<std::string> errors;
};

struct CutCase {
  const char* name;
  const char* source;  // the real case whose file is cut
  std::uint32_t unit;  // the cut falls on a multiple of it: a packet, or a DVD's pack
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.name;
}

const CutCase kCutCases[] = {
    {"transport_stream", "transport_ac3", 188},
    {"m2ts", "m2ts", 192},
    {"ffmpeg_vob", "vob_ac3", 2048},
    {"dvdauthor_vob", "dvdauthor_vob", 2048},
};

class CutStream : public testing::TestWithParam<CutCase> {};

// A recording, or a stream cut out of a longer one, begins inside a GOP: the first pictures'
// GOP header lies in the part cut away. keep leaves the first GOP header as it stands and counts
// the later ones from it, so a cut whose time codes run on is not written, one with a break is
// renumbered back to run on from its first header, and keep twice is keep once; the dialog's
// "Use timecode of current file" does the same through the batch.
TEST_P(CutStream, KeepLeavesTheFirstGopHeaderAsItStands) {
  const CutCase& c = GetParam();
  TempDir dir;
  const std::string whole = dir.File("whole");
  std::string why;
  const RealCase& source =
      *std::find_if(std::begin(kRealCases), std::end(kRealCases),
                    [&](const RealCase& r) { return r.name == std::string(c.source); });
  ASSERT_TRUE(source.make(dir.Path(), whole, &why)) << why;
  const Bytes bytes = ReadFileBytes(whole);

  // The first cut from 40 % in whose first GOP header has pictures before it.
  const std::string cut = dir.File("cut");
  std::vector<Listed> gops;
  Bytes cutBytes;
  for (std::size_t at = bytes.size() * 2 / 5 / c.unit * c.unit; at < bytes.size() * 3 / 5;
       at += c.unit) {
    cutBytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    ASSERT_TRUE(WriteFileBytes(cut, cutBytes));
    gops = ListGops(cut);
    if (gops.size() >= 3 && gops[0].pictures > 0) break;
    gops.clear();
  }
  ASSERT_GE(gops.size(), 3u) << "no cut inside a GOP";
  std::string error;
  const std::vector<std::string> probed = ProbeGopTimeCodes(cut, &error);
  ASSERT_FALSE(probed.empty()) << error;

  // Continuous: nothing to write.
  CommandResult keep = RunCommand({SABREL_CLI_PATH, "keep", "--no-progress", cut});
  ASSERT_EQ(keep.status, 0) << keep.errors;
  EXPECT_NE(keep.output.find("all already right: nothing rewritten"), std::string::npos)
      << keep.output;
  EXPECT_EQ(ReadFileBytes(cut), cutBytes);

  // A break: a later GOP header an hour out, its bytes in one piece in the file.
  const auto header = std::find_if(gops.begin() + 1, gops.end(), [&](const Listed& gop) {
    const Bytes start(cutBytes.begin() + static_cast<std::ptrdiff_t>(gop.offset),
                      cutBytes.begin() + static_cast<std::ptrdiff_t>(gop.offset + 8));
    std::uint8_t code[4];
    std::copy(start.begin() + 4, start.end(), code);
    return start[3] == 0xB8 && TimeCodeText(code) == gop.timeCode;
  });
  ASSERT_NE(header, gops.end()) << "no GOP header in one piece";
  Bytes broken = cutBytes;
  broken[header->offset + 4] = static_cast<std::uint8_t>(broken[header->offset + 4] + 4);
  ASSERT_TRUE(WriteFileBytes(cut, broken));
  keep = RunCommand({SABREL_CLI_PATH, "keep", "--no-progress", cut});
  ASSERT_EQ(keep.status, 0) << keep.errors;
  EXPECT_NE(keep.output.find("1 of " + std::to_string(gops.size()) +
                             " GOP headers rewritten from " + gops[0].timeCode),
            std::string::npos)
      << keep.output;
  EXPECT_EQ(ReadFileBytes(cut), cutBytes);
  EXPECT_EQ(ProbeGopTimeCodes(cut, &error), probed) << error;
  keep = RunCommand({SABREL_CLI_PATH, "keep", "--no-progress", cut});
  EXPECT_NE(keep.output.find("all already right"), std::string::npos) << keep.output;

  // The dialog's mode 0, through the batch.
  ASSERT_TRUE(WriteFileBytes(cut, broken));
  SilentStream stream;
  KeepBatch ui;
  std::string list = cut;
  EXPECT_EQ(RunBatch(stream, list, START_KEEP, ui), BatchOutcome::Completed);
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(ReadFileBytes(cut), cutBytes);
}

INSTANTIATE_TEST_SUITE_P(Muxers, CutStream, testing::ValuesIn(kCutCases),
                         [](const testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.name);
                         });

// The sync byte offsets of the transport stream packets of a PID that carry a payload.
std::vector<std::size_t> PidPackets(const Bytes& file, std::uint32_t pid) {
  std::vector<std::size_t> packets;
  for (std::size_t at = 0; at + 188 <= file.size(); at += 188) {
    if ((((file[at + 1] & 0x1Fu) << 8) | file[at + 2]) == pid && (file[at + 3] & 0x10) != 0) {
      packets.push_back(at);
    }
  }
  return packets;
}

std::size_t PayloadOf(const Bytes& file, std::size_t packet) {
  return (file[packet + 3] & 0x20) != 0 ? packet + 5 + file[packet + 4] : packet + 4;
}

Bytes Without(const Bytes& file, std::vector<std::size_t> packets) {
  std::sort(packets.rbegin(), packets.rend());
  Bytes out = file;
  for (const std::size_t at : packets) {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
              out.begin() + static_cast<std::ptrdiff_t>(at + 188));
  }
  return out;
}

struct LossRealCase {
  const char* name;
  std::vector<std::string> video;  // ffmpeg's options for the video
  // The video packets to take out of the file (their sync byte offsets), in the packets of the
  // video PID; empty when the file has none that fit.
  std::function<std::vector<std::size_t>(const Bytes& file, const std::vector<std::size_t>& video)>
      lose;
  std::size_t losses;  // reported
  std::size_t cut;     // GOP headers left as they are
};

void PrintTo(const LossRealCase& c, std::ostream* out) {
  *out << c.name;
}

const LossRealCase kLossRealCases[] = {
    {"one_lost_video_packet", kVideo,
     [](const Bytes&, const std::vector<std::size_t>& video) {
       return std::vector<std::size_t>{video[video.size() / 2]};
     },
     1, 0},
    {"many_lost_video_packets", kVideo,
     [](const Bytes&, const std::vector<std::size_t>& video) {
       std::vector<std::size_t> lost;
       for (std::size_t k = 20; k < video.size(); k += 37) lost.push_back(video[k]);
       return lost;
     },
     0, 0},
    // Quantiser matrices in every sequence header put the GOP header behind it at the end of
    // the first packet of its PES packet: the packet after its start code is lost.
    {"lost_packet_inside_a_gop_header",
     Join({kVideo, {"-intra_matrix", MatrixText(8), "-inter_matrix", MatrixText(16)}}),
     [](const Bytes& file, const std::vector<std::size_t>& video) {
       for (std::size_t k = 10; k + 1 < video.size(); ++k) {
         const std::size_t end = video[k] + 188;
         for (std::size_t at = std::max(PayloadOf(file, video[k]), end - 7); at + 4 <= end; ++at) {
           if (file[at] == 0 && file[at + 1] == 0 && file[at + 2] == 1 && file[at + 3] == 0xB8) {
             return std::vector<std::size_t>{video[k + 1]};
           }
         }
       }
       return std::vector<std::size_t>{};
     },
     1, 1},
};

class LostVideo : public testing::TestWithParam<LossRealCase> {};

// Off-air recordings lose packets. Without --accept-damage such a transport stream is refused,
// untouched, and the error line names the option; with it every loss is reported, the pictures
// decode as before, and every GOP header that ffmpeg's own demultiplexer finds gets the start
// plus the pictures it finds before it, but for one that a loss cuts through, which keeps its
// bytes.
TEST_P(LostVideo, AcceptDamageRenumbersAroundTheLosses) {
  const LossRealCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("recording.ts");
  std::string why;
  ASSERT_TRUE(Ffmpeg(Join({kPattern, kSine, c.video, {"-c:a", "mp2", "-f", "mpegts", path}}), &why))
      << why;
  const Bytes intact = ReadFileBytes(path);
  const std::size_t picturesIntact =
      WalkStream(DemuxedVideo(path, dir.File("intact.m2v"))).pictures;
  const std::vector<std::size_t> lost = c.lose(intact, PidPackets(intact, 0x100));
  ASSERT_FALSE(lost.empty()) << "no packet that fits the case";
  const Bytes damaged = Without(intact, lost);
  ASSERT_TRUE(WriteFileBytes(path, damaged));

  CommandResult run = RunCommand({SABREL_CLI_PATH, "set", "--no-progress", kStart, path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("a video packet is missing"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("(--accept-damage renumbers the file around lost video); file "
                            "unchanged"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(ReadFileBytes(path), damaged);

  const Bytes video = DemuxedVideo(path, dir.File("damaged.m2v"));
  const StreamWalk walk = WalkStream(video);
  // With so many losses, some pictures are lost with them: the time codes count those found.
  if (c.name == std::string("many_lost_video_packets")) {
    ASSERT_LT(walk.pictures, picturesIntact);
  }
  const std::string pictures = FrameHashes(path, {"-map", "0:v"});
  std::string error;
  const std::vector<std::string> before = ProbeGopTimeCodes(path, &error);
  ASSERT_EQ(before.size(), walk.gops.size()) << error;

  run = RunCommand(
      {SABREL_CLI_PATH, "set", "--no-progress", "--accept-damage", "--json", kStart, path});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::size_t losses = c.losses != 0 ? c.losses : lost.size();
  EXPECT_NE(run.output.find("\"loss_count\":" + std::to_string(losses) + ","), std::string::npos)
      << run.output;
  std::size_t warned = 0;
  for (std::size_t at = run.errors.find("warning: video lost at byte "); at != std::string::npos;
       at = run.errors.find("warning: video lost at byte ", at + 1)) {
    ++warned;
  }
  EXPECT_EQ(warned, losses) << run.errors;
  EXPECT_EQ(FrameHashes(path, {"-map", "0:v"}), pictures);

  const std::vector<std::string> after = ProbeGopTimeCodes(path, &error);
  ASSERT_EQ(after.size(), walk.gops.size()) << error;
  std::size_t kept = 0;
  for (std::size_t g = 0; g < walk.gops.size(); ++g) {
    const std::string expected = ExpectedTimeCode(kStartFrame + walk.gops[g].picturesBefore, 25.0);
    if (after[g] == expected) continue;
    EXPECT_EQ(after[g], before[g]) << "GOP " << g << " is neither renumbered nor left as it was";
    ++kept;
  }
  EXPECT_EQ(kept, c.cut);
  if (c.cut > 0) {
    EXPECT_NE(run.errors.find("left as it is: video lost there cuts through it"), std::string::npos)
        << run.errors;
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, LostVideo, testing::ValuesIn(kLossRealCases),
                         [](const testing::TestParamInfo<LossRealCase>& info) {
                           return std::string(info.param.name);
                         });

// Lost sync leaves nothing to follow: the file is refused with --accept-damage too, and its error
// line does not send the user to the option.
TEST(LostVideo, LostSyncStaysRefused) {
  TempDir dir;
  const std::string path = dir.File("recording.ts");
  std::string why;
  ASSERT_TRUE(Ffmpeg(Join({kPattern, kSine, kVideo, {"-c:a", "mp2", "-f", "mpegts", path}}), &why))
      << why;
  Bytes file = ReadFileBytes(path);
  const std::size_t at = PidPackets(file, 0x100)[100];
  file[at] = 0x46;
  ASSERT_TRUE(WriteFileBytes(path, file));
  const CommandResult run =
      RunCommand({SABREL_CLI_PATH, "keep", "--no-progress", "--accept-damage", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("damaged transport stream: the packet sync is lost at byte " +
                            std::to_string(at) + "; file unchanged"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(ReadFileBytes(path), file);
}

struct TwoVideoCase {
  const char* name;
  const char* format;
  const char* description;  // what the view says once it has read the whole file
  const char* json;         // its keys for scripts
};

void PrintTo(const TwoVideoCase& c, std::ostream* out) {
  *out << c.name;
}

const TwoVideoCase kTwoVideoCases[] = {
    {"transport_two_programs", "mpegts",
     "transport stream, video PID 0x100 (PID 0x101 left as it is)",
     R"("container_kind":"transport","video_pid":256,"video_stream_id":null,"packet_size":188,"other_video":[257])"},
    {"vob_two_angles", "vob", "program stream, video stream 0xE0 (0xE1 left as it is)",
     R"("container_kind":"program","video_pid":null,"video_stream_id":224,"packet_size":null,"other_video":[225])"},
};

class TwoVideoStreams : public testing::TestWithParam<TwoVideoCase> {};

// Only the first video stream is renumbered; the other keeps every byte, and the view says so.
TEST_P(TwoVideoStreams, TheFirstIsRenumberedAndTheOtherNamed) {
  const TwoVideoCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("file");
  std::string why;
  ASSERT_TRUE(Ffmpeg(
      Join({kPattern,
            {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25", "-map", "0:v", "-map", "1:v"},
            kVideo,
            {"-f", c.format, path}}),
      &why))
      << why;
  const Bytes first = DemuxedVideo(path, dir.File("first.m2v"), "0:v:0");
  const Bytes second = DemuxedVideo(path, dir.File("second.m2v"), "0:v:1");
  ASSERT_GE(WalkStream(second).gops.size(), 8u);

  const Bytes file = ReadFileBytes(path);
  ExpectTheSameWalkInSegments(file);
  CStreamFile stream;
  ASSERT_TRUE(stream.Open(path.c_str(), STREAM_MODE_READ));
  CVideoView view;
  const std::size_t probe = std::min(file.size(), CONTAINER_PROBE_BYTES);
  ASSERT_TRUE(view.Attach(stream, DetectContainer(file.data(), probe, file.size())));
  const std::uint8_t* data = nullptr;
  std::uint64_t read = 0;
  while (const std::uint32_t n = view.ReadView(VIEW_READ_MAX, &data)) read += n;
  EXPECT_TRUE(view.AtEnd());
  EXPECT_EQ(read, first.size());
  EXPECT_EQ(view.Description(), c.description);
  view.Detach();
  stream.Close();

  // And as data for scripts, once the whole file is read.
  const auto list = RunCommand({SABREL_CLI_PATH, "list", "--json", path});
  EXPECT_NE(list.output.find(c.json), std::string::npos) << list.output;

  // The command line says which stream it left, as a warning.
  const auto set = RunCommand({SABREL_CLI_PATH, "set", "--no-progress", kStart, path});
  ASSERT_EQ(set.status, 0) << set.errors;
  EXPECT_NE(set.errors.find("warning: only the first video stream is renumbered: " +
                            std::string(c.description)),
            std::string::npos)
      << set.errors;
  const std::string alone = dir.File("alone.m2v");
  ASSERT_TRUE(WriteFileBytes(alone, first));
  ASSERT_EQ(RunCommand({SABREL_CLI_PATH, "set", "--no-progress", "-q", kStart, alone}).status, 0);
  EXPECT_NE(ReadFileBytes(alone), first);
  EXPECT_EQ(DemuxedVideo(path, dir.File("first_after.m2v"), "0:v:0"), ReadFileBytes(alone));
  EXPECT_EQ(DemuxedVideo(path, dir.File("second_after.m2v"), "0:v:1"), second);
}

INSTANTIATE_TEST_SUITE_P(Muxers, TwoVideoStreams, testing::ValuesIn(kTwoVideoCases),
                         [](const testing::TestParamInfo<TwoVideoCase>& info) {
                           return std::string(info.param.name);
                         });

struct RefusedCase {
  const char* name;
  std::vector<std::string> options;  // the output options, the format included
  const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

const RefusedCase kRefusedCases[] = {
    {"matroska", {"-f", "matroska"}, "a Matroska file"},
    {"avi", {"-f", "avi"}, "an AVI file"},
    {"asf", {"-f", "asf"}, "an ASF file (WMV or DVR-MS)"},
    {"wtv", {"-f", "wtv"}, "a WTV file"},
    {"nut", {"-f", "nut"}, "a NUT file"},
};

class RefusedContainer : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedContainer, IsRefusedAndLeftAsItWas) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("movie.mpg");
  std::string why;
  std::vector<std::string> args = {"-f",       "lavfi",  "-i",   "testsrc=size=720x576:rate=25",
                                   "-t",       "2",      "-c:v", "mpeg2video",
                                   "-b:v",     "8M",     "-g",   "12",
                                   "-pix_fmt", "yuv420p"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(path);
  ASSERT_TRUE(Ffmpeg(args, &why)) << why;
  const Bytes before = ReadFileBytes(path);
  const CommandResult keep = RunCommand({SABREL_CLI_PATH, "keep", "--no-progress", path});
  EXPECT_EQ(keep.status, 1);
  EXPECT_NE(keep.errors.find(std::string(c.reason) +
                             ": only MPEG elementary, program and transport streams and MXF, "
                             "QuickTime and MP4 files can be rewritten in place"),
            std::string::npos)
      << keep.errors;
  EXPECT_EQ(ReadFileBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(OtherContainers, RefusedContainer, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sabrel::test
