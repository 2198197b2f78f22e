#include "engine/run_walk_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// As large as the pieces of a plain read of the file, and page-aligned: the kernel copies into
// an unaligned buffer several times more slowly.
constexpr std::uint32_t kBufferBytes = 1024 * 1024;

}  // namespace

struct CRunWalkSource::Buffer {
  // Room before each piece for the bytes looked back at, page-aligned behind it.
  alignas(4096) std::uint8_t before[4096];
  std::uint8_t bytes[kBufferBytes];
};

CRunWalkSource::CRunWalkSource(const CStreamFile& file, CVideoView& view)
    : m_file(file),
      m_view(view),
      m_buffer(new Buffer),
      m_end(std::numeric_limits<std::uint64_t>::max()) {}

CRunWalkSource::~CRunWalkSource() {
  delete m_buffer;
}

std::uint32_t CRunWalkSource::Next(const std::uint8_t** data) {
  *data = m_buffer->bytes;
  if (m_failed) return 0;
  if (m_runLeft == 0 && !m_view.NextRun(&m_runAt, &m_runLeft)) {
    if (m_view.Failure() == ViewFailure::None) m_end = m_position;
    return 0;
  }
  // The run's next bytes in the buffer, read from there on when they are not held: the file
  // in large pieces, as a plain read takes it, whatever lies between the runs.
  if (m_runAt < m_bufferStart || m_runAt >= m_bufferStart + m_bufferHeld) {
    m_bufferStart = m_runAt;
    m_bufferHeld = m_file.ReadAt(m_runAt, m_buffer->bytes, kBufferBytes);
    if (m_bufferHeld == 0) {
      // The view found the run in the file, but it cannot be read: shortened meanwhile.
      m_failed = true;
      return 0;
    }
  }
  const auto inBuffer = static_cast<std::uint32_t>(m_runAt - m_bufferStart);
  const auto length =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(m_runLeft, m_bufferHeld - inBuffer));
  std::uint8_t* piece = m_buffer->bytes + inBuffer;
  // What lies before the run in the buffer is other bytes of the file (a packet's key, a sound
  // chunk, or a run before it that the walk is done with): the stream's last bytes go there.
  std::memcpy(piece - m_tailHeld, m_tail + (LOOK_BACK - m_tailHeld), m_tailHeld);
  // The spans of the bytes looked back at, then this one.
  const std::uint64_t lookBack = m_position - std::min<std::uint64_t>(m_position, LOOK_BACK);
  m_spans.erase(m_spans.begin(),
                std::find_if(m_spans.begin(), m_spans.end(), [&](const Span& span) {
                  return span.position + span.length > lookBack;
                }));
  m_spans.push_back({m_position, m_runAt, length});
  // The tail: the last LOOK_BACK bytes of the stream with this piece.
  if (length >= LOOK_BACK) {
    std::memcpy(m_tail, piece + length - LOOK_BACK, LOOK_BACK);
    m_tailHeld = LOOK_BACK;
  } else {
    std::memmove(m_tail, m_tail + length, LOOK_BACK - length);
    std::memcpy(m_tail + LOOK_BACK - length, piece, length);
    m_tailHeld = std::min<std::uint32_t>(LOOK_BACK, m_tailHeld + length);
  }
  m_position += length;
  m_runAt += length;
  m_runLeft -= length;
  *data = piece;
  return length;
}

void CRunWalkSource::MapToFile(std::uint64_t position, std::uint32_t count,
                               std::uint64_t* offsets) const {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = position + i;
    offsets[i] = 0;
    for (const Span& span : m_spans) {
      if (at >= span.position && at < span.position + span.length) {
        offsets[i] = span.file + (at - span.position);
        break;
      }
    }
  }
}
