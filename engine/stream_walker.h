// The walk of a time code pass: the start codes of a stream front to back, each handed to a sink
// with the bytes of the header behind it, as the pass's own search finds them. The walk decides
// nothing about time codes; the sink does (which label each GOP header gets, what is refused),
// so that one set of rules serves however the stream was walked.
//
// The search: a start code at byte 0 counts whatever its code byte; otherwise the search begins
// at byte 1 (a stream may begin with zero bytes before its first start code). Every later
// search begins right
// behind the four bytes of the start code found, behind the seven bytes of a sequence header,
// and behind the four time code bytes of a GOP header, but on the first time code byte of the
// first GOP header when that one is only decoded (the rewrite takes its start from it). So a
// start code that overlaps the one before it, or lies in the bytes of a header, is not seen. A
// start code is reported only when its code byte is 0x00 or 0xB0 and above (no slice codes),
// and acted on only where a byte of the stream follows it.
//
// Where the source has lost bytes of the stream (a container's losses, followed), bytes on
// either side of a loss only meet there: a start code that a loss cuts through is none and is
// not reported, and a header whose bytes a loss cuts through is reported as such; the search
// goes on from the loss, where the bytes that follow it begin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/video_view.h"
#include "io/stream_file.h"

inline constexpr std::uint8_t WALK_SEQUENCE_HEADER = 0xB3;
inline constexpr std::uint8_t WALK_GOP_HEADER = 0xB8;
inline constexpr std::uint8_t WALK_PICTURE = 0x00;

struct WalkEvent {
  std::uint64_t position = 0;  // stream position of the start code's first byte
  std::uint8_t code = 0;       // its code byte
  // The bytes behind a sequence header (7) or a GOP header (4); complete is false when the
  // stream ends, or cannot be read on, before all of them.
  bool complete = true;
  std::uint8_t bytes[7] = {};
  // A GOP header: the file offsets of its four time code bytes (in a container they may lie in
  // two packets).
  // A GOP header, a sequence header (whole or cut off) and a system start code (0xBA and
  // above): the file offset of the start code's first byte.
  std::uint64_t fileOffset[4] = {};
  std::uint64_t codeOffset = 0;
  // A GOP header: whether a start code that the search reports begins in its four time code
  // bytes (so that standing on them, or passing over them, finds different start codes).
  bool codeInTimeCode = false;
  // A sequence or GOP header whose bytes a loss cuts through: they are not what the header held
  // (a GOP header's start code is whole and codeOffset is set; fileOffset is not).
  bool cutByLoss = false;
};

class CWalkSink {
 public:
  virtual ~CWalkSink() = default;
  // One start code, in stream order. False ends the walk there (an incomplete header always
  // ends it).
  virtual bool OnStartCode(const WalkEvent& event) = 0;
};

// Where a walk reads: the bytes of a stream, one piece after another.
class CWalkSource {
 public:
  // The bytes before each piece that a walk may look back at.
  static constexpr std::uint32_t LOOK_BACK = 64;

  virtual ~CWalkSource() = default;
  // The position of the first byte that Next gives.
  virtual std::uint64_t Start() const = 0;
  // The next piece of the stream, right after the one before: *data points at it, valid until
  // the next call, and the LOOK_BACK bytes before *data are the stream's bytes before it (as
  // far as the stream goes back). 0 at the end of the stream or where it cannot be read on.
  virtual std::uint32_t Next(const std::uint8_t** data) = 0;
  // A start code is acted on only where a byte follows it before this end. Asked after the
  // piece that would hold that byte was asked for.
  virtual std::uint64_t End() const = 0;
  // Whether the stream could not be read on: a device error, a file shortened meanwhile, a
  // container that is damaged there.
  virtual bool Failed() const = 0;
  // The file offsets of count (1 to 4) stream bytes from position, all within the last piece
  // and the LOOK_BACK bytes before it.
  virtual void MapToFile(std::uint64_t position, std::uint32_t count,
                         std::uint64_t* offsets) const = 0;
  // The first position strictly between from and to where bytes of the stream were lost, in
  // *at (within the last piece and the LOOK_BACK bytes before it); false where none were.
  virtual bool LossBetween(std::uint64_t /*from*/, std::uint64_t /*to*/,
                           std::uint64_t* /*at*/) const {
    return false;
  }
};

