#include "container/video_view.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "container/container_layout.h"
#include "container/demux.h"
#include "container/mpeg_system.h"

namespace {

// The payload held: at least VIEW_HISTORY_BYTES behind the position, the bytes of the read in
// hand and the packet read beyond it. Kept small enough to stay in the processor's cache while
// the search looks at what was just copied in.
constexpr std::size_t kBufferBytes = 512 * 1024;
// Where the payload comes from: one run for every piece of the file that holds a stretch of it
// (a transport stream packet, a PES packet). A stream of tiny packets makes many; the buffer
// drops its old bytes early rather than keep more runs than this.
constexpr std::size_t kMaxRuns = 128 * 1024;

// The payload of a transport stream packet without an adaptation field.
constexpr std::uint32_t kPacketPayload = 184;

// Copies the payload of count packets, stride bytes apart, one after another into out: in
// 32-byte moves where the processor has them (six for each packet, the last one overlapping).
using PacketCopy = void (*)(std::uint8_t* out, const std::uint8_t* first, std::uint32_t count,
                            std::uint32_t stride);

void CopyPackets(std::uint8_t* out, const std::uint8_t* first, std::uint32_t count,
                 std::uint32_t stride) {
  for (std::uint32_t k = 0; k < count; ++k, out += kPacketPayload, first += stride) {
    std::memcpy(out, first + 4, kPacketPayload);
  }
}

__attribute__((target("avx2"))) void CopyPacketsAvx2(std::uint8_t* out, const std::uint8_t* first,
                                                     std::uint32_t count, std::uint32_t stride) {
  for (std::uint32_t k = 0; k < count; ++k, out += kPacketPayload, first += stride) {
    const std::uint8_t* in = first + 4;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 96));
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 128));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 152));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), d);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 128), e);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 152), f);
  }
}

const PacketCopy g_copyPackets = __builtin_cpu_supports("avx2") ? CopyPacketsAvx2 : CopyPackets;

// Where a stretch of the view lies in the file: from `file` on; or, for the payload of transport
// stream packets that follow each other, in pieces of `piece` bytes `stride` bytes apart.
struct Run {
  std::uint64_t view;       // view position of the run's first byte
  std::uint64_t file;       // and where that byte lies in the file
  std::uint32_t piece = 0;  // 0: the run lies in the file in one piece
  std::uint32_t stride = 0;

  std::uint64_t FileOffset(std::uint64_t at) const {
    const std::uint64_t into = at - view;
    return piece == 0 ? file + into : file + into / piece * stride + into % piece;
  }
};

}  // namespace

struct CVideoView::Impl : public CPayloadSink {
  const CStreamFile* file = nullptr;
  std::uint64_t length = 0;
  CFileReader reader;
  ContainerInfo info;
  VideoStream video;
  std::unique_ptr<CDemuxer> demuxer;
  // MXF and QuickTime: what Attach read of the file, which makes their demultiplexers.
  std::shared_ptr<const CContainerLayout> layout;
  ContainerTimeCodes timeCodes;
  std::vector<ContainerField> fields;  // met and not yet taken
  // A walk by runs: the view position of the video after each of them.
  std::vector<std::uint64_t> fieldPositions;
  std::uint64_t fieldsBeforeWatch = 0;
  std::uint64_t fieldsMet = 0;       // by the walk in hand, since it started
  std::uint64_t fieldsHandedOn = 0;  // by every walk since Attach
  // A walk by runs: the runs met and not yet taken, each as (file offset, bytes).
  bool inRuns = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pendingRuns;
  std::size_t runsTaken = 0;
  std::uint64_t runBytes = 0;  // handed on by runs
  std::uint64_t runEnd = 0;    // met, handed on or not
  bool active = false;
  std::string description;
  std::vector<std::uint32_t> others;  // other MPEG-1/2 video streams seen, in that order
  ViewFailure failure = ViewFailure::None;
  std::string reason;
  std::uint64_t failureOffset = 0;
  bool failureIsLoss = false;
  bool followLosses = false;
  // Where video was lost: view positions still held, in order, each once; and the losses for
  // the report.
  std::vector<std::uint64_t> lossPoints;
  std::vector<VideoLoss> losses;
  std::uint64_t lossCount = 0;

