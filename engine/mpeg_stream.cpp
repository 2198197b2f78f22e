#include "engine/mpeg_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "container/container_kind.h"
#include "engine/drop_frame.h"
#include "engine/parallel_walk.h"
#include "engine/run_walk_source.h"
#include "engine/start_code_scan.h"
#include "platform/kernel/file.h"

namespace {

constexpr std::uint32_t kSearchPiece = 8192;
constexpr std::uint32_t kFirstPiece = 256;
constexpr std::uint64_t kReadBoundary = 0x20000;  // no read crosses a 128 KiB boundary
constexpr std::uint64_t kProgressBytes = 12500000;

// Container fields met before the start of the container's time codes is known (before the
// first GOP header of a rewrite that keeps the first GOP header's time code): more than this
// many with no GOP header among them make the file too strange to number.
constexpr std::size_t kPendingFieldLimit = 65536;

}  // namespace

double FrameRateFromCode(std::uint32_t code) {
  switch (code) {
    case 1: return 24000.0 / 1001.0;
    case 2: return 24.0;
    case 3: return 25.0;
    case 4: return 30000.0 / 1001.0;
    case 5: return 30.0;
    case 6: return 50.0;
    case 7: return 60000.0 / 1001.0;
    case 8: return 60.0;
    default: return 1.0;
  }
}

STREAMRESULT CMpegStream::Open(const char* path, std::uint32_t mode) {
  if (m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  m_container.clear();
  m_containerFacts = ContainerFacts{};
  m_containerTimeCodes = ContainerTimeCodes{};
  m_viewEndKnown = false;
  if (!m_file.Open(path, mode) || !m_file.IsOpen()) return STREAM_E_FAIL;
  const STREAMRESULT result = Seek(0, STREAM_SEEK_END);
  if (result < 0) {
    m_file.Close();
    m_end = 0;
    return result;
  }
  m_end = m_file.m_position;
  m_fileLength = m_end;
  if (!AttachContainer()) {
    m_file.Close();
    m_end = 0;
    return STREAM_E_FAIL;
  }
  return STREAM_OK;
}

bool CMpegStream::AttachContainer() {
  // The bytes come from the file layer's read-ahead, which the first search would read in
  // anyway; an elementary stream is then walked exactly as if nothing had looked.
  const auto probe =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(m_fileLength, CONTAINER_PROBE_BYTES));
  const std::uint8_t* head = nullptr;
  m_file.Seek(0, STREAM_SEEK_BEGIN);
  const std::uint32_t got = probe > 0 ? m_file.ReadView(probe, &head) : 0;
  const ContainerInfo info = DetectContainer(head, got, m_fileLength);
  m_file.Seek(0, STREAM_SEEK_END);
  m_container = info.name;
  m_containerInfo = info;
  m_containerFacts.known = true;
  m_containerFacts.kind = info.kind;
  switch (info.kind) {
    case ContainerKind::Elementary: return true;
    case ContainerKind::Refused:
      m_lastFailure = StreamFailure::Refused;
      m_failureDetail = info.refusal;
      return false;
    case ContainerKind::Program:
    case ContainerKind::Transport:
    case ContainerKind::QuickTime:
    case ContainerKind::Mxf: break;
  }
  m_view.FollowLosses(m_acceptDamage);
  if (!m_view.Attach(m_file, info)) {
    NoteViewFailure();
    if (m_lastFailure == StreamFailure::None) m_lastFailure = StreamFailure::NoVideo;
    m_view.Detach();
    return false;
  }
  m_container = m_view.Description();
  m_containerFacts = m_view.Facts();
  m_containerTimeCodes = m_view.TimeCodes();
  NoteViewEnd();
  return true;
}

void CMpegStream::NoteViewEnd() {
  if (m_viewEndKnown || !m_view.AtEnd()) return;
  m_viewEndKnown = true;
  m_end = m_view.Position();
}

void CMpegStream::NoteViewFailure() {
  NoteViewFailure(m_view.Failure(), m_view.FailureReason(), m_view.FailureOffset(),
                  m_view.FailureIsLoss());
}

void CMpegStream::NoteViewFailure(ViewFailure failure, const std::string& reason,
                                  std::uint64_t offset, bool isLoss) {
  switch (failure) {
    case ViewFailure::None: return;
    case ViewFailure::ReadFailed: m_lastFailure = StreamFailure::ReadFailed; break;
    case ViewFailure::NoVideo: m_lastFailure = StreamFailure::NoVideo; break;
    case ViewFailure::Damaged: m_lastFailure = StreamFailure::Damaged; break;
    case ViewFailure::Refused: m_lastFailure = StreamFailure::Refused; break;
  }
  m_failureDetail = reason;
  m_failureOffset = offset;
  m_lossRefused = isLoss;
}

std::uint64_t CMpegStream::Position() const {
  return m_view.IsActive() ? m_view.Position() : m_file.m_position;
}

