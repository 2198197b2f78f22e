// Inside the video view: reading the file in the pieces that the file layer's read-ahead window
// holds, and the demultiplexers of program and transport streams that hand the view the video
// payload, front to back, one packet at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/container_kind.h"
#include "container/container_time_code.h"
#include "container/video_view.h"
#include "io/stream_file.h"

// Reads the file front to back in large pieces of its own, each one read straight from the file
// at its offset (neither the file's position nor its read-ahead window is used, so several
// readers may share one open file, one thread each), and hands the bytes out
// where they lie in the piece. A piece is not read again while it is held: what the pass writes
// lies behind the packets still to be demultiplexed.
class CFileReader {
 public:
  void Begin(const CStreamFile& file, std::uint64_t length);
  std::uint64_t Length() const { return m_length; }
  // The file read, for a caller that reads a few small pieces elsewhere (a table at the end of
  // the file) without taking the piece away from the walk.
  const CStreamFile* File() const { return m_file; }
  // Fewer bytes than the file's length promised could be read (shortened meanwhile, or a
  // device error).
  bool Failed() const { return m_failed; }

  // Points at count bytes at offset (count at most PEEK_MAX): in the piece when they lie in
  // one, else in a copy. *got is count but at the end of the file or on a failure.
  static constexpr std::uint32_t PEEK_MAX = 1024;
  // The piece that holds offset: *data points at the byte *start, and the piece ends before
  // *end. For a caller that reads many small packets one after another. False when nothing can
  // be read there.
  bool Piece(std::uint64_t offset, const std::uint8_t** data, std::uint64_t* start,
             std::uint64_t* end) {
    if (!Acquire(offset)) return false;
    *data = m_piece;
    *start = m_pieceStart;
    *end = m_pieceStart + m_pieceLength;
    return true;
  }
  const std::uint8_t* Peek(std::uint64_t offset, std::uint32_t count, std::uint32_t* got) {
    if (offset >= m_pieceStart && offset + count <= m_pieceStart + m_pieceLength &&
        count <= PEEK_MAX) {
      *got = count;
      return m_piece + (offset - m_pieceStart);
    }
    return PeekAcross(offset, count, got);
  }

  // For a walk that takes the video through the reader (the runs of MXF and QuickTime files),
  // so that the file is read once, the video and the packets around it alike: the bytes from
  // offset on (at most count) that the piece holds, read there when it does not; 0 when nothing
  // can be read there. The caller may change them, and the ROOM_BEFORE bytes before them too:
  // bytes before offset, which the demultiplexer has passed and nobody reads again.
  static constexpr std::uint32_t ROOM_BEFORE = 64;
  std::uint32_t Borrow(std::uint64_t offset, std::uint64_t count, std::uint8_t** data) {
    if (!Acquire(offset)) return 0;
    const std::uint64_t inPiece = m_pieceStart + m_pieceLength - offset;
    *data = Bytes() + (offset - m_pieceStart);
    return static_cast<std::uint32_t>(inPiece < count ? inPiece : count);
  }

  // Calls visit(data, n, fileOffset) for the bytes from offset to offset + count, piece by
  // piece. False when not all of them could be read.
  template <class Visit>
  bool ForEachPiece(std::uint64_t offset, std::uint64_t count, Visit&& visit) {
    while (count > 0) {
      if (!Acquire(offset)) return false;
      const std::uint64_t inPiece = m_pieceStart + m_pieceLength - offset;
      const auto take = static_cast<std::uint32_t>(inPiece < count ? inPiece : count);
      visit(m_piece + (offset - m_pieceStart), take, offset);
      offset += take;
      count -= take;
    }
    return true;
  }

 private:
  // Peek where the bytes do not lie in the piece held.
  const std::uint8_t* PeekAcross(std::uint64_t offset, std::uint32_t count, std::uint32_t* got);
  // Makes the piece hold offset; false when nothing can be read there.
  bool Acquire(std::uint64_t offset);

