// MXF files: rewriting a file made of an elementary stream gives the file of the rewritten
// elementary stream, with the StartTimecode and DropFrame of the material and the file source
// package set in every copy of the header metadata and every system item labelled with its
// frame, byte for byte. The writer cuts by position only, so the two layouts are the same; a
// byte written in the index table segments or the system items' continuity counts (which hold
// 00 00 01 B8), in the sound elements (full of fake start codes), in a tape source package, or
// anywhere else outside the picture elements and those fields shows up as a difference. The
// files a rewrite cannot follow are refused, unchanged, with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/drop_frame.h"
#include "tests/container/rewrite_cases.h"
#include "tests/support/mxf_writer.h"
#include "tests/support/test_muxer.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct MxfVariant {
  const char* name;
  std::function<void(MxfOptions&, const Bytes& es)> apply;
  const char* container;
};

const MxfVariant kVariants[] = {
    {"op1a", [](MxfOptions&, const Bytes&) {}, "MXF file (OP1a), picture track 2"},
    {"op1a_other_tag_order_kag_1_gop_headers_cut",
     [](MxfOptions& o, const Bytes&) {
       o.otherTagOrder = true;
       o.kag = 1;
       o.bodyCopy = false;
       o.frameSizes = {7, 500};
     },
     "MXF file (OP1a), picture track 2"},
    {"d10_with_a_tape_package",
     [](MxfOptions& o, const Bytes&) {
       o.pattern = MxfPattern::D10;
       o.tapePackage = true;
       o.tapeFrame = 36000;
     },
     "MXF file (OP1a), picture track 2"},
    {"op_atom",
     [](MxfOptions& o, const Bytes&) {
       o.pattern = MxfPattern::OpAtom;
       o.footerCopy = true;
       o.bodyCopy = false;
     },
     "MXF file (OP-Atom), picture track 2"},
    // Its last copy of the header metadata whole at the very end: no footer index, no random
    // index pack.
    {"op1a_ending_with_the_footer_metadata",
     [](MxfOptions& o, const Bytes&) { o.footerIndexAndRip = false; },
     "MXF file (OP1a), picture track 2"},
};

class MxfRewrite : public testing::TestWithParam<int> {};

