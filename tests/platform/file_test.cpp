/*
 * Exercises the Windows-style file calls over real files in temporary folders: opening, reading,
 * writing, seeking, cutting, locking and identifying. Reads go through a read-ahead window of 128
 * KiB kept per handle, and much of the code checks that this window never shows bytes that differ
 * from the file. The tests therefore compare what a handle returns with a model in memory, or with
 * a direct read that goes around the handle. Small helpers wrap the calls whose results come in
 * two parts, and the tests build on them to set up a position and check it afterwards.
 */
#include "platform/kernel/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "tests/support/stream_builder.h"

namespace {

using sabrel::test::FileLength;
using sabrel::test::ReadFileBytes;
using sabrel::test::TempDir;
using sabrel::test::WriteFileBytes;

constexpr std::uint64_t k4GiB = 0x100000000ull;
// The size of the read-ahead window. Tests place their offsets relative to it in order to hit a
// window's edge, so it has to match the file layer's own value.
constexpr std::uint64_t k128K = 131072;

// The same count and seed give the same bytes each time, so a test can call this again to get its
// expected data instead of keeping a copy.
std::vector<std::uint8_t> Pattern(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  std::mt19937 random(seed);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Opens with full sharing and never creates a file. The caller closes the handle.
HANDLE Open(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
}

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// Asks for the position by moving zero bytes from the current one. The high part is cast to DWORD
// before it is widened, so that it is not sign-extended into the result; high 1 and low 0x2000
// give 0x100002000.
std::uint64_t Position(HANDLE file) {
  LONG high = 0;
  const DWORD low = SetFilePointer(file, 0, &high, FILE_CURRENT);
  return (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

// Moves to an absolute position and tells whether that worked.
bool SeekTo(HANDLE file, std::uint64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  // Needed because 0xFFFFFFFF is both the failure value and a valid low part. For position
  // 0xFFFFFFFF the call returns just that, and only an error still at NO_ERROR shows success.
  SetLastError(NO_ERROR);
  const DWORD low =
      SetFilePointer(file, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

// Returns just the bytes delivered, so a short read shows as a shorter vector. A failed read is
// recorded as a test failure but does not stop the caller.
std::vector<std::uint8_t> ReadSome(HANDLE file, DWORD count) {
  std::vector<std::uint8_t> buffer(count);
  // A value no small read can produce; the clamp below keeps a wrong count from enlarging the
  // buffer.
  DWORD done = 0xDEAD;
  EXPECT_TRUE(ReadFile(file, buffer.data(), count, &done, nullptr));
  buffer.resize(std::min<DWORD>(done, count));
  return buffer;
}

// Runs through file kinds, permission bits and access modes, and checks the outcome together with
// the error code.
TEST(FileOpen, OpensExistingRegularFilesOnlyAndHonoursTheWriteBits) {
  TempDir dir;
  const std::string regular = dir.File("regular.mp2");
  ASSERT_TRUE(WriteFileBytes(regular, {1, 2, 3}));
  struct Case {
    const char* name;
    std::string path;
    mode_t mode;  // 0: leave as created
    DWORD access;
    bool opens;
    DWORD error;
  };
  // What counts for writing is whether any write bit is set, not whose it is: 0444, 0555 and 0000
  // are refused, while 0442, with its single write bit for others, opens. A directory is refused
  // even for reading.
  const Case cases[] = {
      {"missing, read", dir.File("missing.mp2"), 0, GENERIC_READ, false, ERROR_FILE_NOT_FOUND},
      {"missing, write", dir.File("missing.mp2"), 0, kReadWrite, false, ERROR_FILE_NOT_FOUND},
      {"directory, read", dir.Path(), 0, GENERIC_READ, false, ERROR_ACCESS_DENIED},
      {"directory, write", dir.Path(), 0, kReadWrite, false, ERROR_ACCESS_DENIED},
      {"plain file, write", regular, 0644, kReadWrite, true, NO_ERROR},
      {"no write bit, read", regular, 0444, GENERIC_READ, true, NO_ERROR},
      {"no write bit, write", regular, 0444, kReadWrite, false, ERROR_ACCESS_DENIED},
      {"no bits at all, write", regular, 0000, kReadWrite, false, ERROR_ACCESS_DENIED},
      {"execute only, write", regular, 0555, kReadWrite, false, ERROR_ACCESS_DENIED},
      {"only another user may write", regular, 0442, kReadWrite, true, NO_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one file, so each sets its own mode first. The missing file and the directory
    // are left alone.
    if (c.path == regular) {
      ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    }
    HANDLE file = Open(c.path, c.access);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    // Read directly after the open, before another call can replace it. A successful open must
    // have reset it to NO_ERROR.
    EXPECT_EQ(GetLastError(), c.error);
    if (file != INVALID_HANDLE_VALUE) {
      // Proves that the handle can really write. The byte lands at position 0, so the file keeps
      // its length of three bytes.
      if ((c.access & GENERIC_WRITE) != 0) {
        const std::uint8_t byte = 9;
        DWORD done = 0;
        EXPECT_TRUE(WriteFile(file, &byte, 1, &done, nullptr));
        EXPECT_EQ(done, 1u);
      }
      EXPECT_TRUE(CloseHandle(file));
    }
  }
  EXPECT_EQ(::access(dir.File("missing.mp2").c_str(), F_OK), -1) << "never created";
  ::chmod(regular.c_str(), 0644);
  // The mode was reset just before, so the file can be read again. Two rows wrote to it, and an
  // open that truncated would have left one byte.
  EXPECT_EQ(ReadFileBytes(regular).size(), 3u) << "never truncated";
}

// Refused are a null path, an access of zero and any disposition tried other than opening an
// existing file.
TEST(FileOpen, RefusesBadArguments) {
  TempDir dir;
  const std::string path = dir.File("file.mp2");
  ASSERT_TRUE(WriteFileBytes(path, {1}));
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, 1 /* create new */, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // Set to a non-zero value, so that the check below proves the failed read itself set the count
  // to 0.
  DWORD done = 7;
  std::uint8_t byte = 0;
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &byte, 1, &done, nullptr));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(WriteFile(nullptr, &byte, 1, &done, nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(nullptr));
}

// The system's own error number outlives the calls that succeed after it, so a caller can ask
// for it after a whole pass; the Windows-style last error is reset by every success.
TEST(FileOpen, TheSystemsErrorNumberIsKeptUntilCleared) {
  TempDir dir;
  const std::string path = dir.File("file.mp2");
  ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3}));
  ClearLastSystemError();
  // Fails because the folder "none" does not exist. The next open fails for another reason, a
  // plain file used as a folder, and its ENOTDIR must replace this first error.
  EXPECT_EQ(Open(dir.File("none") + "/x", GENERIC_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(path + "/x", GENERIC_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastSystemError(), ENOTDIR);
  HANDLE file = Open(path, kReadWrite);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadSome(file, 3).size(), 3u);
  EXPECT_TRUE(CloseHandle(file));
  // Both records are read after the same successful calls: the last error has gone back to
  // NO_ERROR while the system's number still holds ENOTDIR.
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_EQ(GetLastSystemError(), ENOTDIR);
  ClearLastSystemError();
  EXPECT_EQ(GetLastSystemError(), 0);
}

// Tries the end change once inside the file and once past it: at 10 it would cut the 50 bytes, at
// 500 it would lengthen them. Neither may happen through a handle opened for reading.
TEST(FileIo, ReadOnlyHandleNeitherWritesNorSetsTheEnd) {
  TempDir dir;
  const std::string path = dir.File("file.mp2");
  ASSERT_TRUE(WriteFileBytes(path, Pattern(50, 1)));
  HANDLE file = Open(path, GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SeekTo(file, 10));
  const std::uint8_t byte = 0;
  // Starts at 5 to show that a refused write sets the count to 0.
  DWORD done = 5;
  EXPECT_FALSE(WriteFile(file, &byte, 1, &done, nullptr));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(SetEndOfFile(file));
  ASSERT_TRUE(SeekTo(file, 500));
  EXPECT_FALSE(SetEndOfFile(file));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(ReadFileBytes(path), Pattern(50, 1));
}

// Cuts the file at 120 and lengthens it to 200 while the window already holds bytes from behind
// the cut.
TEST(FileIo, SetEndOfFileCutsAndExtendsAtThePosition) {
  TempDir dir;
  const std::string path = dir.File("file.mp2");
  const auto data = Pattern(3 * k128K, 2);
  ASSERT_TRUE(WriteFileBytes(path, data));
  HANDLE file = Open(path, kReadWrite);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SeekTo(file, 100));
  ASSERT_EQ(ReadSome(file, 50).size(), 50u);  // fill the read-ahead
  ASSERT_TRUE(SeekTo(file, 120));
  EXPECT_TRUE(SetEndOfFile(file));
  EXPECT_EQ(FileLength(path), 120u);
  // The window was filled before the cut and still had the bytes from 120 on. Of the 50 requested
  // only the ten from 110 to 119 may come back.
  ASSERT_TRUE(SeekTo(file, 110));
  EXPECT_EQ(ReadSome(file, 50), std::vector<std::uint8_t>(data.begin() + 110, data.begin() + 120));
  ASSERT_TRUE(SeekTo(file, 200));
  EXPECT_TRUE(SetEndOfFile(file));
  ASSERT_TRUE(SeekTo(file, 110));
  auto expected = std::vector<std::uint8_t>(data.begin() + 110, data.begin() + 120);
  // Ten bytes of old data and 80 zeros make 90, the distance from 110 to the new end at 200.
  expected.resize(90, 0);  // the extension reads as zeros, not as the bytes cut before
  EXPECT_EQ(ReadSome(file, 500), expected);
  EXPECT_TRUE(CloseHandle(file));
}

TEST(FileIo, RandomMixOfReadsSeeksAndWritesMatchesAPlainModel) {
  // Every result through the read-ahead window must equal what the file holds, after any mix
  // of small and large reads, backward and forward seeks, writes and end changes through the
  // handle. Reads are also compared with a direct read of the file.
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    TempDir dir;
    const std::string path = dir.File("file.mp2");
    // Two and a half windows long, so that the steps meet window edges as well as a last window
    // that is only partly filled.
    std::vector<std::uint8_t> model = Pattern(5 * k128K / 2, seed);
    ASSERT_TRUE(WriteFileBytes(path, model));
    HANDLE file = Open(path, kReadWrite);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::mt19937 random(seed);
    // Gives a number from 0 to below - 1. The argument must be at least 1, because 0 - 1 would
    // wrap to the largest value.
    auto pick = [&](std::uint64_t below) {
      return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(random);
    };
    std::uint64_t position = 0;
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(step);
      // Out of 100 draws about 45 read, 35 seek, 17 write and 3 move the end.
      const auto choice = pick(100);
      if (choice < 45) {  // read, mostly in the stream's piece sizes
        const DWORD sizes[] = {1, 4, 7, 256, 8192, 8192, 3000, k128K + 17};
        const DWORD count = sizes[pick(std::size(sizes))];
        const auto got = ReadSome(file, count);
        // Both ends of the expected range are limited to the model's size, so a read that starts
        // past the end expects an empty result and not an invalid range.
        const std::uint64_t end = std::min<std::uint64_t>(model.size(), position + count);
        const std::vector<std::uint8_t> want(
            model.begin() + std::min<std::uint64_t>(position, model.size()), model.begin() + end);
        ASSERT_EQ(got, want) << "read " << count << " at " << position;
        // The model alone could agree with a window whose bytes never reached the file. This
        // comparison requires each write to be in the file by the next read, not just at closing.
        ASSERT_EQ(got, sabrel::test::ReadFileBytesAt(path, position, count));
        position += got.size();
      } else if (choice < 80) {  // seek: a few bytes back, ahead, or anywhere
        const auto kind = pick(3);
        std::int64_t target = 0;
        // Up to seven bytes back, which can fall below zero near the start; the max further down
        // brings that back to 0.
        if (kind == 0) target = static_cast<std::int64_t>(position) - std::int64_t(pick(8));
        if (kind == 1) target = static_cast<std::int64_t>(position + pick(20000));
        // Can land up to 999 bytes past the end, so that later writes leave a gap and later end
        // changes lengthen the file.
        if (kind == 2) target = static_cast<std::int64_t>(pick(model.size() + 1000));
        target = std::max<std::int64_t>(target, 0);
        ASSERT_TRUE(SeekTo(file, static_cast<std::uint64_t>(target)));
        position = static_cast<std::uint64_t>(target);
      } else if (choice < 97) {  // write a few bytes, sometimes across a window boundary
        // One write in ten has up to 20000 bytes, the others one to six. The step number serves as
        // the seed, so the bytes differ from step to step.
        std::vector<std::uint8_t> bytes = Pattern(1 + pick(pick(10) == 0 ? 20000 : 6), step);
        DWORD done = 0;
        ASSERT_TRUE(
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
        ASSERT_EQ(done, bytes.size());
        // A write behind the end fills the gap with zeros, and the model has to do the same before
        // the bytes are copied in.
        if (model.size() < position + bytes.size()) model.resize(position + bytes.size(), 0);
        std::copy(bytes.begin(), bytes.end(), model.begin() + position);
        position += bytes.size();
      } else {  // move the end to the position
        ASSERT_TRUE(SetEndOfFile(file));
        // Shortens the model or pads it with zeros, depending on which side of the end the
        // position lies. The position itself stays where it is.
        model.resize(position, 0);
      }
      // Checked after each kind of step, so a wrong position is reported where it arises and not
      // some steps later.
      ASSERT_EQ(Position(file), position);
    }
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(ReadFileBytes(path), model);
  }
}

TEST(FileIo, WriteThroughTheHandleIsSeenByLaterReads) {
  TempDir dir;
  const std::string path = dir.File("file.mp2");
  auto model = Pattern(2 * k128K, 5);
  ASSERT_TRUE(WriteFileBytes(path, model));
  HANDLE file = Open(path, kReadWrite);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_EQ(ReadSome(file, 16).size(), 16u);  // the read-ahead now holds the first 128 KiB
  // Overwrite the bytes on both sides of the window's end, then read them back.
  const std::vector<std::uint8_t> bytes = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  // Puts three bytes on each side of the edge: offsets 131069 to 131071 lie in the loaded window,
  // 131072 to 131074 in the next.
  ASSERT_TRUE(SeekTo(file, k128K - 3));
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), 6, &done, nullptr));
  std::copy(bytes.begin(), bytes.end(), model.begin() + k128K - 3);
  ASSERT_TRUE(SeekTo(file, k128K - 8));
  EXPECT_EQ(ReadSome(file, 16),
            std::vector<std::uint8_t>(model.begin() + k128K - 8, model.begin() + k128K + 8));
  // Goes back to bytes far from the write, which must not have been disturbed when the window was
  // updated or loaded again.
  ASSERT_TRUE(SeekTo(file, 8));
  EXPECT_EQ(ReadSome(file, 4), std::vector<std::uint8_t>(model.begin() + 8, model.begin() + 12));
  EXPECT_TRUE(CloseHandle(file));
}