std::uint64_t CMpegStream::FileOffsetOf(std::uint64_t position) const {
  if (!m_view.IsActive()) return position;
  std::uint64_t offset = 0;
  return m_view.MapToFile(position, 1, &offset) ? offset : position;
}

STREAMRESULT CMpegStream::Close() {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  m_plan.EndJournal();
  // What the view has learnt of the file by now (another video stream, say) goes into its name.
  if (m_view.IsActive()) {
    m_container = m_view.Description();
    m_containerFacts = m_view.Facts();
    m_losses = m_view.Losses();
    m_lossCount = m_view.LossCount();
  }
  m_view.Detach();
  m_file.Seek(0, STREAM_SEEK_END);
  const bool closed = m_file.Close();
  m_end = 0;
  // A close that fails may have lost what was written: that is no success.
  if (closed) return STREAM_OK;
  if (m_lastFailure == StreamFailure::None) m_lastFailure = StreamFailure::WriteFailed;
  return STREAM_E_FAIL;
}

STREAMRESULT CMpegStream::Read(void* buffer, std::uint32_t* count, bool rewind) {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  if (Position() >= m_end) return STREAM_E_FAIL;
  if (count == nullptr) return STREAM_E_NULL_ARG;
  const std::uint32_t wanted = *count;
  if (m_view.IsActive()) {
    *count = m_view.Read(buffer, wanted);
    NoteViewEnd();
    if (*count != wanted) NoteViewFailure();
  } else {
    *count = m_file.Read(buffer, wanted);
  }
  if (rewind) Seek(-static_cast<std::int64_t>(*count), STREAM_SEEK_CURRENT);
  return *count == wanted ? STREAM_OK : STREAM_E_FAIL;
}

STREAMRESULT CMpegStream::Write(const void* buffer, std::uint32_t* count) {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  if (count == nullptr) return STREAM_E_NULL_ARG;
  const std::uint32_t wanted = *count;
  // A container's bytes are written by the rewrite pass alone, which knows where each of them
  // lies in the file; a write at a position of the view has no one place to go.
  if (m_view.IsActive()) {
    *count = 0;
    return STREAM_E_FAIL;
  }
  *count = m_file.Write(buffer, wanted);
  if (m_file.m_position > m_end) m_end = m_file.m_position;
  return *count == wanted ? STREAM_OK : STREAM_E_FAIL;
}

STREAMRESULT CMpegStream::Seek(std::int64_t offset, std::int32_t origin) {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  std::uint64_t target = 0;
  switch (origin) {
    case STREAM_SEEK_BEGIN: target = static_cast<std::uint64_t>(offset); break;
    case STREAM_SEEK_CURRENT: target = Position() + static_cast<std::uint64_t>(offset); break;
    case STREAM_SEEK_END: {
      std::uint64_t end = m_end;
      if (end == 0 && !m_view.IsActive()) end = m_file.Seek(0, STREAM_SEEK_END);
      target = end + static_cast<std::uint64_t>(offset);
      break;
    }
    default: return STREAM_E_BAD_ORIGIN;
  }
  if (m_view.IsActive()) {
    const bool landed = m_view.Seek(target) == target;
    NoteViewEnd();
    return landed ? STREAM_OK : STREAM_E_FAIL;
  }
  return m_file.Seek(offset, origin) == target ? STREAM_OK : STREAM_E_FAIL;
}

STREAMRESULT CMpegStream::Tell(std::uint64_t* position) {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  if (position == nullptr) return STREAM_E_NULL_ARG;
  *position = Position();
  return STREAM_OK;
}

STREAMRESULT CMpegStream::ReadView(std::uint32_t* count, const std::uint8_t** data) {
  if (Position() >= m_end) return STREAM_E_FAIL;
  const std::uint32_t wanted = *count;
  if (m_view.IsActive()) {
    *count = m_view.ReadView(wanted, data);
    NoteViewEnd();
    if (*count != wanted) NoteViewFailure();
  } else {
    *count = m_file.ReadView(wanted, data);
  }
  return *count == wanted ? STREAM_OK : STREAM_E_FAIL;
}