  std::vector<std::uint8_t> buffer;
  std::uint64_t bufferStart = 0;  // view position of buffer[0]
  std::size_t held = 0;           // bytes in the buffer
  std::vector<Run> runs;
  std::uint64_t position = 0;
  bool ended = false;       // the container has no more packets
  std::uint64_t begin = 0;  // where the demultiplexer begins
  bool resumed = false;     // further on than the container's start
  bool unsure = false;
  // A view begun further on (WatchResume): its file offset, and once read in, where it lies.
  std::uint64_t watch = ~std::uint64_t{0};
  bool watchFound = false;
  std::uint64_t watchPosition = 0;

  // The payload from fileOffset on is about to be held from view position `at` on.
  void Watch(std::uint64_t fileOffset, std::uint64_t at) {
    if (!watchFound && fileOffset >= watch) {
      watchFound = true;
      watchPosition = at;
    }
  }

  std::uint64_t HeldEnd() const { return bufferStart + held; }

  // The buffer: kBufferBytes, or less for a smaller file (it grows when it must), made before
  // the first payload is held.
  void Reserve() {
    // The payload is never more than the file.
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, length + 4096));
    if (buffer.size() < size) buffer.resize(size);
  }

  void Payload(std::uint32_t, const std::uint8_t* data, std::uint32_t count,
               std::uint64_t fileOffset) override {
    if (held + count > buffer.size() || runs.size() >= kMaxRuns) Compact();
    if (held + count > buffer.size()) buffer.resize(held + count);  // never needed in practice
    Watch(fileOffset, HeldEnd());
    const std::uint64_t at = HeldEnd();
    if (runs.empty() || runs.back().piece != 0 ||
        runs.back().file + (at - runs.back().view) != fileOffset) {
      runs.push_back({at, fileOffset});
    }
    std::memcpy(buffer.data() + held, data, count);
    held += count;
  }

  void Packets(std::uint32_t, const std::uint8_t* first, std::uint32_t count, std::uint32_t stride,
               std::uint64_t fileOffset) override {
    const std::size_t bytes = std::size_t{count} * kPacketPayload;
    if (held + bytes > buffer.size() || runs.size() >= kMaxRuns) Compact();
    if (held + bytes > buffer.size()) buffer.resize(held + bytes);
    Watch(fileOffset + 4, HeldEnd());
    g_copyPackets(buffer.data() + held, first, count, stride);
    runs.push_back({HeldEnd(), fileOffset + 4, kPacketPayload, stride});
    held += bytes;
  }

  bool PayloadRun(std::uint32_t stream, CFileReader& from, std::uint64_t fileOffset,
                  std::uint64_t count) override {
    if (!inRuns) return CPayloadSink::PayloadRun(stream, from, fileOffset, count);
    Watch(fileOffset, runEnd);
    runEnd += count;
    // Runs that follow each other in the file are one.
    if (pendingRuns.size() > runsTaken &&
        pendingRuns.back().first + pendingRuns.back().second == fileOffset) {
      pendingRuns.back().second += count;
    } else if (count > 0) {
      pendingRuns.emplace_back(fileOffset, count);
    }
    return true;
  }

  void TimeCodeField(const ContainerField& field) override {
    // A walk made again meets the fields of the one before first: they were handed on.
    if (fieldsMet++ < fieldsHandedOn) return;
    ++fieldsHandedOn;
    fields.push_back(field);
    fieldPositions.push_back(runEnd);
    if (!demuxer->WatchHit()) ++fieldsBeforeWatch;
  }

  void Lost(std::uint64_t fileOffset, const std::string& what) override {
    const std::uint64_t at = HeldEnd();
    if (lossPoints.empty() || lossPoints.back() != at) lossPoints.push_back(at);
    if (losses.size() < VIEW_LOSSES_KEPT) losses.push_back({fileOffset, what});
    ++lossCount;
  }

  void OtherVideo(std::uint32_t stream) override {
    if (std::find(others.begin(), others.end(), stream) != others.end()) return;
    others.push_back(stream);
    description = DescribeVideo(info.kind, video.id, others);
  }

  bool HoldsTimeCode(std::uint32_t count) override {
    // A GOP start code 4 to 7 bytes before one of them, all its bytes held. A view begun
    // further on does not hold the bytes before its start, which may hold one.
    if (resumed && bufferStart == 0 && held < std::size_t{count} + 7) unsure = true;
    const std::size_t back = std::min<std::size_t>(held, std::size_t{count} + 7);
    const std::uint8_t* b = buffer.data() + (held - back);
    for (std::size_t s = 0; s + 5 <= back; ++s) {
      if (IsStartCodePrefix(b + s) && b[s + 3] == MPEG_GOP_HEADER) return true;
    }
    return false;
  }

  // Drops what lies more than VIEW_HISTORY_BYTES behind the position.
  void Compact() {
    const std::uint64_t keepFrom =
        position > bufferStart + VIEW_HISTORY_BYTES ? position - VIEW_HISTORY_BYTES : bufferStart;
    const auto drop = static_cast<std::size_t>(keepFrom - bufferStart);
    if (drop > 0) {
      std::memmove(buffer.data(), buffer.data() + drop, held - drop);
      bufferStart = keepFrom;
      held -= drop;
    }
    auto first = std::upper_bound(runs.begin(), runs.end(), keepFrom,
                                  [](std::uint64_t at, const Run& run) { return at < run.view; });
    if (first != runs.begin()) --first;
    runs.erase(runs.begin(), first);
    lossPoints.erase(lossPoints.begin(),
                     std::lower_bound(lossPoints.begin(), lossPoints.end(), bufferStart));
  }

  // Demultiplexes until the bytes before `to` are held, or the container ends or fails.
  void FillTo(std::uint64_t to) {
    // Made on the first read: a view walked by runs (MXF, QuickTime) never holds payload.
    if (buffer.empty()) Reserve();
    while (HeldEnd() < to && !ended && failure == ViewFailure::None) {
      switch (demuxer->Step(*this)) {
        case DemuxStep::More: break;
        case DemuxStep::End:
          ended = true;
          if (HeldEnd() == 0) {
            failure = ViewFailure::NoVideo;
            reason = "no MPEG-1/2 video data in the " + description;
          }
          break;
        case DemuxStep::Failed:
          failure = demuxer->m_failure;
          reason = demuxer->m_reason;
          failureOffset = demuxer->m_failureOffset;
          failureIsLoss = demuxer->m_lossRefused;
          break;
      }
    }
  }

  void Restart() {
    reader.Begin(*file, length);
    if (layout) {
      demuxer = resumed ? layout->MakeDemuxerAt(reader, begin) : layout->MakeDemuxer(reader);
    } else if (info.kind == ContainerKind::Transport) {
      demuxer = MakeTransportDemuxer(reader, info, video.id, begin);
    } else {
      demuxer = MakeProgramDemuxer(reader, info, video.id, begin);
    }
    if (watch != ~std::uint64_t{0}) demuxer->m_watch = watch;
    fieldsMet = 0;
    // A walk by runs starts again too: the runs of the walk before are not this one's.
    inRuns = false;
    pendingRuns.clear();
    runsTaken = 0;
    runBytes = 0;
    runEnd = 0;
    fieldsBeforeWatch = 0;
    demuxer->m_followLosses = followLosses;
    bufferStart = 0;
    held = 0;
    runs.clear();
    position = 0;
    ended = false;
    unsure = false;
    watchFound = false;
    failure = ViewFailure::None;
    reason.clear();
    failureOffset = 0;
    failureIsLoss = false;
    lossPoints.clear();
    losses.clear();
    lossCount = 0;
  }
};

