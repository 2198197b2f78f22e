#include "engine/stream_walker.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/start_code_scan.h"

namespace {

// A piece of an elementary stream: large enough that a system call is rare, small enough that
// the scan finds the bytes the kernel just copied still in the processor's cache, and that a
// slow device (a network share, an optical disc) still lets the pass report progress often.
constexpr std::uint32_t kFilePiece = 128 * 1024;

}  // namespace

struct CFileWalkSource::Buffer {
  // Page-aligned pieces (the kernel copies into an unaligned buffer several times more slowly),
  // with room before them for the bytes looked back at.
  alignas(4096) std::uint8_t before[4096];
  std::uint8_t piece[kFilePiece];
};

CFileWalkSource::CFileWalkSource(const CStreamFile& file, std::uint64_t from, std::uint64_t end)
    : m_file(file), m_next(from), m_end(end), m_buffer(new Buffer) {}

CFileWalkSource::~CFileWalkSource() {
  delete m_buffer;
}

std::uint32_t CFileWalkSource::Next(const std::uint8_t** data) {
  *data = m_buffer->piece;
  if (m_next >= m_end || m_failed) return 0;
  // The last bytes of the piece in hand go before the next one, for a start code or header
  // across the two.
  std::uint8_t* piece = m_buffer->piece;
  std::memmove(piece - LOOK_BACK, piece + m_held - LOOK_BACK, LOOK_BACK);
  const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFilePiece, m_end - m_next));
  const std::uint32_t got = m_file.ReadAt(m_next, piece, want);
  if (got == 0) {
    // Nothing before the recorded end: the file was shortened meanwhile, or the device failed.
    m_failed = true;
    m_held = 0;
    return 0;
  }
  m_next += got;
  m_held = got;
  return got;
}

void CFileWalkSource::MapToFile(std::uint64_t position, std::uint32_t count,
                                std::uint64_t* offsets) const {
  for (std::uint32_t i = 0; i < count; ++i) offsets[i] = position + i;
}

std::uint32_t CViewWalkSource::Next(const std::uint8_t** data) {
  return m_view.ReadView(VIEW_READ_MAX, data);
}

std::uint64_t CViewWalkSource::End() const {
  // Until the view has met the end of its payload, the stream goes on as far as anyone knows.
  return m_view.AtEnd() ? m_view.Position() : std::numeric_limits<std::uint64_t>::max();
}

void CViewWalkSource::MapToFile(std::uint64_t position, std::uint32_t count,
                                std::uint64_t* offsets) const {
  if (!m_view.MapToFile(position, count, offsets)) {
    for (std::uint32_t i = 0; i < count; ++i) offsets[i] = 0;  // bytes the view still holds
  }
}

namespace {

class CWalk {
 public:
  CWalk(CWalkSource& source, CWalkSink& sink) : m_source(source), m_sink(sink) {}

  WalkEnd FromStart(bool firstGopDecoded) {
    m_firstGopDecoded = firstGopDecoded;
    // The first start code counts only at byte 0, whatever its code byte is.
    if (!Reach(3)) return Ended();
    std::uint64_t at = 0;
    const std::uint8_t* head = At(0);
    bool found = head[0] == 0 && head[1] == 0 && head[2] == 1;
    if (found) {
      m_code = head[3];
    } else {
      // A start code at byte 1, 2 or 3, behind the zero bytes a stream may begin with, is
      // found too.
      found = Find(1, &at);
    }
    while (found) {
      std::uint64_t resume = 0;
      if (!Act(at, &resume)) return WalkEnd::Stopped;
      if (resume == kEndOfWalk) break;
      found = Find(resume, &at);
    }
    return Ended();
  }

 private:
  static constexpr std::uint64_t kEndOfWalk = std::numeric_limits<std::uint64_t>::max();

  WalkEnd Ended() const { return m_source.Failed() ? WalkEnd::ReadFailed : WalkEnd::End; }

