// The one property that covers the container pass: rewriting a muxed elementary stream gives the
// mux of the rewritten elementary stream, byte for byte. The muxer cuts by position only, so the
// two layouts are the same; any byte written outside the video payload, any GOP header missed or
// written at the wrong offset, any picture counted in the audio or lost across a packet boundary
// shows up as a difference.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/mpeg_stream.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_muxer.h"

namespace sabrel::test {
namespace {

class QuietStream : public CMpegStream {
 public:
  void OnProgress(double) override {}
};

constexpr std::uint32_t kNoStart = STREAM_NO_START_FRAME;

GopFields Flags(GopFields f, bool closed, bool broken, std::uint8_t trailing) {
  f.closedGop = closed;
  f.brokenLink = broken;
  f.trailingBits = trailing;
  return f;
}

// GOPs of `pictures` pictures, each picture with a few slices.
void Gops(StreamBuilder& b, int count, int pictures, GopFields first) {
  for (int g = 0; g < count; ++g) {
    GopFields f = first;
    f.seconds += g;
    b.Gop(Flags(f, g % 2 == 0, g % 3 == 1, static_cast<std::uint8_t>(g * 7)));
    for (int p = 0; p < pictures; ++p) b.Picture(3, 40 + 13 * p);
  }
}

struct Shape {
  const char* name;
  std::function<StreamBuilder()> make;
};

const Shape kShapes[] = {
    {"plain",
     [] {
       StreamBuilder b;
       b.SequenceHeader(3);
       Gops(b, 6, 4, TimeCode(1, 2, 3, 4));
       return b;
     }},
    {"pictures_before_the_first_gop",
     [] {
       StreamBuilder b;
       b.SequenceHeader(3).Picture(2, 50).Picture(1, 30);
       Gops(b, 4, 3, TimeCode(0, 59, 59, 20));
       return b;
     }},
    {"rate_changes_and_drop_frame",
     [] {
       StreamBuilder b;
       b.SequenceHeader(4);
       GopFields drop = TimeCode(0, 10, 0, 0);
       drop.dropFrame = true;
       Gops(b, 3, 5, drop);
       b.SequenceHeader(1);
       Gops(b, 3, 2, TimeCode(23, 59, 59, 0));
       return b;
     }},
    {"codes_back_to_back",
     [] {
       // A sequence header, GOP header and picture with nothing between them, and a GOP with
       // no pictures, so that cuts fall inside neighbouring start codes.
       StreamBuilder b;
       b.SequenceHeader(5).Gop(TimeCode(2)).StartCode(0x00).Gop(TimeCode(3)).Gop(TimeCode(4));
       b.StartCode(0x00).StartCode(0x00).SequenceHeader(5).Gop(TimeCode(5)).StartCode(0x00);
       return b;
     }},
    {"gop_before_any_sequence_header",
     [] {
       StreamBuilder b;
       b.Gop(TimeCode(1)).Picture().SequenceHeader(3);
       Gops(b, 2, 2, TimeCode(1, 0, 1));
       return b;
     }},
    {"gop_header_cut_by_the_end",
     [] {
       StreamBuilder b;
       b.SequenceHeader(3);
       Gops(b, 3, 2, TimeCode(4));
       b.StartCode(0xB8).Raw({0x08, 0x00});
       return b;
     }},
    {"many_small_gops",
     [] {
       StreamBuilder b;
       b.SequenceHeader(6);
       Gops(b, 40, 1, TimeCode(9, 59, 0, 0));
       return b;
     }},
};

struct Cutting {
  const char* name;
  std::uint32_t chunk;
  bool atGopHeaders;  // cut at every byte of every GOP header and its start code
  // Packs filled out with zeros to sectors of this size (0: none); signalled discontinuities
  // inside PES packets of a transport stream with it.
  std::uint32_t sector = 0;
};

const Cutting kCuttings[] = {
    {"chunks_of_2000", 2000, false},
    {"at_every_gop_header_byte", 2000, true},
    {"chunks_of_7", 7, false},
    {"chunks_of_333_and_gop_headers", 333, true},
    {"video_cd_sectors_and_discontinuities", 700, true, 2324},
    {"sectors_of_2048_and_discontinuities", 600, false, 2048},
};

struct PassRun {
  STREAMRESULT result = STREAM_OK;
  std::uint32_t frame = 0x5A5A5A5Au;
  double rate = -7.5;
  std::uint64_t rewritten = 0;
  std::string container;
  std::vector<std::uint8_t> bytes;
};

PassRun Pass(const std::string& path, std::uint32_t start, bool readOnly, bool keep = false) {
  QuietStream stream;
  stream.m_startAtFirstGop = keep;
  PassRun run;
  run.result = stream.ProcessTimeCodes(path.c_str(), start, &run.frame, &run.rate, readOnly);
  run.rewritten = stream.m_gopsRewritten;
  run.container = stream.m_container;
  run.bytes = ReadFileBytes(path);
  return run;
}

std::string FirstDifference(const std::vector<std::uint8_t>& a,
                            const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) {
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " instead of " +
             std::to_string(b[i]);
    }
  }
  return "";
}

