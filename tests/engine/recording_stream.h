// A stream for the tests: records every progress call with the position it was made at.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/mpeg_stream.h"
#include "tests/support/write_limit.h"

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

// A journal that records nothing and, once the plan is in it, lowers the file size limit, as a
// disk that fills up among the writes would: the rewrite checks the limit before its first
// write, so only a limit that comes later makes a write fail halfway.
class LimitAfterJournal : public CUndoJournal {
 public:
  explicit LimitAfterJournal(rlim_t limit) : m_limit(limit) {}
  bool Begin(const char*, const FileIdentity&, HANDLE) override { return true; }
  bool Append(const GopChange*, std::size_t) override {
    m_lowered = std::make_unique<WriteLimit>(m_limit);
    return m_lowered->ok();
  }
  void End(UndoRunEnd) override { m_lowered.reset(); }
  std::string LastError() const override { return "the limit could not be lowered"; }

 private:
  rlim_t m_limit;
  std::unique_ptr<WriteLimit> m_lowered;
};

}  // namespace sabrel::test
