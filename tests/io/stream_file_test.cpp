/*
 * Exercises a file object that keeps its own position and size, on real files in a temporary
 * folder. The tests compare return values with m_position and m_size after a step, then close and
 * look at the file through separate helpers, so what reached the disk is checked apart from what
 * the object recorded. Close matters most for the length: a seek past the end raises the recorded
 * size at once, while the file itself is examined after closing.
 */
#include "io/stream_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/stream_builder.h"

namespace {

using sabrel::test::FileLength;
using sabrel::test::ReadFileBytes;
using sabrel::test::TempDir;
using sabrel::test::WriteFileBytes;

constexpr std::uint64_t k4GiB = 0x100000000ull;

std::vector<std::uint8_t> Counting(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // 7 is odd, so the values repeat after 256 bytes and not sooner, and a read from a wrong offset
  // shows up. The run starts 3, 10, 17, so a first byte of 3 marks the start of a file.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

class StreamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("file.mp2");
    ASSERT_TRUE(WriteFileBytes(path, Counting(100)));
  }

  // Members are destroyed in reverse order, so the file object goes before the folder object.
  TempDir dir;
  std::string path;
  CStreamFile file;
};

TEST_F(StreamFileTest, OpenStartsAtZeroWithTheWholeLengthRecorded) {
  // The same object is opened twice, so the second round also shows that the position 1 left by
  // the first does not carry over.
  for (std::uint32_t mode : {STREAM_MODE_READ, STREAM_MODE_READWRITE}) {
    ASSERT_TRUE(file.Open(path.c_str(), mode)) << mode;
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.m_position, 0u);
    EXPECT_EQ(file.m_size, 100u);
    std::uint8_t byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 1u);
    EXPECT_EQ(byte, 3);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.m_position, 1u) << "Close keeps the numbers until the next Open";
    EXPECT_EQ(file.m_size, 100u);
  }
}

TEST_F(StreamFileTest, OpenFailsAndStaysClosedWithoutCreatingOrChangingAnything) {
  const std::string readOnly = dir.File("read-only.mp2");
  ASSERT_TRUE(WriteFileBytes(readOnly, Counting(10)));
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  struct Case {
    std::string path;
    std::uint32_t mode;
  };
  const Case cases[] = {
      {dir.File("missing.mp2"), STREAM_MODE_READ},
      {dir.File("missing.mp2"), STREAM_MODE_READWRITE},
      {dir.Path(), STREAM_MODE_READ},
      {readOnly, STREAM_MODE_READWRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(file.Open(path.c_str(), STREAM_MODE_READ));
    // Moving away from 0 gives the checks below their meaning: the failed Open must have closed
    // the old file and cleared both numbers.
    file.Seek(40, STREAM_SEEK_BEGIN);
    EXPECT_FALSE(file.Open(c.path.c_str(), c.mode));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.m_position, 0u);
    EXPECT_EQ(file.m_size, 0u);
    EXPECT_TRUE(file.Close());
  }
  EXPECT_EQ(::access(dir.File("missing.mp2").c_str(), F_OK), -1);
  EXPECT_EQ(ReadFileBytes(readOnly), Counting(10));
}

TEST_F(StreamFileTest, ReadsAdvanceByWhatWasReadAndStopShortAtTheEnd) {
  ASSERT_TRUE(file.Open(path.c_str(), STREAM_MODE_READ));
  std::vector<std::uint8_t> buffer(64, 0xEE);
  EXPECT_EQ(file.Read(buffer.data(), 0), 0u);
  EXPECT_EQ(file.m_position, 0u);
  EXPECT_EQ(buffer[0], 0xEE);

  ASSERT_EQ(file.Seek(90, STREAM_SEEK_BEGIN), 90u);
  EXPECT_EQ(file.Read(buffer.data(), 64), 10u);
  EXPECT_EQ(file.m_position, 100u);
  EXPECT_EQ(file.m_size, 100u);
  const auto all = Counting(100);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 10),
            std::vector<std::uint8_t>(all.begin() + 90, all.end()));
  EXPECT_EQ(file.Read(buffer.data(), 64), 0u);
  EXPECT_EQ(file.m_position, 100u);
}