STREAMRESULT CMpegStream::FindNextStartCode(std::uint8_t code[4]) {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  if (code == nullptr) return STREAM_E_NULL_ARG;
  // The search looks at W: a carry of four bytes followed by the bytes of each read. The carry
  // makes a start code that is split across two reads visible in the second; "FFFF" can take
  // no part in a start code. The bytes are looked at where the file layer holds them, not
  // copied behind the carry: only the first four candidates reach into the carry, and they are
  // looked at in a small copy of W's head.
  std::uint8_t carry[4];
  std::memcpy(carry, "FFFF", 4);
  std::uint32_t size = kFirstPiece;
  while (Position() < m_end) {
    const std::uint64_t position = Position();
    const std::uint64_t boundary = (position / kReadBoundary + 1) * kReadBoundary;
    if (position + size > boundary) size = static_cast<std::uint32_t>(boundary - position);
    std::uint32_t n = size;
    const std::uint8_t* data = nullptr;
    ReadView(&n, &data);
    // Nothing read before the recorded end: the file was shortened meanwhile or the device
    // failed. Without this the loop would ask again forever.
    if (n == 0) {
      m_lastFailure = StreamFailure::ReadFailed;
      m_failureOffset = FileOffsetOf(position);
      if (m_view.IsActive()) NoteViewFailure();
      return STREAM_E_FAIL;
    }
    // W[0 .. 3 + min(n, 4)]: the candidates k = 0 .. min(3, n).
    std::uint8_t head[8];
    std::memcpy(head, carry, 4);
    std::memcpy(head + 4, data, std::min<std::uint32_t>(n, 4));
    long k = FindStartCodeInSlowly(head, std::min<std::uint32_t>(3, n));
    if (k < 0 && n >= 4) {
      // The candidates k = 4 .. n lie wholly in the data, at k - 4.
      const long inData = FindStartCodeIn(data, n - 4);
      if (inData >= 0) k = inData + 4;
    }
    if (k >= 0) {
      std::memcpy(code, k < 4 ? head + k : data + (k - 4), 4);
      Seek(k - static_cast<std::int64_t>(n), STREAM_SEEK_CURRENT);
      return STREAM_OK;
    }
    // The carry becomes the last four bytes of W.
    if (n >= 4) {
      std::memcpy(carry, data + n - 4, 4);
    } else {
      std::memmove(carry, head + n, 4);
    }
    size = kSearchPiece;
  }
  return STREAM_E_FAIL;
}

STREAMRESULT CMpegStream::FindFirstStartCode(std::uint8_t code[4]) {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  if (code == nullptr) return STREAM_E_NULL_ARG;
  std::memset(code, 0xFF, 4);
  STREAMRESULT result = Seek(0, STREAM_SEEK_BEGIN);
  if (result < 0) return result;
  std::uint32_t n = 4;
  result = Read(code, &n, false);
  // Fewer bytes than the recorded end promises: shortened meanwhile, or a device error.
  if (result < 0 && m_end >= 4) m_lastFailure = StreamFailure::ReadFailed;
  if (result < 0 && ViewFailed()) NoteViewFailure();
  if (result < 0) return result;
  if (code[0] == 0 && code[1] == 0 && code[2] == 1) return STREAM_OK;
  // A start code at byte 1, 2 or 3, behind the zero bytes a stream may begin with, is found
  // too: the search goes on from byte 1, not from byte 4, which would lose it (and with it the
  // sequence header that gives the frame rate).
  if (Seek(-3, STREAM_SEEK_CURRENT) < 0) return STREAM_E_FAIL;
  return FindNextStartCode(code);
}

bool CMpegStream::ViewFailed() const {
  return m_view.IsActive() && m_view.Failure() != ViewFailure::None;
}

STREAMRESULT CMpegStream::CutOff(STREAMRESULT result) {
  // A container whose view failed there (damage, a read that failed) may hold anything beyond:
  // nothing of it is written. Otherwise the header is cut off by the end of the stream, and the
  // Parts' pass has written every GOP header before this one by now.
  if (ViewFailed()) {
    NoteViewFailure();
    return Fail(StreamFailure::None, STREAM_E_FAIL);
  }
  m_lastFailure = StreamFailure::CutOffHeader;
  // The walk has read to the end of the stream: every field the view met is set.
  m_fieldsUpTo = ~std::uint64_t{0};
  const STREAMRESULT taken = TakeContainerFields(m_passState.readOnly, m_passState.rate);
  if (taken < 0) return Fail(StreamFailure::None, taken);
  return WriteOut(result);
}

void CMpegStream::NotePlanFailure() {
  if (m_plan.Failure() != StreamFailure::None) m_lastFailure = m_plan.Failure();
  if (!m_plan.FailureDetail().empty()) m_failureDetail = m_plan.FailureDetail();
}

STREAMRESULT CMpegStream::WriteOut(STREAMRESULT outcome) {
  // A write beyond the file size limit (ulimit -f) would fail among the writes: the file is
  // refused before the first.
  if (!m_passState.readOnly && !m_plan.WithinFileSizeLimit()) {
    NotePlanFailure();
    return Fail(StreamFailure::None, STREAM_E_FAIL);
  }
  if (m_plan.Overflowed()) {
    // More changes than the plan holds: nothing has been written yet, and the walk has reached
    // the end of the stream without a fault. It is made again, writing as it goes; the file
    // is read twice, which only a stream with very many GOP headers costs.
    Close();
    const PassState pass = m_passState;
    m_writeInRounds = true;
    const STREAMRESULT again =
        ProcessTimeCodes(pass.path, pass.startFrame, pass.frameOut, pass.rateOut, pass.readOnly);
    m_writeInRounds = false;
    return again;
  }
  const STREAMRESULT written = m_plan.Write();
  m_journalProblem = m_plan.JournalProblem();
  if (written < 0) {
    NotePlanFailure();
    return Fail(StreamFailure::None, written);
  }
  // The whole plan is written: the journal hears that the run completed. A run that found
  // nothing to change tells it too, which completes the record of an earlier run that was
  // stopped among its writes.
  if (outcome >= 0 && !m_passState.readOnly) m_plan.Completed();
  const STREAMRESULT closed = Close();
  return outcome < 0 ? outcome : closed;
}

