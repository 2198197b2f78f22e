// The view's contract, on muxed streams larger than its buffer: its bytes are the elementary
// stream's, every byte maps to the offset where the muxer put it, the end is known exactly when
// it is reached, and seeks go back within the history (or further, by reading again) and on.
#include "container/video_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/container_kind.h"
#include "io/stream_file.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_muxer.h"

namespace sabrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// About 700 KiB of video: more than the view holds at once.
Bytes LargeVideo() {
  StreamBuilder b;
  b.SequenceHeader(3);
  for (int g = 0; g < 60; ++g) {
    b.Gop(TimeCode(0, g / 60, g % 60));
    for (int p = 0; p < 6; ++p) b.Picture(20, 90 + p);
  }
  return b.Data();
}

class ViewFixture : public testing::TestWithParam<MuxKind> {
 protected:
  void SetUp() override {
    m_es = LargeVideo();
    MuxOptions options;
    options.kind = GetParam();
    options.chunk = 2333;
    m_muxed = Mux(m_es, options);
    m_path = m_dir.File("muxed");
    ASSERT_TRUE(WriteFileBytes(m_path, m_muxed.bytes));
    ASSERT_TRUE(m_file.Open(m_path.c_str(), STREAM_MODE_READ));
    const std::size_t probe = std::min(m_muxed.bytes.size(), CONTAINER_PROBE_BYTES);
    const ContainerInfo info = DetectContainer(m_muxed.bytes.data(), probe, m_muxed.bytes.size());
    ASSERT_TRUE(m_view.Attach(m_file, info)) << m_view.FailureReason();
  }

  // Reads count bytes and checks them and their offsets against the muxer's.
  void ReadAndCheck(std::uint32_t count) {
    const std::uint64_t at = m_view.Position();
    const std::uint8_t* data = nullptr;
    const std::uint32_t n = m_view.ReadView(count, &data);
    const std::uint64_t expected =
        std::min<std::uint64_t>({count, VIEW_READ_MAX, m_es.size() - at});
    ASSERT_EQ(n, expected) << "at " << at;
    ASSERT_TRUE(std::equal(data, data + n, m_es.begin() + static_cast<std::ptrdiff_t>(at)))
        << "at " << at;
    for (std::uint32_t i = 0; i < n; i += 97) {
      std::uint64_t offset = 0;
      ASSERT_TRUE(m_view.MapToFile(at + i, 1, &offset));
      ASSERT_EQ(offset, m_muxed.videoOffsets[at + i]) << "view position " << at + i;
    }
  }

  Bytes m_es;
  MuxedFile m_muxed;
  TempDir m_dir;
  std::string m_path;
  CStreamFile m_file;
  CVideoView m_view;
};

TEST_P(ViewFixture, HoldsTheElementaryStreamAndMapsEveryByte) {
  EXPECT_EQ(m_view.Description(),
            GetParam() == MuxKind::Transport188 || GetParam() == MuxKind::Transport192
                ? "transport stream, video PID 0x100"
                : "program stream, video stream 0xE0");
  const std::uint32_t sizes[] = {1, 7, 256, 4096, 8192, 65536, 100000, 3};
  std::uint64_t filePosition = 0;
  for (std::size_t k = 0; m_view.Position() < m_es.size(); ++k) {
    ASSERT_FALSE(m_view.AtEnd()) << "at " << m_view.Position();
    ReadAndCheck(sizes[k % std::size(sizes)]);
    EXPECT_GE(m_view.FilePosition(), filePosition);
    filePosition = m_view.FilePosition();
  }
  // Known as soon as the last byte has been read, so that a read loop stops there.
  EXPECT_TRUE(m_view.AtEnd());
  EXPECT_EQ(m_view.Failure(), ViewFailure::None);
  EXPECT_LE(filePosition, m_muxed.bytes.size());
  const std::uint8_t* data = nullptr;
  EXPECT_EQ(m_view.ReadView(10, &data), 0u);
}

TEST_P(ViewFixture, SeeksBackWithinTheHistoryFurtherBackAndOn) {
  const std::uint64_t middle = 300 * 1024;
  ASSERT_EQ(m_view.Seek(middle), middle);
  ReadAndCheck(8192);
  // Back within what was read, across packet boundaries.
  ASSERT_EQ(m_view.Seek(middle + 8192 - VIEW_HISTORY_BYTES), middle + 8192 - VIEW_HISTORY_BYTES);
  ReadAndCheck(5000);
  // Back to the start, long gone from the buffer: read again from the start of the file.
  ASSERT_EQ(m_view.Seek(0), 0u);
  ReadAndCheck(4);
  // On past the end: the view stops at its end.
  EXPECT_EQ(m_view.Seek(m_es.size() + 1000), m_es.size());
  EXPECT_TRUE(m_view.AtEnd());
  ASSERT_EQ(m_view.Seek(m_es.size() - 10), m_es.size() - 10);
  ReadAndCheck(10);
  EXPECT_TRUE(m_view.AtEnd());
  // Four bytes straddling packets map to four offsets.
  std::uint64_t offsets[4];
  ASSERT_TRUE(m_view.MapToFile(m_es.size() - 4, 4, offsets));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(offsets[i], m_muxed.videoOffsets[m_es.size() - 4 + i]);
  EXPECT_FALSE(m_view.MapToFile(m_es.size() - 2, 4, offsets)) << "past the end";
  EXPECT_FALSE(m_view.MapToFile(0, 1, offsets)) << "no longer held";
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, ViewFixture,
                         testing::Values(MuxKind::ProgramMpeg1, MuxKind::ProgramMpeg2,
                                         MuxKind::Transport188, MuxKind::Transport192),
                         [](const testing::TestParamInfo<MuxKind>& info) {
                           switch (info.param) {
                             case MuxKind::ProgramMpeg1: return std::string("mpeg1_system");
                             case MuxKind::ProgramMpeg2: return std::string("mpeg2_program");
                             case MuxKind::Transport188: return std::string("transport_188");
                             case MuxKind::Transport192: return std::string("transport_192");
                           }
                           return std::string("?");
                         });

}  // namespace
}  // namespace sabrel::test
