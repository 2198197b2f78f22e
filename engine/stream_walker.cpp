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

CFileWalkSource::CFileWalkSource(const CStreamFile& file, std::uint64_t from, std::uint64_t end)
    : m_file(file),
      m_from(from),
      m_next(from),
      m_end(end),
      // No larger than the stream: a short one is walked without a large allocation.
      m_size(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(kFilePiece, (end > from ? end - from : 0) + LOOK_BACK))),
      m_memory(static_cast<std::uint8_t*>(
          ::operator new[](kBefore + m_size, std::align_val_t(kAlignment)))) {}

CFileWalkSource::~CFileWalkSource() {
  ::operator delete[](m_memory, std::align_val_t(kAlignment));
}

std::uint32_t CFileWalkSource::Next(const std::uint8_t** data) {
  std::uint8_t* piece = m_memory + kBefore;
  *data = piece;
  if (m_next >= m_end || m_failed) return 0;
  // The last bytes of the piece in hand go before the next one, for a start code or header
  // across the two.
  std::memmove(piece - LOOK_BACK, piece + m_held - LOOK_BACK, LOOK_BACK);
  const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_size, m_end - m_next));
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
  CWalk(CWalkSource& source, CWalkSink& sink)
      : m_source(source), m_sink(sink), m_start(source.Start()) {}

  WalkEnd Run(const WalkSegment& segment, WalkJoined* joined) {
    m_segment = segment;
    m_joined = joined;
    m_firstGopDecoded = segment.firstGopDecoded;
    std::uint64_t at = 0;
    bool found = false;
    if (segment.fromStart) {
      // A start code at byte 0 counts whatever its code byte is.
      if (!Reach(3)) return Ended();
      const std::uint8_t* head = At(0);
      found = head[0] == 0 && head[1] == 0 && head[2] == 1;
      if (found) {
        m_code = head[3];
      } else {
        // A start code at byte 1, 2 or 3, behind the zero bytes a stream may begin with, is
        // found too.
        found = Find(1, &at);
      }
    } else {
      found = Find(segment.begin, &at);
    }
    return Loop(found, at);
  }

 private:
  static constexpr std::uint64_t kEndOfWalk = std::numeric_limits<std::uint64_t>::max();

  // The walk from the start code at `at`, when found.
  WalkEnd Loop(bool found, std::uint64_t at) {
    while (found) {
      // Where the next segment's walk begins, this one hands over to it.
      // (This walk's search went on from before m_nextBegins, so the fresh search from there
      // comes to the same start code.)
      if (Joining() && at >= m_nextBegins) return Join(at, at);
      std::uint64_t resume = 0;
      if (!Act(at, &resume)) return WalkEnd::Stopped;
      if (resume == kEndOfWalk) break;
      if (Joining() && resume > m_nextBegins) return Join(resume, m_nextBegins);
      if (m_unsettled) return WalkEnd::Unsettled;
      found = Find(resume, &at);
    }
    if (m_unsettled) return WalkEnd::Unsettled;
    return Ended();
  }

  WalkEnd Ended() const { return m_source.Failed() ? WalkEnd::ReadFailed : WalkEnd::End; }

  // Whether the walk has come to where the next segment's walk begins (m_nextBegins), as far as
  // the join can tell by now.
  bool Joining() {
    if (m_segment.join == nullptr) return false;
    if (!m_nextKnown) {
      m_nextKnown = m_segment.join->NextBegins(&m_nextBegins, &m_unsettled);
      if (m_unsettled) m_nextKnown = false;
    }
    return m_nextKnown;
  }

  // The two walks meet: this one, whose search goes on from `resume` (its next start code when
  // it lies at or after `fresh`), and the next segment's, which begins a fresh search at
  // `fresh`. They go on side by side over the same bytes, each with its own search, until both
  // come to the same start code with the same way on: from there on they are one walk, and
  // that start code is the next segment's. The start codes that only the next segment's walk
  // saw before (they lie in bytes of a header this walk passed over) are counted, so that they
  // can be dropped from it.
  WalkEnd Join(std::uint64_t resume, std::uint64_t fresh) {
    if (resume + CWalkSource::LOOK_BACK < m_start || fresh + CWalkSource::LOOK_BACK < m_start) {
      return WalkEnd::Unsettled;  // the bytes where they meet are gone
    }
    WalkJoined joined;
    for (;;) {
      const std::uint64_t from = std::min(resume, fresh);
      std::uint64_t at = 0;
      if (!Find(from, &at)) return Ended();
      if (at > m_nextBegins + m_segment.maxRunOn) return WalkEnd::Unsettled;
      const bool mine = resume <= at;
      bool theirs = fresh <= at;
      std::uint64_t myResume = 0;
      std::uint64_t theirResume = 0;
      if (mine && theirs) {
        // The same start code: the same way on, and the walks are one. Where the pass does not
        // act on it (the end of the stream, a header cut off) this walk acts alone.
        if (Skip(at, m_firstGopDecoded && !m_gopSeen, &myResume)) {
          Skip(at, false, &theirResume);
          if (myResume == theirResume || (m_code == WALK_GOP_HEADER && !m_codeInTimeCode)) {
            if (m_joined != nullptr) *m_joined = joined;
            return WalkEnd::Joined;
          }
        } else {
          theirs = false;
        }
      }
      if (theirs) {
        const std::uint8_t code = m_code;
        if (!Skip(at, false, &theirResume)) {
          // The next walk ends here (a header cut off by the end of the stream): this one goes
          // on alone to the end.
          m_segment.join = nullptr;
          if (mine) return Loop(true, at);
          std::uint64_t next = 0;
          const bool found = Find(resume, &next);
          return Loop(found, next);
        }
        ++joined.droppedCodes;
        if (code == WALK_PICTURE) ++joined.droppedPictures;
        fresh = theirResume;
      }
      if (mine) {
        m_code = At(at)[3];
        if (!Act(at, &myResume)) return WalkEnd::Stopped;
        if (myResume == kEndOfWalk) return Ended();
        resume = myResume;
      }
    }
  }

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

  bool ReportedCodeAt(std::uint64_t position) {
    if (!Reach(position + 3)) return false;
    const std::uint8_t* b = At(position);
    return b[0] == 0 && b[1] == 0 && b[2] == 1 && (b[3] == 0x00 || b[3] >= 0xB0);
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

  // Whether the pass acts on the start code at `at` (m_code), and where the search goes on
  // behind it (*resume); a GOP header decoded only is stood on. Sets m_codeInTimeCode for a GOP
  // header. False when the pass does not act on it (no byte follows it) or its header is cut
  // off.
  bool Skip(std::uint64_t at, bool decoded, std::uint64_t* resume) {
    const std::uint8_t code = m_code;
    const bool follows = Reach(at + 4);
    if (at + 4 >= m_source.End() || (!follows && !m_source.Failed())) return false;
    std::uint32_t header = 0;
    if (code == WALK_SEQUENCE_HEADER) header = 7;
    if (code == WALK_GOP_HEADER) header = 4;
    *resume = at + 4 + header;
    if (header > 0 && !Reach(at + 3 + header)) return false;
    if (code == WALK_GOP_HEADER) {
      m_codeInTimeCode = false;
      for (std::uint64_t k = 4; k < 8 && !m_codeInTimeCode; ++k) {
        m_codeInTimeCode = ReportedCodeAt(at + k);
      }
      if (decoded) *resume = at + 4;
    }
    m_code = code;
    return true;
  }

  // Hands the start code at `at` to the sink; *resume is where the next search begins, or
  // kEndOfWalk where the pass does not act on it.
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
      const std::uint8_t code = m_code;
      event.codeInTimeCode = false;
      for (std::uint64_t k = 4; k < 8 && !event.codeInTimeCode; ++k) {
        event.codeInTimeCode = ReportedCodeAt(at + k);
      }
      m_code = code;
    } else if (m_code >= 0xBA || m_code == WALK_SEQUENCE_HEADER || m_code == WALK_GOP_HEADER) {
      m_source.MapToFile(at, 1, &event.codeOffset);
    }
    return m_sink.OnStartCode(event) && event.complete;
  }

  CWalkSource& m_source;
  CWalkSink& m_sink;
  WalkSegment m_segment;
  WalkJoined* m_joined = nullptr;
  const std::uint8_t* m_data = nullptr;
  std::uint64_t m_start = 0;  // stream position of m_data[0]
  std::uint64_t m_held = 0;
  bool m_done = false;
  std::uint8_t m_code = 0;
  bool m_codeInTimeCode = false;
  bool m_firstGopDecoded = false;
  bool m_gopSeen = false;
  bool m_nextKnown = false;
  bool m_unsettled = false;
  std::uint64_t m_nextBegins = 0;
};

}  // namespace

WalkEnd WalkStream(CWalkSource& source, CWalkSink& sink, bool firstGopDecoded) {
  WalkSegment whole;
  whole.firstGopDecoded = firstGopDecoded;
  return WalkStream(source, sink, whole, nullptr);
}

WalkEnd WalkStream(CWalkSource& source, CWalkSink& sink, const WalkSegment& segment,
                   WalkJoined* joined) {
  CWalk walk(source, sink);
  return walk.Run(segment, joined);
}
