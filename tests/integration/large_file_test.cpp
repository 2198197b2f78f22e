// A sparse stream file above 4 GiB with GOP headers beyond 4 GiB, one of them straddling the
// 4 GiB mark and one split across a 128 KiB boundary above it: the rewrite must reach all of
// them with full 64-bit positions and leave the length, and every byte but the time codes, as
// they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mpeg_stream.h"
#include "tests/integration/stream_walk.h"
#include "tests/support/stream_builder.h"

namespace sabrel::test {
namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
constexpr std::uint64_t kLength = k4GiB + 2 * 1024 * 1024 + 12345;

struct Segment {
  std::uint64_t offset;
  StreamBuilder bytes;
};

// Stream pieces with holes (zero bytes) between them. Pictures: 3, 2, 2, 2, 1.
std::vector<Segment> Layout() {
  std::vector<Segment> segments;
  auto add = [&](std::uint64_t offset) -> StreamBuilder& {
    segments.push_back({offset, StreamBuilder()});
    return segments.back().bytes;
  };
  GopFields first = TimeCode(10, 0, 0, 0);
  first.dropFrame = true;  // ignored at 25 pictures per second, cleared by the rewrite
  add(0).SequenceHeader(3).Gop(first).Picture().Picture().Picture();
  // Start code ends 2 bytes before 4 GiB, so its time code straddles the 4 GiB mark.
  add(k4GiB - 6).Gop(TimeCode(1, 1, 1, 1)).Picture(3).Picture(3);
  // Start code split 2 + 2 across the 128 KiB boundary above 4 GiB.
  add(k4GiB + 0x20000 - 2).Gop(TimeCode(2, 2, 2, 2)).Picture().Picture();
  // A new sequence header far above 4 GiB changes the rate for what follows.
  GopFields closed = TimeCode(3, 3, 3, 3);
  closed.closedGop = true;
  closed.trailingBits = 0x15;
  add(k4GiB + 1024 * 1024 + 7).SequenceHeader(6).Gop(closed).Picture().Picture();
  add(kLength - 120).Gop(TimeCode(4, 4, 4, 4)).Picture(1, 16);
  return segments;
}

// Time codes expected from a start of 10:00:00:00 at 25: pictures before each GOP header are
// 0, 3, 5, 7 and 9; the last two at 50 pictures per second.
const char* const kExpected[] = {"10:00:00:00", "10:00:00:03", "10:00:00:05", "05:00:00:07",
                                 "05:00:00:09"};

class SilentStream : public CMpegStream {
 public:
  void OnProgress(double) override {}
};

// Read pass, then a rewrite from the frame number found.
bool EngineReadThenRewrite(const std::string& path, std::string* why) {
  SilentStream stream;
  std::uint32_t frame = STREAM_NO_START_FRAME;
  double rate = -1.0;
  STREAMRESULT result =
      stream.ProcessTimeCodes(path.c_str(), STREAM_NO_START_FRAME, &frame, &rate, true);
  if (result != STREAM_OK || frame != 900000 || rate != 25.0) {
    *why = "read pass gave " + std::to_string(result) + ", frame " + std::to_string(frame);
    return false;
  }
  result = stream.ProcessTimeCodes(path.c_str(), frame, &frame, &rate, false);
  if (result != STREAM_OK) *why = "rewrite pass gave " + std::to_string(result);
  return result == STREAM_OK;
}

bool CliKeep(const std::string& path, std::string* why) {
  const CommandResult run = RunCommand({SABREL_CLI_PATH, "keep", "--no-progress", "-q", path});
  if (run.status != 0) {
    *why = "sabrel-cli keep exited with " + std::to_string(run.status) + ": " + run.errors;
  }
  return run.status == 0;
}

// The blocks the file system has allocated to the file once what was written is on disk: before
// that, writeback may still add the blocks of the file's extent index, which would look like a
// write into a hole.
std::uint64_t AllocatedBlocks(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_blocks) : 0;
}

TEST(LargeFileTest, RewritesGopHeadersBeyondFourGiB) {
  TempDir dir;
  const std::string path = dir.File("large.m2v");
  const std::vector<Segment> segments = Layout();

  struct Rewrite {
    const char* name;
    bool (*run)(const std::string& path, std::string* why);
  };
  for (const Rewrite& rewrite : {Rewrite{"engine, read then rewrite", &EngineReadThenRewrite},
                                 Rewrite{"sabrel-cli keep", &CliKeep}}) {
    SCOPED_TRACE(rewrite.name);
    ASSERT_TRUE(SetFileLength(path, 0));
    for (const Segment& segment : segments) {
      ASSERT_TRUE(WriteFileBytesAt(path, segment.offset, segment.bytes.Data()));
    }
    ASSERT_TRUE(SetFileLength(path, kLength));
    const std::uint64_t blocks = AllocatedBlocks(path);

    std::string why;
    ASSERT_TRUE(rewrite.run(path, &why)) << why;

    EXPECT_EQ(FileLength(path), kLength);
    // A write anywhere in a hole would allocate a block there.
    EXPECT_EQ(AllocatedBlocks(path), blocks);
    std::size_t gop = 0;
    for (const Segment& segment : segments) {
      const std::vector<std::uint8_t> now =
          ReadFileBytesAt(path, segment.offset, segment.bytes.Data().size());
      EXPECT_EQ(ForeignChanges(segment.bytes.Data(), now, segment.bytes.GopOffsets()), "")
          << "segment at " << segment.offset;
      for (const std::uint64_t local : segment.bytes.GopOffsets()) {
        ASSERT_LT(gop, std::size(kExpected));
        ASSERT_GE(now.size(), local + 4);
        EXPECT_EQ(TimeCodeText(&now[local]), kExpected[gop])
            << "GOP at byte " << segment.offset + local;
        ++gop;
      }
    }
    EXPECT_EQ(gop, std::size(kExpected));
  }
}

}  // namespace
}  // namespace sabrel::test
