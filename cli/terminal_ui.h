// The batch on a terminal: time codes from the command line or asked for on stdin, error lines
// on stderr, a line on stdout for every converted file, and the progress line.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/progress_line.h"
#include "engine/batch.h"

class CTerminalBatchUI : public CBatchUI {
 public:
  CTerminalBatchUI(const CliOptions& options, CMpegStream& stream, CProgressLine& progress)
      : m_options(options), m_stream(stream), m_progress(progress) {}

  void OnFileStarted(const BatchFileReport& file) override;
  std::int32_t AskTimeCode(CMpegStream& stream, const BatchFileReport& file) override;
  void ReportError(const BatchFileReport& file) override;
  void ReportStopped(const BatchFileReport& file) override;
  void OnRewriteStarting(const BatchFileReport& file) override;
  void OnFileConverted(const BatchFileReport& file) override;

  // Set when the start given on the command line does not fit the first file's rate.
  bool m_usageError = false;
  std::string m_usageMessage;
  std::string m_lastName;  // the file taken last
  bool m_stopReported = false;

 private:
  std::int32_t AskOnTerminal(CMpegStream& stream, const BatchFileReport& file);

  const CliOptions& m_options;
  CMpegStream& m_stream;  // the batch's stream, to look at a failed file again
  CProgressLine& m_progress;
};