STREAMRESULT CMpegStream::Fail(StreamFailure failure, STREAMRESULT result) {
  if (failure != StreamFailure::None) m_lastFailure = failure;
  Close();
  return result;
}

bool CMpegStream::StopPass(PassState::Stop stop, StreamFailure failure, STREAMRESULT result) {
  m_passState.stop = stop;
  m_passState.failure = failure;
  m_passState.result = result;
  return false;
}

bool CMpegStream::OnStartCode(const WalkEvent& event) {
  PassState& pass = m_passState;
  m_anyStartCode = true;
  if (!pass.readOnly && IsStopRequested()) {
    return StopPass(PassState::Stop::Fail, StreamFailure::Stopped, STREAM_E_STOPPED);
  }
  if ((event.code == WALK_SEQUENCE_HEADER || event.code == WALK_GOP_HEADER) && !event.complete) {
    m_failureOffset = event.codeOffset;
    return StopPass(PassState::Stop::CutOff);
  }
  // The container's fields met before the video that this start code begins in (a system
  // item before its picture element) come before it; a read pass looks at them when it stops,
  // with the rate known.
  m_fieldsUpTo = event.position;
  if (!pass.readOnly && m_view.IsActive() && m_view.HasFields()) {
    const STREAMRESULT taken = TakeContainerFields(false, pass.rate);
    if (taken < 0) return StopPass(PassState::Stop::Fail, m_lastFailure, taken);
  }
  switch (event.code) {
    case WALK_SEQUENCE_HEADER:
      // A frame rate read across a loss could be anything: the one in force stays.
      if (!event.cutByLoss) pass.rate = FrameRateFromCode(event.bytes[3] & 0x0F);
      // A start given for the first picture is the container's from the first frame rate on,
      // GOP header or not; one that belongs to the first GOP header waits for it.
      if (!pass.readOnly && !m_containerFixed && pass.start != STREAM_NO_START_FRAME &&
          !pass.keepsFirstGop && pass.rate >= 0.0) {
        const STREAMRESULT fixed = FixContainerStart(pass.start, 0, pass.rate);
        if (fixed < 0) return StopPass(PassState::Stop::Fail, m_lastFailure, fixed);
      }
      break;
    case WALK_GOP_HEADER: {
      if (event.cutByLoss) {
        // Its time code bytes lie partly or wholly behind a loss: they are no time code, and
        // the bytes there belong to whatever follows the loss. Nothing is read from or written
        // to them.
        ++m_gopsMet;
        if (m_gopsCutByLoss.size() < VIEW_LOSSES_KEPT) m_gopsCutByLoss.push_back(event.codeOffset);
        ++m_gopsCutByLossCount;
        break;
      }
      CGopTimeCode timeCode;
      std::copy_n(event.bytes, 4, timeCode.m_data);
      const bool first = !pass.gopSeen;
      pass.gopSeen = true;
      if (first) {
        m_firstGopDropFrame = timeCode.IsDropFrame();
        m_picturesBeforeFirstGop = pass.count;
        if (pass.keepsFirstGop) pass.uncounted = pass.count;
      }
      ++m_gopsMet;
      // A time code counted at no rate at all is no time code, and neither is a start
      // decoded from one: a rewrite refuses such a header before anything is written (it can
      // only come before every sequence header, so nothing has been planned yet).
      if (!pass.readOnly && pass.rate < 0.0) {
        return StopPass(PassState::Stop::Fail, StreamFailure::NoRate, STREAM_E_FAIL);
      }
      if (pass.start != STREAM_NO_START_FRAME && !pass.readOnly) {
        if (!m_containerFixed) {
          const STREAMRESULT fixed = FixContainerStart(pass.start, pass.uncounted, pass.rate);
          if (fixed < 0) return StopPass(PassState::Stop::Fail, m_lastFailure, fixed);
        }
        CGopTimeCode labelled = timeCode;
        LabelTimeCode(labelled, pass.start + (pass.count - pass.uncounted), pass.rate);
        if (first) std::copy_n(labelled.m_data, 4, m_firstWritten);
        std::copy_n(labelled.m_data, 4, m_lastWritten);
        const STREAMRESULT planned = PlanChange(timeCode, labelled, event);
        if (planned < 0) return StopPass(PassState::Stop::Fail, StreamFailure::None, planned);
      } else {
        pass.start = timeCode.ToFrame(pass.rate);
        if (first) std::copy_n(timeCode.m_data, 4, m_firstWritten);
        std::copy_n(timeCode.m_data, 4, m_lastWritten);
        if (pass.readOnly) {
          if (pass.frameOut != nullptr) *pass.frameOut = pass.start;
          if (pass.rateOut != nullptr) *pass.rateOut = pass.rate;
          TakeContainerFields(true, pass.rate);
          return StopPass(PassState::Stop::ReadDone);
        }
        const STREAMRESULT fixed = FixContainerStart(pass.start, pass.uncounted, pass.rate);
        if (fixed < 0) return StopPass(PassState::Stop::Fail, m_lastFailure, fixed);
      }
      break;
    }
    case WALK_PICTURE: {
      ++pass.count;
      ++m_pictures;
      const std::uint64_t q = pass.count / (pass.step + 1);
      if (q != pass.last) {
        pass.last = q;
        if (!pass.readOnly) {
          // The pass stands just past the picture start code. The position <= end, so the
          // quotient is at most 100; the product may not fit 64 bits on a huge sparse file. A
          // container's progress is that of the file.
          const std::uint64_t at = event.position + 4;
          __extension__ using Wide = unsigned __int128;
          const bool view = m_view.IsActive();
          if (!view) m_file.Seek(static_cast<std::int64_t>(at), STREAM_SEEK_BEGIN);
          const auto percent =
              static_cast<Wide>(view ? m_view.FilePosition() : at) * 100 / m_fileLength;
          OnProgress(static_cast<double>(static_cast<std::uint64_t>(percent)));
        }
      }
      break;
    }
    default:
      // Pack, system and packet start codes never stand in a video stream: this is a
      // program or transport stream that was not recognised as one, and a rewrite would write
      // into its packets. (The program end code 0xB9 is harmless and passed over.)
      if (event.code >= 0xBA) {
        char detail[200];
        const ContainerKind kind = m_containerFacts.kind;
        if (m_view.IsActive() &&
            (kind == ContainerKind::Program || kind == ContainerKind::Transport)) {
          // In the video payload of a program or transport stream that was recognised: a
          // packet whose length runs over the packs after it, as where bytes were cut out.
          std::snprintf(detail, sizeof detail,
                        "damaged %s: the system start code 00 00 01 %02X at byte %llu lies in "
                        "the video payload (the length of a video packet before it runs over "
                        "into what follows)",
                        kind == ContainerKind::Transport ? "transport stream" : "program stream",
                        event.code, static_cast<unsigned long long>(event.codeOffset));
          m_failureDetail = detail;
          return StopPass(PassState::Stop::Fail, StreamFailure::Damaged, STREAM_E_FAIL);
        }
        std::snprintf(detail, sizeof detail,
                      "not a video stream: the system start code 00 00 01 %02X at byte %llu "
                      "belongs to a program or transport stream whose start could not be "
                      "recognised",
                      event.code, static_cast<unsigned long long>(event.codeOffset));
        m_failureDetail = detail;
        return StopPass(PassState::Stop::Fail, StreamFailure::Refused, STREAM_E_FAIL);
      }
      break;
  }
  NoteOutputs();
  return true;
}