  const CStreamFile* m_file = nullptr;
  std::uint64_t m_length = 0;
  const std::uint8_t* m_piece = nullptr;
  std::uint64_t m_pieceStart = 0;
  std::uint32_t m_pieceLength = 0;
  bool m_failed = false;
  std::uint8_t m_copy[PEEK_MAX];
  // Page-aligned: the kernel copies into an unaligned buffer several times more slowly. Half a
  // MiB, or less for a smaller file; behind a page of room for Borrow.
  static constexpr std::uint32_t PIECE_MAX = 512 * 1024;
  static constexpr std::uint32_t ROOM_PAGE = 4096;
  static_assert(ROOM_BEFORE <= ROOM_PAGE);
  struct Aligned {
    void operator()(std::uint8_t* bytes) const {
      ::operator delete[](bytes, std::align_val_t(4096));
    }
  };
  std::unique_ptr<std::uint8_t[], Aligned> m_buffer;
  std::uint32_t m_bufferSize = 0;
  std::uint8_t* Bytes() const { return m_buffer.get() + ROOM_PAGE; }
};

// True when every byte from offset to the end of the file is zero: padding after the last packet,
// as a file padded out to a sector has. *read is false when the bytes could not be read.
bool OnlyZerosFrom(CFileReader& reader, std::uint64_t offset, bool* read);

// Where a demultiplexer puts the payload bytes of the streams it was asked for.
class CPayloadSink {
 public:
  virtual ~CPayloadSink() = default;
  // count bytes of the stream (a PID, or a stream id) that lie in the file from fileOffset on.
  virtual void Payload(std::uint32_t stream, const std::uint8_t* data, std::uint32_t count,
                       std::uint64_t fileOffset) = 0;
  // count transport stream packets one after another, stride bytes apart from first (at
  // fileOffset), each with 184 bytes of payload behind its 4-byte header.
  virtual void Packets(std::uint32_t stream, const std::uint8_t* first, std::uint32_t count,
                       std::uint32_t stride, std::uint64_t fileOffset);
  // Whether one of the last count bytes handed on may be written by a rewrite: one of the four
  // time code bytes behind a GOP start code.
  virtual bool HoldsTimeCode(std::uint32_t /*count*/) { return false; }
  // Another MPEG-1/2 video stream than the one followed (a PID, or a stream id) has been seen;
  // told once for each by a demultiplexer.
  virtual void OtherVideo(std::uint32_t /*stream*/) {}
  // A time code field of the container (MXF, QuickTime), in the order the walk meets them.
  virtual void TimeCodeField(const ContainerField& /*field*/) {}
  // count bytes of the stream that lie in the file in one piece from fileOffset on (a sample, an
  // essence element's value): read through the reader and handed to Payload, unless the sink
  // reads them itself. False when they could not be read.
  virtual bool PayloadRun(std::uint32_t stream, CFileReader& reader, std::uint64_t fileOffset,
                          std::uint64_t count);
  // Video of the stream followed was lost at fileOffset (what says how: "a video packet is
  // missing ..."); the payload handed on next follows the loss, not the bytes before it.
  virtual void Lost(std::uint64_t /*fileOffset*/, const std::string& /*what*/) {}
};

enum class DemuxStep { More, End, Failed };

class CDemuxer {
 public:
  explicit CDemuxer(CFileReader& reader) : m_reader(reader) {}
  virtual ~CDemuxer() = default;
  // Reads the next packet or header of the container and hands the payload it carries of the
  // streams followed to the sink. Failed: m_failure and m_reason say why, m_failureOffset
  // where, and m_lossRefused whether it was video lost that m_followLosses would follow.
  virtual DemuxStep Step(CPayloadSink& sink) = 0;
  // The file offset up to which the container has been read.
  virtual std::uint64_t FilePosition() const = 0;

  // Lost video (packets missing, a transport error, a damaged PES header) is told to the sink
  // and followed, instead of failing the stream.
  bool m_followLosses = false;