// A video elementary stream: the file itself, from `from` up to `end`, read in large pieces at
// their offsets (neither the file's position nor its read-ahead window is used, so several
// sources may read one open file at once, one thread each).
class CFileWalkSource : public CWalkSource {
 public:
  CFileWalkSource(const CStreamFile& file, std::uint64_t from, std::uint64_t end);
  ~CFileWalkSource() override;
  std::uint64_t Start() const override { return m_from; }
  std::uint32_t Next(const std::uint8_t** data) override;
  std::uint64_t End() const override { return m_end; }
  bool Failed() const override { return m_failed; }
  void MapToFile(std::uint64_t position, std::uint32_t count,
                 std::uint64_t* offsets) const override;

 private:
  // Pieces are page-aligned (the kernel copies into an unaligned buffer several times more
  // slowly), with room before them for the bytes looked back at.
  static constexpr std::size_t kAlignment = 4096;
  static constexpr std::size_t kBefore = 4096;
  const CStreamFile& m_file;
  std::uint64_t m_from;
  std::uint64_t m_next;
  std::uint64_t m_end;
  std::uint32_t m_size;      // of a piece
  std::uint32_t m_held = 0;  // bytes of the piece in hand
  bool m_failed = false;
  std::uint8_t* m_memory;
};

// The video payload of a program or transport stream, through its view.
class CViewWalkSource : public CWalkSource {
 public:
  explicit CViewWalkSource(CVideoView& view) : m_view(view) {}
  std::uint64_t Start() const override { return 0; }
  std::uint32_t Next(const std::uint8_t** data) override;
  std::uint64_t End() const override;
  bool Failed() const override { return m_view.Failure() != ViewFailure::None; }
  void MapToFile(std::uint64_t position, std::uint32_t count,
                 std::uint64_t* offsets) const override;
  bool LossBetween(std::uint64_t from, std::uint64_t to, std::uint64_t* at) const override {
    return m_view.LossBetween(from, to, at);
  }

 private:
  CVideoView& m_view;
};

enum class WalkEnd {
  End,         // no start code follows
  ReadFailed,  // the source could not be read on (see its Failed and its own reasons)
  Stopped,     // the sink ended the walk
  Joined,      // the walk has met the next segment's walk (WalkJoined says how)
  Unsettled,   // the walk could not be joined to the next segment's
};

// How a walk over one segment of a stream meets the walk of the next segment.
class CWalkJoin {
 public:
  virtual ~CWalkJoin() = default;
  // Where the next segment's walk begins its search, in this walk's positions, once this walk
  // has read far enough to know; false until then. *unsettled: the next walk cannot be joined
  // to this one (its stream does not go on as this one's does).
  virtual bool NextBegins(std::uint64_t* position, bool* unsettled) = 0;
};

// Where a segment's walk met the next one: the start code there and all after it are the next
// walk's. Before it, the next walk came to droppedCodes start codes that this walk's search
// never saw (of which droppedPictures pictures): they lie in bytes of a header that the walks
// pass over, and are dropped from the next walk.
struct WalkJoined {
  std::uint64_t droppedCodes = 0;
  std::uint64_t droppedPictures = 0;
};

struct WalkSegment {
  // The segment holds the stream's start: the first start code is looked for as described
  // above. Otherwise a fresh search begins at `begin`.
  bool fromStart = true;
  std::uint64_t begin = 0;
  // The first GOP header is only decoded, so the search goes on from its first time code byte.
  bool firstGopDecoded = false;
  // Null: the walk goes on to the end of the stream. Otherwise it goes on past the next
  // segment's beginning until the two walks meet, at most maxRunOn bytes beyond it.
  CWalkJoin* join = nullptr;
  std::uint64_t maxRunOn = 0;
};

// Walks a stream from its start (position 0 of the source) with the search described above.
WalkEnd WalkStream(CWalkSource& source, CWalkSink& sink, bool firstGopDecoded);
// Walks one segment of a stream: a walk over the whole stream, cut into segments walked apart,
// gives the same start codes once every segment's walk is joined to the next.
WalkEnd WalkStream(CWalkSource& source, CWalkSink& sink, const WalkSegment& segment,
                   WalkJoined* joined);
