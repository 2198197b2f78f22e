// The walk of a rewrite on several threads. The file is cut into contiguous segments; a pool of
// threads walks them, each segment with a walk of its own (a container's with a view begun in
// that segment), which goes on past the segment's end until it meets the next segment's walk.
// Each segment keeps the start codes that the pass acts on, with the file offsets of their
// bytes and the pictures counted between them. The merge, on the calling thread, hands them
// over in order, segment after segment, each from where the one before met it, so that the
// pass's rules see what a walk from the start would have shown them; the plan, the journal and
// the writes stay on that thread.
//
// Where two walks cannot be joined so that the result is certain to be the same (damage near a
// join, a repeated packet judged by bytes before a view's start, a program stream whose packs
// do not meet the place where the next view begins, more start codes in a segment than it
// keeps), the merge says so, and the pass walks the file from the start on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/container_kind.h"
#include "container/video_view.h"
#include "engine/stream_walker.h"
#include "io/stream_file.h"

inline constexpr unsigned WALK_THREADS_MAX = 64;

// A thread count from text: a whole number from 1 to WALK_THREADS_MAX.
bool ParseWalkThreads(const char* text, unsigned* threads);

// The threads a rewrite's walk uses unless told otherwise: SABREL_THREADS when it holds a
// thread count, else the processors this process may run on, at most 4.
unsigned DefaultWalkThreads();

// Where the merge hands the walk over: the pass's rules, on the calling thread. Each call but
// StopRequested gives false to end the walk there.
class CWalkReplay {
 public:
  virtual ~CWalkReplay() = default;
  // A start code that the pass acts on beyond counting it: a sequence or GOP header, a system
  // start code, a header cut off.
  virtual bool OnStartCode(const WalkEvent& event) = 0;
  // count picture start codes, all of them before the file offset `before`; where their places
  // are known (an elementary stream), ends[i] is where the i-th of them ends.
  virtual bool OnPictures(std::uint64_t count, std::uint64_t before, const std::uint64_t* ends) = 0;
  // Start codes that the pass only passes over.
  virtual bool OnOtherCodes() = 0;
  // A container's time code fields (MXF, QuickTime), in the order a walk from the start meets
  // them, each handed before the first start code at or after the video that follows it.
  virtual bool OnFields(const ContainerField* /*fields*/, std::size_t /*count*/) { return true; }
  // Asked while the merge waits for a segment, every few tens of milliseconds, after Waiting.
  virtual bool StopRequested() = 0;
  virtual void Waiting() {}
};

struct ParallelWalk {
  const CStreamFile* file = nullptr;
  // The end of an elementary stream, or the length of a container's file.
  std::uint64_t length = 0;
  // A container's view, attached (Attach); null for an elementary stream.
  const CVideoView* view = nullptr;
  ContainerInfo info;
  unsigned threads = 1;
  // 0: chosen from the length and the threads.
  std::uint64_t segmentBytes = 0;
  bool firstGopDecoded = false;
  // Lost video is followed (a transport stream's losses): walked on one thread.
  bool followsLosses = false;
};

struct ParallelWalkResult {
  // End, ReadFailed (a container: failure and reason say why), Stopped (by the pass's rules or
  // a stop asked for; a header cut off where a container's view failed: failure and reason say
  // why), or Unsettled: nothing of it may be used, the file is walked serially.
  WalkEnd end = WalkEnd::End;
  ViewFailure failure = ViewFailure::None;
  std::string reason;
  std::uint64_t failureOffset = 0;
  bool failureIsLoss = false;
  // A container's other MPEG-1/2 video streams, in the order they were met.
  std::vector<std::uint32_t> otherVideo;
};

// Whether the walk would be cut into more than one segment (otherwise it is made serially).
bool WalksInSegments(const ParallelWalk& walk);

ParallelWalkResult WalkInParallel(const ParallelWalk& walk, CWalkReplay& replay);
