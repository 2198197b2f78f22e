// The video payload of a program or transport stream, presented as one continuous elementary
// stream. Positions in the view count payload bytes of the video stream from 0; every byte
// still held can be mapped back to the file offset it came from, so that a time code written
// through the view lands in the packet that carries it, split over packets where a header
// straddles them. The view is built while reading, front to back, with a bounded amount of
// memory: only the recent payload and its map are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/container_kind.h"
#include "container/container_time_code.h"
#include "io/stream_file.h"

class CContainerLayout;
class CFileReader;

// Video lost in a transport stream that the view followed (see FollowLosses): where in the
// file, and what was lost ("a video packet is missing (continuity counter jumps from 3 to 5)").
struct VideoLoss {
  std::uint64_t offset = 0;
  std::string what;
};

// The losses a view keeps to be reported, at the most; it counts them all.
inline constexpr std::size_t VIEW_LOSSES_KEPT = 1000;

// Why the view stopped before the end of the file.
enum class ViewFailure {
  None,
  ReadFailed,  // the file could not be read (shortened meanwhile, or a device error)
  NoVideo,     // no MPEG-1/2 video stream was found
  Damaged,     // the container is damaged in a way that makes a rewrite unsafe (see reason)
  Refused,     // the container is whole, but holds its video or time code in a way that a
               // rewrite cannot follow safely (see reason)
};

// The video stream of a container: its PID or stream id, and the words for it.
struct VideoStream {
  std::uint32_t id = 0;
  std::string description;
  // MXF and QuickTime: what Attach read of the file (where the video lies), shared by the views
  // begun further on.
  std::shared_ptr<const CContainerLayout> layout;
};

class CVideoView {
 public:
  CVideoView();
  ~CVideoView();
  CVideoView(const CVideoView&) = delete;
  CVideoView& operator=(const CVideoView&) = delete;

  // Set before Attach: lost video in a transport stream (a missing packet, a packet with a
  // transport error or a bad adaptation field, a damaged PES header) does not fail the view.
  // The payload runs on past it, and the loss is recorded where it lies in the view, so that
  // whoever reads through it can tell bytes that follow each other from bytes that only meet at
  // a loss. Lost sync, scrambled video and the like fail the view all the same.
  void FollowLosses(bool follow);

  // Sets the view up over an open file whose container has been detected as Program,
  // Transport, QuickTime or Mxf: finds the video stream (looking ahead from the start of the
  // file as far as it needs, or reading the container's tables) and places the view at
  // position 0. False when it cannot (Failure says why).
  bool Attach(CStreamFile& file, const ContainerInfo& info);
  // The video stream found (after Attach).
  const VideoStream& Video() const;

  // Whether the view can be begun further on in the file (AttachAt), so that a walk can be cut
  // into segments, one view each; a view that cannot is walked from the start alone.
  bool CanWalkInSegments() const;
  // Sets the view up over the video stream that another view found (Attach), for the payload
  // from the file offset `resume` on, where that view would read on alike (ResumeAt gives it;
  // the first packet or pack of the container gives a view like Attach's). Position 0 is then
  // the first payload byte there. Reads through ReadAt only, so that several views may read
  // one open file at once, one thread each.
  void AttachAt(const CStreamFile& file, const ContainerInfo& info, const VideoStream& video,
                std::uint64_t resume);
  // The first place at or after `from` where AttachAt can begin; false when there is none. A
  // view may be attached again and again (a thread walking one segment after another keeps its
  // view, and its reader for ResumeAt, rather than make them anew for each).
  static bool ResumeAt(const CStreamFile& file, const ContainerInfo& info, const VideoStream& video,
                       std::uint64_t from, std::uint64_t* resume);
  static bool ResumeAt(CFileReader& reader, const CStreamFile& file, const ContainerInfo& info,
                       const VideoStream& video, std::uint64_t from, std::uint64_t* resume);
  // Notes where a view begun at `resume` (AttachAt) reads: *position is the position in this
  // view of the first payload byte at or after that file offset, known once it has been read
  // in (false until then). *missed: this view's packets do not meet that place (it lies inside
  // one of them), so the two views do not read alike.
  void WatchResume(std::uint64_t resume);
  bool ResumePosition(std::uint64_t* position, bool* missed) const;
  // A view begun further on had to judge a repeated packet by bytes from before its start,
  // which it does not hold: what it judged may not be what a view from the start would.
  bool Unsure() const;
  // Once the place watched has been met (WatchResume): the container's frames counted before it
  // (an MXF file's system items), and the time code fields handed on before it, which are this
  // view's; the view begun there hands on the others.
  std::uint64_t FramesBeforeResume() const;
  std::uint64_t FieldsBeforeResume() const;
  // The other MPEG-1/2 video streams met, in that order; NoteOtherVideo adds one (met by
  // another view of the same file) to this view's description.
  const std::vector<std::uint32_t>& OtherVideo() const;
  void NoteOtherVideo(std::uint32_t stream);
  // Lets go of the file; the view is inactive afterwards.
  void Detach();
  bool IsActive() const;