// The expected count is what remains between the read position and the cut: 100 - 60 = 40 in the
// first row, and 0 when the read starts behind the cut.
TEST(FileIo, FileShortenedByAnotherProgramGivesShortReads) {
  struct Case {
    const char* name;
    std::uint64_t readFirst;  // bytes read before the cut, filling the read-ahead
    std::uint64_t cutTo;
    std::uint64_t readAt;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"cut inside the read-ahead, read across the cut", 16, 100, 60, 40},
      {"cut inside the read-ahead, read behind the cut", 16, 100, 1000, 0},
      {"cut to nothing", 16, 0, 8, 0},
      {"cut before the read-ahead", k128K + 16, 50, k128K + 4, 0},
      {"cut while nothing was read", 0, 100, 90, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("file.mp2");
    const auto data = Pattern(3 * k128K, 6);
    ASSERT_TRUE(WriteFileBytes(path, data));
    HANDLE file = Open(path, GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    if (c.readFirst > 0) {
      // Places the 16 bytes so that they end at readFirst. With k128K + 16 the read starts at
      // 131072 and loads the second window instead of the first.
      ASSERT_TRUE(SeekTo(file, c.readFirst - 16));
      ASSERT_EQ(ReadSome(file, 16).size(), 16u);
    }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.cutTo)), 0);
    // Belongs between the cut and the read. The test of writes after a cut leaves this call out,
    // because it looks at the moment right after the cut.
    sabrel::test::LetTheFileLayerNotice();
    ASSERT_TRUE(SeekTo(file, c.readAt));
    const auto got = ReadSome(file, 8192);
    EXPECT_EQ(got.size(), c.expected);
    EXPECT_EQ(got, sabrel::test::ReadFileBytesAt(path, c.readAt, 8192));
    // The position advances by the bytes delivered and not by the 8192 requested.
    EXPECT_EQ(Position(file), c.readAt + c.expected);
    EXPECT_TRUE(CloseHandle(file));
  }
}

