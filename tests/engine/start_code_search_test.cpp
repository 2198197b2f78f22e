// The start-code search and the stream's own file operations, on byte-exact files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/mpeg_stream.h"
#include "tests/engine/recording_stream.h"
#include "tests/support/stream_builder.h"

namespace {

using sabrel::test::RecordingStream;
using sabrel::test::StreamBuilder;
using sabrel::test::TempDir;

// Reads in the search stop at multiples of this size, so the tests below lay start codes around it
// and use it to build files longer than one such stretch.
constexpr std::uint64_t k128K = 131072;

struct Found {
  std::uint8_t code;
  std::uint64_t position;  // just past the start code
  // Compares the code and the position, so a vector comparison fails when the right code is
  // reported with the stream left at the wrong place.
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
  // The cast prints the byte as a number, since a uint8_t would go out as a character. Hex stays
  // set on a stream, so dec is restored before the position is printed.
  return out << "{0x" << std::hex << int(f.code) << std::dec << " @" << f.position << "}";
}

// Every start code the search reports, in order, with the position it leaves behind.
std::vector<Found> StartCodes(const std::string& path) {
  RecordingStream stream;
  std::vector<Found> found;
  if (stream.Open(path.c_str(), STREAM_MODE_READ) != STREAM_OK) {
    // The function returns a value, which rules out the ASSERT macros, so it records the failure
    // and returns an empty list.
    ADD_FAILURE() << "cannot open " << path;
    return found;
  }
  std::uint8_t code[4];
  STREAMRESULT result = stream.FindFirstStartCode(code);
  while (result == STREAM_OK) {
    EXPECT_EQ(code[0], 0);
    EXPECT_EQ(code[1], 0);
    EXPECT_EQ(code[2], 1);
    // The position is taken before the next search moves it. That search then starts from this
    // same place, just past the code.
    found.push_back({code[3], stream.m_file.m_position});
    result = stream.FindNextStartCode(code);
  }
  // The loop ends on any result but STREAM_OK, so this check tells running out of start codes from
  // another ending, such as a wrong-state result.
  EXPECT_EQ(result, STREAM_E_FAIL);
  EXPECT_EQ(stream.Close(), STREAM_OK);
  return found;
}

std::vector<Found> StartCodes(const StreamBuilder& builder) {
  // Stays in scope until the nested call has searched the file and closed it.
  TempDir dir;
  const std::string path = dir.File("stream.mp2");
  EXPECT_TRUE(builder.WriteTo(path));
  return StartCodes(path);
}

TEST(StartCodeSearch, FirstFourBytesAreTakenWhateverTheirCodeByte) {
  struct Case {
    const char* name;
    StreamBuilder stream;
    std::vector<Found> expected;
  };
  // In the first case the slice code 05 is reported only because it fills bytes 0 to 3. The next
  // code begins at 4 + 8 = 12 and so leaves the position at 16. The last case is a file of just
  // four bytes, where the first search succeeds and the next one fails.
  const Case cases[] = {
      {"slice code at byte 0",
       StreamBuilder().StartCode(0x05).Fill(8).StartCode(0xB8).Fill(4),
       {{0x05, 4}, {0xB8, 16}}},
      {"picture at byte 0", StreamBuilder().StartCode(0x00).Fill(3), {{0x00, 4}}},
      {"exactly one start code", StreamBuilder().StartCode(0xB3), {{0xB3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StartCodes(c.stream), c.expected);
  }
}

TEST(StartCodeSearch, ReportsPictureAndHeaderCodesButNoSliceCodes) {
  struct Case {
    std::uint8_t code;
    bool reported;
  };
  // Both edges of the skipped range are covered: 01 and AF are passed over, while their neighbours
  // 00 and B0 are reported.
  const Case cases[] = {{0x00, true}, {0x01, false}, {0x2A, false}, {0xAF, false}, {0xB0, true},
                        {0xB3, true}, {0xB5, true},  {0xB7, true},  {0xB8, true},  {0xFF, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.code));
    StreamBuilder b;
    // Ten bytes in front keep the tested code away from byte 0, where any code byte is taken. It
    // ends at 10 + 4 = 14 and the closing B8 at 14 + 10 + 4 = 28. B8 is expected in every case, so
    // a skipped code must not end the search.
    b.Fill(10).StartCode(c.code).Fill(10).StartCode(0xB8).Fill(4);
    std::vector<Found> expected;
    if (c.reported) expected.push_back({c.code, 14});
    expected.push_back({0xB8, 28});
    EXPECT_EQ(StartCodes(b), expected);
  }
}

// The first read takes four bytes; a start code that begins inside them but not at byte 0 is
// found all the same, behind zero bytes (stuffing a stream may begin with) or any others.
TEST(StartCodeSearch, StartCodeAtBytes1To3IsFound) {
  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0x55}}) {
    for (std::size_t lead = 0; lead <= 4; ++lead) {
      SCOPED_TRACE(testing::Message() << lead << " bytes of " << int(fill));
      StreamBuilder b;
      b.Fill(lead, fill).StartCode(0xB3).Fill(20).StartCode(0xB8).Fill(4);
      // The second code begins 20 bytes after the first one ends, so it ends at lead + 4 + 20 + 4.
      // A lead of 4 puts the first code right behind the first read, and a lead of 0 fills that
      // read exactly.
      EXPECT_EQ(StartCodes(b), (std::vector<Found>{{0xB3, lead + 4}, {0xB8, lead + 28}}));
    }
  }
}

