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

#include "tests/container/rewrite_cases.h"
#include "tests/support/test_muxer.h"

namespace sabrel::test {
namespace {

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

class MuxRewrite : public testing::TestWithParam<std::tuple<int, MuxKind>> {};

TEST_P(MuxRewrite, RewritingTheMuxGivesTheMuxOfTheRewrite) {
  const Shape& shape = Shapes()[static_cast<std::size_t>(std::get<0>(GetParam()))];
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

    for (const StartMode mode : kStartModes) {
      SCOPED_TRACE(StartModeName(mode));
      const PassRun esRead = ReadBoth(
          esPath, es, muxPath, muxed.bytes,
          transport ? "transport stream, video PID 0x100" : "program stream, video stream 0xE0");

      const std::uint32_t start = StartFor(mode, esRead);
      PassRun muxRewrite;
      const PassRun esRewrite =
          RewriteBoth(esPath, muxPath, start, mode == StartMode::Keep, &muxRewrite);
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
  return std::string(Shapes()[static_cast<std::size_t>(std::get<0>(info.param))].name) + "_" + kind;
}

INSTANTIATE_TEST_SUITE_P(
    EveryShapeAndContainer, MuxRewrite,
    testing::Combine(testing::Range(0, static_cast<int>(Shapes().size())),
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

// A program stream cut out of a longer one inside a pack header: the packets behind it are whole
// and readers find them by their start codes, video with its GOP headers among them (a
// multiplexer that puts several packets in a pack leaves many). They are walked with the rest:
// the rewrite of the cut file is the cut of the mux whose video from there on is rewritten on
// its own, and no GOP header keeps its old time code.
TEST(MuxRewrite, PacketsBeforeTheFirstPackHeaderOfACutStreamAreRewritten) {
  StreamBuilder b;
  std::vector<std::uint64_t> sequences;
  for (int g = 0; g < 8; ++g) {
    sequences.push_back(b.Data().size());
    b.SequenceHeader(3).Gop(TimeCode(1, 0, g));
    for (int p = 0; p < 5; ++p) b.Picture(4, 150);
  }
  const std::vector<std::uint8_t> es = b.Data();
  const std::uint64_t from = sequences[3];  // a video packet begins there
  const std::vector<std::uint8_t> tail(es.begin() + static_cast<std::ptrdiff_t>(from), es.end());
  TempDir dir;
  const std::string path = dir.File("file");
  ASSERT_TRUE(WriteFileBytes(path, tail));
  const PassRun tailRewrite = Pass(path, 900000, false);
  ASSERT_EQ(tailRewrite.result, STREAM_OK);
  std::vector<std::uint8_t> expectedEs(es.begin(), es.begin() + static_cast<std::ptrdiff_t>(from));
  expectedEs.insert(expectedEs.end(), tailRewrite.bytes.begin(), tailRewrite.bytes.end());

  for (const MuxKind kind : {MuxKind::ProgramMpeg1, MuxKind::ProgramMpeg2}) {
    SCOPED_TRACE(MuxKindName(kind));
    MuxOptions options;
    options.kind = kind;
    options.chunk = 700;
    options.cuts = {from};
    const MuxedFile muxed = Mux(es, options);
    // The pack header of the pack that holds that video packet, cut one byte in.
    std::size_t pack = muxed.videoOffsets[from];
    while (!(muxed.bytes[pack] == 0 && muxed.bytes[pack + 1] == 0 && muxed.bytes[pack + 2] == 1 &&
             muxed.bytes[pack + 3] == 0xBA)) {
      --pack;
    }
    const auto cut = [&](const std::vector<std::uint8_t>& file) {
      return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(pack + 1),
                                       file.end());
    };
    ASSERT_TRUE(WriteFileBytes(path, cut(muxed.bytes)));
    const PassRun rewrite = Pass(path, 900000, false);
    EXPECT_EQ(rewrite.result, STREAM_OK);
    EXPECT_EQ(rewrite.rewritten, 5u);
    EXPECT_EQ(FirstDifference(rewrite.bytes, cut(Mux(expectedEs, options).bytes)), "");
  }
}

// The rewrite really changes something in these files: a pass that wrote nothing at all would
// satisfy the property above for the shapes whose rewrite fails.
TEST(MuxRewrite, TheMuxedTimeCodesChange) {
  const std::vector<std::uint8_t> es = Shapes()[0].make().Data();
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
