#include "engine/mpeg_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "container/container_kind.h"
#include "engine/start_code_scan.h"
#include "platform/kernel/file.h"

namespace {

constexpr std::uint32_t kSearchPiece = 8192;
constexpr std::uint32_t kFirstPiece = 256;
constexpr std::uint64_t kReadBoundary = 0x20000;  // no read crosses a 128 KiB boundary
constexpr std::uint64_t kProgressBytes = 12500000;

// Changes held before they are journalled and written: about 2.5 MiB. A stream with more GOP
// headers than that (only a pathological one) is written in several rounds.
constexpr std::size_t kPlanLimit = 65536;

// The bits of the four time code bytes that a rewrite sets: the drop-frame flag, hours,
// minutes, seconds and pictures. The marker bit, closed_gop, broken_link and the bits that
// follow the header stay as the file holds them.
constexpr std::uint8_t kTimeCodeBits[4] = {0xFF, 0xF7, 0xFF, 0x80};

constexpr std::uint8_t kSequenceHeader = 0xB3;
constexpr std::uint8_t kGopHeader = 0xB8;
constexpr std::uint8_t kPicture = 0x00;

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
  m_containerFacts.known = true;
  m_containerFacts.kind = info.kind;
  switch (info.kind) {
    case ContainerKind::Elementary: return true;
    case ContainerKind::Refused:
      m_lastFailure = StreamFailure::Refused;
      m_failureDetail = info.refusal;
      return false;
    case ContainerKind::Program:
    case ContainerKind::Transport: break;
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
  NoteViewEnd();
  return true;
}

void CMpegStream::NoteViewEnd() {
  if (m_viewEndKnown || !m_view.AtEnd()) return;
  m_viewEndKnown = true;
  m_end = m_view.Position();
}

void CMpegStream::NoteViewFailure() {
  switch (m_view.Failure()) {
    case ViewFailure::None: return;
    case ViewFailure::ReadFailed: m_lastFailure = StreamFailure::ReadFailed; break;
    case ViewFailure::NoVideo: m_lastFailure = StreamFailure::NoVideo; break;
    case ViewFailure::Damaged: m_lastFailure = StreamFailure::Damaged; break;
  }
  m_failureDetail = m_view.FailureReason();
  m_failureOffset = m_view.FailureOffset();
  m_lossRefused = m_view.FailureIsLoss();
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
  if (m_journalBegun && m_pJournal != nullptr) m_pJournal->End();
  m_journalBegun = false;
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
  m_failureOffset = FileOffsetOf(m_unitStart);
  return WriteOut(result);
}

STREAMRESULT CMpegStream::WriteOut(STREAMRESULT outcome) {
  if (m_planOverflow) {
    // More changes than the plan holds: nothing has been written yet, and the walk has reached
    // the end of the stream without a fault. It is made again, writing as it goes; the file
    // is read twice, which only a stream with very many GOP headers costs.
    Close();
    m_writeInRounds = true;
    const STREAMRESULT again = ProcessTimeCodes(m_pass.path, m_pass.startFrame, m_pass.frameOut,
                                                m_pass.rateOut, m_pass.readOnly);
    m_writeInRounds = false;
    return again;
  }
  const STREAMRESULT written = WritePlan();
  if (written < 0) return Fail(StreamFailure::None, written);
  const STREAMRESULT closed = Close();
  return outcome < 0 ? outcome : closed;
}

bool CMpegStream::CutByLoss(std::uint64_t from, std::uint64_t to, std::uint64_t* at) const {
  return m_view.IsActive() && m_view.LossBetween(from, to, at);
}

STREAMRESULT CMpegStream::SearchOnFrom(std::uint64_t at, std::uint8_t code[4]) {
  if (Seek(static_cast<std::int64_t>(at - Position()), STREAM_SEEK_CURRENT) < 0) {
    return STREAM_E_FAIL;
  }
  return FindNextStartCode(code);
}

STREAMRESULT CMpegStream::NotAVideoStream() {
  char detail[160];
  std::snprintf(detail, sizeof detail,
                "not a video stream: the system start code 00 00 01 %02X at byte %llu belongs "
                "to a program or transport stream whose start could not be recognised",
                m_lastCode, static_cast<unsigned long long>(FileOffsetOf(Position() - 4)));
  m_failureDetail = detail;
  return Fail(StreamFailure::Refused, STREAM_E_FAIL);
}

STREAMRESULT CMpegStream::Fail(StreamFailure failure, STREAMRESULT result) {
  if (failure != StreamFailure::None) m_lastFailure = failure;
  Close();
  return result;
}

STREAMRESULT CMpegStream::ProcessTimeCodes(const char* path, std::uint32_t startFrame,
                                           std::uint32_t* frameOut, double* rateOut,
                                           bool readOnly) {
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
  m_nextFrame = startFrame;
  m_anyStartCode = false;
  m_firstGopDropFrame = false;
  std::fill(std::begin(m_firstWritten), std::end(m_firstWritten), 0);
  std::fill(std::begin(m_lastWritten), std::end(m_lastWritten), 0);
  m_plan.clear();
  m_planOverflow = false;
  m_journalBegun = false;
  m_journalProblem.clear();
  m_path = path;
  m_pass = {path, startFrame, frameOut, rateOut, readOnly};

  const bool writes = !readOnly && !m_dryRun;
  STREAMRESULT result = Open(path, writes ? STREAM_MODE_READWRITE : STREAM_MODE_READ);
  if (result < 0) {
    if (m_lastFailure == StreamFailure::None) m_lastFailure = StreamFailure::OpenFailed;
    return result;
  }
  // Two rewrites of one file at once would each number it from their own start and leave it
  // jumping; the second is turned away before it has read anything. Read passes take no lock:
  // they change nothing, and a long listing must not keep a rewrite waiting.
  if (writes && !LockFileEx(m_file.m_hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                            0xFFFFFFFFu, 0xFFFFFFFFu, nullptr)) {
    return Fail(
        GetLastError() == ERROR_LOCK_VIOLATION ? StreamFailure::Locked : StreamFailure::OpenFailed,
        STREAM_E_FAIL);
  }

  std::uint32_t start = startFrame;
  double rate = -1.0;
  std::uint32_t count = 0;
  // The pictures that the time codes do not count: those before the first GOP header, where
  // the start belongs to that header.
  std::uint32_t uncounted = 0;
  const bool keepsFirstGop = m_startAtFirstGop || startFrame == STREAM_NO_START_FRAME;
  const std::uint64_t step = m_end / kProgressBytes;
  std::uint64_t last = 0;
  std::uint8_t code[4];
  STREAMRESULT searchResult = FindFirstStartCode(code);

  bool firstGop = true;  // no GOP header read whole yet
  while (Position() < m_end && searchResult >= 0) {
    m_unitStart = Position() - 4;
    std::uint64_t loss = 0;
    if (CutByLoss(m_unitStart, m_unitStart + 4, &loss)) {
      searchResult = SearchOnFrom(loss, code);
      continue;
    }
    m_anyStartCode = true;
    if (!readOnly && IsStopRequested()) return Fail(StreamFailure::Stopped, STREAM_E_STOPPED);
    switch (code[3]) {
      case kSequenceHeader: {
        CSequenceHeaderField header;
        std::uint32_t n = header.GetSize();
        result = Read(header.m_data, &n, false);
        if (result < 0) return CutOff(result);
        // A frame rate read across a loss could be anything: the one in force stays.
        if (CutByLoss(m_unitStart, Position(), &loss)) {
          Seek(static_cast<std::int64_t>(loss - Position()), STREAM_SEEK_CURRENT);
          break;
        }
        rate = FrameRateFromCode(header.m_data[3] & 0x0F);
        break;
      }
      case kGopHeader: {
        CGopTimeCode timeCode;
        std::uint32_t n = timeCode.GetSize();
        result = Read(timeCode.m_data, &n, true);
        if (result < 0) return CutOff(result);
        if (CutByLoss(m_unitStart, Position() + 4, &loss)) {
          // Its time code bytes lie partly or wholly behind a loss: they are no time code, and
          // the bytes there belong to whatever follows the loss. Nothing is read from or
          // written to them.
          ++m_gopsMet;
          if (m_gopsCutByLoss.size() < VIEW_LOSSES_KEPT) {
            m_gopsCutByLoss.push_back(FileOffsetOf(m_unitStart));
          }
          ++m_gopsCutByLossCount;
          Seek(static_cast<std::int64_t>(loss - Position()), STREAM_SEEK_CURRENT);
          break;
        }
        const bool first = firstGop;
        firstGop = false;
        if (first) {
          m_firstGopDropFrame = timeCode.IsDropFrame();
          m_picturesBeforeFirstGop = count;
          if (keepsFirstGop) uncounted = count;
        }
        ++m_gopsMet;
        // A time code counted at no rate at all is no time code, and neither is a start
        // decoded from one: a rewrite refuses such a header before anything is written (it can
        // only come before every sequence header, so nothing has been planned yet).
        if (!readOnly && rate < 0.0) return Fail(StreamFailure::NoRate, STREAM_E_FAIL);
        if (start != STREAM_NO_START_FRAME && !readOnly) {
          CGopTimeCode labelled = timeCode;
          LabelTimeCode(labelled, start + (count - uncounted), rate);
          if (first) std::copy_n(labelled.m_data, 4, m_firstWritten);
          std::copy_n(labelled.m_data, 4, m_lastWritten);
          result = PlanChange(timeCode, labelled);
          if (result < 0) return Fail(StreamFailure::None, result);
          // Where the Parts' pass stands after writing the four bytes, whether or not they
          // change: the next search starts right behind them.
          if (Seek(4, STREAM_SEEK_CURRENT) < 0) {
            m_lastFailure = StreamFailure::ReadFailed;
            if (m_view.IsActive()) NoteViewFailure();
            return Fail(StreamFailure::None, STREAM_E_FAIL);
          }
        } else {
          start = timeCode.ToFrame(rate);
          if (first) std::copy_n(timeCode.m_data, 4, m_firstWritten);
          std::copy_n(timeCode.m_data, 4, m_lastWritten);
          if (readOnly) {
            if (frameOut != nullptr) *frameOut = start;
            if (rateOut != nullptr) *rateOut = rate;
            return Close();
          }
        }
        break;
      }
      case kPicture: {
        ++count;
        ++m_pictures;
        const std::uint64_t q = count / (step + 1);
        if (q != last) {
          last = q;
          if (!readOnly) {
            // position <= end, so the quotient is at most 100; the product may not fit
            // 64 bits on a huge sparse file. A container's progress is that of the file.
            __extension__ using Wide = unsigned __int128;
            const bool view = m_view.IsActive();
            const auto percent = static_cast<Wide>(view ? m_view.FilePosition() : Position()) *
                                 100 / (view ? m_fileLength : m_end);
            OnProgress(static_cast<double>(static_cast<std::uint64_t>(percent)));
          }
        }
        break;
      }
      default:
        // Pack, system and packet start codes never stand in a video stream: this is a
        // program or transport stream that was not recognised as one, and a rewrite would write
        // into its packets. (The program end code 0xB9 is harmless and passed over.)
        if (code[3] >= 0xBA) {
          m_lastCode = code[3];
          return NotAVideoStream();
        }
        break;
    }
    if (frameOut != nullptr) *frameOut = start;
    if (rateOut != nullptr) *rateOut = rate;
    m_nextFrame = start + (count - uncounted);
    searchResult = FindNextStartCode(code);
  }
  if (ViewFailed()) NoteViewFailure();
  if (m_lastFailure == StreamFailure::NoVideo || m_lastFailure == StreamFailure::Damaged ||
      (m_lastFailure == StreamFailure::ReadFailed && m_view.IsActive())) {
    // A container that could not be read to its end may hold anything beyond the damage:
    // nothing of it is written.
    return Fail(StreamFailure::None, STREAM_E_FAIL);
  }
  // Running out of start codes ends a pass normally; a stream that could no longer be read
  // before its end did not, and its later GOP headers were never reached. The headers before
  // are written all the same, as a pass that writes as it goes would have.
  const bool cut = m_lastFailure == StreamFailure::ReadFailed;
  return WriteOut(cut ? STREAM_E_FAIL : STREAM_OK);
}

STREAMRESULT CMpegStream::PlanChange(const CGopTimeCode& before, const CGopTimeCode& after) {
  if (std::equal(before.m_data, before.m_data + 4, after.m_data)) return STREAM_OK;
  ++m_gopsChanged;
  GopChange change;
  const std::uint64_t position = Position();
  if (m_view.IsActive()) {
    if (!m_view.MapToFile(position, 4, change.offset)) {
      m_lastFailure = StreamFailure::ReadFailed;
      return STREAM_E_FAIL;
    }
  } else {
    for (std::uint64_t i = 0; i < 4; ++i) change.offset[i] = position + i;
  }
  std::copy_n(before.m_data, 4, change.before);
  std::copy_n(after.m_data, 4, change.after);
  if (m_planOverflow) return STREAM_OK;  // counted; the walk made again writes it
  m_plan.push_back(change);
  if (m_plan.size() < kPlanLimit) return STREAM_OK;
  if (m_writeInRounds) return WritePlan();
  // Too many changes to hold. Nothing may be written before the walk has reached the end
  // without a fault, so it goes on counting and is made again afterwards (WriteOut).
  m_planOverflow = !m_dryRun;
  m_plan.clear();
  return STREAM_OK;
}

STREAMRESULT CMpegStream::WritePlan() {
  if (m_plan.empty() || m_dryRun) {
    m_plan.clear();
    return STREAM_OK;
  }
  if (m_pJournal != nullptr) {
    bool journalled = true;
    if (!m_journalBegun) {
      FILE_IDENTITY identity{};
      journalled = GetFileIdentity(m_file.m_hFile, &identity) &&
                   m_pJournal->Begin(m_path, {identity.volume, identity.fileIndex, identity.size});
      m_journalBegun = journalled;
    }
    journalled = journalled && m_pJournal->Append(m_plan.data(), m_plan.size());
    if (!journalled && m_journalRequired) {
      m_lastFailure = StreamFailure::JournalFailed;
      m_failureDetail = m_pJournal->LastError();
      m_plan.clear();
      return STREAM_E_FAIL;
    }
    if (!journalled) m_journalProblem = m_pJournal->LastError();
  }
  // The walk may go on after this round: it finds the file where it left it.
  const std::uint64_t walkedTo = m_file.m_position;
  STREAMRESULT result = STREAM_OK;
  for (const GopChange& change : m_plan) {
    if (IsStopRequested()) {
      m_lastFailure = StreamFailure::Stopped;
      result = STREAM_E_STOPPED;
      break;
    }
    result = WriteChange(change);
    if (result < 0) break;
  }
  m_plan.clear();
  m_file.Seek(static_cast<std::int64_t>(walkedTo), STREAM_SEEK_BEGIN);
  return result;
}

STREAMRESULT CMpegStream::WriteChange(const GopChange& change) {
  // The four bytes lie in runs of consecutive offsets: one run in an elementary stream, up to
  // four where a header straddles packets. Each run is sought to and moved in one call.
  const auto eachRun = [&](auto&& move) {
    for (int i = 0; i < 4;) {
      int run = 1;
      while (i + run < 4 && change.offset[i + run] == change.offset[i] + run) ++run;
      const auto offset = change.offset[i];
      if (m_file.Seek(static_cast<std::int64_t>(offset), STREAM_SEEK_BEGIN) != offset ||
          !move(i, static_cast<std::uint32_t>(run))) {
        return false;
      }
      i += run;
    }
    return true;
  };
  // The bits the rewrite keeps come from the file as it is now, not from what the walk read a
  // while ago: another program may have changed them meanwhile, and writing back older bytes
  // would undo its change. Bytes that are gone (the file was shortened) fail the write.
  std::uint8_t now[4];
  std::uint8_t bytes[4];
  const bool read =
      eachRun([&](int i, std::uint32_t run) { return m_file.ReadDirect(now + i, run) == run; });
  if (read) {
    for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<std::uint8_t>((now[i] & ~kTimeCodeBits[i]) |
                                           (change.after[i] & kTimeCodeBits[i]));
    }
    if (std::equal(bytes, bytes + 4, now)) return STREAM_OK;
  }
  if (!read) {
    m_lastFailure = StreamFailure::WriteFailed;
    return STREAM_E_FAIL;
  }
  int written = 0;  // bytes of the header written so far, in runs from the first
  if (eachRun([&](int i, std::uint32_t run) {
        if (m_file.Write(bytes + i, run) != run) return false;
        written = i + static_cast<int>(run);
        return true;
      })) {
    ++m_gopsRewritten;
    return STREAM_OK;
  }
  m_lastFailure = StreamFailure::WriteFailed;
  // A header that straddles packets failed in a later run: its earlier runs get their old bytes
  // back, so that it holds one time code, not half of two. Where even that fails it counts as
  // rewritten, so that no message calls the file unchanged.
  const bool restored = eachRun(
      [&](int i, std::uint32_t run) { return i >= written || m_file.Write(now + i, run) == run; });
  if (!restored) ++m_gopsRewritten;
  return STREAM_E_FAIL;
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
