// The batch as the main dialog shows it: the running and idle arrangements of its controls, the
// file counter, the time code entry dialog, the error message, the progress bar and the file
// field. The rules of the batch themselves are RunBatch's, shared with the command line.
#pragma once

#include <cstdint>
#include <string>

#include "app/last_conversion.h"
#include "engine/batch.h"

class CMainDlg;

class CMainDlgBatchUI : public CBatchUI {
 public:
  explicit CMainDlgBatchUI(CMainDlg& dlg) : m_dlg(dlg) {}

  void ShowRunning() override;
  void OnFileStarted(const BatchFileReport& file) override;
  void OnRewriteStarting(const BatchFileReport& file) override;
  void ShowIdle() override;
  void SetCounterText(const std::string& text) override;
  std::int32_t AskTimeCode(CMpegStream& stream, const BatchFileReport& file) override;
  std::uint32_t StartFrame(CMpegStream& stream, const BatchFileReport& file) override;
  void ReportError(const BatchFileReport& file) override;
  void ReportRepeated(const BatchFileReport& file, const std::string& firstName) override;
  void OnFileConverted(const BatchFileReport& file) override;
  void ResetProgress() override;
  void SetFileList(const std::string& remaining) override;

  // The files this run gave new time codes, also those whose rewrite failed among its writes.
  CLastConversion m_converted;

 private:
  CMainDlg& m_dlg;
};
