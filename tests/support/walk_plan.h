// What a rewrite pass planned and did, so that two ways of walking a file (on one thread, on
// several with the joins between segments placed anywhere) can be compared in full: the result
// and reason, every count the pass reports, every change it journalled, and the file after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mpeg_stream.h"

namespace sabrel::test {

struct WalkSetup {
  std::uint32_t start = 900000;  // STREAM_NO_START_FRAME: none given
  bool startAtFirstGop = false;  // the start belongs to the first GOP header (keep)
  unsigned threads = 1;
  std::uint64_t segmentBytes = 0;
};

struct PassPlan {
  STREAMRESULT result = STREAM_OK;
  StreamFailure failure = StreamFailure::None;
  std::string detail;
  std::string container;
  std::uint32_t frame = 0x5A5A5A5Au;
  double rate = -7.5;
  std::uint64_t met = 0, changed = 0, rewritten = 0, pictures = 0, picturesBeforeFirstGop = 0;
  std::uint64_t fieldsMet = 0, fieldsChanged = 0, fieldsRewritten = 0;  // a container's own
  std::uint32_t nextFrame = 0;
  bool anyStartCode = false, firstGopDropFrame = false;
  std::vector<std::uint8_t> firstWritten, lastWritten;
  std::vector<GopChange> changes;   // as journalled, in order
  std::vector<std::uint8_t> bytes;  // the file afterwards
  bool parallel = false;            // the walk was made on several threads
};

// A rewrite of a copy of `file` with the setup.
PassPlan RewriteAndRecord(const std::vector<std::uint8_t>& file, const WalkSetup& setup);

// Empty when the two agree in everything but how they were walked; else the first difference.
std::string PlanDifference(const PassPlan& expected, const PassPlan& actual);

}  // namespace sabrel::test