CVideoView::CVideoView() : m_impl(std::make_unique<Impl>()) {}
CVideoView::~CVideoView() = default;

void CVideoView::FollowLosses(bool follow) {
  m_impl->followLosses = follow;
}

bool CVideoView::Attach(CStreamFile& file, const ContainerInfo& info) {
  Detach();
  Impl& v = *m_impl;
  v.file = &file;
  v.length = file.m_size;
  v.info = info;
  v.failure = ViewFailure::None;
  v.reason.clear();
  v.description.clear();
  v.others.clear();
  v.layout.reset();
  v.timeCodes = ContainerTimeCodes{};
  v.fields.clear();
  v.fieldPositions.clear();
  v.fieldsHandedOn = 0;
  v.reader.Begin(file, v.length);
  bool found = false;
  switch (info.kind) {
    case ContainerKind::Transport:
      found = FindTransportVideo(v.reader, info, &v.video, &v.failure, &v.reason);
      break;
    case ContainerKind::Program:
      found = FindProgramVideo(v.reader, info, &v.video, &v.failure, &v.reason);
      break;
    case ContainerKind::QuickTime:
      v.layout = ReadQuickTimeLayout(v.reader, info, &v.failure, &v.reason);
      found = v.layout != nullptr;
      break;
    case ContainerKind::Mxf:
      v.layout = ReadMxfLayout(v.reader, info, &v.failure, &v.reason);
      found = v.layout != nullptr;
      break;
    case ContainerKind::Elementary:
    case ContainerKind::Refused:
      v.failure = ViewFailure::NoVideo;
      v.reason = "not a container whose video can be followed";
      break;
  }
  if (!found) {
    v.file = nullptr;
    return false;
  }
  if (v.layout) {
    v.video.layout = v.layout;
    v.video.description = v.layout->description;
    v.timeCodes = v.layout->timeCodes;
  }
  v.description = v.video.description;
  v.begin = info.syncOffset;
  v.resumed = false;
  v.Restart();
  v.active = true;
  return true;
}

