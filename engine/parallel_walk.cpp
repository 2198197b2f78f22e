#include "engine/parallel_walk.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "container/demux.h"
#include "engine/run_walk_source.h"

namespace {

// Segments of a large file: many more than threads, so that the threads stay busy to the end,
// each large enough that joining it to the next is nothing beside walking it.
constexpr std::uint64_t kMinSegment = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxSegment = 64 * 1024 * 1024;
// How far past the place where the next segment's walk begins a walk may go to meet it: the
// walks meet at the first start code after a header that lies across that place.
constexpr std::uint64_t kMaxRunOn = 1024 * 1024;
// Start codes a segment keeps for the merge (about 1 MiB): a stream with a GOP or sequence
// header every few hundred bytes is walked serially instead.
constexpr std::size_t kMaxRecords = 16384;
// The places of the pictures of an elementary stream's segment, for the pass's progress (1 MiB).
constexpr std::size_t kMaxPictures = 262144;

struct Record {
  WalkEvent event;
  std::uint64_t chain;     // start codes of the segment's walk before this one
  std::uint64_t pictures;  // of those, pictures
  std::size_t fields;      // the segment's time code fields handed before it
};

struct Segment {
  std::vector<Record> records;
  // An elementary stream: where each picture start code ends, from the segment's beginning.
  std::uint64_t base = 0;
  std::vector<std::uint32_t> pictureEnds;
  bool placesPictures = false;
  std::uint64_t codes = 0;
  std::uint64_t pictures = 0;
  std::uint64_t end = 0;  // file offset up to which the walk went, for progress
  WalkEnd walked = WalkEnd::End;
  WalkJoined joined;
  ViewFailure failure = ViewFailure::None;
  std::string reason;
  std::uint64_t failureOffset = 0;
  bool failureIsLoss = false;
  std::vector<std::uint32_t> otherVideo;
  // A container's time code fields, in the order met; of them, the ones before the place where
  // the next segment's view begins (the others are that view's), and the frames counted there.
  std::vector<ContainerField> fields;
  std::size_t fieldsBeforeJoin = 0;
  std::uint64_t framesBeforeJoin = 0;
  bool done = false;
};

// Keeps what the merge needs of a segment's walk.
class CRecorder : public CWalkSink {
 public:
  CRecorder(Segment& segment, const std::atomic<bool>& cancel, CVideoView* view)
      : m_segment(segment), m_cancel(cancel), m_view(view) {}

  bool OnStartCode(const WalkEvent& event) override {
    const std::uint64_t chain = m_segment.codes++;
    if (event.code == WALK_PICTURE) {
      ++m_segment.pictures;
      if (m_segment.placesPictures) {
        if (m_segment.pictureEnds.size() >= kMaxPictures) {
          m_overflow = true;
          return false;
        }
        m_segment.pictureEnds.push_back(
            static_cast<std::uint32_t>(event.position + 4 - m_segment.base));
      }
    } else if (event.code == WALK_SEQUENCE_HEADER || event.code == WALK_GOP_HEADER ||
               event.code >= 0xBA || !event.complete) {
      if (m_segment.records.size() >= kMaxRecords) {
        m_overflow = true;
        return false;
      }
      if (m_view != nullptr) m_view->TakeFields(&m_segment.fields, event.position);
      m_segment.records.push_back({event, chain, m_segment.pictures, m_segment.fields.size()});
      // The pass ends at a system start code, and at a header cut off.
      if (event.code >= 0xBA || !event.complete) return false;
    }
    return !m_cancel.load(std::memory_order_relaxed);
  }

  bool Overflowed() const { return m_overflow; }

 private:
  Segment& m_segment;
  const std::atomic<bool>& m_cancel;
  CVideoView* m_view;
  bool m_overflow = false;
};

// An elementary stream: the next segment's walk begins its search at its first byte.
class CFileJoin : public CWalkJoin {
 public:
  explicit CFileJoin(std::uint64_t next) : m_next(next) {}
  bool NextBegins(std::uint64_t* position, bool*) override {
    *position = m_next;
    return true;
  }

 private:
  std::uint64_t m_next;
};

// A container: the next segment's view begins with the first payload byte at its resume place,
// which this view learns when it reads that far.
class CViewJoin : public CWalkJoin {
 public:
  explicit CViewJoin(const CVideoView& view) : m_view(view) {}
  bool NextBegins(std::uint64_t* position, bool* unsettled) override {
    bool missed = false;
    const bool known = m_view.ResumePosition(position, &missed);
    if (missed) *unsettled = true;
    return known;
  }

