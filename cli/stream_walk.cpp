/*
 * Walks a stream once, from start code to start code, hands every GOP header to visit as it is met
 * and adds up the totals. The rate of the latest sequence header goes with each entry. A failure
 * on the way keeps the totals reached so far, and each return after a successful Open closes the
 * stream.
 */
#include "cli/stream_walk.h"

WalkSummary WalkGopHeaders(CMpegStream& stream, const char* path,
                           const std::function<void(const GopEntry&)>& visit) {
  WalkSummary summary;
  // Cleared because it is read back after the loop, where a reason left from earlier use would
  // count as this walk's.
  stream.m_lastFailure = StreamFailure::None;
  summary.result = stream.Open(path, STREAM_MODE_READ);
  if (summary.result < 0) {
    summary.failure = StreamFailure::OpenFailed;
    return summary;
  }
  const auto fail = [&](StreamFailure failure, STREAMRESULT result) {
    summary.failure = failure;
    summary.result = result;
    stream.Close();
    return summary;
  };

  std::uint64_t since = 0;
  std::uint8_t code[4];
  STREAMRESULT search = stream.FindFirstStartCode(code);
  summary.anyStartCode = search >= 0;
  std::uint64_t position = 0;
  while (search >= 0 && stream.Tell(&position) >= 0 && position < stream.m_end) {
    if (stream.IsStopRequested()) return fail(StreamFailure::Stopped, STREAM_E_STOPPED);
    if (code[3] == 0xB3) {
      CSequenceHeaderField header;
      std::uint32_t n = header.GetSize();
      if (stream.Read(header.m_data, &n, false) < 0) {
        return fail(StreamFailure::CutOffHeader, STREAM_E_FAIL);
      }
      // In an MPEG sequence header the low four bits of the fourth byte are the frame rate code.
      summary.rate = FrameRateFromCode(header.m_data[3] & 0x0F);
      summary.anySequence = true;
    } else if (code[3] == 0xB8) {
      CGopTimeCode timeCode;
      std::uint32_t n = timeCode.GetSize();
      if (stream.Read(timeCode.m_data, &n, false) < 0) {
        return fail(StreamFailure::CutOffHeader, STREAM_E_FAIL);
      }
      GopEntry entry;
      // Tell gives the place after the four bytes of the start code: 1004 there means a header at
      // 1000.
      entry.offset = position - 4;
      for (int i = 0; i < 4; ++i) entry.bytes[i] = timeCode.m_data[i];
      entry.rate = summary.rate;
      entry.picturesSincePrevious = since;
      entry.first = summary.gops == 0;
      if (entry.first && !summary.anySequence) summary.gopBeforeSequence = true;
      ++summary.gops;
      // The first entry therefore carries the pictures met before any GOP header.
      since = 0;
      visit(entry);
    } else if (code[3] == 0x00) {
      ++summary.pictures;
      ++since;
    }
    search = stream.FindNextStartCode(code);
  }
  // The search sets the stream's reason when it could read nothing before the recorded end.
  const StreamFailure searchFailure = stream.m_lastFailure;
  stream.Close();
  if (searchFailure == StreamFailure::ReadFailed) {
    summary.failure = searchFailure;
    summary.result = STREAM_E_FAIL;
  }
  return summary;
}
