// A stream for the tests: records every progress call with the position it was made at.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/mpeg_stream.h"

namespace sabrel::test {

class RecordingStream : public CMpegStream {
 public:
  struct Call {
    double percent;
    std::uint64_t position;
  };

  void OnProgress(double percent) override {
    calls.push_back({percent, m_file.m_position});
    if (onProgress) onProgress(calls.size());
  }

  std::vector<Call> calls;
  // Runs inside the pass after each call is recorded (given the number of calls so far).
  std::function<void(std::size_t)> onProgress;
};

}  // namespace sabrel::test