TEST_F(StreamFileTest, SeekOriginsAndAClosedFile) {
  EXPECT_EQ(file.Seek(5, STREAM_SEEK_BEGIN), ~std::uint64_t{0}) << "nothing open";
  EXPECT_EQ(file.m_position, 0u);
  ASSERT_TRUE(file.Open(path.c_str(), STREAM_MODE_READ));
  struct Case {
    std::int64_t offset;
    std::int32_t origin;
    std::uint64_t expected;
  };
  // The rows share one open file and build on each other, so their order matters: 10, 10 + 5 = 15,
  // 15 - 3 = 12, 100 - 4 = 96, 100, then 7. The last row expects 7 again, because a refused seek
  // reports the unchanged position instead of an error value.
  const Case cases[] = {
      {10, STREAM_SEEK_BEGIN, 10}, {5, STREAM_SEEK_CURRENT, 15}, {-3, STREAM_SEEK_CURRENT, 12},
      {-4, STREAM_SEEK_END, 96},   {0, STREAM_SEEK_END, 100},    {7, 9, 7},  // other: begin
      {-1, STREAM_SEEK_BEGIN, 7},  // fails: the position stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file.Seek(c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
    EXPECT_EQ(file.m_position, c.expected);
  }
  EXPECT_EQ(file.m_size, 100u);
}

TEST_F(StreamFileTest, SeekPastTheEndRaisesTheSizeAndCloseExtendsTheFile) {
  ASSERT_TRUE(file.Open(path.c_str(), STREAM_MODE_READWRITE));
  // The recorded size rises with the seek, before anything is written. After Close the file must
  // have the 50 added bytes, and the last of them is checked to be zero.
  EXPECT_EQ(file.Seek(150, STREAM_SEEK_BEGIN), 150u);
  EXPECT_EQ(file.m_position, 150u);
  EXPECT_EQ(file.m_size, 150u);
  EXPECT_EQ(file.Seek(20, STREAM_SEEK_BEGIN), 20u);
  EXPECT_EQ(file.m_size, 150u) << "never lowered while open";
  EXPECT_TRUE(file.Close());
  const auto bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 150u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100), Counting(100));
  EXPECT_EQ(bytes[149], 0);
}

TEST_F(StreamFileTest, ReadOnlyHandleCannotSetTheEnd) {
  ASSERT_TRUE(file.Open(path.c_str(), STREAM_MODE_READ));
  // The seek is allowed on a read-only file, but the write must return 0 and Close must succeed
  // without stretching the file to 4096.
  EXPECT_EQ(file.Seek(4096, STREAM_SEEK_BEGIN), 4096u);
  std::uint8_t byte = 1;
  EXPECT_EQ(file.Write(&byte, 1), 0u);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadFileBytes(path), Counting(100));
}

