/*
 * Keeps a record of what the GOP headers held while a rewrite gives them new time codes.
 * BeginRewrite sets the drop-frame choice and empties the record, so it has to run before each
 * pass; LabelTimeCode then adds to it header by header.
 */
#include "cli/cli_stream.h"

#include <algorithm>

#include "cli/time_code_text.h"
#include "engine/drop_frame.h"
#include "engine/time_code_label.h"

void CCliStream::BeginRewrite(bool dropFrame) {
  m_dropFrame = dropFrame;
  m_haveStored = false;
  std::fill(std::begin(m_firstStored), std::end(m_firstStored), 0);
  m_invalidStored = 0;
  m_firstInvalid.clear();
  m_droppedFlag = false;
}

void CCliStream::LabelTimeCode(CGopTimeCode& timeCode, std::uint32_t frame, double rate) {
  // The holder comes with the bytes the file holds now.
  if (!m_haveStored) {
    m_haveStored = true;
    std::copy_n(timeCode.m_data, 4, m_firstStored);
  }
  // The check has to come before LabelFromFrame puts the new label in the same holder. The
  // post-increment counts each bad label but describes the first alone.
  const TimeCodeLabelProblems problems = CheckTimeCodeLabel(timeCode, rate);
  if (problems != LABEL_OK && m_invalidStored++ == 0) {
    m_firstInvalid =
        HeaderTimeCode(timeCode) + " (" + DescribeTimeCodeLabel(timeCode, rate, problems) + ")";
  }
  const bool stored = timeCode.IsDropFrame();
  const bool written = LabelFromFrame(timeCode, frame, rate, m_dropFrame);
  if (stored && !written) m_droppedFlag = true;
}

bool CCliStream::LabelsDropFrame(double rate) const {
  // As LabelTimeCode labels: drop-frame where asked and the rate has it.
  return m_dropFrame && DropFramePictures(rate) != 0;
}