// A view hands back the same bytes a read would, whether they lie in one window, across two,
// or run into the end of the file, and it shows a write made through the handle before it.
TEST(FileIo, ViewsGiveWhatReadsGive) {
  struct Case {
    const char* name;
    std::uint64_t at;
    DWORD count;
  };
  const std::uint64_t size = 2 * k128K + 100;
  // The longest row asks for 131079 bytes, more than one window holds, and still expects them in
  // one contiguous block.
  const Case cases[] = {
      {"inside the first window", 10, 8192},
      {"ending on a window's last byte", k128K - 256, 256},
      {"across a window edge", k128K - 3, 8192},
      {"longer than a window", 5, static_cast<DWORD>(k128K + 7)},
      {"running into the end", size - 40, 8192},
      {"at the end", size, 16},
  };
  TempDir dir;
  const std::string path = dir.File("file.mp2");
  const auto data = Pattern(size, 12);
  ASSERT_TRUE(WriteFileBytes(path, data));
  HANDLE file = Open(path, kReadWrite);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SeekTo(file, c.at));
    const void* view = nullptr;
    DWORD done = 0;
    ASSERT_TRUE(ReadFileView(file, c.count, &view, &done));
    const auto expected = sabrel::test::ReadFileBytesAt(path, c.at, c.count);
    ASSERT_EQ(done, expected.size());
    const auto* bytes = static_cast<const std::uint8_t*>(view);
    // At the end of the file the call succeeds with a count of 0, and the pointer is then not
    // looked at.
    if (done > 0) {
      EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + done), expected);
    }
    EXPECT_EQ(Position(file), c.at + done);
  }
  // A write through the handle, then a view of the bytes around it.
  ASSERT_TRUE(SeekTo(file, 50));
  const std::uint8_t mark[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, mark, 4, &written, nullptr));
  // Starts two bytes before the mark, so the mark's first byte has index 2 in the view.
  ASSERT_TRUE(SeekTo(file, 48));
  const void* view = nullptr;
  DWORD done = 0;
  ASSERT_TRUE(ReadFileView(file, 8, &view, &done));
  ASSERT_EQ(done, 8u);
  const auto* bytes = static_cast<const std::uint8_t*>(view);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8),
            sabrel::test::ReadFileBytesAt(path, 48, 8));
  EXPECT_EQ(bytes[2], 0xDE);
  EXPECT_TRUE(CloseHandle(file));
}