TEST_P(MxfRewrite, RewritingTheFileGivesTheFileOfTheRewrite) {
  const Shape& shape = Shapes()[static_cast<std::size_t>(GetParam())];
  const Bytes es = shape.make().Data();
  TempDir dir;
  const std::string esPath = dir.File("video.m2v");
  const std::string path = dir.File("file.mxf");
  for (const MxfVariant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    MxfOptions options;
    variant.apply(options, es);
    options.base = static_cast<std::uint16_t>(shape.base);
    // SMPTE 12M labels at 50 and 60 count pairs of frames: no system items there.
    options.systemItems = options.systemItems && shape.base <= 30;
    options.timeCodeFrame = 12345;
    options.dropFrame = true;  // cleared by the rewrite: its GOP headers are not drop-frame
    const MxfFile file = WrapMxf(es, options);
    for (const StartMode mode : kStartModes) {
      SCOPED_TRACE(StartModeName(mode));
      const PassRun esRead = ReadBoth(esPath, es, path, file.bytes, variant.container);
      const std::uint32_t start = StartFor(mode, esRead);
      PassRun rewrite;
      const PassRun esRewrite = RewriteBoth(esPath, path, start, mode == StartMode::Keep, &rewrite);
      MxfOptions after = options;
      if (esRewrite.result >= 0 || esRewrite.rewritten > 0) {
        after.timeCodeFrame = ContainerFrameAfter(esRewrite, mode, start);
        after.dropFrame = false;
      }
      const MxfFile expected = WrapMxf(esRewrite.bytes, after);
      EXPECT_EQ(FirstDifference(rewrite.bytes, expected.bytes), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryShape, MxfRewrite,
                         testing::Range(0, static_cast<int>(Shapes().size())),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(Shapes()[static_cast<std::size_t>(info.param)].name);
                         });

// Drop-frame labels at 29.97: every StartTimecode counts pictures (107892 for 01:00:00;00),
// every DropFrame is set, every system item carries the drop-frame label of its frame with the
// flag in bit 6; the continuity counts, whose first is 00 00 01 B8, stay; a tape source
// package's time code is left as it was.
TEST(MxfRewrite, DropFrameLabelsAndCountsInEveryCopyAndSystemItem) {
  StreamBuilder b;
  b.SequenceHeader(4);
  Gops(b, 4, 15, TimeCode(0, 0, 59, 20));
  MxfOptions options;
  options.base = 30;
  options.tapePackage = true;
  options.tapeFrame = 777;
  options.frameSizes = {400};
  const MxfFile file = WrapMxf(b.Data(), options);
  ASSERT_EQ(file.startTimecodes.size(), 6u);  // material and file package, three copies
  ASSERT_GE(file.labels.size(), 30u);
  TempDir dir;
  const std::string path = dir.File("drop.mxf");
  ASSERT_TRUE(WriteFileBytes(path, file.bytes));
  DropFrameStream stream;
  std::uint32_t frame = 0;
  double rate = 0;
  const std::uint32_t start = 107892 + 1800;  // 01:01:00;02, the first label of a minute
  ASSERT_EQ(stream.ProcessTimeCodes(path.c_str(), start, &frame, &rate, false), STREAM_OK);
  const Bytes after = ReadFileBytes(path);
  const auto at = [&](std::uint64_t offset, std::size_t n) {
    return Bytes(after.begin() + static_cast<std::ptrdiff_t>(offset),
                 after.begin() + static_cast<std::ptrdiff_t>(offset + n));
  };
  for (const std::uint64_t s : file.startTimecodes) {
    EXPECT_EQ(at(s, 8), (Bytes{0, 0, 0, 0, 0x00, 0x01, 0xAC, 0x7C}));
  }
  for (const std::uint64_t d : file.dropFrames) EXPECT_EQ(after[d], 1);
  EXPECT_EQ(at(file.labels[0], 4), (Bytes{0x42, 0x00, 0x01, 0x01}));  // 01:01:00;02
  EXPECT_EQ(at(file.labels[1], 4), (Bytes{0x43, 0x00, 0x01, 0x01}));
  EXPECT_EQ(at(file.labels[28], 4), (Bytes{0x40, 0x01, 0x01, 0x01}));  // 01:01:01;00
  // Nothing else: putting the fields and the GOP headers back gives the file as it was.
  Bytes restored = after;
  const auto back = [&](std::uint64_t offset, std::size_t n) {
    std::copy_n(file.bytes.begin() + static_cast<std::ptrdiff_t>(offset), n,
                restored.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  for (const std::uint64_t s : file.startTimecodes) back(s, 8);
  for (const std::uint64_t d : file.dropFrames) back(d, 1);
  for (const std::uint64_t l : file.labels) back(l, 4);
  for (const std::uint64_t gop : b.GopOffsets()) {
    for (int i = 0; i < 4; ++i) back(file.videoOffsets[gop + i], 1);
  }
  EXPECT_EQ(FirstDifference(restored, file.bytes), "");
  EXPECT_EQ(stream.m_fieldsMet, 2 * 6 + file.labels.size());
}

struct Refusal {
  const char* name;
  std::function<void(MxfOptions&)> apply;
  StreamFailure failure;
  const char* reason;  // a part of it
  // Whether the read pass (show) fails too: a file it can tell of before its first GOP header.
  bool readPassToo;
};

void PrintTo(const Refusal& r, std::ostream* out) {
  *out << r.name;
}

// The header metadata's refusals are found when the file is opened; the essence's in the second
// frame and a missing system item at the end, by a rewrite's walk after GOP headers before them
// were planned (show still reads the first GOP header).
const Refusal kRefusals[] = {
    {"two_time_code_components", [](MxfOptions& o) { o.timecodeComponents = 2; },
     StreamFailure::Refused, "a time code track with 2 components", true},
    {"encrypted_essence", [](MxfOptions& o) { o.encrypted = true; }, StreamFailure::Refused,
     "encrypted essence", false},
    {"ancillary_time_code", [](MxfOptions& o) { o.ancillaryTimeCode = true; },
     StreamFailure::Refused, "a time code in its ancillary data (SMPTE 436M)", false},
    {"vbi_lines", [](MxfOptions& o) { o.vbiLines = true; }, StreamFailure::Refused,
     "VBI lines (SMPTE 436M)", false},
    {"header_metadata_cut", [](MxfOptions& o) { o.shortHeaderBytes = true; },
     StreamFailure::Refused, "header metadata that cannot be read whole", true},
    {"two_mpeg_picture_tracks", [](MxfOptions& o) { o.mpegPictureTracks = 2; },
     StreamFailure::Refused, "with 2 MPEG-1/2 picture tracks", true},
    {"material_starts_later", [](MxfOptions& o) { o.materialStartsLater = true; },
     StreamFailure::Refused, "a material package that does not start at the essence's first", true},
    {"generic_system_items", [](MxfOptions& o) { o.genericSystemItems = true; },
     StreamFailure::Refused, "system items of the generic container (SMPTE 405M)", true},
    {"last_system_item_missing", [](MxfOptions& o) { o.lastSystemItemMissing = true; },
     StreamFailure::Refused, "system items for 5 frames, not one for each", false},
    {"time_code_at_30_for_video_at_25", [](MxfOptions& o) { o.base = 30; }, StreamFailure::Refused,
     "counts 30 frames a second, the video 25", false},
    // Header byte counts wrong between packets. The header partition's running on over the
    // first frame, which begins the second GOP: a walk that took that frame for header metadata
    // would renumber the file from the second GOP header on and leave the first.
    {"header_bytes_over_the_first_frame",
     [](MxfOptions& o) {
       const std::vector<std::uint64_t> gops = Shapes()[0].make().GopOffsets();
       o.frameSizes = {static_cast<std::uint32_t>(gops[1] - 4), 100000};
       o.bodyCopy = false;
       o.headerBytesOverFrames = 1;
     },
     StreamFailure::Refused, "its partition counts the partition pack at byte", true},
    // The footer's counting none of its copy: a rewrite that passed it over would leave the
    // copy that some readers read with the old time code.
    {"footer_counts_no_header_bytes", [](MxfOptions& o) { o.footerCountsNoHeaderBytes = true; },
     StreamFailure::Refused, "beyond the header metadata its partition counts", false},
};

class MxfRefused : public testing::TestWithParam<Refusal> {};

TEST_P(MxfRefused, IsLeftAsItWasWithTheReason) {
  const Refusal& c = GetParam();
  const Bytes es = Shapes()[0].make().Data();
  MxfOptions options;
  c.apply(options);
  const MxfFile file = WrapMxf(es, options);
  TempDir dir;
  const std::string path = dir.File("file.mxf");
  ASSERT_TRUE(WriteFileBytes(path, file.bytes));
  const PassRun read = Pass(path, kNoStart, true);
  EXPECT_EQ(read.result < 0, c.readPassToo) << read.detail;
  for (const std::uint32_t start : {kNoStart, 900000u}) {
    const PassRun rewrite = Pass(path, start, false);
    EXPECT_EQ(rewrite.result, STREAM_E_FAIL);
    EXPECT_EQ(rewrite.failure, c.failure);
    EXPECT_NE(rewrite.detail.find(c.reason), std::string::npos) << rewrite.detail;
    EXPECT_EQ(rewrite.rewritten + rewrite.fieldsRewritten, 0u);
    EXPECT_EQ(FirstDifference(rewrite.bytes, file.bytes), "");
  }
}

INSTANTIATE_TEST_SUITE_P(MxfFiles, MxfRefused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

// A file cut short anywhere is damaged or its header metadata cannot be read whole: nothing of
// it is written.
TEST(MxfRefused, ACutFileIsLeftAsItWas) {
  const Bytes es = Shapes()[0].make().Data();
  const MxfFile file = WrapMxf(es, MxfOptions());
  TempDir dir;
  const std::string path = dir.File("file.mxf");
  for (const std::size_t keep : {file.bytes.size() - 30, file.bytes.size() / 2, std::size_t{700}}) {
    SCOPED_TRACE(keep);
    const Bytes cut(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    ASSERT_TRUE(WriteFileBytes(path, cut));
    const PassRun rewrite = Pass(path, 900000, false);
    EXPECT_EQ(rewrite.result, STREAM_E_FAIL);
    EXPECT_TRUE(rewrite.failure == StreamFailure::Damaged ||
                rewrite.failure == StreamFailure::Refused)
        << rewrite.detail;
    EXPECT_EQ(FirstDifference(rewrite.bytes, cut), "");
  }
}

}  // namespace
}  // namespace sabrel::test