bool CMpegStream::OnFields(const ContainerField* fields, std::size_t count) {
  m_pendingFields.insert(m_pendingFields.end(), fields, fields + count);
  if (m_passState.readOnly) return true;
  const STREAMRESULT taken = TakeContainerFields(false, m_passState.rate);
  if (taken < 0) return StopPass(PassState::Stop::Fail, m_lastFailure, taken);
  return true;
}

void CMpegStream::BeginPass(const PassState& pass) {
  m_lastFailure = StreamFailure::None;
  m_failureDetail.clear();
  m_failureOffset = 0;
  m_lossRefused = false;
  m_losses.clear();
  m_lossCount = 0;
  m_gopsCutByLoss.clear();
  m_gopsCutByLossCount = 0;
  m_gopsRewritten = 0;
  m_gopsMet = 0;
  m_gopsChanged = 0;
  m_pictures = 0;
  m_picturesBeforeFirstGop = 0;
  m_nextFrame = pass.startFrame;
  m_anyStartCode = false;
  m_firstGopDropFrame = false;
  std::fill(std::begin(m_firstWritten), std::end(m_firstWritten), 0);
  std::fill(std::begin(m_lastWritten), std::end(m_lastWritten), 0);
  m_lockUnavailable = false;
  m_journalProblem.clear();
  m_fieldsMet = 0;
  m_fieldsChanged = 0;
  m_fieldsRewritten = 0;
  m_pendingFields.clear();
  m_fieldsUpTo = ~std::uint64_t{0};
  m_containerFixed = false;
  m_containerStartRefusal.clear();
  m_passState = pass;
  m_plan.Begin(
      m_file, pass.path, m_pJournal, m_journalRequired, m_dryRun, &m_gopsRewritten,
      [this] { return IsStopRequested(); }, &m_fieldsRewritten);
  m_plan.SetWriteInRounds(m_writeInRounds);
  m_plan.SetWriteThreads(m_walkThreads > 0 ? m_walkThreads : DefaultWalkThreads());
}

