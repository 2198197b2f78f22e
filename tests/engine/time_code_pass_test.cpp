// The read pass and the rewrite pass over byte-exact streams.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include "engine/mpeg_stream.h"
#include "tests/engine/recording_stream.h"
#include "tests/support/stream_builder.h"
#include "tests/support/write_limit.h"

namespace {

using sabrel::test::GopFields;
using sabrel::test::ReadFileBytes;
using sabrel::test::RecordingStream;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;
using sabrel::test::TimeCode;

constexpr double kRate29_97 = 30000.0 / 1001.0;
// Passed as the start, this means that none is given and the first GOP's own time code sets the
// count. The largest real start is therefore 0xFFFFFFFE.
constexpr std::uint32_t kNoStart = 0xFFFFFFFFu;
// Put into the output before a pass, so that a test can tell "left alone" from a value the pass
// stored.
constexpr std::uint32_t kFrameSentinel = 0x12345678u;
// Differs from -1.0, which a pass reports when it found start codes but no sequence header before
// it stopped.
constexpr double kRateSentinel = -7.5;

// A time code whose other bits all differ from the defaults, to see that a rewrite keeps them.
GopFields Flagged(int h, int m, int s, int p, bool drop = false) {
  GopFields f = TimeCode(h, m, s, p);
  f.dropFrame = drop;
  f.closedGop = true;
  f.trailingBits = 0x15;
  return f;
}

// The fields a rewrite gives a header that read `original`: the new time code, drop frame clear,
// every other bit as it was.
GopFields Rewritten(GopFields original, int h, int m, int s, int p) {
  // Works on its own copy, so the caller's fields stay as they were. Drop frame is cleared because
  // rewritten labels count straight on: at 29.97, picture 17984 is 599 seconds of 30 plus 14, so
  // 0:09:59:14.
  original.hours = h;
  original.minutes = m;
  original.seconds = s;
  original.pictures = p;
  original.dropFrame = false;
  return original;
}

// The defaults are the sentinels, so a result that no pass has filled cannot be mistaken for frame
// 0.
struct PassResult {
  STREAMRESULT result;
  std::uint32_t frame = kFrameSentinel;
  double rate = kRateSentinel;
};

// Shared by the read and rewrite tests, so the closing checks below run after failed passes as
// well as good ones.
PassResult RunPass(RecordingStream& stream, const std::string& path, std::uint32_t start,
                   bool readOnly) {
  PassResult out{};
  out.frame = kFrameSentinel;
  out.rate = kRateSentinel;
  out.result = stream.ProcessTimeCodes(path.c_str(), start, &out.frame, &out.rate, readOnly);
  // These are EXPECTs because an ASSERT cannot be used in a function that returns a value. A
  // closed file and a cleared m_end also matter to the rewrite test that runs a second pass on the
  // same stream object.
  EXPECT_FALSE(stream.m_file.IsOpen()) << "a pass closes its file on every way out";
  EXPECT_EQ(stream.m_end, 0u);
  return out;
}

TEST(ReadPass, Outcomes) {
  struct Case {
    const char* name;
    StreamBuilder stream;
    // Has no influence on the frame once a GOP header is read: the 50.0 row passes 0 and still
    // gets 180000, which is 3600 seconds of 50 pictures.
    std::uint32_t start;
    STREAMRESULT result;
    // Taken from the first GOP header, for example 0:00:02:03 at 25 gives 2 x 25 + 3 = 53. Without
    // a GOP header the start comes back, and if the pass finds no start code, or fails at the
    // first header, the sentinel stays.
    std::uint32_t frame;
    // The rate in force when the pass stops. It stops at the first GOP header, so a sequence
    // header behind that GOP no longer counts and the rate stays -1.0.
    double rate;
  };
  const Case cases[] = {
      {"drop-frame first GOP at 29.97",
       StreamBuilder().SequenceHeader(4).Gop(Flagged(0, 10, 0, 0, true)).Picture(), kNoStart,
       STREAM_OK, 17982, kRate29_97},
      {"rate of the most recent sequence header",
       StreamBuilder().SequenceHeader(3).SequenceHeader(6).Gop(TimeCode(1, 0, 0, 0)).Picture(), 0,
       STREAM_OK, 180000, 50.0},
      {"GOP before any sequence header",
       StreamBuilder().Gop(TimeCode(0, 0, 1, 5)).SequenceHeader(3).Gop(TimeCode(0, 0, 9, 0)),
       kNoStart, STREAM_OK, 4, -1.0},  // trunc(1 x -1.0) wraps to 0xFFFFFFFF, + 5 pictures
      {"pictures before the first GOP change nothing",
       StreamBuilder().SequenceHeader(3).Picture().Picture().Gop(TimeCode(0, 0, 2, 3)), kNoStart,
       STREAM_OK, 53, 25.0},
      {"rate code 9 counts one picture per second",
       StreamBuilder().SequenceHeader(9).Gop(TimeCode(0, 0, 10, 0)), kNoStart, STREAM_OK, 10, 1.0},
      {"start codes but no GOP header", StreamBuilder().SequenceHeader(5).Picture().Picture(), 1234,
       STREAM_OK, 1234, 30.0},
      {"neither GOP nor sequence header", StreamBuilder().Picture(), 99, STREAM_OK, 99, -1.0},
      {"no start code at all", StreamBuilder().Fill(1000), 5, STREAM_OK, kFrameSentinel,
       kRateSentinel},
      {"empty file", StreamBuilder(), 5, STREAM_OK, kFrameSentinel, kRateSentinel},
      {"first start code at byte 2, behind zero bytes",
       StreamBuilder().Fill(2, 0x00).SequenceHeader(3).Gop(TimeCode(0, 0, 1, 0)), kNoStart,
       STREAM_OK, 25, 25.0},
      {"stops at the first GOP, before a cut-off header",
       StreamBuilder()
           .SequenceHeader(3)
           .Gop(TimeCode(0, 0, 0, 9))
           .Picture()
           .StartCode(0xB3)
           .Fill(2),
       kNoStart, STREAM_OK, 9, 25.0},
      {"GOP start code ending the file is not acted on",
       StreamBuilder().SequenceHeader(3).Picture().StartCode(0xB8), 77, STREAM_OK, 77, 25.0},
      {"cut-off GOP header",
       StreamBuilder().SequenceHeader(3).Picture().StartCode(0xB8).Raw({0x00, 0x08}), 77,
       STREAM_E_FAIL, 77, 25.0},
      {"cut-off first sequence header", StreamBuilder().StartCode(0xB3).Raw({0x2D, 0x02, 0x40}), 77,
       STREAM_E_FAIL, kFrameSentinel, kRateSentinel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("in.mp2");
    ASSERT_TRUE(c.stream.WriteTo(path));
    RecordingStream stream;
    const PassResult got = RunPass(stream, path, c.start, true);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.frame, c.frame);
    EXPECT_EQ(got.rate, c.rate);  // exactly: the rate in force is reported unrounded
    EXPECT_TRUE(stream.calls.empty()) << "the read pass reports no progress";
    EXPECT_EQ(ReadFileBytes(path), c.stream.Data()) << "the read pass writes nothing";
  }
}

// Codes 1 to 8 have a rate of their own; 0 and 9 to 15 fall back to 1.0. The table index is the
// code itself, so the order of the entries matters.
TEST(ReadPass, FrameRateComesFromTheLowFourBitsOfSequenceHeaderByte3) {
  const double rates[16] = {1.0,
                            24000.0 / 1001.0,
                            24.0,
                            25.0,
                            30000.0 / 1001.0,
                            30.0,
                            50.0,
                            60000.0 / 1001.0,
                            60.0,
                            1.0,
                            1.0,
                            1.0,
                            1.0,
                            1.0,
                            1.0,
                            1.0};
  for (std::uint8_t code = 0; code < 16; ++code) {
    // Both values must give the same rate: code 4 is written once as 0x04 and once as 0xF4, and
    // both must read as 30000/1001.
    for (std::uint8_t aspect : {0x00, 0xF0}) {  // the high four bits must not count
      SCOPED_TRACE(std::to_string(code) + " with " + std::to_string(aspect));
      TempDir dir;
      const std::string path = dir.File("in.mp2");
      StreamBuilder b;
      // Written by hand because the test needs control over the whole of byte 3, counted from 0
      // behind the start code. Seven bytes are the least a sequence header needs; with fewer the
      // pass would fail instead of reporting a rate.
      b.StartCode(0xB3).Raw(
          {0x2D, 0x02, 0x40, static_cast<std::uint8_t>(aspect | code), 0xFF, 0xFF, 0xE1});
      b.Gop(TimeCode(0, 0, 0, 0));
      ASSERT_TRUE(b.WriteTo(path));
      RecordingStream stream;
      const PassResult got = RunPass(stream, path, kNoStart, true);
      EXPECT_EQ(got.result, STREAM_OK);
      EXPECT_EQ(got.rate, rates[code]);
    }
  }
}

TEST(TimeCodePass, FileThatCannotBeOpenedLeavesTheOutputsAlone) {
  TempDir dir;
  const std::string readOnly = dir.File("read-only.mp2");
  StreamBuilder data;
  data.SequenceHeader(3).Gop(TimeCode(0, 0, 1, 0)).Picture();
  ASSERT_TRUE(data.WriteTo(readOnly));
  // Done after the data is written, since the file refuses writing from here on.
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  struct Case {
    std::string path;
    // Decides whether write access is asked for. The 0444 file is listed for the rewrite pass
    // alone, because the read pass would be able to open it.
    bool readOnlyPass;
  };
  const Case cases[] = {
      {dir.File("missing.mp2"), true},
      {dir.File("missing.mp2"), false},
      {dir.Path(), true},
      {readOnly, false},  // the rewrite pass needs write access; root does not get it here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingStream stream;
    const PassResult got = RunPass(stream, c.path, 0, c.readOnlyPass);
    // Accepts any negative result; the exact cause is pinned down by m_lastFailure below.
    EXPECT_LT(got.result, 0);
    EXPECT_EQ(got.frame, kFrameSentinel);
    EXPECT_EQ(got.rate, kRateSentinel);
    EXPECT_EQ(stream.m_lastFailure, StreamFailure::OpenFailed);
  }
  EXPECT_EQ(ReadFileBytes(readOnly), data.Data());
  EXPECT_EQ(::access(dir.File("missing.mp2").c_str(), F_OK), -1) << "never created";
}

TEST(TimeCodePass, HeaderCutOffByTheEndFailsUnlessNoByteOfItIsThere) {
  // A sequence header needs 7 bytes behind its start code and a GOP header 4. A start code that
  // ends the file is found but the pass stops before acting on it.
  struct Case {
    std::uint8_t code;
    // Bytes present behind the start code. The loops below stop one short of a full header, at 6
    // of 7 and 3 of 4, so no case holds a complete one.
    std::size_t bytes;
  };
  std::vector<Case> cases;
  for (std::size_t n = 0; n < 7; ++n) cases.push_back({0xB3, n});
  for (std::size_t n = 0; n < 4; ++n) cases.push_back({0xB8, n});
  for (const Case& c : cases) {
    for (bool readOnly : {true, false}) {
      SCOPED_TRACE("code " + std::to_string(c.code) + " with " + std::to_string(c.bytes) +
                   (readOnly ? " bytes, read pass" : " bytes, rewrite pass"));
      TempDir dir;
      const std::string path = dir.File("cut.mp2");
      StreamBuilder b;
      // No complete GOP header is in this stream, so even the rewrite pass has nothing to change
      // and the file can be compared with its input. The fill byte is not zero, so the fill cannot
      // form a start code.
      b.SequenceHeader(3).Picture().StartCode(c.code).Fill(c.bytes, 0x08);
      ASSERT_TRUE(b.WriteTo(path));
      RecordingStream stream;
      const PassResult got = RunPass(stream, path, 500, readOnly);
      EXPECT_EQ(got.result, c.bytes == 0 ? STREAM_OK : STREAM_E_FAIL);
      EXPECT_EQ(stream.m_lastFailure,
                c.bytes == 0 ? StreamFailure::None : StreamFailure::CutOffHeader);
      // No GOP header was completed, so the given start comes back in both kinds of pass.
      EXPECT_EQ(got.frame, 500u);
      // The complete sequence header in front has already set the rate, and the failure does not
      // take it back.
      EXPECT_EQ(got.rate, 25.0);
      EXPECT_EQ(ReadFileBytes(path), b.Data());
    }
  }
}

// A stream of GOPs with pictures between them; built twice, once with the time codes read and
// once with the ones expected, so whole files can be compared byte for byte.
struct Gop {
  GopFields before;
  GopFields after;
};

TEST(RewritePass, Outcomes) {
  struct Case {
    const char* name;
    // Called twice, with the time codes before and after, and must lay out the same stream both
    // times. g[i] belongs to gops[i], so the GOPs have to be added in list order.
    std::function<void(StreamBuilder&, const std::vector<GopFields>&)> shape;
    std::vector<Gop> gops;
    // Added to the picture count in 32 bits: 0xFFFFFFFE plus three pictures gives 1, which is
    // written as 0:00:00:01.
    std::uint32_t start;
    // The start as given, not the number written into the first GOP: with 90000 and two pictures
    // in front, that GOP gets 90002 but 90000 is reported. With kNoStart it is the first GOP's own
    // number.
    std::uint32_t frame;
    // The rewrite pass reads on to the end, so this is the rate of the last sequence header in the
    // stream.
    double rate;
    // When set, the start belongs to the first GOP header itself, and the pictures in front of it
    // are not counted.
    bool startAtFirstGop = false;
  };
  const Case cases[] = {
      {"start plus the pictures before each GOP, earlier pictures counted too",
       [](StreamBuilder& b, const std::vector<GopFields>& g) {
         // Picture(3) is one picture like the others, not three. Two pictures come before the
         // first GOP and three more before the second, so at 25 a second the second gets 90005, or
         // 1:00:00:05.
         b.SequenceHeader(3).Picture().Picture().Gop(g[0]).Picture(3).Picture().Picture();
         b.Gop(g[1]).Picture().Gop(g[2]).Picture();
       },
       {{Flagged(7, 8, 9, 10), Rewritten(Flagged(7, 8, 9, 10), 1, 0, 0, 2)},
        {TimeCode(0, 0, 0, 0), TimeCode(1, 0, 0, 5)},
        {Flagged(23, 59, 59, 24), Rewritten(Flagged(23, 59, 59, 24), 1, 0, 0, 6)}},
       90000,
       90000,
       25.0},
      {"no start given: the first GOP stays as read, drop frame included",
       [](StreamBuilder& b, const std::vector<GopFields>& g) {
         // The first GOP reads 0:10:00:00 with drop frame, which is 600 x 30 less 2 for each of
         // the nine minutes that skip: 17982. Two pictures later the count is 17984, written
         // without drop frame as 0:09:59:14.
         b.SequenceHeader(4).Gop(g[0]).Picture().Picture().Gop(g[1]).Picture().Gop(g[2]);
       },
       {{Flagged(0, 10, 0, 0, true), Flagged(0, 10, 0, 0, true)},
        {Flagged(5, 5, 5, 5, true), Rewritten(Flagged(5, 5, 5, 5, true), 0, 9, 59, 14)},
        {TimeCode(0, 0, 0, 0), TimeCode(0, 9, 59, 15)}},
       kNoStart,
       17982,
       kRate29_97},
      // A stream cut out of a longer one: the pictures before its first GOP header belong to a
      // GOP whose header was cut away. Keeping the file's own time code, they are not counted.
      {"no start given: the later GOPs count the pictures since the first",
       [](StreamBuilder& b, const std::vector<GopFields>& g) {
         // The first GOP keeps 1:00:00:00 and sets the base at 90000. One picture follows it, so
         // the second gets 90001; counting the two in front as well would give 90003.
         b.Picture().Picture().SequenceHeader(3).Gop(g[0]).Picture().Gop(g[1]).Picture().Gop(g[2]);
       },
       {{TimeCode(1, 0, 0, 0), TimeCode(1, 0, 0, 0)},
        {TimeCode(0, 0, 0, 0), TimeCode(1, 0, 0, 1)},
        {TimeCode(1, 0, 0, 2), TimeCode(1, 0, 0, 2)}},
       kNoStart,
       90000,
       25.0},
      {"a start at the first GOP: it gets the start, the later ones the pictures since",
       [](StreamBuilder& b, const std::vector<GopFields>& g) {
         // The same layout as in the row above, now with a start of 90000. Without startAtFirstGop
         // the first GOP would get 90002, as in the first row of the table.
         b.Picture().Picture().SequenceHeader(3).Gop(g[0]).Picture().Gop(g[1]).Picture().Gop(g[2]);
       },
       {{Flagged(7, 8, 9, 10), Rewritten(Flagged(7, 8, 9, 10), 1, 0, 0, 0)},
        {TimeCode(1, 0, 0, 3), TimeCode(1, 0, 0, 1)},
        {TimeCode(1, 0, 0, 2), TimeCode(1, 0, 0, 2)}},
       90000,
       90000,
       25.0,
       true},
      {"each GOP at the rate of the most recent sequence header",
       [](StreamBuilder& b, const std::vector<GopFields>& g) {
         // The count runs on while the rate changes. 90002 at 30 a second is 3000 seconds and 2
         // pictures, so 0:50:00:02; 90003 at 60 is 1500 seconds and 3, so 0:25:00:03.
         b.SequenceHeader(3).Gop(g[0]).Picture().Picture().SequenceHeader(4).Gop(g[1]);
         b.Picture().SequenceHeader(8).Gop(g[2]).Picture();
       },
       {{TimeCode(0, 0, 0, 0), TimeCode(1, 0, 0, 0)},
        {TimeCode(0, 0, 0, 0), TimeCode(0, 50, 0, 2)},
        {TimeCode(0, 0, 0, 0), TimeCode(0, 25, 0, 3)}},
       90000,
       90000,
       60.0},
      {"start plus count wraps modulo 2^32",
       [](StreamBuilder& b,
          const std::vector<GopFields>&
              g) { b.SequenceHeader(3).Picture().Picture().Picture().Gop(g[0]).Picture(); },
       {{TimeCode(3, 3, 3, 3), TimeCode(0, 0, 0, 1)}},
       0xFFFFFFFEu,
       0xFFFFFFFEu,
       25.0},
      {"time code bytes across a 128 KiB boundary and beyond it",
       [](StreamBuilder& b, const std::vector<GopFields>& g) {
         // The start code takes the 4 bytes from 131066, so the time code fills 131070 to 131073:
         // two bytes on each side of the boundary. Moving the padding by a few bytes would lose
         // this case.
         b.SequenceHeader(3).Gop(g[0]).Picture().PadTo(131072 - 6).Gop(g[1]).Picture();
         b.PadTo(2 * 131072 + 100).Gop(g[2]);
       },
       {{Flagged(2, 2, 2, 2), Rewritten(Flagged(2, 2, 2, 2), 0, 0, 0, 0)},
        {Flagged(2, 2, 2, 2), Rewritten(Flagged(2, 2, 2, 2), 0, 0, 0, 1)},
        {Flagged(2, 2, 2, 2), Rewritten(Flagged(2, 2, 2, 2), 0, 0, 0, 2)}},
       0,
       0,
       25.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GopFields> before, after;
    for (const Gop& g : c.gops) {
      before.push_back(g.before);
      after.push_back(g.after);
    }
    StreamBuilder input, expected;
    c.shape(input, before);
    c.shape(expected, after);
    // Both layouts must agree in length, or the offsets taken from the input would point at the
    // wrong bytes of the expected stream.
    ASSERT_EQ(input.Size(), expected.Size());
    TempDir dir;
    const std::string path = dir.File("in.mp2");
    ASSERT_TRUE(input.WriteTo(path));

    RecordingStream stream;
    // Must be set before the pass. It stays set on the stream object, so the second pass below
    // runs under the same rule.
    stream.m_startAtFirstGop = c.startAtFirstGop;
    PassResult got = RunPass(stream, path, c.start, false);
    EXPECT_EQ(got.result, STREAM_OK);
    EXPECT_EQ(got.frame, c.frame);
    EXPECT_EQ(got.rate, c.rate);
    const auto written = ReadFileBytes(path);
    // Stops here on a mismatch, because the loop below forms iterators from the input's offsets
    // and could run past a shorter file.
    ASSERT_EQ(written.size(), input.Size()) << "the length never changes";
    for (std::size_t i = 0; i < input.GopOffsets().size(); ++i) {
      // The offset of the four time code bytes themselves, behind the start code. Checking them
      // one GOP at a time names the GOP that is wrong, which the whole-file comparison afterwards
      // cannot do.
      const auto at = input.GopOffsets()[i];
      const auto want = sabrel::test::GopTimeCodeBytes(after[i]);
      EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + at, written.begin() + at + 4), want)
          << "GOP " << i;
    }
    EXPECT_TRUE(written == expected.Data()) << "only time code bits change";

    // Running the same pass again changes nothing more.
    got = RunPass(stream, path, c.start, false);
    EXPECT_EQ(got.result, STREAM_OK);
    EXPECT_TRUE(ReadFileBytes(path) == expected.Data());
  }
}

