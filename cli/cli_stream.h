// The command line's stream: progress goes to the terminal line, Ctrl+C asks the pass to stop,
// time codes are labelled drop-frame where asked, and what a rewrite found in the file before
// labelling it is kept for the dry run's report and its warnings.
#pragma once

#include <cstdint>
#include <string>

#include "cli/interrupt.h"
#include "cli/progress_line.h"
#include "engine/mpeg_stream.h"

class CCliStream : public CMpegStream {
 public:
  explicit CCliStream(CProgressLine& progress) : m_progress(progress) {}

  void OnProgress(double percent) override { m_progress.Update(percent, m_end); }
  bool IsStopRequested() override { return IsInterrupted(); }
  void LabelTimeCode(CGopTimeCode& timeCode, std::uint32_t frame, double rate) override;
  bool LabelsDropFrame(double rate) const override;

  // Before each rewrite pass: forgets what the last one found.
  void BeginRewrite(bool dropFrame);

  // Write drop-frame labels at the rates that have them (the flag set), else the dialog's.
  bool m_dropFrame = false;

  // What the rewrite pass found, header by header, before it labelled them.
  bool m_haveStored = false;
  std::uint8_t m_firstStored[4] = {};  // the first GOP header's time code bytes as stored
  std::uint64_t m_invalidStored = 0;   // stored time codes that no reader accepts
  std::string m_firstInvalid;          // the first of them and what is wrong with it
  bool m_droppedFlag = false;          // a stored drop-frame flag that the label clears

 private:
  CProgressLine& m_progress;
};