void CMpegStream::NoteOutputs() {
  const PassState& pass = m_passState;
  if (pass.frameOut != nullptr) *pass.frameOut = pass.start;
  if (pass.rateOut != nullptr) *pass.rateOut = pass.rate;
  m_nextFrame = pass.start + (pass.count - pass.uncounted);
}

bool CMpegStream::PassStopRequested() {
  if (m_passState.readOnly || !IsStopRequested()) return false;
  StopPass(PassState::Stop::Fail, StreamFailure::Stopped, STREAM_E_STOPPED);
  return true;
}

bool CMpegStream::OnOtherCodes() {
  m_anyStartCode = true;
  if (PassStopRequested()) return false;
  NoteOutputs();
  return true;
}

bool CMpegStream::OnPictures(std::uint64_t count, std::uint64_t before, const std::uint64_t* ends) {
  PassState& pass = m_passState;
  if (!OnOtherCodes()) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    ++pass.count;
    ++m_pictures;
    const std::uint64_t q = pass.count / (pass.step + 1);
    if (q == pass.last) continue;
    pass.last = q;
    // Where the places of the pictures are known, the progress is what the walk on one
    // thread reports; else the picture lies somewhere before `before`.
    const std::uint64_t at = ends != nullptr ? ends[i] : std::min(before, m_fileLength);
    if (!m_view.IsActive()) m_file.Seek(static_cast<std::int64_t>(at), STREAM_SEEK_BEGIN);
    __extension__ using Wide = unsigned __int128;
    const auto percent = static_cast<Wide>(at) * 100 / std::max<std::uint64_t>(m_fileLength, 1);
    OnProgress(static_cast<double>(static_cast<std::uint64_t>(percent)));
  }
  NoteOutputs();
  return true;
}