const VideoStream& CVideoView::Video() const {
  return m_impl->video;
}

bool CVideoView::CanWalkInSegments() const {
  const Impl& v = *m_impl;
  if (v.layout) return v.layout->Resumable();
  return v.info.kind == ContainerKind::Program || v.info.kind == ContainerKind::Transport;
}

void CVideoView::AttachAt(const CStreamFile& file, const ContainerInfo& info,
                          const VideoStream& video, std::uint64_t resume) {
  Detach();
  Impl& v = *m_impl;
  v.file = &file;
  v.length = file.m_size;
  v.info = info;
  v.video = video;
  v.failure = ViewFailure::None;
  v.reason.clear();
  v.others.clear();
  v.layout = video.layout;
  v.timeCodes = ContainerTimeCodes{};
  v.fields.clear();
  v.fieldPositions.clear();
  v.fieldsHandedOn = 0;
  v.description = video.description;
  v.begin = resume;
  v.resumed = resume > info.syncOffset;
  v.Restart();
  v.active = true;
}

bool CVideoView::ResumeAt(const CStreamFile& file, const ContainerInfo& info,
                          const VideoStream& video, std::uint64_t from, std::uint64_t* resume) {
  CFileReader reader;
  return ResumeAt(reader, file, info, video, from, resume);
}

bool CVideoView::ResumeAt(CFileReader& reader, const CStreamFile& file, const ContainerInfo& info,
                          const VideoStream& video, std::uint64_t from, std::uint64_t* resume) {
  reader.Begin(file, file.m_size);
  switch (info.kind) {
    case ContainerKind::Transport: return FindTransportResume(reader, info, video.id, from, resume);
    case ContainerKind::Program: return FindProgramResume(reader, info, from, resume);
    case ContainerKind::QuickTime:
    case ContainerKind::Mxf:
      return video.layout != nullptr && video.layout->FindResume(reader, from, resume);
    case ContainerKind::Elementary:
    case ContainerKind::Refused: break;
  }
  return false;
}

void CVideoView::WatchResume(std::uint64_t resume) {
  Impl& v = *m_impl;
  v.watch = resume;
  v.watchFound = false;
  if (v.demuxer) v.demuxer->m_watch = resume;
}