// Right after another program cut the file, the read-ahead may still hold bytes past the new
// end. A write there must not grow the file back with a gap of zeros; a write inside what is
// left goes through, and so does lengthening a file nobody else has cut.
TEST(FileIo, NoWriteLengthensAFileThatAnotherProgramCut) {
  struct Case {
    const char* name;
    bool cut;  // truncate to 1000 bytes behind the handle's back first
    std::uint64_t writeAt;
    bool written;
    std::uint64_t lengthAfter;
  };
  const std::uint64_t size = 2 * k128K;
  const Case cases[] = {
      {"cut, write beyond the new end", true, 5000, false, 1000},
      {"cut, write across the new end", true, 998, false, 1000},
      {"cut, write inside what is left", true, 500, true, 1000},
      {"not cut, write past the end", false, size + 10, true, size + 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("file.mp2");
    ASSERT_TRUE(WriteFileBytes(path, Pattern(size, 9)));
    HANDLE file = Open(path, kReadWrite);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Must come before the cut, so that the handle has seen the file at its old length.
    ASSERT_EQ(ReadSome(file, 16).size(), 16u);  // fills the read-ahead
    if (c.cut) {
      ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    }
    ASSERT_TRUE(SeekTo(file, c.writeAt));
    const std::uint8_t bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    DWORD done = 0;
    // Compared with FALSE because the call returns an integer, while the table holds a bool.
    EXPECT_EQ(WriteFile(file, bytes, 4, &done, nullptr) != FALSE, c.written);
    EXPECT_EQ(done, c.written ? 4u : 0u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(sabrel::test::FileLength(path), c.lengthAfter);
  }
}

// Works just above 4 GiB, where each size and position needs both its 32-bit halves and a lost
// high part shows at once.
TEST(FilePointer, PositionsAndSizesAreFull64BitValues) {
  TempDir dir;
  const std::string path = dir.File("big.mp2");
  // Setting the length without writing data lets the file system keep it sparse, so the test needs
  // little disk space.
  const std::uint64_t length = k4GiB + 0x2345;  // sparse
  ASSERT_TRUE(sabrel::test::SetFileLength(path, length));
  const std::uint64_t mark = k4GiB + 0x1000;
  ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, mark, {0x5A, 0xA5, 0x3C}));
  HANDLE file = Open(path, kReadWrite);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);

  DWORD high = 0;
  EXPECT_EQ(GetFileSize(file, &high), 0x2345u);
  EXPECT_EQ(high, 1u);

  // Goes in as the high part of the distance and comes back as the high part of the new position,
  // so it has to be set again before each call.
  LONG moveHigh = 1;
  EXPECT_EQ(SetFilePointer(file, 0x1000, &moveHigh, FILE_BEGIN), 0x1000u);
  EXPECT_EQ(moveHigh, 1);
  EXPECT_EQ(ReadSome(file, 3), (std::vector<std::uint8_t>{0x5A, 0xA5, 0x3C}));

  moveHigh = -1;  // -0x1003 as a 64-bit distance
  // The read left the position at 4 GiB + 0x1003. The two halves form one signed distance, so
  // moving back by 0x1003 ends at exactly 4 GiB: low part 0, high part 1.
  EXPECT_EQ(SetFilePointer(file, -0x1003, &moveHigh, FILE_CURRENT), 0u);
  EXPECT_EQ(moveHigh, 1);
  EXPECT_EQ(Position(file), k4GiB);

  // Without a high part the distance is a sign-extended 32-bit value.
  EXPECT_EQ(SetFilePointer(file, -0x345, nullptr, FILE_END), 0x2000u);
  EXPECT_EQ(Position(file), k4GiB + 0x2000);

  // The low part 0xFFFFFFFF is a position like any other: the last error tells it apart.
  moveHigh = 0;
  // Plants an error first, so that the NO_ERROR found afterwards must come from the successful
  // call.
  SetLastError(ERROR_INVALID_PARAMETER);
  // The low half is taken as unsigned once a high part is given: -1 with high 0 means 0xFFFFFFFF,
  // not one byte before the start.
  EXPECT_EQ(SetFilePointer(file, -1, &moveHigh, FILE_BEGIN), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_EQ(Position(file), k4GiB - 1);

  // Set the end above 4 GiB and read the size back in its two parts.
  ASSERT_TRUE(SeekTo(file, k4GiB + 0x1001));
  EXPECT_TRUE(SetEndOfFile(file));
  EXPECT_EQ(GetFileSize(file, &high), 0x1001u);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(GetFileSize(file, nullptr), 0x1001u);
  ASSERT_TRUE(SeekTo(file, mark));
  // The new end lies one byte behind the start of the mark, so only the first of its three bytes
  // is left.
  EXPECT_EQ(ReadSome(file, 3), (std::vector<std::uint8_t>{0x5A}));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(FileLength(path), k4GiB + 0x1001);
}