STREAMRESULT CMpegStream::ProcessTimeCodes(const char* path, std::uint32_t startFrame,
                                           std::uint32_t* frameOut, double* rateOut,
                                           bool readOnly) {
  PassState pass;
  pass.path = path;
  pass.startFrame = startFrame;
  pass.frameOut = frameOut;
  pass.rateOut = rateOut;
  pass.readOnly = readOnly;
  pass.start = startFrame;
  pass.keepsFirstGop = m_startAtFirstGop || startFrame == STREAM_NO_START_FRAME;
  BeginPass(pass);

  const bool writes = !readOnly && !m_dryRun;
  STREAMRESULT result = Open(path, writes ? STREAM_MODE_READWRITE : STREAM_MODE_READ);
  if (result < 0) {
    if (m_lastFailure == StreamFailure::None) m_lastFailure = StreamFailure::OpenFailed;
    return result;
  }
  // Two rewrites of one file at once would each number it from their own start and leave it
  // jumping; the second is turned away before it has read anything. Read passes take no lock:
  // they change nothing, and a long listing must not keep a rewrite waiting.
  // A file system that cannot lock at all keeps no other writer out: the rewrite goes on, and
  // says so.
  if (writes && !LockFileEx(m_file.m_hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                            0xFFFFFFFFu, 0xFFFFFFFFu, nullptr)) {
    const DWORD error = GetLastError();
    m_lockUnavailable = error == ERROR_NOT_SUPPORTED;
    if (!m_lockUnavailable) {
      return Fail(error == ERROR_LOCK_VIOLATION ? StreamFailure::Locked : StreamFailure::OpenFailed,
                  STREAM_E_FAIL);
    }
  }
  pass.step = m_end / kProgressBytes;
  m_passState.step = pass.step;

  // The walk: every start code of the stream, handed to OnStartCode in order; on several
  // threads where the file is large enough, else (and where the threads' walks cannot be
  // joined so that the outcome is certain to be the same) on this one.
  const bool firstGopDecoded = startFrame == STREAM_NO_START_FRAME;
  WalkEnd walked = WalkEnd::Unsettled;
  ParallelWalkResult parallel;
  if (!readOnly && !m_writeInRounds) {
    ParallelWalk walk;
    walk.file = &m_file;
    walk.length = m_view.IsActive() ? m_fileLength : m_end;
    walk.view = m_view.IsActive() ? &m_view : nullptr;
    walk.info = m_containerInfo;
    walk.threads = m_walkThreads > 0 ? m_walkThreads : DefaultWalkThreads();
    walk.segmentBytes = m_walkSegmentBytes;
    walk.firstGopDecoded = firstGopDecoded;
    walk.followsLosses = m_acceptDamage;
    if (WalksInSegments(walk)) {
      struct Replay : CWalkReplay {
        CMpegStream& stream;
        explicit Replay(CMpegStream& s) : stream(s) {}
        bool OnStartCode(const WalkEvent& event) override { return stream.OnStartCode(event); }
        bool OnPictures(std::uint64_t count, std::uint64_t before,
                        const std::uint64_t* ends) override {
          return stream.OnPictures(count, before, ends);
        }
        bool OnOtherCodes() override { return stream.OnOtherCodes(); }
        bool OnFields(const ContainerField* fields, std::size_t count) override {
          return stream.OnFields(fields, count);
        }
        bool StopRequested() override { return stream.PassStopRequested(); }
        void Waiting() override { stream.OnWaiting(); }
      } replay(*this);
      parallel = WalkInParallel(walk, replay);
      walked = parallel.end;
      m_walkedInParallel = walked != WalkEnd::Unsettled;
      if (walked == WalkEnd::Unsettled) {
        // Everything the walk handed over is forgotten (nothing of it was written), but the
        // file's lock as it was taken.
        const bool lockUnavailable = m_lockUnavailable;
        BeginPass(pass);
        m_lockUnavailable = lockUnavailable;
      }
    }
  }
  if (walked == WalkEnd::Unsettled) {
    m_walkedInParallel = false;
    struct Sink : CWalkSink {
      CMpegStream& stream;
      explicit Sink(CMpegStream& s) : stream(s) {}
      bool OnStartCode(const WalkEvent& event) override { return stream.OnStartCode(event); }
    } sink(*this);
    if (m_view.IsActive() && m_view.WalksInRuns()) {
      CRunWalkSource source(m_view);
      walked = WalkStream(source, sink, firstGopDecoded);
    } else if (m_view.IsActive()) {
      CViewWalkSource source(m_view);
      walked = WalkStream(source, sink, firstGopDecoded);
    } else {
      CFileWalkSource source(m_file, 0, m_end);
      walked = WalkStream(source, sink, firstGopDecoded);
    }
  } else if (m_view.IsActive()) {
    for (const std::uint32_t stream : parallel.otherVideo) m_view.NoteOtherVideo(stream);
    if (walked == WalkEnd::ReadFailed) {
      NoteViewFailure(parallel.failure, parallel.reason, parallel.failureOffset,
                      parallel.failureIsLoss);
    }
    // A header cut off where the view failed: nothing of the container is written.
    if (walked == WalkEnd::Stopped && m_passState.stop == PassState::Stop::CutOff &&
        parallel.failure != ViewFailure::None) {
      NoteViewFailure(parallel.failure, parallel.reason, parallel.failureOffset,
                      parallel.failureIsLoss);
      return Fail(StreamFailure::None, STREAM_E_FAIL);
    }
  }

  if (walked == WalkEnd::Stopped) {
    switch (m_passState.stop) {
      case PassState::Stop::ReadDone: return Close();
      case PassState::Stop::CutOff: return CutOff(STREAM_E_FAIL);
      case PassState::Stop::Fail:
        if (m_passState.failure == StreamFailure::None) NotePlanFailure();
        return Fail(m_passState.failure, m_passState.result);
      case PassState::Stop::None: break;
    }
  }
  if (ViewFailed()) NoteViewFailure();
  if (m_view.IsActive() && walked == WalkEnd::ReadFailed && m_lastFailure == StreamFailure::None) {
    m_lastFailure = StreamFailure::ReadFailed;
  }
  if (m_lastFailure == StreamFailure::NoVideo || m_lastFailure == StreamFailure::Damaged ||
      m_lastFailure == StreamFailure::Refused ||
      (m_lastFailure == StreamFailure::ReadFailed && m_view.IsActive())) {
    // A container that could not be read to its end may hold anything beyond the damage, and
    // one that the view refused part way (an MXF file's encrypted essence, a QuickTime file's
    // chunks out of order) cannot be rewritten at all: nothing of it is written.
    return Fail(StreamFailure::None, STREAM_E_FAIL);
  }
  // The container's fields met last: an MXF file's footer metadata.
  m_fieldsUpTo = ~std::uint64_t{0};
  if (m_view.IsActive()) {
    const STREAMRESULT taken = TakeContainerFields(readOnly, m_passState.rate);
    if (taken < 0) return Fail(StreamFailure::None, taken);
  }
  // Running out of start codes ends a pass normally; a stream that could no longer be read
  // before its end did not, and its later GOP headers were never reached. The headers before
  // are written all the same, as a pass that writes as it goes would have.
  const bool cut = walked == WalkEnd::ReadFailed;
  if (cut) m_lastFailure = StreamFailure::ReadFailed;
  return WriteOut(cut ? STREAM_E_FAIL : STREAM_OK);
}