TEST(StartCodeSearch, ZerosBeforeAStartCodeDoNotHideIt) {
  StreamBuilder b;
  // The last two zeros before the 01 belong to the code, however many come before them. B8 ends at
  // 3 + 9 + 4 = 16, and after two more zeros the picture code ends at 16 + 2 + 4 = 22.
  b.Fill(3).Fill(9, 0x00).StartCode(0xB8).Fill(2, 0x00).StartCode(0x00);
  EXPECT_EQ(StartCodes(b), (std::vector<Found>{{0xB8, 16}, {0x00, 22}}));
}

TEST(StartCodeSearch, StartCodeOverlappingThePreviousOneIsNotFound) {
  struct Case {
    const char* name;
    StreamBuilder stream;
    std::vector<Found> expected;
  };
  // A search begins where the last one left the position and does not use the bytes of a reported
  // code again. In the first case that position is 12, where only 00 01 B3 is left of the second
  // code. In the second case bytes 12 to 15 hold a whole code, which ends at 16.
  const Case cases[] = {
      // 00 00 01 00 | 00 01 B3: the second code would begin on the last byte of the first.
      {"overlapping", StreamBuilder().Fill(8).Raw({0, 0, 1, 0, 0, 1, 0xB3}).Fill(8), {{0x00, 12}}},
      // One more zero and it stands on its own.
      {"adjacent",
       StreamBuilder().Fill(8).Raw({0, 0, 1, 0, 0, 0, 1, 0xB3}).Fill(8),
       {{0x00, 12}, {0xB3, 16}}},
      {"back to back",
       StreamBuilder().Fill(8).StartCode(0xB3).StartCode(0xB8).Fill(4),
       {{0xB3, 12}, {0xB8, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StartCodes(c.stream), c.expected);
  }
}

TEST(StartCodeSearch, FindsStartCodesSplitAcrossReads) {
  // The first search after byte 4 reads 256 bytes (up to offset 260), the next ones 8192, and no
  // read crosses a multiple of 128 KiB; the carry joins the pieces.
  const std::uint64_t offsets[] = {
      256 - 2,
      257,
      258,
      259,
      260 - 4,
      260,  // around the end of the 256-byte read
      260 + 8192 - 2,
      260 + 8192 - 1,  // around the end of the first 8 KiB read
      k128K - 4,
      k128K - 3,
      k128K - 2,
      k128K - 1,
      k128K,  // around a 128 KiB boundary
      2 * k128K - 1,
      3 * k128K - 2,
  };
  for (std::uint64_t offset : offsets) {
    SCOPED_TRACE(offset);
    StreamBuilder b;
    // The four leading bytes keep the first read free of a code. The second code lies 40000 bytes
    // further on, more than four 8 KiB reads away, so the search must also carry on correctly
    // after the split.
    b.Fill(4).PadTo(offset).StartCode(0xB8).Fill(4).PadTo(offset + 40000).StartCode(0xB3);
    EXPECT_EQ(StartCodes(b), (std::vector<Found>{{0xB8, offset + 4}, {0xB3, offset + 40004}}));
  }
}

TEST(StartCodeSearch, FindsEachOfManyCloseStartCodesAcrossA128KiBBoundary) {
  // A later search starts right behind the previous code, with reads clamped to the boundary.
  StreamBuilder b;
  // The codes begin at 131042 and then every 5 bytes, so the seventh starts exactly on the
  // boundary, at 131042 + 30 = 131072.
  b.Fill(4).PadTo(k128K - 30);
  std::vector<Found> expected;
  for (int i = 0; i < 12; ++i) {
    b.StartCode(0x00).Fill(1);
    // The one payload byte after the code is already counted in the size, so one less is the
    // position just past the code.
    expected.push_back({0x00, b.Size() - 1});
  }
  // Guards the layout: 12 codes of 5 bytes bring the size to 131102, well past the boundary. With
  // fewer codes the test could pass without ever crossing it.
  ASSERT_GT(b.Size(), k128K + 10);
  EXPECT_EQ(StartCodes(b), expected);
}

TEST(StartCodeSearch, CodeEndingExactlyAtTheEndIsFoundAPartialOneIsNot) {
  struct Case {
    const char* name;
    StreamBuilder stream;
    std::vector<Found> expected;
  };
  // The empty file and the one of three bytes must still open, because StartCodes records a
  // failure otherwise; it is the first search that fails on them.
  const Case cases[] = {
      {"whole code at the end", StreamBuilder().Fill(300).StartCode(0xB8), {{0xB8, 304}}},
      {"three bytes at the end", StreamBuilder().Fill(300).Raw({0, 0, 1}), {}},
      {"file of three bytes", StreamBuilder().Raw({0, 0, 1}), {}},
      {"empty file", StreamBuilder(), {}},
      {"payload only", StreamBuilder().Fill(k128K + 5000), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StartCodes(c.stream), c.expected);
  }
}

TEST(StartCodeSearch, EndsWithFailureWhenTheFileWasShortenedWhileOpen) {
  // Another program cuts the file down while the stream has it open. The search must not hang
  // asking for bytes that are gone, nor report start codes that are no longer in the file.
  struct Case {
    const char* name;
    bool searchedBefore;  // the first search has already read the start of the file
    std::uint64_t newLength;
  };
  const Case cases[] = {
      {"cut to nothing before any search", false, 0},
      {"cut to nothing after the first search", true, 0},
      {"cut behind the first start code", true, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("shrinking.mp2");
    StreamBuilder b;
    // The first code takes bytes 10 to 13 and the second 114 to 117. A cut to 20 bytes therefore
    // keeps the first and removes the second, which the next search must not report.
    b.Fill(4).PadTo(10).StartCode(0xB3).Fill(100).StartCode(0xB8).Fill(4).PadTo(3 * k128K);
    ASSERT_TRUE(b.WriteTo(path));
    RecordingStream stream;
    ASSERT_EQ(stream.Open(path.c_str(), STREAM_MODE_READ), STREAM_OK);
    std::uint8_t code[4];
    if (c.searchedBefore) {
      ASSERT_EQ(stream.FindFirstStartCode(code), STREAM_OK);
      ASSERT_EQ(code[3], 0xB3);
    } else {
      // Open leaves the position at the end, where a search would fail even without the cut. Going
      // back to 0 makes the search ask for bytes that are gone.
      ASSERT_EQ(stream.Seek(0, STREAM_SEEK_BEGIN), STREAM_OK);
    }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.newLength)), 0);
    sabrel::test::LetTheFileLayerNotice();
    EXPECT_EQ(stream.FindNextStartCode(code), STREAM_E_FAIL);
    // After the failure the position may not lie beyond the length the file had when it was
    // opened.
    EXPECT_LE(stream.m_file.m_position, 3 * k128K);
    EXPECT_EQ(stream.Close(), STREAM_OK);
    // Neither the failed search nor Close may bring the file back to its old length.
    EXPECT_EQ(sabrel::test::FileLength(path), c.newLength);
  }
}

