#include "app/main_dlg_batch.h"

#include <cstdio>

#include "app/main_dlg.h"
#include "platform/ui/message_box.h"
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

std::int32_t CMainDlgBatchUI::AskTimeCode(CMpegStream& stream, const BatchFileReport&) {
  // Opens over the start-mode buttons of the main dialog, its owner.
  CTimeCodeDlg dlg(&stream.m_tcCurrent, &stream.m_tcNew, 0, -1);
  return static_cast<std::int32_t>(dlg.DoModal());
}

void CMainDlgBatchUI::ReportError(const BatchFileReport&) {
  AfxMessageBox(MAINDLG_ERROR_MESSAGE, MB_OK | MB_ICONERROR);
}

void CMainDlgBatchUI::ResetProgress() {
  m_dlg.m_progress.SetPos(0);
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
               file.name.c_str(), firstName.c_str());
}

void CMainDlgBatchUI::OnRewriteStarting(const BatchFileReport&) {
  // What undo --list of sabrel-cli shows for the dialog's rewrites.
  static const char* const kModes[] = {"sabrel: keep", "sabrel: ask each", "sabrel: same for all"};
  const std::int32_t mode = m_dlg.m_nStartMode;
  m_dlg.m_journal.Describe(mode >= 0 && mode <= 2 ? kModes[mode] : "sabrel", "");
}

void CMainDlgBatchUI::OnFileConverted(const BatchFileReport& file) {
  // The dialog has one message, for errors; a rewrite that could not be journalled went ahead
  // (the file is as asked), and the terminal that started the program learns why there is no
  // undo for it.
  const std::string& problem = m_dlg.m_stream.m_journalProblem;
  if (!problem.empty()) {
    std::fprintf(stderr, "sabrel: %s: rewritten without an undo journal: %s\n", file.name.c_str(),
                 problem.c_str());
  }
  if (m_dlg.m_stream.m_lockUnavailable) {
    std::fprintf(stderr,
                 "sabrel: %s: warning: cannot lock the file: another writer would not be kept "
                 "out (its file system offers no locks)\n",
                 file.name.c_str());
  }
  for (const std::string& warning : m_dlg.m_journal.TakeWarnings()) {
    std::fprintf(stderr, "sabrel: %s: warning: %s\n", file.name.c_str(), warning.c_str());
  }
}