bool CVideoView::ResumePosition(std::uint64_t* position, bool* missed) const {
  const Impl& v = *m_impl;
  *position = v.watchPosition;
  *missed = false;
  if (!v.demuxer) return false;
  // A transport stream's packets lie on one grid, and the place is a packet of it. A program
  // stream's must have begun a pack there: one that has read past it without, has missed it.
  if (v.info.kind == ContainerKind::Transport) return v.watchFound;
  const CDemuxer& demuxer = *v.demuxer;
  *missed = !demuxer.WatchHit() && (demuxer.m_watchMissed || demuxer.FilePosition() > v.watch);
  return v.watchFound && demuxer.WatchHit();
}

bool CVideoView::Unsure() const {
  const Impl& v = *m_impl;
  return v.unsure || (v.demuxer && v.demuxer->m_unsure);
}

std::uint64_t CVideoView::FramesBeforeResume() const {
  const Impl& v = *m_impl;
  return v.demuxer ? v.demuxer->m_framesAtWatch : 0;
}

std::uint64_t CVideoView::FieldsBeforeResume() const {
  return m_impl->fieldsBeforeWatch;
}

const std::vector<std::uint32_t>& CVideoView::OtherVideo() const {
  return m_impl->others;
}

void CVideoView::NoteOtherVideo(std::uint32_t stream) {
  m_impl->OtherVideo(stream);
}

void CVideoView::Detach() {
  Impl& v = *m_impl;
  v.active = false;
  v.watch = ~std::uint64_t{0};  // a view attached again watches only what it is told to
  v.demuxer.reset();
  v.layout.reset();
  v.file = nullptr;
  v.runs.clear();
  v.held = 0;
}

bool CVideoView::IsActive() const {
  return m_impl->active;
}

std::uint64_t CVideoView::Position() const {
  return m_impl->position;
}

bool CVideoView::AtEnd() const {
  const Impl& v = *m_impl;
  return v.active && v.failure == ViewFailure::None && v.ended && v.position >= v.HeldEnd();
}

std::uint32_t CVideoView::ReadView(std::uint32_t count, const std::uint8_t** data) {
  Impl& v = *m_impl;
  *data = nullptr;
  if (!v.active) return 0;
  count = std::min(count, VIEW_READ_MAX);
  // One byte more than asked for, so that the end is known as soon as it is reached.
  v.FillTo(v.position + count + 1);
  const auto n =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(count, v.HeldEnd() - v.position));
  *data = v.buffer.data() + (v.position - v.bufferStart);
  v.position += n;
  return n;
}

std::uint32_t CVideoView::Read(void* buffer, std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint8_t* data = nullptr;
    const std::uint32_t asked = std::min(count - done, VIEW_READ_MAX);
    const std::uint32_t n = ReadView(asked, &data);
    if (n > 0) std::memcpy(out + done, data, n);
    done += n;
    if (n < asked) break;
  }
  return done;
}

std::uint64_t CVideoView::Seek(std::uint64_t position) {
  Impl& v = *m_impl;
  if (!v.active) return 0;
  if (position < v.bufferStart) v.Restart();
  // Forwards in steps, so that the bytes passed over can be dropped as the view goes.
  while (position > v.HeldEnd()) {
    const std::uint64_t before = v.HeldEnd();
    v.position = before;
    v.FillTo(std::min(position, before + VIEW_READ_MAX) + 1);
    if (v.HeldEnd() == before) break;  // the end, or a failure
  }
  v.position = std::min(position, v.HeldEnd());
  v.FillTo(v.position + 1);
  return v.position;
}

bool CVideoView::WalksInRuns() const {
  return m_impl->layout != nullptr;
}