TEST(StreamState, EveryOperationButOpenWantsAnOpenFile) {
  RecordingStream stream;
  std::uint8_t buffer[8] = {};
  // The 4 here and the 77 below are marks: both must be unchanged afterwards, which shows that a
  // refused call writes nothing to its output arguments.
  std::uint32_t count = 4;
  std::uint64_t position = 77;
  EXPECT_EQ(stream.Close(), STREAM_S_WRONG_STATE);
  EXPECT_EQ(stream.Read(buffer, &count, false), STREAM_S_WRONG_STATE);
  EXPECT_EQ(stream.Write(buffer, &count), STREAM_S_WRONG_STATE);
  EXPECT_EQ(stream.Seek(0, STREAM_SEEK_BEGIN), STREAM_S_WRONG_STATE);
  EXPECT_EQ(stream.Tell(&position), STREAM_S_WRONG_STATE);
  EXPECT_EQ(stream.FindFirstStartCode(buffer), STREAM_S_WRONG_STATE);
  EXPECT_EQ(stream.FindNextStartCode(buffer), STREAM_S_WRONG_STATE);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(position, 77u);
  EXPECT_GE(STREAM_S_WRONG_STATE, 0) << "wrong state is not a failure";
}

// Opens a 24-byte file for reading and writing before each test, with start codes at bytes 4 and
// 16. A failed ASSERT in SetUp keeps the test body from running. Tests begin with the position at
// the end, so most of them seek first.
class OpenStream : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("stream.mp2");
    data.Fill(4).StartCode(0xB3).Fill(8).StartCode(0xB8).Fill(4);  // 24 bytes
    ASSERT_TRUE(data.WriteTo(path));
    ASSERT_EQ(stream.Open(path.c_str(), STREAM_MODE_READWRITE), STREAM_OK);
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the stream
  // that has a file open in it.
  TempDir dir;
  std::string path;
  StreamBuilder data;
  RecordingStream stream;
};