// Even with a start of 10 the frame stays at its sentinel. A file with start codes but no GOP
// header behaves differently and gets its start back.
TEST(RewritePass, NoStartCodeLeavesOutputsAndFileAlone) {
  for (const StreamBuilder& data : {StreamBuilder(), StreamBuilder().Fill(70000)}) {
    TempDir dir;
    const std::string path = dir.File("in.mp2");
    ASSERT_TRUE(data.WriteTo(path));
    RecordingStream stream;
    const PassResult got = RunPass(stream, path, 10, false);
    EXPECT_EQ(got.result, STREAM_OK);
    EXPECT_EQ(got.frame, kFrameSentinel);
    EXPECT_EQ(got.rate, kRateSentinel);
    EXPECT_EQ(ReadFileBytes(path), data.Data());
  }
}

TEST(RewritePass, HeadersBeforeACutOffOneStayRewritten) {
  TempDir dir;
  const std::string path = dir.File("in.mp2");
  StreamBuilder b;
  b.SequenceHeader(3).Gop(TimeCode(9, 9, 9, 9)).Picture().Gop(TimeCode(9, 9, 9, 9)).Picture();
  // Two of the four bytes a GOP header needs. The failure comes when this header is reached, after
  // the two complete ones were handled, and these two bytes must survive as they are.
  b.StartCode(0xB8).Raw({0x12, 0x34});
  ASSERT_TRUE(b.WriteTo(path));
  RecordingStream stream;
  const PassResult got = RunPass(stream, path, 25, false);
  EXPECT_EQ(got.result, STREAM_E_FAIL);
  // Counts the complete headers: 25 becomes 0:00:01:00, and the picture between them makes the
  // second 26, or 0:00:01:01.
  EXPECT_EQ(stream.m_gopsRewritten, 2u);
  EXPECT_EQ(got.frame, 25u);
  const auto written = ReadFileBytes(path);
  ASSERT_EQ(written.size(), b.Size());
  const auto at0 = b.GopOffsets()[0], at1 = b.GopOffsets()[1];
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + at0, written.begin() + at0 + 4),
            sabrel::test::GopTimeCodeBytes(TimeCode(0, 0, 1, 0)));
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + at1, written.begin() + at1 + 4),
            sabrel::test::GopTimeCodeBytes(TimeCode(0, 0, 1, 1)));
  EXPECT_EQ(written[written.size() - 2], 0x12);
  EXPECT_EQ(written[written.size() - 1], 0x34);
}

