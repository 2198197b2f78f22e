#include "cli/terminal_ui.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/interrupt.h"
#include "cli/reasons.h"
#include "cli/shown_name.h"
#include "cli/time_code_text.h"
#include "platform/kernel/file.h"

namespace {

// One line from stdin without its end of line; false at the end of input, on an error or when
// a signal interrupted the wait.
bool ReadAnswerLine(std::string& line) {
  line.clear();
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR && !IsInterrupted()) continue;
    if (got <= 0) return !line.empty() && !IsInterrupted();
    if (c == '\n') return true;
    line += c;
  }
}

std::string Trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

void ErrorLine(const std::string& name, const std::string& reason, const std::string& change) {
  std::fprintf(stderr, "sabrel-cli: %s: %s; %s\n", ShownName(name).c_str(), reason.c_str(),
               change.c_str());
}

}  // namespace

void CTerminalBatchUI::OnFileStarted(const BatchFileReport&) {
  ClearLastSystemError();
}

std::int32_t CTerminalBatchUI::AskTimeCode(CMpegStream& stream, const BatchFileReport& file) {
  m_asked = file;
  if (m_options.command != CliCommand::Set) return AskOnTerminal(stream, file);
  std::string error;
  if (!CheckPictures(m_options.timeCodeText, m_options.timeCode, file.rate, file.name, error)) {
    m_usageError = true;
    m_usageMessage = error;
    return BATCH_ANSWER_CANCEL;
  }
  stream.m_tcNew = m_options.timeCode;
  return BATCH_ANSWER_OK;
}

std::int32_t CTerminalBatchUI::AskOnTerminal(CMpegStream& stream, const BatchFileReport& file) {
  m_progress.Clear();
  std::fprintf(stderr, "[%d/%d] %s: current time code %s at %s fps\n", file.index, file.total,
               ShownName(file.name).c_str(), FormatTimeCode(stream.m_tcCurrent).c_str(),
               FormatRate(file.rate).c_str());
  for (;;) {
    std::fprintf(stderr, "new start time code (Enter keeps %s, q cancels): ",
                 FormatTimeCode(stream.m_tcNew).c_str());
    std::fflush(stderr);
    std::string line;
    if (!ReadAnswerLine(line)) {
      std::fputc('\n', stderr);
      return BATCH_ANSWER_CANCEL;
    }
    // Typed answers echo on the terminal; answers from a pipe do not, so show them.
    if (::isatty(STDIN_FILENO) != 1) std::fprintf(stderr, "%s\n", ShownName(line).c_str());
    const std::string answer = Trimmed(line);
    if (answer.empty()) return BATCH_ANSWER_OK;
    if (answer == "q" || answer == "Q") return BATCH_ANSWER_CANCEL;
    TimeCodeFields fields{};
    std::string error;
    if (ParseTimeCodeText(answer, fields, error) &&
        CheckPictures(answer, fields, file.rate, file.name, error)) {
      stream.m_tcNew = fields;
      return BATCH_ANSWER_OK;
    }
    std::fprintf(stderr, "%s\n", error.c_str());
  }
}

void CTerminalBatchUI::FileJson(const BatchFileReport& file, const char* status,
                                const std::string& error) {
  const bool rewrite = file.stage == BatchStage::Rewrite && file.rate >= 0.0;
  m_json.BatchFile({file.name, status, error, file.container}, &file, file.frame,
                   rewrite ? file.rate : -1.0,
                   rewrite ? FormatTimeCode(m_stream.FrameToFields(file.frame, file.rate)) : "");
}

void CTerminalBatchUI::ReportError(const BatchFileReport& file) {
  m_progress.Clear();
  const std::string reason = FailureReason(m_stream, file);
  ErrorLine(file.name, reason, ChangeText(file));
  ++m_tally.failed;
  FileJson(file, "failed", reason);
}

void CTerminalBatchUI::ReportStopped(const BatchFileReport& file) {
  m_progress.Clear();
  m_stopReported = true;
  const std::string reason = "stopped by " + SignalText(InterruptSignal());
  if (file.gopsRewritten == 0) {
    ErrorLine(file.name, reason, "file unchanged");
  } else {
    ErrorLine(file.name, reason,
              "partly rewritten (" + Counted(file.gopsRewritten, "GOP header") +
                  "), every time code in it whole: the same command again completes it");
  }
  ++m_tally.notProcessed;
  FileJson(file, "stopped", reason);
}

void CTerminalBatchUI::ReportCancelled() {
  const BatchFileReport& file = m_asked;
  ++m_tally.notProcessed;
  if (IsInterrupted()) {
    const std::string reason = "stopped by " + SignalText(InterruptSignal());
    ErrorLine(file.name, reason, "file unchanged");
    FileJson(file, "stopped", reason);
    return;
  }
  if (m_usageError) {
    m_json.BatchFile({file.name, "not_processed", "", file.container}, nullptr, 0, -1.0, "");
    return;
  }
  ErrorLine(file.name, "cancelled", "file unchanged");
  FileJson(file, "cancelled", "");
}

void CTerminalBatchUI::ReportNotProcessed(const std::string& name) {
  ++m_tally.notProcessed;
  if (!m_usageError)
    std::fprintf(stderr, "sabrel-cli: not processed: %s\n", ShownName(name).c_str());
  m_json.BatchFile({name, "not_processed", "", ""}, nullptr, 0, -1.0, "");
}

void CTerminalBatchUI::OnRewriteStarting(const BatchFileReport& file) {
  ClearLastSystemError();
  m_progress.Begin(file.index, file.total, ShownName(file.name));
}

void CTerminalBatchUI::OnFileConverted(const BatchFileReport& file) {
  m_progress.Clear();
  const bool changed = file.gopsRewritten > 0;
  ++(changed ? m_tally.converted : m_tally.unchanged);
  FileJson(file, changed ? "converted" : "unchanged", "");
  if (m_options.quiet || m_json.Enabled()) return;

  std::string what;
  if (changed) {
    what = (file.gopsMet > file.gopsRewritten
                ? std::to_string(file.gopsRewritten) + " of " + Counted(file.gopsMet, "GOP header")
                : Counted(file.gopsRewritten, "GOP header")) +
           " rewritten from " + FormatTimeCode(m_stream.FrameToFields(file.frame, file.rate)) +
           " at " + FormatRate(file.rate) + " fps";
  } else if (file.gopsMet > 0) {
    what = Counted(file.gopsMet, "GOP header") + ", all already right: nothing rewritten";
  } else {
    what = "no GOP header, nothing to rewrite";
  }
  std::printf("[%d/%d] %s: %s\n", file.index, file.total, ShownName(file.name).c_str(),
              what.c_str());
  std::fflush(stdout);
}
