// A read-only walk over every GOP header of a stream, with the stream's own start-code search,
// so that what it sees is what the time code pass sees.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/gop_time_code.h"
#include "engine/mpeg_stream.h"

struct GopEntry {
  std::uint64_t offset = 0;  // of the GOP start code (00 00 01 B8)
  std::uint8_t bytes[4] = {};
  double rate = -1.0;                       // rate of the most recent sequence header; -1.0 if none
  std::uint64_t picturesSincePrevious = 0;  // picture start codes since the previous GOP header
                                            // (since the start of the file for the first)
  bool first = false;
};

struct WalkSummary {
  STREAMRESULT result = STREAM_OK;
  StreamFailure failure = StreamFailure::None;
  bool anyStartCode = false;
  bool gopBeforeSequence = false;  // the first GOP header came before every sequence header
  bool anySequence = false;
  std::uint64_t gops = 0;
  std::uint64_t pictures = 0;
  double rate = -1.0;  // of the last sequence header
  // Where in the file the walk stopped short of the end (a header cut off, damage, a read that
  // failed), when it did.
  std::uint64_t stoppedAt = 0;
};

// Calls visit for every GOP header in file order. Stops early, with STREAM_E_STOPPED, when the
// stream's IsStopRequested says so. The file is closed on every way out.
WalkSummary WalkGopHeaders(CMpegStream& stream, const char* path,
                           const std::function<void(const GopEntry&)>& visit);