TEST(RewritePass, HeadersBeforeAFailedWriteStayRewritten) {
  TempDir dir;
  const std::string path = dir.File("in.mp2");
  StreamBuilder b;
  b.SequenceHeader(3)
      .Gop(TimeCode(9, 9, 9, 9))
      .Picture()
      .Picture()
      .PadTo(8000)
      .Gop(TimeCode(9, 9, 9, 9));
  b.Picture();
  ASSERT_TRUE(b.WriteTo(path));
  RecordingStream stream;
  // The second GOP's start code begins at 8000 and its time code at 8004, well past the limit.
  sabrel::test::LimitAfterJournal limit(4096);  // the first GOP lies below it, the second beyond
  // The stream is handed the address of a local object, so that object has to live until the pass
  // is over.
  stream.m_pJournal = &limit;
  const PassResult got = RunPass(stream, path, 50, false);
  EXPECT_EQ(got.result, STREAM_E_FAIL);
  EXPECT_EQ(stream.m_lastFailure, StreamFailure::WriteFailed);
  // The failed write is not counted. The second GOP would have become 52, or 0:00:02:02, but must
  // still read 9:09:09:09.
  EXPECT_EQ(stream.m_gopsRewritten, 1u);
  EXPECT_EQ(got.frame, 50u);
  EXPECT_EQ(got.rate, 25.0);
  const auto written = ReadFileBytes(path);
  ASSERT_EQ(written.size(), b.Size());
  const auto at0 = b.GopOffsets()[0], at1 = b.GopOffsets()[1];
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + at0, written.begin() + at0 + 4),
            sabrel::test::GopTimeCodeBytes(TimeCode(0, 0, 2, 0)));
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + at1, written.begin() + at1 + 4),
            sabrel::test::GopTimeCodeBytes(TimeCode(9, 9, 9, 9)));
}

