#include "cli/terminal_ui.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/interrupt.h"
#include "cli/reasons.h"
#include "cli/time_code_text.h"

namespace {

// One line from stdin without its end of line; false at the end of input, on an error or when
// Ctrl+C interrupted the wait.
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

}  // namespace

void CTerminalBatchUI::OnFileStarted(const BatchFileReport& file) {
  m_lastName = file.name;
}

std::int32_t CTerminalBatchUI::AskTimeCode(CMpegStream& stream, const BatchFileReport& file) {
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
               file.name.c_str(), FormatTimeCode(stream.m_tcCurrent).c_str(),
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
    if (::isatty(STDIN_FILENO) != 1) std::fprintf(stderr, "%s\n", line.c_str());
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

void CTerminalBatchUI::ReportError(const BatchFileReport& file) {
  m_progress.Clear();
  std::fprintf(stderr, "sabrel-cli: %s\n", ErrorLine(m_stream, file).c_str());
}

void CTerminalBatchUI::ReportStopped(const BatchFileReport& file) {
  m_progress.Clear();
  m_stopReported = true;
  if (file.gopsRewritten == 0) {
    std::fprintf(stderr, "sabrel-cli: interrupted: %s was not changed\n", file.name.c_str());
    return;
  }
  std::fprintf(stderr,
               "sabrel-cli: interrupted: %s was partly rewritten (%llu GOP headers); every time "
               "code in it is whole, and running the same command again completes it\n",
               file.name.c_str(), static_cast<unsigned long long>(file.gopsRewritten));
}

void CTerminalBatchUI::OnRewriteStarting(const BatchFileReport& file) {
  m_progress.Begin(file.index, file.total, file.name);
}

void CTerminalBatchUI::OnFileConverted(const BatchFileReport& file) {
  m_progress.Clear();
  if (m_options.quiet) return;
  std::string first = "no GOP header, nothing to rewrite";
  if (file.gopsRewritten > 0) {
    first = std::to_string(file.gopsRewritten) +
            (file.gopsRewritten == 1 ? " GOP header" : " GOP headers") + " rewritten from " +
            FormatTimeCode(m_stream.FrameToFields(file.frame, file.rate)) + " at " +
            FormatRate(file.rate) + " fps";
  }
  std::printf("[%d/%d] %s: %s\n", file.index, file.total, file.name.c_str(), first.c_str());
  std::fflush(stdout);
}
