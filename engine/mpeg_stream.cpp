#include "engine/mpeg_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/start_code_scan.h"

namespace {

constexpr std::uint32_t kSearchPiece = 8192;
constexpr std::uint32_t kFirstPiece = 256;
constexpr std::uint64_t kReadBoundary = 0x20000;  // no read crosses a 128 KiB boundary
constexpr std::uint64_t kProgressBytes = 12500000;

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
  if (!m_file.Open(path, mode) || !m_file.IsOpen()) return STREAM_E_FAIL;
  const STREAMRESULT result = Seek(0, STREAM_SEEK_END);
  if (result < 0) {
    m_file.Close();
    m_end = 0;
    return result;
  }
  m_end = m_file.m_position;
  return STREAM_OK;
}

STREAMRESULT CMpegStream::Close() {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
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
  if (m_file.m_position >= m_end) return STREAM_E_FAIL;
  if (count == nullptr) return STREAM_E_NULL_ARG;
  const std::uint32_t wanted = *count;
  *count = m_file.Read(buffer, wanted);
  if (rewind) Seek(-static_cast<std::int64_t>(*count), STREAM_SEEK_CURRENT);
  return *count == wanted ? STREAM_OK : STREAM_E_FAIL;
}

STREAMRESULT CMpegStream::Write(const void* buffer, std::uint32_t* count) {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  if (count == nullptr) return STREAM_E_NULL_ARG;
  const std::uint32_t wanted = *count;
  *count = m_file.Write(buffer, wanted);
  if (m_file.m_position > m_end) m_end = m_file.m_position;
  return *count == wanted ? STREAM_OK : STREAM_E_FAIL;
}

STREAMRESULT CMpegStream::Seek(std::int64_t offset, std::int32_t origin) {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  std::uint64_t target = 0;
  switch (origin) {
    case STREAM_SEEK_BEGIN: target = static_cast<std::uint64_t>(offset); break;
    case STREAM_SEEK_CURRENT:
      target = m_file.m_position + static_cast<std::uint64_t>(offset);
      break;
    case STREAM_SEEK_END: {
      std::uint64_t end = m_end;
      if (end == 0) end = m_file.Seek(0, STREAM_SEEK_END);
      target = end + static_cast<std::uint64_t>(offset);
      break;
    }
    default: return STREAM_E_BAD_ORIGIN;
  }
  return m_file.Seek(offset, origin) == target ? STREAM_OK : STREAM_E_FAIL;
}

STREAMRESULT CMpegStream::Tell(std::uint64_t* position) {
  if (!m_file.IsOpen()) return STREAM_S_WRONG_STATE;
  if (position == nullptr) return STREAM_E_NULL_ARG;
  *position = m_file.m_position;
  return STREAM_OK;
}

STREAMRESULT CMpegStream::ReadView(std::uint32_t* count, const std::uint8_t** data) {
  if (m_file.m_position >= m_end) return STREAM_E_FAIL;
  const std::uint32_t wanted = *count;
  *count = m_file.ReadView(wanted, data);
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
  while (m_file.m_position < m_end) {
    const std::uint64_t position = m_file.m_position;
    const std::uint64_t boundary = (position / kReadBoundary + 1) * kReadBoundary;
    if (position + size > boundary) size = static_cast<std::uint32_t>(boundary - position);
    std::uint32_t n = size;
    const std::uint8_t* data = nullptr;
    ReadView(&n, &data);
    // Nothing read before the recorded end: the file was shortened meanwhile or the device
    // failed. Without this the loop would ask again forever.
    if (n == 0) {
      m_lastFailure = StreamFailure::ReadFailed;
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
  if (result < 0) return result;
  if (code[0] == 0 && code[1] == 0 && code[2] == 1) return STREAM_OK;
  return FindNextStartCode(code);
}

STREAMRESULT CMpegStream::ProcessTimeCodes(const char* path, std::uint32_t startFrame,
                                           std::uint32_t* frameOut, double* rateOut,
                                           bool readOnly) {
  m_lastFailure = StreamFailure::None;
  m_gopsRewritten = 0;
  STREAMRESULT result = Open(path, readOnly ? STREAM_MODE_READ : STREAM_MODE_READWRITE);
  if (result < 0) {
    m_lastFailure = StreamFailure::OpenFailed;
    return result;
  }

  std::uint32_t start = startFrame;
  double rate = -1.0;
  std::uint32_t count = 0;
  const std::uint64_t step = m_end / kProgressBytes;
  std::uint64_t last = 0;
  std::uint8_t code[4];
  STREAMRESULT searchResult = FindFirstStartCode(code);

  while (m_file.m_position < m_end && searchResult >= 0) {
    if (!readOnly && IsStopRequested()) {
      m_lastFailure = StreamFailure::Stopped;
      Close();
      return STREAM_E_STOPPED;
    }
    switch (code[3]) {
      case kSequenceHeader: {
        CSequenceHeaderField header;
        std::uint32_t n = header.GetSize();
        result = Read(header.m_data, &n, false);
        if (result < 0) {
          m_lastFailure = StreamFailure::CutOffHeader;
          Close();
          return result;
        }
        rate = FrameRateFromCode(header.m_data[3] & 0x0F);
        break;
      }
      case kGopHeader: {
        CGopTimeCode timeCode;
        std::uint32_t n = timeCode.GetSize();
        result = Read(timeCode.m_data, &n, true);
        if (result < 0) {
          m_lastFailure = StreamFailure::CutOffHeader;
          Close();
          return result;
        }
        if (start != STREAM_NO_START_FRAME && !readOnly) {
          timeCode.SetFromFrame(start + count, rate);
          std::uint32_t written = timeCode.GetSize();
          if (Write(timeCode.m_data, &written) < 0 || written != timeCode.GetSize()) {
            m_lastFailure = StreamFailure::WriteFailed;
            Close();
            return STREAM_E_FAIL;
          }
          ++m_gopsRewritten;
        } else {
          start = timeCode.ToFrame(rate);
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
        const std::uint64_t q = count / (step + 1);
        if (q != last) {
          last = q;
          if (!readOnly) {
            // position <= m_end, so the quotient is at most 100; the product may not fit
            // 64 bits on a huge sparse file.
            __extension__ using Wide = unsigned __int128;
            const auto percent = static_cast<Wide>(m_file.m_position) * 100 / m_end;
            OnProgress(static_cast<double>(static_cast<std::uint64_t>(percent)));
          }
        }
        break;
      }
      default: break;
    }
    if (frameOut != nullptr) *frameOut = start;
    if (rateOut != nullptr) *rateOut = rate;
    searchResult = FindNextStartCode(code);
  }
  const STREAMRESULT closed = Close();
  // Running out of start codes ends a pass normally; a stream that could no longer be read
  // before its end did not, and its later GOP headers were never reached.
  return m_lastFailure == StreamFailure::ReadFailed ? STREAM_E_FAIL : closed;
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