TEST(FilePointer, NegativeSeekFailsAndLeavesThePosition) {
  TempDir dir;
  const std::string path = dir.File("file.mp2");
  ASSERT_TRUE(WriteFileBytes(path, Pattern(100, 7)));
  HANDLE file = Open(path, GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct Case {
    LONG low;
    LONG high;
    bool withHigh;
    DWORD method;
  };
  // Starting from position 30 in a file of 100 bytes, the first four rows all aim at -1: 0 - 1, 30
  // - 31, 100 - 101, and 30 - 31 without a high part. The last takes the most negative distance
  // there is, which must not wrap to a valid position.
  const Case cases[] = {
      {-1, -1, true, FILE_BEGIN},
      {-31, -1, true, FILE_CURRENT},
      {-101, -1, true, FILE_END},
      {-31, 0, false, FILE_CURRENT},
      {0, static_cast<LONG>(0x80000000u), true, FILE_BEGIN},  // -2^63
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    ASSERT_TRUE(SeekTo(file, 30));
    LONG high = c.high;
    EXPECT_EQ(SetFilePointer(file, c.low, c.withHigh ? &high : nullptr, c.method),
              INVALID_SET_FILE_POINTER);
    // Has to come before Position, whose own successful call resets the last error.
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(Position(file), 30u);
    // Reading the byte at 30 shows that the data position was kept too, not just the reported one.
    // It also moves the handle to 31, which the check after the loop relies on.
    EXPECT_EQ(ReadSome(file, 1), std::vector<std::uint8_t>{Pattern(100, 7)[30]});
  }
  EXPECT_EQ(SetFilePointer(file, 5, nullptr, 17), INVALID_SET_FILE_POINTER);  // no such method
  EXPECT_EQ(Position(file), 31u);
  EXPECT_TRUE(CloseHandle(file));
}

TEST(FileIo, ReadAtOrPastTheEndSucceedsWithNothing) {
  TempDir dir;
  const std::string path = dir.File("file.mp2");
  ASSERT_TRUE(WriteFileBytes(path, Pattern(10, 8)));
  HANDLE file = Open(path, GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Exactly at the end, one byte past it, and several windows past it. Each read reports success
  // with a count of 0 and leaves the position alone.
  for (std::uint64_t at : {std::uint64_t{10}, std::uint64_t{11}, 5 * k128K}) {
    ASSERT_TRUE(SeekTo(file, at));
    EXPECT_TRUE(ReadSome(file, 100).empty()) << at;
    EXPECT_EQ(Position(file), at);
  }
  EXPECT_TRUE(CloseHandle(file));
}

}  // namespace

namespace {

TEST(FileLock, AnExclusiveLockShutsOutEveryOtherHandleUntilItsHandleCloses) {
  TempDir dir;
  const std::string path = dir.File("locked.bin");
  ASSERT_TRUE(WriteFileBytes(path, Pattern(1000, 7)));
  // Asks for the whole file, with both halves of the length at their maximum. Failing immediately
  // matters: a waiting lock would block this single thread for good, since the holder is closed
  // further down in the same thread.
  const auto lock = [](HANDLE file, DWORD flags) {
    return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu, 0xFFFFFFFFu,
                      nullptr);
  };
  HANDLE first = Open(path, kReadWrite);
  HANDLE second = Open(path, kReadWrite);
  HANDLE reader = Open(path, GENERIC_READ);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(lock(first, LOCKFILE_EXCLUSIVE_LOCK));
  // A second handle of the same process is turned away like another process would be.
  EXPECT_FALSE(lock(second, LOCKFILE_EXCLUSIVE_LOCK));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(lock(reader, 0)) << "a shared lock waits for no exclusive holder either";
  // Closing an unrelated handle of the file keeps the lock (it belongs to its own handle).
  EXPECT_TRUE(CloseHandle(reader));
  // Classic POSIX record locks would be lost here, because closing any descriptor of a file drops
  // all of the process's locks on it. The lock has to belong to the open handle instead.
  EXPECT_FALSE(lock(second, LOCKFILE_EXCLUSIVE_LOCK));
  EXPECT_TRUE(CloseHandle(first));
  // Closing the first handle is enough to release its lock; no separate unlock is called.
  EXPECT_TRUE(lock(second, LOCKFILE_EXCLUSIVE_LOCK));
  EXPECT_TRUE(CloseHandle(second));
}

TEST(FileLock, OnlyWholeFileLocksAreOffered) {
  TempDir dir;
  const std::string path = dir.File("range.bin");
  ASSERT_TRUE(WriteFileBytes(path, Pattern(10, 1)));
  HANDLE file = Open(path, kReadWrite);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A length of 100 bytes is a partial range and is refused as an invalid parameter, not widened
  // to the whole file without notice.
  EXPECT_FALSE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 100, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(file));
}

