// Where keeping a file's own time code starts it: sabrel-cli's keep and the dialog's "Use
// timecode of current file" alike. A file whose first GOP header is drop-frame (at a rate that
// has drop-frame) stays drop-frame: its labels are kept as the file has them.
#pragma once

#include <cstdint>

#include "engine/batch.h"

struct KeepStart {
  std::uint32_t frame = 0;
  bool dropFrame = false;  // the rewrite writes drop-frame labels
};

// From the first GOP header as stored: drop-frame when that header carries the flag at a rate
// with drop-frame time codes (unless nonDropFrame), counted from the picture the label stands
// for; otherwise the dialog's start, the frame number of the time code as the dialog shows it.
KeepStart KeepStartOf(const std::uint8_t stored[4], double rate, bool nonDropFrame);

// The same for a file of the batch, from what its read pass found. A file without a GOP
// header has no time code to keep (its rewrite writes nothing): the batch's own start.
KeepStart KeepStartOfFile(CMpegStream& stream, const BatchFileReport& file, bool nonDropFrame);