  ViewFailure m_failure = ViewFailure::None;
  std::string m_reason;
  std::uint64_t m_failureOffset = 0;
  bool m_lossRefused = false;

  // A file offset where a demultiplexer of the same stream begins that was started there: does
  // a packet or header of this one begin there too (so that the two read on alike from it)?
  // Told by demultiplexers whose units are not on a fixed grid.
  std::uint64_t m_watch = ~std::uint64_t{0};
  bool m_watchMissed = false;
  bool WatchHit() const { return m_watchHit; }
  // A container whose time code fields label frames (an MXF file's system items): the frames
  // counted before the place watched, once it was met. m_unsure: this demultiplexer, begun
  // further on, met what it cannot judge as one from the start would (counts that disagree
  // where the one from the start judges them over the whole file).
  std::uint64_t m_framesAtWatch = 0;
  bool m_unsure = false;

 protected:
  // A packet or header begins at offset.
  void NoteUnit(std::uint64_t offset) {
    if (offset > m_watch && !m_watchHit) m_watchMissed = true;
    if (offset == m_watch) m_watchHit = true;
  }
  bool m_watchHit = false;

  DemuxStep Fail(ViewFailure failure, std::uint64_t at, std::string reason);
  DemuxStep ReadFailed(std::uint64_t at);
  // Video lost at `at`: followed (the sink told `what`), or the stream fails with `refusal`.
  DemuxStep Lose(CPayloadSink& sink, std::uint64_t at, std::string refusal,
                 const std::string& what);
  // No packet where one should begin: the end when only zero bytes follow (padding after the
  // last packet, as a file padded out to a sector has), else lost sync, failed with damage.
  DemuxStep EndOrLostSync(std::uint64_t offset, std::string damage);

  CFileReader& m_reader;
};

// How far from the start of a file the video stream is looked for.
inline constexpr std::uint64_t VIEW_SEARCH_BYTES = 16 * 1024 * 1024;

// The words for the video stream `id` of a program or transport stream, and for the other MPEG
// video streams in it, which a rewrite leaves as they are: "transport stream, video PID 0x100
// (PID 0x200 left as it is)", "program stream, video stream 0xE0 (0xE1, 0xE2 left as they are)".
std::string DescribeVideo(ContainerKind kind, std::uint32_t id,
                          const std::vector<std::uint32_t>& others);

// Looks for the video stream from the start of the file; false with the demuxer's failure set
// in *failure and *reason when there is none or the container is damaged before it.
bool FindTransportVideo(CFileReader& reader, const ContainerInfo& info, VideoStream* video,
                        ViewFailure* failure, std::string* reason);
bool FindProgramVideo(CFileReader& reader, const ContainerInfo& info, VideoStream* video,
                      ViewFailure* failure, std::string* reason);

// Demultiplexers of the one video stream found, from the start of the file or from a place
// further on where one of its PES packets begins (FindProgramResume, FindTransportResume).
std::unique_ptr<CDemuxer> MakeTransportDemuxer(CFileReader& reader, const ContainerInfo& info,
                                               std::uint32_t pid, std::uint64_t from);
std::unique_ptr<CDemuxer> MakeProgramDemuxer(CFileReader& reader, const ContainerInfo& info,
                                             std::uint32_t streamId, std::uint64_t from);

// Where a demultiplexer can begin at or after `from` and read on as one begun at the start
// would from there: in a transport stream, a packet of the video PID that begins a PES packet;
// in a program stream, a pack header followed by a start code. False when there is none before
// the end of the file (or the file cannot be read).
bool FindTransportResume(CFileReader& reader, const ContainerInfo& info, std::uint32_t pid,
                         std::uint64_t from, std::uint64_t* resume);
bool FindProgramResume(CFileReader& reader, const ContainerInfo& info, std::uint64_t from,
                       std::uint64_t* resume);

// "at byte 1880", for reasons.
std::string AtByte(std::uint64_t offset);

// "an MP4 file", "a QuickTime file": a container's name with its article, for reasons.
std::string WithArticle(const std::string& name);