// Volume and file index together name a file. The second name is a hard link and must match, while
// the other file has the same bytes and length and must still differ.
TEST(FileIdentityOfHandle, NamesTheSameFileWhateverPathOpenedIt) {
  TempDir dir;
  const std::string path = dir.File("one.bin");
  const std::string link = dir.File("two.bin");
  const std::string other = dir.File("other.bin");
  ASSERT_TRUE(WriteFileBytes(path, Pattern(321, 3)));
  ASSERT_TRUE(WriteFileBytes(other, Pattern(321, 3)));
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  HANDLE a = Open(path, GENERIC_READ);
  HANDLE b = Open(link, GENERIC_READ);
  HANDLE c = Open(other, GENERIC_READ);
  FILE_IDENTITY ia{}, ib{}, ic{};
  ASSERT_TRUE(GetFileIdentity(a, &ia));
  ASSERT_TRUE(GetFileIdentity(b, &ib));
  ASSERT_TRUE(GetFileIdentity(c, &ic));
  EXPECT_EQ(ia.volume, ib.volume);
  EXPECT_EQ(ia.fileIndex, ib.fileIndex);
  EXPECT_EQ(ia.size, 321u);
  EXPECT_NE(ia.fileIndex, ic.fileIndex);
  for (HANDLE h : {a, b, c}) EXPECT_TRUE(CloseHandle(h));

  // By path, through a symbolic link too, the same identity, birth time included.
  const std::string symlink = dir.File("three.bin");
  ASSERT_EQ(::symlink(path.c_str(), symlink.c_str()), 0);
  FILE_IDENTITY byPath{};
  // Follows the symbolic link to its target: the size has to be the 321 bytes of the file and not
  // the length of the link's text.
  ASSERT_TRUE(GetFileIdentityOfPath(symlink.c_str(), &byPath));
  EXPECT_EQ(byPath.volume, ia.volume);
  EXPECT_EQ(byPath.fileIndex, ia.fileIndex);
  EXPECT_EQ(byPath.size, ia.size);
  EXPECT_EQ(byPath.birth, ia.birth);
  EXPECT_FALSE(GetFileIdentityOfPath(dir.File("none").c_str(), &byPath));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Compares the two ways of reading once the file has changed behind the handle: a direct read must
// return the new bytes although the window was filled earlier.
TEST(FileReadDirect, SeesWhatAnotherProgramWroteWhileTheWindowHoldsOlderBytes) {
  TempDir dir;
  const std::string path = dir.File("fresh.bin");
  const auto original = Pattern(5000, 9);
  ASSERT_TRUE(WriteFileBytes(path, original));
  HANDLE file = Open(path, kReadWrite);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_EQ(ReadSome(file, 16).size(), 16u);  // the window now holds the old bytes
  // Writes by path and not through the handle, so the handle is not told that offset 100 changed.
  ASSERT_TRUE(sabrel::test::WriteFileBytesAt(path, 100, {0x11, 0x22, 0x33, 0x44}));
  ASSERT_TRUE(SeekTo(file, 100));
  std::uint8_t bytes[4] = {};
  DWORD done = 0;
  ASSERT_TRUE(ReadFileDirect(file, bytes, 4, &done));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4),
            (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
  // A direct read moves the position like an ordinary one, from 100 to 104, so the seek below is
  // needed to read the same bytes again.
  EXPECT_EQ(Position(file), 104u);
  // The window took the fresh bytes in, so a plain read agrees with the file again.
  ASSERT_TRUE(SeekTo(file, 100));
  EXPECT_EQ(ReadSome(file, 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_TRUE(CloseHandle(file));
}

}  // namespace
