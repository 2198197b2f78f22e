#include "engine/gop_walk.h"

namespace {

// The stream could not be read on: the file was shortened or failed, or a program or transport
// stream is damaged or has no video.
bool IsReadFailure(StreamFailure failure) {
  return failure == StreamFailure::ReadFailed || failure == StreamFailure::Damaged ||
         failure == StreamFailure::NoVideo;
}

}  // namespace

WalkSummary WalkGopHeaders(CMpegStream& stream, const char* path,
                           const std::function<void(const GopEntry&)>& visit) {
  WalkSummary summary;
  stream.m_lastFailure = StreamFailure::None;
  summary.result = stream.Open(path, STREAM_MODE_READ);
  if (summary.result < 0) {
    // A refused container, or one without video, is opened and then let go: its reason stays.
    summary.failure = stream.m_lastFailure != StreamFailure::None ? stream.m_lastFailure
                                                                  : StreamFailure::OpenFailed;
    return summary;
  }
  // A read that comes back short in a program or transport stream may be the container's
  // damage rather than the end of the file: the stream then says so.
  const auto cutOff = [&]() {
    return IsReadFailure(stream.m_lastFailure) ? stream.m_lastFailure : StreamFailure::CutOffHeader;
  };
  std::uint64_t position = 0;
  // Where the walk stops: where the stream could be read no further, else at the start code of
  // the header cut off.
  const auto stoppedAt = [&]() {
    return IsReadFailure(stream.m_lastFailure) ? stream.m_failureOffset
                                               : stream.FileOffsetOf(position - 4);
  };
  const auto fail = [&](StreamFailure failure, STREAMRESULT result) {
    summary.failure = failure;
    summary.result = result;
    if (result != STREAM_E_STOPPED) summary.stoppedAt = stoppedAt();
    stream.Close();
    return summary;
  };

  std::uint64_t since = 0;
  std::uint8_t code[4];
  STREAMRESULT search = stream.FindFirstStartCode(code);
  summary.anyStartCode = search >= 0;
  while (search >= 0 && stream.Tell(&position) >= 0 && position < stream.m_end) {
    if (stream.IsStopRequested()) return fail(StreamFailure::Stopped, STREAM_E_STOPPED);
    if (code[3] == 0xB3) {
      CSequenceHeaderField header;
      std::uint32_t n = header.GetSize();
      if (stream.Read(header.m_data, &n, false) < 0) return fail(cutOff(), STREAM_E_FAIL);
      summary.rate = FrameRateFromCode(header.m_data[3] & 0x0F);
      summary.anySequence = true;
    } else if (code[3] == 0xB8) {
      CGopTimeCode timeCode;
      std::uint32_t n = timeCode.GetSize();
      if (stream.Read(timeCode.m_data, &n, false) < 0) return fail(cutOff(), STREAM_E_FAIL);
      GopEntry entry;
      // Where the start code lies in the file: in a container, in the packet that carries it.
      entry.offset = stream.FileOffsetOf(position - 4);
      for (int i = 0; i < 4; ++i) entry.bytes[i] = timeCode.m_data[i];
      entry.rate = summary.rate;
      entry.picturesSincePrevious = since;
      entry.first = summary.gops == 0;
      if (entry.first && !summary.anySequence) summary.gopBeforeSequence = true;
      if (entry.first) stream.NoteContainerTimeCodes(summary.rate);
      ++summary.gops;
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
  if (IsReadFailure(searchFailure)) {
    summary.failure = searchFailure;
    summary.result = STREAM_E_FAIL;
    summary.stoppedAt = stream.m_failureOffset;
  }
  stream.Close();
  return summary;
}
