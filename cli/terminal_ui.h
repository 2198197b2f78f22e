// The batch on a terminal: time codes from the command line or asked for on stdin, error lines
// on stderr, a line (or a JSON object) on stdout for every file, and the progress line.
#pragma once

#include <string>

#include "cli/json_output.h"
#include "cli/options.h"
#include "cli/progress_line.h"
#include "engine/batch.h"

// How many files of the run came to what, for the summary.
struct BatchTally {
  std::uint64_t converted = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t failed = 0;
  std::uint64_t notProcessed = 0;
};

class CTerminalBatchUI : public CBatchUI {
 public:
  CTerminalBatchUI(const CliOptions& options, CMpegStream& stream, CProgressLine& progress,
                   CJsonOutput& json)
      : m_options(options), m_stream(stream), m_progress(progress), m_json(json) {}

  void OnFileStarted(const BatchFileReport& file) override;
  std::int32_t AskTimeCode(CMpegStream& stream, const BatchFileReport& file) override;
  void ReportError(const BatchFileReport& file) override;
  void ReportStopped(const BatchFileReport& file) override;
  void OnRewriteStarting(const BatchFileReport& file) override;
  void OnFileConverted(const BatchFileReport& file) override;

  // After the run: the file whose entry was cancelled (or interrupted), then the names the run
  // never took.
  void ReportCancelled();
  void ReportNotProcessed(const std::string& name);

  // Set when the start given on the command line does not fit the first file's rate.
  bool m_usageError = false;
  std::string m_usageMessage;
  bool m_stopReported = false;
  BatchTally m_tally;

 private:
  std::int32_t AskOnTerminal(CMpegStream& stream, const BatchFileReport& file);
  // The JSON object of a file that a pass has reported on.
  void FileJson(const BatchFileReport& file, const char* status, const std::string& error);

  const CliOptions& m_options;
  CMpegStream& m_stream;  // the batch's stream, to look at a failed file again
  CProgressLine& m_progress;
  CJsonOutput& m_json;
  BatchFileReport m_asked;  // the file last asked for
};
