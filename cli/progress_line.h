// The one updating line per file on a terminal: index/total, name, percent and throughput.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class CProgressLine {
 public:
  // enabled is false when stderr is no terminal, or with --quiet or --no-progress; every call
  // is then a no-op.
  explicit CProgressLine(bool enabled) : m_enabled(enabled) {}

  void Begin(int index, int total, const std::string& name);
  // percent from the rewrite pass; bytes is the size of the file being rewritten.
  void Update(double percent, std::uint64_t bytes);
  // Takes the line away before other output (a message, a prompt, the next file).
  void Clear();

 private:
  void Draw(bool force);

  bool m_enabled;
  bool m_shown = false;
  std::string m_label;
  double m_percent = 0.0;
  std::uint64_t m_bytes = 0;
  std::chrono::steady_clock::time_point m_started;
  std::chrono::steady_clock::time_point m_drawn;
  int m_drawnPercent = -1;
};
