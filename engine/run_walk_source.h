// The walk of an MXF or QuickTime file's video: the view names the runs in which the video lies
// in the file (samples, essence elements), and this source hands out each run where the view's
// own read of the file holds it, in large page-aligned pieces. So the file is read once and
// copied once, as a plain read of it is, however the container cuts it up: the packets that the
// view steps through to find the runs (an MXF file's keys, system items and sound) lie in the
// same pieces.
#pragma once

#include <cstdint>
#include <vector>

#include "container/demux.h"
#include "container/video_view.h"
#include "engine/stream_walker.h"

class CRunWalkSource : public CWalkSource {
 public:
  explicit CRunWalkSource(CVideoView& view);

  std::uint64_t Start() const override { return 0; }
  std::uint32_t Next(const std::uint8_t** data) override;
  std::uint64_t End() const override { return m_end; }
  bool Failed() const override { return m_failed || m_view.Failure() != ViewFailure::None; }
  void MapToFile(std::uint64_t position, std::uint32_t count,
                 std::uint64_t* offsets) const override;

 private:
  // Where stream bytes lie in the file: from position on, length of them from file on.
  struct Span {
    std::uint64_t position;
    std::uint64_t file;
    std::uint64_t length;
  };

  CVideoView& m_view;
  std::uint64_t m_runAt = 0, m_runLeft = 0;  // the rest of the run in hand
  std::uint64_t m_position = 0;              // stream position of the next piece
  std::uint64_t m_end;
  bool m_failed = false;
  std::uint8_t m_tail[LOOK_BACK] = {};  // the stream's last bytes so far
  std::uint32_t m_tailHeld = 0;
  // The spans of the piece in hand and of the bytes looked back at before it.
  std::vector<Span> m_spans;
};
