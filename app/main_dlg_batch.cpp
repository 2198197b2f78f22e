#include "app/main_dlg_batch.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/main_dlg.h"
#include "engine/failure_reason.h"
#include "engine/keep_start.h"
#include "engine/shown_name.h"
#include "platform/kernel/file.h"
#include "res/resource_ids.h"
#include "timecode_dialog/timecode_dlg.h"

void CMainDlgBatchUI::ShowRunning() {
  m_dlg.m_progress.SetRange32(0, 100);
  // The bar takes the place of the two buttons.
  m_dlg.m_btnCancel.ShowWindow(SW_HIDE);
  m_dlg.m_btnStart.ShowWindow(SW_HIDE);
  m_dlg.m_progress.ShowWindow(SW_SHOW);
  m_dlg.m_staticCounter.ShowWindow(SW_SHOW);
}

void CMainDlgBatchUI::ShowIdle() {
  m_dlg.m_btnCancel.ShowWindow(SW_SHOW);
  m_dlg.m_btnStart.ShowWindow(SW_SHOW);
  m_dlg.m_progress.ShowWindow(SW_HIDE);
  m_dlg.m_staticCounter.ShowWindow(SW_HIDE);
}

void CMainDlgBatchUI::SetCounterText(const std::string& text) {
  m_dlg.m_staticCounter.SetWindowText(text.c_str());
  // No event is handled until the run ends or a dialog opens: paint the new count (and the
  // running arrangement) now, as the progress bar paints its position.
  m_dlg.m_staticCounter.UpdateWindow();
}

std::int32_t CMainDlgBatchUI::AskTimeCode(CMpegStream& stream, const BatchFileReport& file) {
  // The file's first time code as it stands, as every other tool shows it: a drop-frame label
  // is not turned into the non-drop-frame one of the pictures it stands for (12:34:56;10 is not
  // shown as 12:34:11:02). The new row starts with the same digits; what the user enters is
  // written as a non-drop-frame time code.
  bool dropFrame = false;
  if (file.frame != STREAM_NO_START_FRAME && file.gopsMet > 0) {
    CGopTimeCode stored;
    std::copy(std::begin(file.firstWritten), std::end(file.firstWritten), stored.m_data);
    stream.m_tcCurrent = {static_cast<std::int16_t>(stored.GetHours()),
                          static_cast<std::int16_t>(stored.GetMinutes()),
                          static_cast<std::int16_t>(stored.GetSeconds()),
                          static_cast<std::int16_t>(stored.GetPictures())};
    stream.m_tcNew = stream.m_tcCurrent;
    dropFrame = stored.IsDropFrame();
  }
  // Opens over the start-mode buttons of the main dialog, its owner.
  CTimeCodeDlg dlg(&stream.m_tcCurrent, &stream.m_tcNew, 0, -1);
  dlg.m_bCurrentDropFrame = dropFrame;
  return static_cast<std::int32_t>(dlg.DoModal());
}

std::uint32_t CMainDlgBatchUI::StartFrame(CMpegStream& stream, const BatchFileReport& file) {
  // "Use timecode of current file" keeps the file's labels as they are, drop-frame included, as
  // sabrel-cli keep does; a start the user entered is a non-drop-frame time code.
  KeepStart start{CBatchUI::StartFrame(stream, file), false};
  if (m_dlg.m_nStartMode == START_KEEP) start = KeepStartOfFile(stream, file, false);
  m_dlg.m_stream.m_dropFrame = start.dropFrame;
  return start.frame;
}

// The system's reason for a failure is the one of the pass that failed: forget any before it.
void CMainDlgBatchUI::OnFileStarted(const BatchFileReport&) {
  ClearLastSystemError();
  m_dlg.m_stream.m_dropFrame = false;
}

void CMainDlgBatchUI::OnRewriteStarting(const BatchFileReport&) {
  ClearLastSystemError();
  // What undo --list of sabrel-cli shows for the dialog's rewrites.
  static const char* const kModes[] = {"sabrel: keep", "sabrel: ask each", "sabrel: same for all"};
  const std::int32_t mode = m_dlg.m_nStartMode;
  m_dlg.m_journal.Describe(mode >= 0 && mode <= 2 ? kModes[mode] : "sabrel", "");
}

void CMainDlgBatchUI::ReportError(const BatchFileReport& file) {
  ReportFileError(file.name, FailureReason(m_dlg.m_stream, file), ChangeText(file));
  // A rewrite that failed among its writes (a failing card, a file shortened meanwhile) has
  // changed the file all the same, as its journal records: it is part of what this run did.
  if (file.stage == BatchStage::Rewrite && (file.gopsRewritten > 0 || file.fieldsRewritten > 0))
    m_converted.Add(file.name, m_dlg.m_stream.m_journalProblem);
}

void CMainDlgBatchUI::ResetProgress() {
  m_dlg.m_progress.SetPos(0);
  // Once a file, so the next file starts from an empty bar on the screen too.
  m_dlg.m_progress.UpdateWindow();
}

void CMainDlgBatchUI::SetFileList(const std::string& remaining) {
  m_dlg.SetDlgItemText(IDC_FILE_FIELD, remaining.c_str());
  m_dlg.m_strFileList = remaining;
}

void CMainDlgBatchUI::ReportRepeated(const BatchFileReport& file, const std::string& firstName) {
  // The list named one file twice (by a link, or the same name): it is rewritten once.
  std::fprintf(stderr,
               "sabrel: %s: warning: the same file as %s, which this run has taken "
               "already: passed over\n",
               ShownName(file.name).c_str(), ShownName(firstName).c_str());
}

void CMainDlgBatchUI::OnFileConverted(const BatchFileReport& file) {
  // The dialog has one message, for errors; a rewrite that could not be journalled went ahead
  // (the file is as asked), and the terminal that started the program learns why there is no
  // undo for it.
  const std::string& problem = m_dlg.m_stream.m_journalProblem;
  if (!problem.empty()) {
    std::fprintf(stderr, "sabrel: %s: rewritten without an undo journal: %s\n",
                 ShownName(file.name).c_str(), problem.c_str());
  }
  if (m_dlg.m_stream.m_lockUnavailable) {
    std::fprintf(stderr,
                 "sabrel: %s: warning: cannot lock the file: another writer would not be kept "
                 "out (its file system offers no locks)\n",
                 ShownName(file.name).c_str());
  }
  for (const std::string& warning : m_dlg.m_journal.TakeWarnings()) {
    std::fprintf(stderr, "sabrel: %s: warning: %s\n", ShownName(file.name).c_str(),
                 warning.c_str());
  }
  // Only a container's own time code fields may have changed (its GOP headers were right).
  if (file.gopsRewritten > 0 || file.fieldsRewritten > 0) m_converted.Add(file.name, problem);
}