// How each start mode settles the start of the rewrite from the read pass.
enum class StartMode { ReadFrame, NoStart, Given, Keep };

std::uint32_t StartFor(StartMode mode, const PassRun& read) {
  QuietStream conversions;
  switch (mode) {
    case StartMode::ReadFrame: return read.frame;
    case StartMode::NoStart: return kNoStart;
    case StartMode::Given: return 900000;
    case StartMode::Keep:
      return conversions.FieldsToFrame(conversions.FrameToFields(read.frame, read.rate), read.rate);
  }
  return kNoStart;
}

const char* StartModeName(StartMode mode) {
  switch (mode) {
    case StartMode::ReadFrame: return "start from the read pass";
    case StartMode::NoStart: return "no start given";
    case StartMode::Given: return "start 900000";
    case StartMode::Keep: return "keep";
  }
  return "?";
}

class MuxRewrite : public testing::TestWithParam<std::tuple<int, MuxKind>> {};

TEST_P(MuxRewrite, RewritingTheMuxGivesTheMuxOfTheRewrite) {
  const Shape& shape = kShapes[std::get<0>(GetParam())];
  const MuxKind kind = std::get<1>(GetParam());
  const std::vector<std::uint8_t> es = shape.make().Data();
  const bool transport = kind == MuxKind::Transport188 || kind == MuxKind::Transport192;
  TempDir dir;
  const std::string esPath = dir.File("video.m2v");
  const std::string muxPath = dir.File("muxed");

  for (const Cutting& cutting : kCuttings) {
    SCOPED_TRACE(cutting.name);
    MuxOptions options;
    options.kind = kind;
    options.chunk = cutting.chunk;
    if (cutting.atGopHeaders) options.cuts = GopHeaderCuts(es);
    options.sector = cutting.sector;
    options.discontinuities = cutting.sector != 0;
    const MuxedFile muxed = Mux(es, options);
    if (cutting.atGopHeaders && !shape.make().GopOffsets().empty()) {
      // The fixture must really split a time code over packets, or the case proves nothing.
      const std::uint64_t first = shape.make().GopOffsets()[0];
      ASSERT_NE(muxed.videoOffsets[first + 3], muxed.videoOffsets[first] + 3);
    }

    for (const StartMode mode :
         {StartMode::ReadFrame, StartMode::NoStart, StartMode::Given, StartMode::Keep}) {
      SCOPED_TRACE(StartModeName(mode));
      ASSERT_TRUE(WriteFileBytes(esPath, es));
      ASSERT_TRUE(WriteFileBytes(muxPath, muxed.bytes));

      const PassRun esRead = Pass(esPath, kNoStart, true);
      const PassRun muxRead = Pass(muxPath, kNoStart, true);
      EXPECT_EQ(muxRead.result, esRead.result);
      EXPECT_EQ(muxRead.frame, esRead.frame);
      EXPECT_EQ(muxRead.rate, esRead.rate);
      EXPECT_EQ(muxRead.bytes, muxed.bytes) << "the read pass changed the file";
      EXPECT_EQ(muxRead.container, transport ? "transport stream, video PID 0x100"
                                             : "program stream, video stream 0xE0");

      const std::uint32_t start = StartFor(mode, esRead);
      const bool keep = mode == StartMode::Keep;
      const PassRun esRewrite = Pass(esPath, start, false, keep);
      const PassRun muxRewrite = Pass(muxPath, start, false, keep);
      EXPECT_EQ(muxRewrite.result, esRewrite.result);
      EXPECT_EQ(muxRewrite.frame, esRewrite.frame);
      EXPECT_EQ(muxRewrite.rate, esRewrite.rate);
      EXPECT_EQ(muxRewrite.rewritten, esRewrite.rewritten);
      const MuxedFile expected = Mux(esRewrite.bytes, options);
      EXPECT_EQ(FirstDifference(muxRewrite.bytes, expected.bytes), "");
    }
  }
}