TEST_F(OpenStream, OpenLeavesThePositionAtTheEndAndASecondOpenChangesNothing) {
  std::uint64_t position = 0;
  EXPECT_EQ(stream.Tell(&position), STREAM_OK);
  EXPECT_EQ(position, 24u);
  EXPECT_EQ(stream.m_end, 24u);
  const std::string other = dir.File("other.mp2");
  // The length differs from 24, so m_end would show it if the refused Open had switched files.
  ASSERT_TRUE(StreamBuilder().Fill(100).WriteTo(other));
  EXPECT_EQ(stream.Open(other.c_str(), STREAM_MODE_READ), STREAM_S_WRONG_STATE);
  EXPECT_EQ(stream.m_end, 24u);
  EXPECT_EQ(stream.Close(), STREAM_OK);
  EXPECT_EQ(stream.m_end, 0u);
  EXPECT_FALSE(stream.m_file.IsOpen());
}

TEST_F(OpenStream, MissingArgumentsAndBadOriginsAreRefused) {
  // Moves away from the end, where Read would return STREAM_E_FAIL before it came to the null
  // count.
  ASSERT_EQ(stream.Seek(0, STREAM_SEEK_BEGIN), STREAM_OK);
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(stream.Read(buffer, nullptr, false), STREAM_E_NULL_ARG);
  EXPECT_EQ(stream.Write(buffer, nullptr), STREAM_E_NULL_ARG);
  EXPECT_EQ(stream.Tell(nullptr), STREAM_E_NULL_ARG);
  EXPECT_EQ(stream.FindFirstStartCode(nullptr), STREAM_E_NULL_ARG);
  EXPECT_EQ(stream.FindNextStartCode(nullptr), STREAM_E_NULL_ARG);
  ASSERT_EQ(stream.Seek(5, STREAM_SEEK_BEGIN), STREAM_OK);
  for (std::int32_t origin : {3, -1, 100}) {
    EXPECT_EQ(stream.Seek(1, origin), STREAM_E_BAD_ORIGIN) << origin;
    // Still 5, so the offset of 1 was not applied from any origin; from the start it would give 1
    // and from the current position 6.
    EXPECT_EQ(stream.m_file.m_position, 5u) << origin;
  }
  // A read at the end fails before the count is even looked at.
  ASSERT_EQ(stream.Seek(0, STREAM_SEEK_END), STREAM_OK);
  EXPECT_EQ(stream.Read(buffer, nullptr, false), STREAM_E_FAIL);
}

