/*
 * Decodes a stored GOP time code into a start frame and a label kind; the batch form keeps that
 * frame only for drop-frame.
 */
#include "engine/keep_start.h"

#include <algorithm>

#include "engine/drop_frame.h"

KeepStart KeepStartOf(const std::uint8_t stored[4], double rate, bool nonDropFrame) {
  CGopTimeCode timeCode;
  std::copy_n(stored, 4, timeCode.m_data);
  KeepStart start;
  start.dropFrame = !nonDropFrame && timeCode.IsDropFrame() && DropFramePictures(rate) != 0;
  if (start.dropFrame) {
    start.frame = FrameOfTimeCode(timeCode, rate);
  } else {
    // The dialog's rule: the frame number, turned into the fields it shows and back.
    CGopTimeCode shown;
    // With nonDropFrame, a flagged 00:01:00;02 at 30000/1001 gives 1802 - 2 = 1800, shown as
    // 00:01:00:00.
    shown.SetFromFrame(timeCode.ToFrame(rate), rate);
    start.frame = shown.ToFrame(rate);
  }
  return start;
}

KeepStart KeepStartOfFile(CMpegStream& stream, const BatchFileReport& file, bool nonDropFrame) {
  KeepStart start = KeepStartOf(file.firstWritten, file.rate, nonDropFrame);
  start.dropFrame = start.dropFrame && file.frame != STREAM_NO_START_FRAME && file.gopsMet > 0;
  // Replaces the frame found above, so m_tcNew must already hold this file's start.
  if (!start.dropFrame) start.frame = stream.FieldsToFrame(stream.m_tcNew, file.rate);
  return start;
}