std::string CaseName(const testing::TestParamInfo<std::tuple<int, MuxKind>>& info) {
  std::string kind;
  switch (std::get<1>(info.param)) {
    case MuxKind::ProgramMpeg1: kind = "mpeg1_system"; break;
    case MuxKind::ProgramMpeg2: kind = "mpeg2_program"; break;
    case MuxKind::Transport188: kind = "transport_188"; break;
    case MuxKind::Transport192: kind = "transport_192"; break;
  }
  return std::string(kShapes[std::get<0>(info.param)].name) + "_" + kind;
}

INSTANTIATE_TEST_SUITE_P(
    EveryShapeAndContainer, MuxRewrite,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(kShapes))),
                     testing::Values(MuxKind::ProgramMpeg1, MuxKind::ProgramMpeg2,
                                     MuxKind::Transport188, MuxKind::Transport192)),
    CaseName);

// A video stream may begin with zero bytes before its first start code, on its own or as the
// first payload of a program or transport stream. Behind one to three of them the search at the
// start once lost that start code, and with it the sequence header that gives the frame rate.
TEST(MuxRewrite, ZeroBytesBeforeTheFirstStartCodeHideNothing) {
  TempDir dir;
  const std::string path = dir.File("file");
  for (std::size_t zeros = 0; zeros <= 4; ++zeros) {
    StreamBuilder b;
    b.Fill(zeros, 0x00).SequenceHeader(3);
    Gops(b, 3, 2, TimeCode(1));
    const std::vector<std::uint8_t> es = b.Data();
    ASSERT_TRUE(WriteFileBytes(path, es));
    const PassRun esRewrite = Pass(path, 900000, false);
    for (const std::optional<MuxKind> kind :
         {std::optional<MuxKind>(), std::optional(MuxKind::ProgramMpeg1),
          std::optional(MuxKind::ProgramMpeg2), std::optional(MuxKind::Transport188),
          std::optional(MuxKind::Transport192)}) {
      SCOPED_TRACE(testing::Message() << zeros << " zero bytes, "
                                      << (kind ? MuxKindName(*kind) : "elementary stream"));
      MuxOptions options;
      options.kind = kind.value_or(MuxKind::ProgramMpeg2);
      ASSERT_TRUE(WriteFileBytes(path, kind ? Mux(es, options).bytes : es));
      const PassRun read = Pass(path, kNoStart, true);
      EXPECT_EQ(read.result, STREAM_OK);
      EXPECT_EQ(read.rate, 25.0);
      EXPECT_EQ(read.frame, 90000u);
      const PassRun rewrite = Pass(path, 900000, false);
      EXPECT_EQ(rewrite.result, STREAM_OK);
      EXPECT_EQ(rewrite.rewritten, 3u);
      EXPECT_EQ(rewrite.bytes, kind ? Mux(esRewrite.bytes, options).bytes : esRewrite.bytes);
    }
  }
}

// The rewrite really changes something in these files: a pass that wrote nothing at all would
// satisfy the property above for the shapes whose rewrite fails.
TEST(MuxRewrite, TheMuxedTimeCodesChange) {
  const std::vector<std::uint8_t> es = kShapes[0].make().Data();
  TempDir dir;
  for (const MuxKind kind : {MuxKind::ProgramMpeg1, MuxKind::ProgramMpeg2, MuxKind::Transport188,
                             MuxKind::Transport192}) {
    SCOPED_TRACE(MuxKindName(kind));
    MuxOptions options;
    options.kind = kind;
    options.cuts = GopHeaderCuts(es);
    const MuxedFile muxed = Mux(es, options);
    const std::string path = dir.File("muxed");
    ASSERT_TRUE(WriteFileBytes(path, muxed.bytes));
    const PassRun rewrite = Pass(path, 900000, false);
    EXPECT_EQ(rewrite.result, STREAM_OK);
    EXPECT_EQ(rewrite.rewritten, 6u);
    EXPECT_NE(rewrite.bytes, muxed.bytes);
  }
}

}  // namespace
}  // namespace sabrel::test