STREAMRESULT CMpegStream::PlanChange(const CGopTimeCode& before, const CGopTimeCode& after,
                                     const WalkEvent& event) {
  if (std::equal(before.m_data, before.m_data + 4, after.m_data)) return STREAM_OK;
  ++m_gopsChanged;
  GopChange change;
  std::copy_n(event.fileOffset, 4, change.offset);
  std::copy_n(before.m_data, 4, change.before);
  std::copy_n(after.m_data, 4, change.after);
  return m_plan.Add(change);
}

STREAMRESULT CMpegStream::FixContainerStart(std::uint32_t start, std::uint32_t before,
                                            double rate) {
  m_containerFixed = true;
  m_containerStart = {start - std::min(start, before), rate, LabelsDropFrame(rate)};
  m_containerStartRefusal.clear();
  if (before > start) {
    m_containerStartRefusal = std::to_string(before) +
                              " pictures come before the first GOP header, whose time code "
                              "counts " +
                              std::to_string(start) + (start == 1 ? " frame" : " frames") +
                              " from 00:00:00:00: the container's would start before "
                              "00:00:00:00";
  }
  return m_pendingFields.empty() && !m_view.HasFields() ? STREAM_OK
                                                        : TakeContainerFields(false, rate);
}

void CMpegStream::NoteSystemItem(const ContainerField& field, double rate) {
  if (field.source != ContainerSource::SystemItem || field.frame != 0) return;
  ContainerTimeCode found;
  found.source = ContainerSource::SystemItem;
  const TimeCodeFields label = ContainerLabel(field, &found.dropFrame);
  found.label[0] = label.hours;
  found.label[1] = label.minutes;
  found.label[2] = label.seconds;
  found.label[3] = label.pictures;
  found.base = TimeCodeBase(rate);
  found.frame = found.dropFrame && DropFramePictures(rate) != 0
                    ? DropFrameFieldsToFrame(label, rate)
                    : FieldsToFrame(label, rate);
  m_containerTimeCodes.set.push_back(found);
}

STREAMRESULT CMpegStream::TakeContainerFields(bool readOnly, double rate) {
  if (!m_view.IsActive()) return STREAM_OK;
  m_view.TakeFields(&m_pendingFields, m_fieldsUpTo);
  if (readOnly) {
    // show tells what the first content package's system item reads.
    for (const ContainerField& field : m_pendingFields) NoteSystemItem(field, rate);
    m_pendingFields.clear();
    return STREAM_OK;
  }
  if (!m_containerFixed) {
    if (m_pendingFields.size() <= kPendingFieldLimit) return STREAM_OK;
    m_lastFailure = StreamFailure::Refused;
    m_failureDetail = "no GOP header in its first " + std::to_string(kPendingFieldLimit) +
                      " time code fields: the container's time codes have no start to follow";
    return STREAM_E_FAIL;
  }
  if (!m_containerStartRefusal.empty() && !m_pendingFields.empty()) {
    m_lastFailure = StreamFailure::Refused;
    m_failureDetail =
        "the container's own time code cannot follow the GOP headers: " + m_containerStartRefusal;
    m_pendingFields.clear();
    return STREAM_E_FAIL;
  }
  std::vector<GopChange> changes;
  for (const ContainerField& field : m_pendingFields) {
    NoteSystemItem(field, m_containerStart.rate);
    ++m_fieldsMet;
    changes.clear();
    std::string refusal;
    if (!PlanContainerField(field, m_containerStart, &changes, &refusal)) {
      m_lastFailure = StreamFailure::Refused;
      m_failureDetail = "the container's own time code cannot follow the GOP headers: " + refusal;
      m_pendingFields.clear();
      return STREAM_E_FAIL;
    }
    if (!changes.empty()) ++m_fieldsChanged;
    for (const GopChange& change : changes) {
      const STREAMRESULT result = m_plan.Add(change);
      if (result < 0) {
        NotePlanFailure();
        return result;
      }
    }
  }
  m_pendingFields.clear();
  return STREAM_OK;
}

TimeCodeFields CMpegStream::FrameToFields(std::uint32_t frame, double rate) const {
  CGopTimeCode timeCode;
  timeCode.SetFromFrame(frame, rate);
  return {static_cast<std::int16_t>(timeCode.GetHours()),
          static_cast<std::int16_t>(timeCode.GetMinutes()),
          static_cast<std::int16_t>(timeCode.GetSeconds()),
          static_cast<std::int16_t>(timeCode.GetPictures())};
}

std::uint32_t CMpegStream::FieldsToFrame(const TimeCodeFields& fields, double rate) const {
  CGopTimeCode timeCode;
  timeCode.ClearDropFrame();
  timeCode.SetHours(static_cast<std::uint32_t>(fields.hours));
  timeCode.SetMinutes(static_cast<std::uint32_t>(fields.minutes));
  timeCode.SetSeconds(static_cast<std::uint32_t>(fields.seconds));
  timeCode.SetPictures(static_cast<std::uint32_t>(fields.pictures));
  return timeCode.ToFrame(rate);
}