 private:
  const CVideoView& m_view;
};

class CPool {
 public:
  CPool(const ParallelWalk& walk, std::uint64_t segmentBytes)
      : m_walk(walk),
        m_segmentBytes(segmentBytes),
        m_count((walk.length + segmentBytes - 1) / segmentBytes),
        m_segments(m_count),
        m_window(walk.threads + 1) {}

  ~CPool() {
    Cancel();
    for (std::thread& thread : m_threads) thread.join();
  }

  void Start() {
    const auto threads = static_cast<unsigned>(std::min<std::uint64_t>(m_walk.threads, m_count));
    for (unsigned t = 0; t < threads; ++t) m_threads.emplace_back([this] { Work(); });
  }

  std::uint64_t Count() const { return m_count; }

  void Cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancel = true;
    m_changed.notify_all();
  }

  // Waits for segment k, asking stop() now and then; null when stopped.
  Segment* Wait(std::uint64_t k, CWalkReplay& replay) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_segments[k].done) {
      m_changed.wait_for(lock, std::chrono::milliseconds(20));
      if (m_segments[k].done) break;
      lock.unlock();
      replay.Waiting();
      const bool stop = replay.StopRequested();
      lock.lock();
      if (stop) return nullptr;
    }
    return &m_segments[k];
  }

  // The merge is done with segment k: its memory goes, and a further segment may be walked.
  void Merged(std::uint64_t k) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_segments[k] = Segment{};
    m_merged = k + 1;
    m_changed.notify_all();
  }

 private:
  // What a thread walks its segments with, one after another: made once, since a view's
  // buffers cost more to make (and give back) than a short segment costs to walk.
  struct Tools {
    CVideoView view;
    CFileReader resume;
  };

  void Work() {
    Tools tools;
    for (;;) {
      std::uint64_t k = 0;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(
            lock, [&] { return m_cancel || m_next >= m_count || m_next < m_merged + m_window; });
        if (m_cancel || m_next >= m_count) return;
        k = m_next++;
      }
      Segment segment;
      WalkOne(k, segment, tools);
      std::lock_guard<std::mutex> lock(m_mutex);
      segment.done = true;
      m_segments[k] = std::move(segment);
      m_changed.notify_all();
    }
  }

  void WalkOne(std::uint64_t k, Segment& segment, Tools& tools) {
    const std::uint64_t begin = k * m_segmentBytes;
    const bool last = k + 1 == m_count;
    const std::uint64_t next = last ? m_walk.length : begin + m_segmentBytes;
    CRecorder recorder(
        segment, m_cancelWalks,
        m_walk.view != nullptr && m_walk.view->WalksInRuns() ? &tools.view : nullptr);
    WalkSegment walk;
    walk.fromStart = k == 0;
    walk.firstGopDecoded = k == 0 && m_walk.firstGopDecoded;
    walk.maxRunOn = kMaxRunOn;
    if (m_walk.view == nullptr) {
      segment.base = begin;
      segment.placesPictures = true;
      CFileWalkSource source(*m_walk.file, begin, m_walk.length);
      CFileJoin join(next);
      walk.begin = begin;
      if (!last) walk.join = &join;
      segment.walked = WalkStream(source, recorder, walk, &segment.joined);
      segment.end = next;
    } else {
      const VideoStream& video = m_walk.view->Video();
      std::uint64_t resume = m_walk.info.syncOffset;
      if (k > 0 &&
          !CVideoView::ResumeAt(tools.resume, *m_walk.file, m_walk.info, video, begin, &resume)) {
        // No place to begin a view here: the walk before goes on to the end.
        segment.walked = WalkEnd::End;
        segment.end = m_walk.length;
        return;
      }
      CVideoView& view = tools.view;
      view.AttachAt(*m_walk.file, m_walk.info, video, resume);
      std::uint64_t nextResume = 0;
      const bool joins = !last && CVideoView::ResumeAt(tools.resume, *m_walk.file, m_walk.info,
                                                       video, next, &nextResume);
      if (joins) view.WatchResume(nextResume);
      CViewJoin join(view);
      if (joins) walk.join = &join;
      if (view.WalksInRuns()) {
        CRunWalkSource source(view);
        segment.walked = WalkStream(source, recorder, walk, &segment.joined);
      } else {
        CViewWalkSource source(view);
        segment.walked = WalkStream(source, recorder, walk, &segment.joined);
      }
      view.TakeFields(&segment.fields);
      segment.fieldsBeforeJoin = segment.walked == WalkEnd::Joined
                                     ? static_cast<std::size_t>(view.FieldsBeforeResume())
                                     : segment.fields.size();
      segment.framesBeforeJoin = view.FramesBeforeResume();
      segment.end = std::min(view.FilePosition(), m_walk.length);
      if (view.Unsure()) segment.walked = WalkEnd::Unsettled;
      segment.failure = view.Failure();
      segment.reason = view.FailureReason();
      segment.failureOffset = view.FailureOffset();
      segment.failureIsLoss = view.FailureIsLoss();
      segment.otherVideo = view.OtherVideo();
    }
    if (recorder.Overflowed()) segment.walked = WalkEnd::Unsettled;
    if (segment.walked == WalkEnd::Stopped && m_cancelWalks.load()) {
      segment.walked = WalkEnd::Unsettled;
    }
  }

 public:
  // Asked by the walks at every start code: the merge has ended.
  std::atomic<bool> m_cancelWalks{false};

 private:
  const ParallelWalk& m_walk;
  std::uint64_t m_segmentBytes;
  std::uint64_t m_count;
  std::vector<Segment> m_segments;
  std::uint64_t m_window;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_next = 0;
  std::uint64_t m_merged = 0;
  bool m_cancel = false;
};

