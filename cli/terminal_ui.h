// The batch on a terminal: starts from the command line or asked for on stdin, counted at each
// file's own rate (drop-frame where asked), chained reels, error and warning lines on stderr, a
// line (or a JSON object) on stdout for every file, and the progress line.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_stream.h"
#include "cli/json_output.h"
#include "cli/options.h"
#include "cli/progress_line.h"
#include "engine/batch.h"
#include "io/undo_journal.h"

// How many files of the run came to what, for the summary.
struct BatchTally {
  std::uint64_t converted = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t failed = 0;
  std::uint64_t notProcessed = 0;
};

class CTerminalBatchUI : public CBatchUI {
 public:
  // journal: the one the stream records in, or null with --no-undo.
  CTerminalBatchUI(const CliOptions& options, CCliStream& stream, CProgressLine& progress,
                   CJsonOutput& json, CUndoJournalFile* journal)
      : m_options(options),
        m_stream(stream),
        m_progress(progress),
        m_json(json),
        m_journal(journal) {}

  void OnFileStarted(const BatchFileReport& file) override;
  std::int32_t AskTimeCode(CMpegStream& stream, const BatchFileReport& file) override;
  std::uint32_t StartFrame(CMpegStream& stream, const BatchFileReport& file) override;
  bool KeepsOwnStart(const BatchFileReport& file) override;
  void ReportError(const BatchFileReport& file) override;
  void ReportStopped(const BatchFileReport& file) override;
  void ReportRepeated(const BatchFileReport& file, const std::string& firstName) override;
  void OnRewriteStarting(const BatchFileReport& file) override;
  void OnFileConverted(const BatchFileReport& file) override;

  // After the run: the file whose entry was cancelled (or interrupted), then the names the run
  // never took.
  void ReportCancelled();
  void ReportNotProcessed(const std::string& name);

  bool m_stopReported = false;
  BatchTally m_tally;

 private:
  // How the start of the file in hand was settled.
  struct Start {
    bool keepOwn = true;         // from the file's own first time code
    bool chained = false;        // where the reel before ended
    bool fromContainer = false;  // keep --container-start: the container's own start
    std::uint32_t containerFrame = 0;
    bool dropFrame = false;
    TimeCodeFields fields{};  // given or typed
  };

  std::int32_t AskOnTerminal(CMpegStream& stream, const BatchFileReport& file);
  // keep --container-start: the start is the container's own time code.
  std::int32_t ContainerStart(const BatchFileReport& file);
  std::int32_t Refuse(const std::string& reason);
  // The JSON object of a file that a pass has reported on.
  void FileJson(const BatchFileReport& file, const char* status, const std::string& error,
                const std::vector<std::string>& warnings = {});
  std::vector<std::string> Warnings(const BatchFileReport& file);
  // What the journal records of the rewrite to come, for undo --list.
  std::string CommandText() const;

  const CliOptions& m_options;
  CCliStream& m_stream;  // the batch's stream, to look at a failed file again
  CProgressLine& m_progress;
  CJsonOutput& m_json;
  CUndoJournalFile* m_journal;
  BatchFileReport m_asked;  // the file last asked for
  Start m_start;
  std::string m_refusal;     // why the start given does not fit the file in hand
  bool m_dropFrame = false;  // the labels of the rewrite to come
  int m_settledIndex = 0;    // the file whose start was settled last
  std::string m_startLabel;  // and its start, as a time code
  double m_settledRate = -1.0;
  // --same-frame: the first file's rate and start.
  double m_firstRate = -1.0;
  std::uint32_t m_firstFrame = 0;
  // --chain: where the next reel starts, at which rate, and whether the chain began with
  // drop-frame time codes.
  bool m_chainStarted = false;
  std::uint32_t m_chainNext = 0;
  double m_chainRate = -1.0;
  bool m_chainDropFrame = false;
};
