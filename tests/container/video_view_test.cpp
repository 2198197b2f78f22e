// The view's contract, on muxed streams larger than its buffer: its bytes are the elementary
// stream's, every byte maps to the offset where the muxer put it, the end is known exactly when
// it is reached, and seeks go back within the history (or further, by reading again) and on.
#include "container/video_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/container_kind.h"
#include "engine/mpeg_stream.h"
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

// Copies of the video packets of `source` (muxed with the same layout as `file`) put behind each
// video packet of `file`, as further video streams: in a program stream with the stream ids
// `ids`, in a transport stream of 188-byte packets on the PIDs `ids`.
Bytes WithOtherVideo(const Bytes& file, const Bytes& source, MuxKind kind,
                     const std::vector<std::uint32_t>& ids) {
  Bytes out;
  const auto emit = [&](std::size_t at, std::size_t length, bool video) {
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + length));
    for (const std::uint32_t id : ids) {
      if (!video) break;
      const std::size_t copy = out.size();
      out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(at),
                 source.begin() + static_cast<std::ptrdiff_t>(at + length));
      if (kind == MuxKind::Transport188) {
        out[copy + 1] = static_cast<std::uint8_t>((out[copy + 1] & 0xE0) | (id >> 8));
        out[copy + 2] = static_cast<std::uint8_t>(id);
      } else {
        out[copy + 3] = static_cast<std::uint8_t>(id);
      }
    }
  };
  std::size_t at = 0;
  if (kind == MuxKind::Transport188) {
    for (; at + 188 <= file.size(); at += 188) {
      emit(at, 188, (((file[at + 1] & 0x1Fu) << 8) | file[at + 2]) == 0x100);
    }
    return out;
  }
  while (at + 4 <= file.size()) {
    const std::uint8_t code = file[at + 3];
    std::size_t length = 4;  // the end code
    if (code == 0xBA) {
      length = (file[at + 4] & 0xC0) == 0x40 ? 14 + (file[at + 13] & 7u) : 12;
    } else if (code != 0xB9) {
      length = 6 + ((std::size_t{file[at + 4]} << 8) | file[at + 5]);
    }
    emit(at, length, code == 0xE0);
    at += length;
  }
  return out;
}

Bytes RewriteFile(const std::string& path, const Bytes& bytes) {
  class Quiet : public CMpegStream {
   public:
    void OnProgress(double) override {}
  } stream;
  EXPECT_TRUE(WriteFileBytes(path, bytes));
  std::uint32_t frame = 0;
  double rate = 0;
  EXPECT_EQ(stream.ProcessTimeCodes(path.c_str(), 900000, &frame, &rate, false), STREAM_OK)
      << stream.m_failureDetail;
  return ReadFileBytes(path);
}

struct OtherVideoCase {
  const char* name;
  MuxKind kind;
  std::vector<std::uint32_t> ids;
  bool mpegVideo;  // false: the other streams carry no sequence header (another kind of video)
  const char* description;
};

void PrintTo(const OtherVideoCase& c, std::ostream* out) {
  *out << c.name;
}

const OtherVideoCase kOtherVideoCases[] = {
    {"second_angle",
     MuxKind::ProgramMpeg2,
     {0xE1},
     true,
     "program stream, video stream 0xE0 (0xE1 left as it is)"},
    {"three_angles",
     MuxKind::ProgramMpeg2,
     {0xE1, 0xE2},
     true,
     "program stream, video stream 0xE0 (0xE1, 0xE2 left as they are)"},
    {"other_kind_in_a_program_stream",
     MuxKind::ProgramMpeg2,
     {0xE1},
     false,
     "program stream, video stream 0xE0"},
    {"second_program",
     MuxKind::Transport188,
     {0x200},
     true,
     "transport stream, video PID 0x100 (PID 0x200 left as it is)"},
    {"three_programs",
     MuxKind::Transport188,
     {0x200, 0x1FF0},
     true,
     "transport stream, video PID 0x100 (PIDs 0x200, 0x1FF0 left as they are)"},
    {"other_kind_in_a_transport_stream",
     MuxKind::Transport188,
     {0x200},
     false,
     "transport stream, video PID 0x100"},
};

class OtherVideo : public testing::TestWithParam<OtherVideoCase> {};

// Only the first MPEG-1/2 video stream is renumbered: the view says which others it left alone
// once it has met them, and a rewrite changes not a byte of them.
TEST_P(OtherVideo, IsNamedAndLeftAsItIs) {
  const OtherVideoCase& c = GetParam();
  StreamBuilder b;
  b.SequenceHeader(3);
  for (int g = 0; g < 10; ++g) {
    b.Gop(TimeCode(0, 0, g));
    for (int p = 0; p < 6; ++p) b.Picture(4, 120 + p);
  }
  const Bytes es = b.Data();
  Bytes otherEs = es;  // of the same length, so that the muxer lays it out the same
  for (std::size_t i = 0; i + 4 <= otherEs.size(); ++i) {
    if (otherEs[i] == 0 && otherEs[i + 1] == 0 && otherEs[i + 2] == 1 && otherEs[i + 3] == 0xB3) {
      otherEs[i + 3] = 0xB2;
    }
  }
  MuxOptions options;
  options.kind = c.kind;
  const Bytes single = Mux(es, options).bytes;
  const Bytes source = c.mpegVideo ? single : Mux(otherEs, options).bytes;
  const Bytes file = WithOtherVideo(single, source, c.kind, c.ids);

  TempDir dir;
  const std::string path = dir.File("muxed");
  ASSERT_TRUE(WriteFileBytes(path, file));
  CStreamFile stream;
  ASSERT_TRUE(stream.Open(path.c_str(), STREAM_MODE_READ));
  CVideoView view;
  const std::size_t probe = std::min(file.size(), CONTAINER_PROBE_BYTES);
  ASSERT_TRUE(view.Attach(stream, DetectContainer(file.data(), probe, file.size())))
      << view.FailureReason();
  const std::uint8_t* data = nullptr;
  std::uint64_t read = 0;
  while (const std::uint32_t n = view.ReadView(VIEW_READ_MAX, &data)) read += n;
  EXPECT_EQ(read, es.size());
  EXPECT_TRUE(view.AtEnd());
  EXPECT_EQ(view.Description(), c.description);
  view.Detach();
  stream.Close();

  const Bytes rewritten = RewriteFile(path, file);
  EXPECT_NE(rewritten, file);
  EXPECT_EQ(rewritten,
            WithOtherVideo(RewriteFile(dir.File("single"), single), source, c.kind, c.ids));
}

INSTANTIATE_TEST_SUITE_P(Containers, OtherVideo, testing::ValuesIn(kOtherVideoCases),
                         [](const testing::TestParamInfo<OtherVideoCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sabrel::test