// Builds a stream with `pictures` pictures near its start and stretches it to `size` bytes with
// zeros (a sparse file). Gives back the position just past each picture start code.
std::vector<std::uint64_t> MakeProgressStream(const std::string& path, std::size_t pictures,
                                              std::uint64_t size, bool pictureAtTheEnd) {
  StreamBuilder b;
  b.SequenceHeader(3).Gop(TimeCode(0, 0, 0, 0));
  std::vector<std::uint64_t> ends;
  for (std::size_t i = 0; i < pictures; ++i) {
    // Taken before the picture is added, while Size() is still the offset of its start code; the 4
    // is the length of that code.
    ends.push_back(b.Size() + 4);
    b.Picture(2, 100);
  }
  EXPECT_TRUE(b.WriteTo(path));
  // Stretches but never cuts: a size of 0, or one below the built length, leaves the file as
  // written.
  if (size > b.Size()) {
    EXPECT_TRUE(sabrel::test::SetFileLength(path, size));
  }
  if (pictureAtTheEnd) {
    // The start code goes behind whichever length is in effect, so the file ends 4 bytes longer
    // than that. Its position is not added to the returned list.
    const std::uint64_t length = std::max<std::uint64_t>(size, b.Size());
    EXPECT_TRUE(sabrel::test::WriteFileBytesAt(path, length, {0x00, 0x00, 0x01, 0x00}));
  }
  return ends;
}