  // Makes the piece in hand hold the byte at `to`, asking for further pieces; false when the
  // stream has none.
  bool Reach(std::uint64_t to) {
    while (to >= m_start + m_held) {
      if (m_done) return false;
      const std::uint8_t* data = nullptr;
      const std::uint32_t got = m_source.Next(&data);
      if (got == 0) {
        m_done = true;
        return false;
      }
      m_start += m_held;
      m_data = data;
      m_held = got;
    }
    return true;
  }

  // The byte at a position of the piece in hand, or of the bytes looked back at before it.
  const std::uint8_t* At(std::uint64_t position) const {
    return m_data + static_cast<std::int64_t>(position - m_start);
  }

  // The first start code at or after `from` whose four bytes lie in the stream, its code byte
  // kept in m_code.
  bool Find(std::uint64_t from, std::uint64_t* at) {
    for (;;) {
      if (!Reach(from)) return false;
      const std::uint64_t end = m_start + m_held;
      if (end - from >= 4) {
        const long k = FindStartCodeIn(At(from), static_cast<std::uint32_t>(end - from - 4));
        if (k >= 0) {
          *at = from + static_cast<std::uint64_t>(k);
          m_code = At(*at)[3];
          return true;
        }
      }
      // Only the last three positions are left to try, with bytes of the next piece.
      from = std::max(from, end - std::min<std::uint64_t>(end, 3));
      if (!Reach(end)) return false;
    }
  }

  // Hands the start code at `at` to the sink; *resume is where the next search begins.
  bool Act(std::uint64_t at, std::uint64_t* resume) {
    WalkEvent event;
    event.position = at;
    event.code = m_code;
    // A start code that a loss cuts through was never in the stream.
    std::uint64_t loss = 0;
    if (m_source.LossBetween(at, at + 4, &loss)) {
      *resume = loss;
      return true;
    }
    // The pass acts on a start code only where a byte follows it within the stream.
    const bool follows = Reach(at + 4);
    if (at + 4 >= m_source.End() || (!follows && !m_source.Failed())) {
      *resume = kEndOfWalk;
      return true;
    }
    std::uint32_t header = 0;
    if (m_code == WALK_SEQUENCE_HEADER) header = 7;
    if (m_code == WALK_GOP_HEADER) header = 4;
    *resume = at + 4 + header;
    if (header > 0) {
      event.complete = Reach(at + 3 + header);
      if (event.complete) std::memcpy(event.bytes, At(at + 4), header);
      if (event.complete && m_source.LossBetween(at, at + 4 + header, &loss)) {
        event.cutByLoss = true;
        *resume = loss;
      }
    }
    if (m_code == WALK_GOP_HEADER && event.cutByLoss) {
      m_source.MapToFile(at, 1, &event.codeOffset);
    } else if (m_code == WALK_GOP_HEADER && event.complete) {
      m_source.MapToFile(at + 4, 4, event.fileOffset);
      m_source.MapToFile(at, 1, &event.codeOffset);
      if (m_firstGopDecoded && !m_gopSeen) *resume = at + 4;
      m_gopSeen = true;
    } else if (m_code >= 0xBA) {
      m_source.MapToFile(at, 1, &event.codeOffset);
    }
    return m_sink.OnStartCode(event) && event.complete;
  }

  CWalkSource& m_source;
  CWalkSink& m_sink;
  const std::uint8_t* m_data = nullptr;
  std::uint64_t m_start = 0;  // stream position of m_data[0]
  std::uint64_t m_held = 0;
  bool m_done = false;
  std::uint8_t m_code = 0;
  bool m_firstGopDecoded = false;
  bool m_gopSeen = false;
};

}  // namespace

WalkEnd WalkStream(CWalkSource& source, CWalkSink& sink, bool firstGopDecoded) {
  CWalk walk(source, sink);
  return walk.FromStart(firstGopDecoded);
}
