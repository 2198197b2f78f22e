// The command line's stream: progress goes to the terminal line, and Ctrl+C asks the pass to
// stop.
#pragma once

#include "cli/interrupt.h"
#include "cli/progress_line.h"
#include "engine/mpeg_stream.h"

class CCliStream : public CMpegStream {
 public:
  explicit CCliStream(CProgressLine& progress) : m_progress(progress) {}

  void OnProgress(double percent) override { m_progress.Update(percent, m_end); }
  bool IsStopRequested() override { return IsInterrupted(); }

 private:
  CProgressLine& m_progress;
};