std::uint64_t SegmentBytes(const ParallelWalk& walk) {
  if (walk.segmentBytes > 0) return walk.segmentBytes;
  const std::uint64_t share = walk.length / (std::uint64_t{walk.threads} * 4);
  return std::clamp(share, kMinSegment, kMaxSegment);
}

void AddOther(std::vector<std::uint32_t>& all, const std::vector<std::uint32_t>& more) {
  for (const std::uint32_t stream : more) {
    if (std::find(all.begin(), all.end(), stream) == all.end()) all.push_back(stream);
  }
}

}  // namespace

bool ParseWalkThreads(const char* text, unsigned* threads) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value < 1 || value > WALK_THREADS_MAX) return false;
  *threads = static_cast<unsigned>(value);
  return true;
}

unsigned DefaultWalkThreads() {
  unsigned threads = 0;
  if (ParseWalkThreads(std::getenv("SABREL_THREADS"), &threads)) return threads;
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned cores = std::thread::hardware_concurrency();
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  return std::clamp(cores, 1u, 4u);
}

bool WalksInSegments(const ParallelWalk& walk) {
  if (walk.threads < 2 || walk.followsLosses) return false;
  if (walk.view != nullptr && !walk.view->CanWalkInSegments()) return false;
  return walk.length > SegmentBytes(walk);
}