  // The view position of the next read.
  std::uint64_t Position() const;
  // True once the view knows that no payload byte follows Position(): the end of the view. It
  // is always known by the time Position() reaches the last payload byte's end, so that a read
  // loop can stop exactly there, as at the end of a file.
  bool AtEnd() const;

  // Reads up to count bytes at Position() and moves on by the number read; *data points at
  // them, valid until the next call. Fewer bytes only at the end of the view or on a failure,
  // or when more than VIEW_READ_MAX are asked for.
  std::uint32_t ReadView(std::uint32_t count, const std::uint8_t** data);
  std::uint32_t Read(void* buffer, std::uint32_t count);
  // Moves to a view position: backwards within the bytes still held (at least the last
  // VIEW_HISTORY_BYTES read; further back the view reads again from the start of the file),
  // forwards by reading on. Gives back the position reached.
  std::uint64_t Seek(std::uint64_t position);

  // MXF and QuickTime: the video lies in the file in runs (samples, essence elements) that a
  // walk can read itself, straight from the file. NextRun gives the next run, in view order,
  // without reading its bytes: false at the end of the view or on a failure (Failure says
  // which). A view is walked either by runs or by reads from its start, not both.
  bool WalksInRuns() const;
  bool NextRun(std::uint64_t* fileOffset, std::uint64_t* count);
  // The bytes of a run from fileOffset on (at most count), from the view's own read of the file,
  // which reads them there when it does not hold them: so the file is read once, the runs and
  // the packets between them alike (CFileReader::Borrow; the bytes may be changed, and so may
  // the CFileReader::ROOM_BEFORE bytes before them). Valid until the next call of NextRun or
  // RunBytes; 0 where nothing can be read.
  std::uint32_t RunBytes(std::uint64_t fileOffset, std::uint64_t count, std::uint8_t** data);

  // The file offsets of count (1 to 4) view bytes from position; all of them must be held.
  bool MapToFile(std::uint64_t position, std::uint32_t count, std::uint64_t* offsets) const;

  // The file offset up to which the file has been read, for progress.
  std::uint64_t FilePosition() const;

  // The first view position strictly between from and to where video was lost (the byte there
  // does not follow the one before it), in *at; false when there is none. Valid for positions
  // still held.
  bool LossBetween(std::uint64_t from, std::uint64_t to, std::uint64_t* at) const;
  // The losses followed so far: the first VIEW_LOSSES_KEPT of them, and how many in all.
  const std::vector<VideoLoss>& Losses() const;
  std::uint64_t LossCount() const;

  // What was found: "transport stream, video PID 0x100", "program stream, video stream 0xE0";
  // once the view has met other MPEG-1/2 video streams, which are not followed, those too:
  // "transport stream, video PID 0x100 (PID 0x200 left as it is)". It can grow as the view
  // reads on, so whoever shows it takes it again at the end of a pass.
  const std::string& Description() const;
  // The container's own time codes as the file holds them before a rewrite (MXF, QuickTime),
  // known from Attach on.
  const ContainerTimeCodes& TimeCodes() const;
  // The time code fields met since the last call, in the order the walk met them (appended to
  // *fields). Each field is handed on once however often the view starts again.
  // upTo: only those met before the video from that view position on (a walk by runs: an MXF
  // file's system item is met before the picture element after it), so that a walk takes them
  // at the same start codes however it reads.
  void TakeFields(std::vector<ContainerField>* fields, std::uint64_t upTo = ~std::uint64_t{0});
  bool HasFields() const;

  // The same as data: the kind, the video stream, the packet size, the other video streams.
  ContainerFacts Facts() const;
  ViewFailure Failure() const;
  // Set once the view has failed; the bytes before the failure can still be read, but AtEnd()
  // stays false and reads give no more, so that a read loop meets the failure, not an end.
  // FailureReason: a clause for an error line ("damaged transport stream: a video packet is
  // missing (continuity counter jumps from 3 to 5 at byte 1880)").
  const std::string& FailureReason() const;
  // Where in the file the view failed, and whether that was video lost, which FollowLosses
  // would have followed.
  std::uint64_t FailureOffset() const;
  bool FailureIsLoss() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

inline constexpr std::uint64_t VIEW_HISTORY_BYTES = 16 * 1024;
inline constexpr std::uint32_t VIEW_READ_MAX = 64 * 1024;
