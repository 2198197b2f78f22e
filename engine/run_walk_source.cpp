#include "engine/run_walk_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

CRunWalkSource::CRunWalkSource(CVideoView& view)
    : m_view(view), m_end(std::numeric_limits<std::uint64_t>::max()) {}

std::uint32_t CRunWalkSource::Next(const std::uint8_t** data) {
  static_assert(LOOK_BACK <= CFileReader::ROOM_BEFORE);
  *data = m_tail + LOOK_BACK;
  if (m_failed) return 0;
  if (m_runLeft == 0 && !m_view.NextRun(&m_runAt, &m_runLeft)) {
    if (m_view.Failure() == ViewFailure::None) m_end = m_position;
    return 0;
  }
  // The run's next bytes where the view read them: the piece that holds the packet's key holds
  // the first bytes of its value too.
  std::uint8_t* piece = nullptr;
  const std::uint32_t length = m_view.RunBytes(m_runAt, m_runLeft, &piece);
  if (length == 0) {
    // The view found the run in the file, but it cannot be read: shortened meanwhile.
    m_failed = true;
    return 0;
  }
  // What lies before the run there is other bytes of the file (a packet's key, a sound chunk,
  // or a run before it that the walk is done with): the stream's last bytes go there.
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