ParallelWalkResult WalkInParallel(const ParallelWalk& walk, CWalkReplay& replay) {
  ParallelWalkResult result;
  CPool pool(walk, SegmentBytes(walk));
  pool.Start();
  Segment* current = nullptr;
  const auto stop = [&](WalkEnd end) {
    pool.m_cancelWalks = true;
    result.end = end;
    // The other video streams that the view of the segment in hand has met by now, as a view
    // from the start would have when the pass ended there.
    if (current != nullptr && end == WalkEnd::Stopped)
      AddOther(result.otherVideo, current->otherVideo);
    return result;
  };
  WalkJoined from;  // what the segment in hand drops: the start codes before its join
  bool gopSeen = false;
  // A container's time code fields: a view begun further on counts the frames it labels from
  // there, and the views before it counted this many.
  std::uint64_t frameBase = 0;
  const auto fieldsUpTo = [&](Segment& segment, std::size_t* handed, std::size_t upTo) {
    upTo = std::min(
        upTo, segment.walked == WalkEnd::Joined ? segment.fieldsBeforeJoin : segment.fields.size());
    if (upTo <= *handed) return true;
    for (std::size_t i = *handed; i < upTo; ++i) {
      if (segment.fields[i].kind == ContainerFieldKind::Smpte12mLabel) {
        segment.fields[i].frame += frameBase;
      }
    }
    const bool on = replay.OnFields(segment.fields.data() + *handed, upTo - *handed);
    *handed = upTo;
    return on;
  };
  for (std::uint64_t k = 0; k < pool.Count(); ++k) {
    Segment* segment = pool.Wait(k, replay);
    current = segment;
    // A start code of this segment may end the pass: one cut off where the view failed is the
    // view's failure.
    if (segment != nullptr) {
      result.failure = segment->failure;
      result.reason = segment->reason;
      result.failureOffset = segment->failureOffset;
      result.failureIsLoss = segment->failureIsLoss;
    }
    if (segment == nullptr) return stop(WalkEnd::Stopped);
    if (segment->walked == WalkEnd::Unsettled) return stop(WalkEnd::Unsettled);
    // The walk before met this one at one of its start codes. Where this one handed over to
    // the next before it came to that one, the next walk has it: what is dropped goes on to it.
    const bool beyondJoin = segment->codes > from.droppedCodes;
    if (k > 0 && !beyondJoin) {
      if (segment->walked != WalkEnd::Joined) return stop(WalkEnd::Unsettled);
      WalkJoined next = segment->joined;
      next.droppedCodes += from.droppedCodes - segment->codes;
      next.droppedPictures += from.droppedPictures - segment->pictures;
      from = next;
      std::size_t handed = 0;
      if (!fieldsUpTo(*segment, &handed, segment->fields.size())) return stop(WalkEnd::Stopped);
      frameBase += segment->framesBeforeJoin;
      pool.Merged(k);
      continue;
    }
    std::uint64_t pictures = from.droppedPictures;
    std::vector<std::uint64_t> ends;
    // The pictures of the segment from the one counted next to the one before `upTo`.
    const auto picturesUpTo = [&](std::uint64_t upTo, std::uint64_t before) {
      if (upTo <= pictures) return true;
      const std::uint64_t* places = nullptr;
      if (segment->placesPictures) {
        ends.clear();
        for (std::uint64_t i = pictures; i < upTo; ++i) {
          ends.push_back(segment->base + segment->pictureEnds[i]);
        }
        places = ends.data();
      }
      const bool on = replay.OnPictures(upTo - pictures, before, places);
      pictures = upTo;
      return on;
    };
    std::uint64_t chain = from.droppedCodes;  // the segment's start codes handed over so far
    std::size_t fieldsHanded = 0;
    for (const Record& record : segment->records) {
      if (record.chain < from.droppedCodes) continue;
      if (!picturesUpTo(record.pictures, record.event.codeOffset)) return stop(WalkEnd::Stopped);
      // Start codes passed over before it (the pass's outputs are written at each).
      if (record.chain > chain && !replay.OnOtherCodes()) return stop(WalkEnd::Stopped);
      chain = record.chain + 1;
      if (record.event.code == WALK_GOP_HEADER && !gopSeen) {
        // The first GOP header is only decoded, and the search goes on from its first time
        // code byte: the walk of a later segment passed over them instead, which finds the
        // same start codes unless one begins there.
        gopSeen = true;
        if (k > 0 && walk.firstGopDecoded && record.event.codeInTimeCode) {
          return stop(WalkEnd::Unsettled);
        }
      }
      // A header cut off by the end of the stream ends the pass, which sets every field the
      // walk met before that end.
      const std::size_t fieldsBefore =
          record.event.complete ? record.fields : segment->fields.size();
      if (!fieldsUpTo(*segment, &fieldsHanded, fieldsBefore)) return stop(WalkEnd::Stopped);
      if (!replay.OnStartCode(record.event)) return stop(WalkEnd::Stopped);
    }
    if (!picturesUpTo(segment->pictures, segment->end)) return stop(WalkEnd::Stopped);
    if (beyondJoin && !replay.OnOtherCodes()) return stop(WalkEnd::Stopped);
    // The fields after the last start code are the pass's only where the walk goes on or reads
    // to the end: one that fails, or stops at a start code, sets none of them.
    const bool failed =
        segment->walked == WalkEnd::ReadFailed || segment->walked == WalkEnd::Stopped;
    if (!failed && !fieldsUpTo(*segment, &fieldsHanded, segment->fields.size())) {
      return stop(WalkEnd::Stopped);
    }
    if (segment->walked == WalkEnd::Joined) frameBase += segment->framesBeforeJoin;
    AddOther(result.otherVideo, segment->otherVideo);
    current = nullptr;
    switch (segment->walked) {
      case WalkEnd::Joined:
        from = segment->joined;
        pool.Merged(k);
        continue;
      case WalkEnd::End: return stop(WalkEnd::End);
      case WalkEnd::ReadFailed: return stop(WalkEnd::ReadFailed);
      case WalkEnd::Stopped: return stop(WalkEnd::Stopped);
      case WalkEnd::Unsettled: return stop(WalkEnd::Unsettled);
    }
  }
  return stop(WalkEnd::End);
}