TEST_F(OpenStream, ReadRewindsOnRequestAndFailsShortOrAtTheEnd) {
  std::uint8_t buffer[16] = {};
  ASSERT_EQ(stream.Seek(4, STREAM_SEEK_BEGIN), STREAM_OK);
  std::uint32_t count = 4;
  // With true as the last argument the bytes are delivered but the position goes back to 4, where
  // the read began.
  EXPECT_EQ(stream.Read(buffer, &count, true), STREAM_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::vector<int>(buffer, buffer + 4), (std::vector<int>{0, 0, 1, 0xB3}));
  EXPECT_EQ(stream.m_file.m_position, 4u);

  // Three bytes are left from position 21. The read of 16 delivers them, sets the count to 3 and
  // moves to 24, yet reports failure, so a failed read can still have used up data.
  ASSERT_EQ(stream.Seek(-3, STREAM_SEEK_END), STREAM_OK);
  count = 16;
  EXPECT_EQ(stream.Read(buffer, &count, false), STREAM_E_FAIL);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(stream.m_file.m_position, 24u);
  // Set again because the short read changed it to 3. Now nothing is read and the count stays 16,
  // so after a failure the count alone does not tell how many bytes arrived.
  count = 16;
  EXPECT_EQ(stream.Read(buffer, &count, false), STREAM_E_FAIL);
  EXPECT_EQ(count, 16u) << "a read at the end leaves the count as it was";
}

TEST_F(OpenStream, SeekReportsWhetherItLandedOnItsTarget) {
  EXPECT_EQ(stream.Seek(10, STREAM_SEEK_BEGIN), STREAM_OK);
  EXPECT_EQ(stream.Seek(-4, STREAM_SEEK_CURRENT), STREAM_OK);
  EXPECT_EQ(stream.m_file.m_position, 6u);
  EXPECT_EQ(stream.Seek(-24, STREAM_SEEK_END), STREAM_OK);
  EXPECT_EQ(stream.m_file.m_position, 0u);
  EXPECT_EQ(stream.Seek(-1, STREAM_SEEK_CURRENT), STREAM_E_FAIL);  // before the start
  // 24 - 25 is one byte before the start, the same target as the seek above, this time reached
  // from the end.
  EXPECT_EQ(stream.Seek(-25, STREAM_SEEK_END), STREAM_E_FAIL);
}

TEST_F(OpenStream, WriteBeyondTheEndRaisesIt) {
  // From position 22 the six bytes replace the last two and add four, which gives 28. m_end must
  // show this at once, before Close.
  ASSERT_EQ(stream.Seek(-2, STREAM_SEEK_END), STREAM_OK);
  const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  std::uint32_t count = 6;
  EXPECT_EQ(stream.Write(bytes, &count), STREAM_OK);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(stream.m_end, 28u);
  EXPECT_EQ(stream.Close(), STREAM_OK);
  const auto written = sabrel::test::ReadFileBytes(path);
  ASSERT_EQ(written.size(), 28u);
  EXPECT_EQ(std::vector<int>(written.end() - 6, written.end()),
            (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(StreamOpen, FailsForMissingFilesAndReadOnlyFilesOpenedForWriting) {
  TempDir dir;
  const std::string readOnly = dir.File("read-only.mp2");
  ASSERT_TRUE(StreamBuilder().Fill(10).WriteTo(readOnly));
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  struct Case {
    std::string path;
    std::uint32_t mode;
    STREAMRESULT expected;
  };
  // The read-only file appears with both modes, so its refusal must come from the mode asked for
  // and not from the file. The directory must be refused too, although POSIX open accepts a
  // directory for reading.
  const Case cases[] = {
      {dir.File("missing.mp2"), STREAM_MODE_READ, STREAM_E_FAIL},
      {dir.File("missing.mp2"), STREAM_MODE_READWRITE, STREAM_E_FAIL},
      {dir.Path(), STREAM_MODE_READ, STREAM_E_FAIL},
      {readOnly, STREAM_MODE_READWRITE, STREAM_E_FAIL},
      {readOnly, STREAM_MODE_READ, STREAM_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
    // Each case needs its own stream, since Open on one that is already open returns
    // STREAM_S_WRONG_STATE.
    RecordingStream stream;
    EXPECT_EQ(stream.Open(c.path.c_str(), c.mode), c.expected);
    EXPECT_EQ(stream.m_file.IsOpen(), c.expected == STREAM_OK);
  }
  // Checked after the loop because opening for reading and writing could have created the file
  // even though Open reported failure.
  EXPECT_EQ(::access(dir.File("missing.mp2").c_str(), F_OK), -1) << "never created";
}

}  // namespace