// Reports fall on multiples of a step plus one, where the step is the length divided by 12500000,
// rounded down. 24999999 bytes give step 1 and reports at pictures 2, 4 and 6; 25000000 give step
// 2 and reports at 3 and 6.
TEST(RewritePass, ProgressEveryStepPlusOnePictures) {
  struct Case {
    std::uint64_t size;                 // 0: just the pictures
    std::vector<std::size_t> calledAt;  // 1-based picture numbers
  };
  const Case cases[] = {
      {0, {1, 2, 3, 4, 5, 6, 7}}, {12499999, {1, 2, 3, 4, 5, 6, 7}},
      {12500000, {2, 4, 6}},      {24999999, {2, 4, 6}},
      {25000000, {3, 6}},         {37500000, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    const std::string path = dir.File("progress.mp2");
    const auto ends = MakeProgressStream(path, 7, c.size, false);
    // Measured from the file, because a size of 0 in the table stands for the length the pictures
    // happen to give.
    const std::uint64_t length = sabrel::test::FileLength(path);
    RecordingStream stream;
    ASSERT_EQ(RunPass(stream, path, 0, false).result, STREAM_OK);
    // Guards the loop below, which indexes the calls by the expected list.
    ASSERT_EQ(stream.calls.size(), c.calledAt.size());
    for (std::size_t i = 0; i < c.calledAt.size(); ++i) {
      const std::uint64_t position = ends[c.calledAt[i] - 1];
      EXPECT_EQ(stream.calls[i].position, position) << "call " << i;
      // The integer division already drops the fraction, so the percentage is expected as a whole
      // number: position 150 in 800 bytes would be 18, not 18.75.
      EXPECT_EQ(stream.calls[i].percent, std::floor(double(position * 100 / length)))
          << "call " << i;
    }
  }
}

TEST(RewritePass, PictureStartCodeEndingTheFileGetsNoProgressCall) {
  TempDir dir;
  const std::string path = dir.File("progress.mp2");
  // Three picture start codes are in the file but two positions come back, since the one at the
  // very end is left out of the list.
  const auto ends = MakeProgressStream(path, 2, 0, true);
  RecordingStream stream;
  ASSERT_EQ(RunPass(stream, path, 0, false).result, STREAM_OK);
  ASSERT_EQ(stream.calls.size(), 2u);
  EXPECT_EQ(stream.calls[1].position, ends[1]);
  EXPECT_LT(stream.calls[1].percent, 100.0);
}

TEST(RewritePass, FileShortenedDuringThePassFailsAndIsNotGrownBack) {
  // Another program cuts the file while the pass runs. The pass must end with a failure, must
  // not write time codes into bytes that are gone, and closing must not restore the old length.
  // Without a pause the read-ahead still holds the cut bytes, and the search finds the GOP
  // headers in them; the write into them must be refused.
  struct Case {
    const char* name;
    // 200 keeps the first GOP header and cuts the second. The second start code begins at 1000 and
    // its time code at 1004, so a cut to 1006 leaves two of the four bytes.
    std::uint64_t cutTo;
    bool pause;  // give the file layer time to notice the cut before reading on
  };
  const Case cases[] = {{"cut to nothing", 0, true},
                        {"cut behind the first picture", 200, true},
                        {"cut behind the first picture, no pause", 200, false},
                        {"cut inside the second GOP header, no pause", 1006, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("shrinking.mp2");
    StreamBuilder b;
    b.SequenceHeader(3)
        .Gop(TimeCode(1, 1, 1, 1))
        .Picture(1, 10)
        .PadTo(1000)
        .Gop(TimeCode(5, 5, 5, 5));
    b.Picture().PadTo(300000).Gop(TimeCode(5, 5, 5, 5)).Picture();
    ASSERT_TRUE(b.WriteTo(path));
    RecordingStream stream;
    // Runs inside the pass, so the file shrinks while the stream has it open. The ASSERT leaves
    // just this callback, not the test; a truncation that failed would still be recorded.
    stream.onProgress = [&](std::size_t call) {
      if (call == 1) {
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.cutTo)), 0);
        if (c.pause) sabrel::test::LetTheFileLayerNotice();
      }
    };
    const PassResult got = RunPass(stream, path, 0, false);
    EXPECT_EQ(got.result, STREAM_E_FAIL);
    // The first GOP header is written when its bytes are still there; nothing beyond the cut.
    EXPECT_EQ(stream.m_gopsRewritten, c.cutTo > 0 ? 1u : 0u);
    // Read after RunPass has seen the file closed, so it would also catch a length changed by
    // closing. A write at an old offset beyond the cut would show here as a longer file.
    EXPECT_EQ(sabrel::test::FileLength(path), c.cutTo);
  }
}

}  // namespace