bool CVideoView::NextRun(std::uint64_t* fileOffset, std::uint64_t* count) {
  Impl& v = *m_impl;
  if (!v.active || v.layout == nullptr) return false;
  v.inRuns = true;
  while (v.runsTaken == v.pendingRuns.size() && !v.ended && v.failure == ViewFailure::None) {
    v.pendingRuns.clear();
    v.runsTaken = 0;
    switch (v.demuxer->Step(v)) {
      case DemuxStep::More: break;
      case DemuxStep::End:
        v.ended = true;
        if (v.runBytes == 0 && v.pendingRuns.empty()) {
          v.failure = ViewFailure::NoVideo;
          v.reason = "no MPEG-1/2 video data in the " + v.description;
        }
        break;
      case DemuxStep::Failed:
        v.failure = v.demuxer->m_failure;
        v.reason = v.demuxer->m_reason;
        v.failureOffset = v.demuxer->m_failureOffset;
        break;
    }
  }
  if (v.runsTaken == v.pendingRuns.size()) return false;
  *fileOffset = v.pendingRuns[v.runsTaken].first;
  *count = v.pendingRuns[v.runsTaken].second;
  v.runBytes += *count;
  ++v.runsTaken;
  return true;
}

std::uint32_t CVideoView::RunBytes(std::uint64_t fileOffset, std::uint64_t count,
                                   std::uint8_t** data) {
  Impl& v = *m_impl;
  if (!v.active || v.layout == nullptr) return 0;
  return v.reader.Borrow(fileOffset, count, data);
}

bool CVideoView::MapToFile(std::uint64_t position, std::uint32_t count,
                           std::uint64_t* offsets) const {
  const Impl& v = *m_impl;
  if (!v.active) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = position + i;
    if (at < v.bufferStart || at >= v.HeldEnd()) return false;
    auto run = std::upper_bound(v.runs.begin(), v.runs.end(), at,
                                [](std::uint64_t p, const Run& r) { return p < r.view; });
    if (run == v.runs.begin()) return false;
    --run;
    offsets[i] = run->FileOffset(at);
  }
  return true;
}

std::uint64_t CVideoView::FilePosition() const {
  const Impl& v = *m_impl;
  return v.demuxer ? v.demuxer->FilePosition() : 0;
}

const std::string& CVideoView::Description() const {
  return m_impl->description;
}

const ContainerTimeCodes& CVideoView::TimeCodes() const {
  return m_impl->timeCodes;
}

void CVideoView::TakeFields(std::vector<ContainerField>* fields, std::uint64_t upTo) {
  Impl& v = *m_impl;
  std::size_t n = 0;
  while (n < v.fields.size() && v.fieldPositions[n] <= upTo) ++n;
  fields->insert(fields->end(), v.fields.begin(),
                 v.fields.begin() + static_cast<std::ptrdiff_t>(n));
  v.fields.erase(v.fields.begin(), v.fields.begin() + static_cast<std::ptrdiff_t>(n));
  v.fieldPositions.erase(v.fieldPositions.begin(),
                         v.fieldPositions.begin() + static_cast<std::ptrdiff_t>(n));
}

bool CVideoView::HasFields() const {
  return !m_impl->fields.empty();
}

ContainerFacts CVideoView::Facts() const {
  const Impl& v = *m_impl;
  ContainerFacts facts;
  facts.known = true;
  facts.kind = v.info.kind;
  facts.videoId = v.video.id;
  if (v.info.kind == ContainerKind::Transport) facts.packetSize = v.info.packetSize;
  facts.otherVideo = v.others;
  return facts;
}

ViewFailure CVideoView::Failure() const {
  return m_impl->failure;
}

const std::string& CVideoView::FailureReason() const {
  return m_impl->reason;
}

std::uint64_t CVideoView::FailureOffset() const {
  return m_impl->failureOffset;
}

bool CVideoView::FailureIsLoss() const {
  return m_impl->failureIsLoss;
}

bool CVideoView::LossBetween(std::uint64_t from, std::uint64_t to, std::uint64_t* at) const {
  const std::vector<std::uint64_t>& points = m_impl->lossPoints;
  const auto found = std::upper_bound(points.begin(), points.end(), from);
  if (found == points.end() || *found >= to) return false;
  *at = *found;
  return true;
}

const std::vector<VideoLoss>& CVideoView::Losses() const {
  return m_impl->losses;
}

std::uint64_t CVideoView::LossCount() const {
  return m_impl->lossCount;
}