TEST_F(StreamFileTest, WritesLandInPlaceAndAWriteAtTheEndGrowsTheFile) {
  ASSERT_TRUE(file.Open(path.c_str(), STREAM_MODE_READWRITE));
  const std::uint8_t bytes[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  file.Seek(10, STREAM_SEEK_BEGIN);
  EXPECT_EQ(file.Write(bytes, 4), 4u);
  EXPECT_EQ(file.m_position, 14u);
  EXPECT_EQ(file.Write(bytes, 0), 0u);
  EXPECT_EQ(file.m_position, 14u);
  // Two of the four bytes replace 98 and 99 and the other two grow the file to 102, which is why
  // the expected bytes are cut to 98 before the four are appended.
  file.Seek(98, STREAM_SEEK_BEGIN);
  EXPECT_EQ(file.Write(bytes, 4), 4u);
  EXPECT_EQ(file.m_size, 102u);
  EXPECT_TRUE(file.Close());
  auto expected = Counting(100);
  std::copy(bytes, bytes + 4, expected.begin() + 10);
  expected.resize(98);
  expected.insert(expected.end(), bytes, bytes + 4);
  EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST_F(StreamFileTest, OpenOnAnOpenObjectClosesTheOldFileFirst) {
  const std::string second = dir.File("second.mp2");
  ASSERT_TRUE(WriteFileBytes(second, Counting(30)));
  ASSERT_TRUE(file.Open(path.c_str(), STREAM_MODE_READWRITE));
  file.Seek(120, STREAM_SEEK_BEGIN);  // closing the first file sets its end here
  ASSERT_TRUE(file.Open(second.c_str(), STREAM_MODE_READ));
  EXPECT_EQ(FileLength(path), 120u);
  EXPECT_EQ(file.m_position, 0u);
  EXPECT_EQ(file.m_size, 30u);
  std::uint8_t byte = 0;
  EXPECT_EQ(file.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, 3);
}

TEST_F(StreamFileTest, CloseLeavesChangesOfOtherProgramsAlone) {
  // The recorded size only stands for what this object saw: a file that another program
  // shortened is not grown back, one that it extended is not cut.
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::uint64_t externalLength;
    bool readFirst;  // read to the end first, so the recorded size was confirmed by a read
    bool seekToEnd;  // take in the current length first, as the stream does before closing
  };
  const Case cases[] = {
      {"shortened", STREAM_MODE_READWRITE, 40, false, false},
      {"shortened after reading it all", STREAM_MODE_READWRITE, 40, true, false},
      {"shortened, end taken in", STREAM_MODE_READWRITE, 40, true, true},
      {"shortened to nothing", STREAM_MODE_READWRITE, 0, true, true},
      {"extended", STREAM_MODE_READWRITE, 300, false, false},
      {"extended after reading it all", STREAM_MODE_READWRITE, 300, true, false},
      {"extended, end taken in", STREAM_MODE_READWRITE, 300, true, true},
      {"shortened, read-only", STREAM_MODE_READ, 40, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because the one before left the file at another length.
    ASSERT_TRUE(WriteFileBytes(path, Counting(100)));
    ASSERT_TRUE(file.Open(path.c_str(), c.mode));
    if (c.readFirst) {
      std::vector<std::uint8_t> buffer(200);
      ASSERT_EQ(file.Read(buffer.data(), 200), 100u);
    }
    // Changes the length by path, behind the open object: in the first case it still holds 100
    // while the file has 40, and Close must leave the 40.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.externalLength)), 0);
    sabrel::test::LetTheFileLayerNotice();
    if (c.seekToEnd) {
      EXPECT_EQ(file.Seek(0, STREAM_SEEK_END), c.externalLength);
    }
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(FileLength(path), c.externalLength);
  }
}

TEST_F(StreamFileTest, SizesAndPositionsBeyond4GiBKeepTheirHighPart) {
  // Sparse files: the lengths cost no disk space.
  const std::uint64_t lengths[] = {
      0, 1, k4GiB - 1, k4GiB, k4GiB + 5, 2 * k4GiB - 1, 3 * k4GiB + 0x1234};
  for (std::uint64_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string big = dir.File("big.mp2");
    ::unlink(big.c_str());
    ASSERT_TRUE(sabrel::test::SetFileLength(big, length));
    // The three marker bytes need a length of at least 3; lengths 0 and 1 go through open, seek to
    // the end and close alone.
    if (length >= 3) {
      ASSERT_TRUE(sabrel::test::WriteFileBytesAt(big, length - 3, {0x11, 0x22, 0x33}));
    }
    ASSERT_TRUE(file.Open(big.c_str(), STREAM_MODE_READWRITE));
    EXPECT_EQ(file.m_size, length);
    EXPECT_EQ(file.Seek(0, STREAM_SEEK_END), length);
    if (length >= 3) {
      EXPECT_EQ(file.Seek(-3, STREAM_SEEK_END), length - 3);
      std::uint8_t buffer[8] = {};
      // At length k4GiB this read starts at 0xFFFFFFFD and ends at 0x100000000, so the position
      // has to carry into its high part.
      EXPECT_EQ(file.Read(buffer, 8), 3u);
      EXPECT_EQ(buffer[0], 0x11);
      EXPECT_EQ(buffer[2], 0x33);
      EXPECT_EQ(file.m_position, length);
      EXPECT_EQ(file.Seek(-2, STREAM_SEEK_CURRENT), length - 2);
      EXPECT_EQ(file.Seek(static_cast<std::int64_t>(length - 1), STREAM_SEEK_BEGIN), length - 1);
      const std::uint8_t mark = 0x99;
      // Overwrites the last marker, 0x33, and ends exactly at the length, so the file must not
      // grow.
      EXPECT_EQ(file.Write(&mark, 1), 1u);
    }
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(FileLength(big), length) << "closing keeps a large file's length";
    if (length >= 3) {
      EXPECT_EQ(sabrel::test::ReadFileBytesAt(big, length - 1, 1)[0], 0x99);
    }
    ::unlink(big.c_str());
  }
}

TEST(StreamFile, CloseWithNothingOpenSucceeds) {
  CStreamFile file;
  EXPECT_FALSE(file.IsOpen());
  // Called twice, since a repeated Close must succeed as well and leave the handle null.
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.m_hFile, nullptr);
}

}  // namespace
