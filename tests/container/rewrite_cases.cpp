/*
 * Builds small MPEG video streams and runs the engine's time code pass over files of them, so that
 * a container can be held against the elementary stream inside it. Tests take a stream from
 * Shapes, wrap it, and give both to ReadBoth, which writes the two files. StartFor then turns that
 * read into a start, and RewriteBoth changes the same files in place, so it has to come after
 * ReadBoth. The passes share one stream object inside Pass.
 */
#include "tests/container/rewrite_cases.h"

#include <gtest/gtest.h>

namespace sabrel::test {
namespace {

GopFields Flags(GopFields f, bool closed, bool broken, std::uint8_t trailing) {
  f.closedGop = closed;
  f.brokenLink = broken;
  f.trailingBits = trailing;
  return f;
}

}  // namespace

void Gops(StreamBuilder& b, int count, int pictures, GopFields first) {
  for (int g = 0; g < count; ++g) {
    GopFields f = first;
    // Nothing carries into the minutes: a first value of 59 gives 59, 60, 61 and so on.
    f.seconds += g;
    // Periods of two and three make the four flag combinations come round every six GOPs. The cast
    // wraps the trailing bits from the 38th GOP on: 37 * 7 = 259 becomes 3.
    b.Gop(Flags(f, g % 2 == 0, g % 3 == 1, static_cast<std::uint8_t>(g * 7)));
    for (int p = 0; p < pictures; ++p) b.Picture(3, 40 + 13 * p);
  }
}

const std::vector<Shape>& Shapes() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Each call of a make function builds a fresh stream.
  static const std::vector<Shape> kShapes = {
      {"plain",
       [] {
         StreamBuilder b;
         b.SequenceHeader(3);
         Gops(b, 6, 4, TimeCode(1, 2, 3, 4));
         return b;
       },
       25},
      {"pictures_before_the_first_gop",
       [] {
         StreamBuilder b;
         b.SequenceHeader(3).Picture(2, 50).Picture(1, 30);
         Gops(b, 4, 3, TimeCode(0, 59, 59, 20));
         return b;
       },
       25},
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
       },
       30},
      {"codes_back_to_back",
       [] {
         // A sequence header, GOP header and picture with nothing between them, and a GOP with
         // no pictures, so that cuts fall inside neighbouring start codes.
         StreamBuilder b;
         b.SequenceHeader(5).Gop(TimeCode(2)).StartCode(0x00).Gop(TimeCode(3)).Gop(TimeCode(4));
         b.StartCode(0x00).StartCode(0x00).SequenceHeader(5).Gop(TimeCode(5)).StartCode(0x00);
         return b;
       },
       30},
      {"gop_before_any_sequence_header",
       [] {
         StreamBuilder b;
         b.Gop(TimeCode(1)).Picture().SequenceHeader(3);
         Gops(b, 2, 2, TimeCode(1, 0, 1));
         return b;
       },
       25},
      {"gop_header_cut_by_the_end",
       [] {
         StreamBuilder b;
         b.SequenceHeader(3);
         Gops(b, 3, 2, TimeCode(4));
         // A GOP header's time code takes 25 bits, so two bytes after the start code end the
         // stream in the middle of it.
         b.StartCode(0xB8).Raw({0x08, 0x00});
         return b;
       },
       25},
      {"many_small_gops",
       [] {
         StreamBuilder b;
         b.SequenceHeader(6);
         Gops(b, 40, 1, TimeCode(9, 59, 0, 0));
         return b;
       },
       50},
  };
  return kShapes;
}

PassRun Pass(const std::string& path, std::uint32_t start, bool readOnly, bool keep) {
  // One stream for every pass, as the batch has: what one pass leaves in it must not reach the
  // next.
  static QuietStream stream;
  // Set on every pass, since the shared stream would otherwise still hold the previous caller's
  // choice.
  stream.m_startAtFirstGop = keep;
  PassRun run;
  run.result = stream.ProcessTimeCodes(path.c_str(), start, &run.frame, &run.rate, readOnly);
  run.rewritten = stream.m_gopsRewritten;
  run.fieldsRewritten = stream.m_fieldsRewritten;
  run.picturesBeforeFirstGop = stream.m_picturesBeforeFirstGop;
  run.failure = stream.m_lastFailure;
  run.detail = stream.m_failureDetail;
  run.container = stream.m_container;
  // Read back after the pass, so the bytes show what it left on disk, even when it failed.
  run.bytes = ReadFileBytes(path);
  return run;
}

PassRun ReadBoth(const std::string& esPath, const std::vector<std::uint8_t>& es,
                 const std::string& path, const std::vector<std::uint8_t>& file,
                 const std::string& container) {
  // EXPECT rather than ASSERT, which can't be used in a function that returns a value. After a
  // failed write the passes therefore still run.
  EXPECT_TRUE(WriteFileBytes(esPath, es));
  EXPECT_TRUE(WriteFileBytes(path, file));
  const PassRun esRead = Pass(esPath, kNoStart, true);
  const PassRun read = Pass(path, kNoStart, true);
  EXPECT_EQ(read.result, esRead.result);
  EXPECT_EQ(read.frame, esRead.frame);
  EXPECT_EQ(read.rate, esRead.rate);
  EXPECT_EQ(read.bytes, file) << "the read pass changed the file";
  EXPECT_EQ(read.container, container);
  return esRead;
}

PassRun RewriteBoth(const std::string& esPath, const std::string& path, std::uint32_t start,
                    bool keep, PassRun* rewrite) {
  const PassRun esRewrite = Pass(esPath, start, false, keep);
  *rewrite = Pass(path, start, false, keep);
  EXPECT_EQ(rewrite->result, esRewrite.result);
  EXPECT_EQ(rewrite->frame, esRewrite.frame);
  EXPECT_EQ(rewrite->rate, esRewrite.rate);
  EXPECT_EQ(rewrite->rewritten, esRewrite.rewritten);
  return esRewrite;
}

std::string FirstDifference(const std::vector<std::uint8_t>& a,
                            const std::vector<std::uint8_t>& b) {
  // Lengths are settled first, so the loop can index both by the same i. For {1, 2} and {1, 5} it
  // gives "byte 1: 2 instead of 5".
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

std::uint32_t StartFor(StartMode mode, const PassRun& read) {
  QuietStream conversions;
  switch (mode) {
    case StartMode::ReadFrame: return read.frame;
    case StartMode::NoStart: return kNoStart;
    case StartMode::Given: return 900000;
    case StartMode::Keep:
      // The frame goes to fields and back at the read rate, so the start carries whatever rounding
      // that conversion has.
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

std::uint32_t ContainerFrameAfter(const PassRun& esRewrite, StartMode mode, std::uint32_t start) {
  // With 2 pictures before the first GOP header and a rewrite frame of 100, this gives 98 for Keep
  // or no start. A given start such as 900000 has nothing taken off.
  const bool fromFirstGop = mode == StartMode::Keep || start == kNoStart;
  return esRewrite.frame -
         static_cast<std::uint32_t>(fromFirstGop ? esRewrite.picturesBeforeFirstGop : 0);
}

}  // namespace sabrel::test
