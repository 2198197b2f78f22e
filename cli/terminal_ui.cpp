/*
 * Answers the batch's questions about each file and reports what became of it, as text and as
 * JSON. AskTimeCode records in m_start where the start comes from, StartFrame turns that into a
 * frame number and settles m_dropFrame, and OnRewriteStarting passes the result to the journal and
 * the stream. OnFileConverted or one of the Report methods then prints the outcome and counts it
 * in m_tally. With --chain, OnFileConverted leaves the next frame and its rate for the next
 * AskTimeCode; with --same-frame, the first file's frame serves the later ones. Prompts, warnings
 * and errors go to stderr.
 */
#include "cli/terminal_ui.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/container_text.h"
#include "cli/interrupt.h"
#include "cli/reasons.h"
#include "cli/time_code_text.h"
#include "engine/drop_frame.h"
#include "engine/shown_name.h"
#include "platform/kernel/file.h"

namespace {

// An answer is a time code, "q" or nothing; what a line holds beyond this many bytes is read
// and dropped, so that endless input (a stray pipe from /dev/zero) cannot fill the memory.
constexpr std::size_t kLongestAnswer = 256;

// One line from stdin without its end of line; false at the end of input, on an error or when
// a signal interrupted the wait.
bool ReadAnswerLine(std::string& line) {
  // Reads a byte at a time, so that nothing after the end of this line is taken from stdin: the
  // next question finds its answer still there.
  line.clear();
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    // A signal that IsInterrupted does not count, such as one for a resized window, only starts
    // the read again.
    if (got < 0 && errno == EINTR && !IsInterrupted()) continue;
    // A last line without a newline still counts as an answer if it holds anything; an empty one
    // is the end of input.
    if (got <= 0) return !line.empty() && !IsInterrupted();
    if (c == '\n') return true;
    if (line.size() < kLongestAnswer) line += c;
  }
}

std::string Trimmed(const std::string& text) {
  // \r is among the blanks so that an answer from a file with CR LF line ends reads like any
  // other.
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

JsonBatchFields DryRunFields(bool dryRun) {
  JsonBatchFields fields;
  fields.dryRun = dryRun;
  return fields;
}

// Asked before file.firstWritten is shown as a time code, since without a GOP header it holds
// none.
bool HasGop(const BatchFileReport& file) {
  return file.frame != STREAM_NO_START_FRAME && file.gopsMet > 0;
}

}  // namespace

// Drops what the file before left behind. A refusal kept from it would be printed by ReportError
// as the reason for this one.
void CTerminalBatchUI::OnFileStarted(const BatchFileReport&) {
  ClearLastSystemError();
  m_refusal.clear();
  m_start = Start{};
  m_stream.BeginRewrite(m_dropFrame);
}

// The batch gets only the answer code. The text waits in m_refusal until ReportError prints it in
// place of a reason from the stream.
std::int32_t CTerminalBatchUI::Refuse(const std::string& reason) {
  m_refusal = reason;
  return BATCH_ANSWER_REFUSE;
}

std::int32_t CTerminalBatchUI::AskTimeCode(CMpegStream& stream, const BatchFileReport& file) {
  // Kept because ReportCancelled is not told which file was being asked about.
  m_asked = file;
  m_start = Start{};
  if (m_options.chain && m_chainStarted) {
    // The reel goes on where the one before ended, counted at its own rate where the two rates
    // keep one clock (29.97 and 59.94, say), and with the kind of time code the chain began
    // with wherever its rate has drop-frame: the labels run on with no jump.
    std::uint32_t next = 0;
    if (!FrameAtRate(m_chainNext, m_chainRate, file.rate, &next)) {
      // Tells the two causes apart. When a chain at 59.94 goes on at 29.97, frame 1801 would be
      // picture 900.5 and has no match, while 1802 is picture 901. If one frame further fits, the
      // rates go together and only the end of the reel is at fault.
      const bool halfway = FrameAtRate(m_chainNext + 1, m_chainRate, file.rate, &next);
      return Refuse("its frame rate " + FormatRate(file.rate) +
                    " differs from the previous reel's " + FormatRate(m_chainRate) +
                    (halfway ? ": the previous reel ends half way through a picture at this rate"
                             : ": a chain counts its pictures at one rate (or at twice it)"));
    }
    m_start.keepOwn = false;
    m_start.chained = true;
    m_start.dropFrame = m_chainDropFrame && DropFramePictures(file.rate) != 0;
    // From here on m_chainNext counts at this file's rate, and StartFrame returns it as it stands.
    m_chainNext = next;
    m_chainRate = file.rate;
    return BATCH_ANSWER_OK;
  }
  if (m_options.command == CliCommand::Ask) return AskOnTerminal(stream, file);
  if (m_options.command == CliCommand::Keep && m_options.containerStart) {
    return ContainerStart(file);
  }
  // Plain keep leaves m_start as it was reset, so that StartFrame takes the file's own first time
  // code.
  if (m_options.command == CliCommand::Keep) return BATCH_ANSWER_OK;  // the first reel of a chain
  std::string error;
  // Has to wait for the file, because how many pictures a second holds depends on its rate: a
  // label ending in 27 exists at 30 fps but not at 25.
  if (!CheckStart(m_options.timeCodeText, m_options.timeCode, m_options.dropFrame, file.rate,
                  file.name, error)) {
    return Refuse(error);
  }
  m_start.keepOwn = false;
  m_start.dropFrame = m_options.dropFrame;
  m_start.fields = m_options.timeCode;
  // For a start that is not drop-frame, StartFrame hands the base class only the stream and the
  // file, so the start must be in the stream too.
  stream.m_tcNew = m_options.timeCode;
  return BATCH_ANSWER_OK;
}

std::int32_t CTerminalBatchUI::ContainerStart(const BatchFileReport& file) {
  const ContainerSummary own = SummariseContainer(file.containerTimeCodes, file.rate, nullptr);
  if (!own.haveStart) {
    return Refuse(own.holds ? "its container keeps no time code of its own to start from"
                            : "this kind of file keeps no time code of its own to start from "
                              "(--container-start)");
  }
  // A base of 0 is let through without a comparison. Otherwise the two must agree, because one
  // frame number means different times: 90000 is 01:00:00:00 at 25 frames a second and 00:50:00:00
  // at 30.
  if (own.startBase != 0 && own.startBase != TimeCodeBase(file.rate)) {
    return Refuse("its container's time code counts " + std::to_string(own.startBase) +
                  " frames a second, the video " + std::to_string(TimeCodeBase(file.rate)));
  }
  if (own.startBeyondDay) {
    return Refuse("its container's time code counts " + std::to_string(own.startFrame) +
                  " frames, a day or more: no time code from 00:00:00:00 to 23:59:59 reads it");
  }
  m_start.keepOwn = false;
  m_start.fromContainer = true;
  // Fits 32 bits because a day or more was refused above: a day at 60 frames a second is 5184000
  // frames.
  m_start.containerFrame = static_cast<std::uint32_t>(own.startFrame);
  // Takes over the container's kind only where neither --non-drop-frame nor the video's rate rules
  // it out.
  m_start.dropFrame =
      own.startDropFrame && !m_options.nonDropFrame && DropFramePictures(file.rate) != 0;
  return BATCH_ANSWER_OK;
}

std::int32_t CTerminalBatchUI::AskOnTerminal(CMpegStream& stream, const BatchFileReport& file) {
  // Asks until an answer passes every check, is empty or cancels. The progress line has to go
  // first, or the prompt would be written into it.
  m_progress.Clear();
  const KeepStart keep = KeepStartOf(file.firstWritten, file.rate, m_options.nonDropFrame);
  const std::string current =
      HasGop(file) ? HeaderTimeCode(file.firstWritten) : FormatTimeCode(stream.m_tcCurrent);
  // A label made from the frame count that keep would start at, so it can differ from the current
  // one, for instance when --non-drop-frame changes its kind.
  const std::string kept = StartLabel(keep.frame, file.rate, keep.dropFrame);
  std::fprintf(stderr, "[%d/%d] %s: current time code %s at %s fps\n", file.index, file.total,
               ShownName(file.name).c_str(), current.c_str(), FormatRate(file.rate).c_str());
  for (;;) {
    std::fprintf(stderr, "new start time code (Enter keeps %s, q cancels): ", kept.c_str());
    std::fflush(stderr);
    std::string line;
    // The end of input and an interrupt both cancel. The newline ends the prompt's row, as nobody
    // pressed Enter.
    if (!ReadAnswerLine(line)) {
      std::fputc('\n', stderr);
      return BATCH_ANSWER_CANCEL;
    }
    // Typed answers echo on the terminal; answers from a pipe do not, so show them.
    if (::isatty(STDIN_FILENO) != 1) std::fprintf(stderr, "%s\n", ShownName(line).c_str());
    const std::string answer = Trimmed(line);
    // m_start is left untouched, which means that the file keeps its own start.
    if (answer.empty()) return BATCH_ANSWER_OK;
    if (answer == "q" || answer == "Q") return BATCH_ANSWER_CANCEL;
    TimeCodeFields fields{};
    bool dropFrame = false;
    std::string error;
    if (ParseTimeCodeText(answer, fields, dropFrame, error)) {
      // With --drop-frame an answer typed with ':' is drop-frame as well.
      dropFrame = dropFrame || m_options.dropFrame;
      if (dropFrame && m_options.nonDropFrame) {
        error = "time code \"" + ShownName(answer) +
                "\": ';' marks a drop-frame time code, and --non-drop-frame was given";
      } else if ((!dropFrame || CheckSkippedLabel(answer, fields, error)) &&
                 CheckStart(answer, fields, dropFrame, file.rate, file.name, error)) {
        // Stored only once every check has passed, so a refused answer leaves nothing behind for
        // the next round.
        m_start.keepOwn = false;
        m_start.dropFrame = dropFrame;
        m_start.fields = fields;
        stream.m_tcNew = fields;
        return BATCH_ANSWER_OK;
      }
    }
    // Whichever check failed has filled error; the loop then asks again.
    std::fprintf(stderr, "%s\n", error.c_str());
  }
}

bool CTerminalBatchUI::KeepsOwnStart(const BatchFileReport&) {
  return m_start.keepOwn;
}

std::uint32_t CTerminalBatchUI::StartFrame(CMpegStream& stream, const BatchFileReport& file) {
  // Marks the file whose start was worked out here. Under --same-frame a later file has another
  // index, and that is how Warnings and OnRewriteStarting recognise it.
  m_settledIndex = file.index;
  m_settledRate = file.rate;
  std::uint32_t frame = 0;
  if (m_start.chained) {
    m_dropFrame = m_start.dropFrame;
    frame = m_chainNext;
  } else if (m_start.fromContainer) {
    m_dropFrame = m_start.dropFrame;
    frame = m_start.containerFrame;
  } else if (m_start.keepOwn) {
    // A file without a GOP header has no time code to keep: whatever the pass was given, it
    // writes nothing.
    const KeepStart keep = KeepStartOfFile(stream, file, m_options.nonDropFrame);
    m_dropFrame = keep.dropFrame;
    frame = keep.frame;
  } else {
    m_dropFrame = m_start.dropFrame;
    // A drop-frame count leaves out the skipped labels: at 29.97 fps, 00:01:00;02 is frame 1800,
    // not 1802.
    frame = m_dropFrame ? DropFrameFieldsToFrame(m_start.fields, file.rate)
                        : CBatchUI::StartFrame(stream, file);
  }
  if (m_options.sameFrame) {
    m_firstRate = file.rate;
    m_firstFrame = frame;
  }
  // m_dropFrame can be true at a rate that has no drop-frame; the label is then written in the
  // plain form. The same test is repeated wherever a label is made from it.
  m_startLabel = StartLabel(frame, file.rate, m_dropFrame && DropFramePictures(file.rate) != 0);
  return frame;
}

std::string CTerminalBatchUI::CommandText() const {
  // Built from the parsed options for the journal, not copied from argv: the file names and
  // options such as --quiet are left out.
  std::string text = CommandName(m_options.command);
  if (m_options.command == CliCommand::Set) text += " " + m_options.timeCodeText;
  if (m_options.chain) text += " --chain";
  if (m_options.sameFrame) text += " --same-frame";
  if (m_options.nonDropFrame) text += " --non-drop-frame";
  return text;
}

std::vector<std::string> CTerminalBatchUI::Warnings(const BatchFileReport& file) {
  // Collected after the pass, from what it left in m_stream, the journal and the report. A dry run
  // changes only the wording, from "is" to "would be".
  std::vector<std::string> warnings;
  const bool dry = m_options.dryRun;
  if (m_stream.m_lockUnavailable) {
    warnings.push_back(
        "cannot lock the file: another writer would not be kept out (its file system offers "
        "no locks)");
  }
  if (m_journal != nullptr) {
    for (std::string& warning : m_journal->TakeWarnings()) warnings.push_back(std::move(warning));
  }
  if (m_stream.m_droppedFlag) {
    std::string why;
    // The first reason that holds is given. The rate comes first because at a rate without
    // drop-frame no option or answer could have kept the flag.
    if (DropFramePictures(file.rate) == 0) {
      why = "the frame rate " + FormatRate(file.rate) + " has no drop-frame time codes";
    } else if (m_options.nonDropFrame) {
      why = "as --non-drop-frame asks";
    } else if (m_start.chained) {
      why = "the chain began with non-drop-frame time codes";
    } else if (m_options.command == CliCommand::Set) {
      why = "give the start as HH:MM:SS;FF to keep drop-frame";
    } else if (m_options.command == CliCommand::Keep) {
      // keep asks for no start: the time code it starts from is the reason.
      why = m_options.containerStart ? "the container's own time code is not drop-frame"
                                     : "the first GOP header's time code is not drop-frame";
    } else {
      why = "answer HH:MM:SS;FF to keep drop-frame";
    }
    warnings.push_back(std::string("the drop-frame flag ") + (dry ? "would be" : "is") +
                       " cleared: the file held drop-frame time codes, the ones written are not (" +
                       why + ")");
  }
  if (m_stream.m_invalidStored > 0) {
    warnings.push_back(
        "found time codes that no reader accepts in " + std::to_string(m_stream.m_invalidStored) +
        " of " + Counted(file.gopsMet, "GOP header") + ", the first " + m_stream.m_firstInvalid);
  }
  // Only a later file of --same-frame can get here. Frame 1500, for example, is 00:01:00:00 at 25
  // fps but 00:00:50:00 at 30.
  if (m_options.sameFrame && file.index != m_settledIndex && file.rate != m_firstRate) {
    warnings.push_back("its frame rate " + FormatRate(file.rate) +
                       " differs from the first file's " + FormatRate(m_firstRate) +
                       ": the same frame number " + std::to_string(m_firstFrame) +
                       " starts it at " + StartLabel(m_firstFrame, file.rate, m_dropFrame));
  }
  // keep: the container's own time code that started elsewhere now follows the GOP headers
  // (where set gives a start, both change as asked).
  if (file.fieldsChanged > 0 && m_start.keepOwn) {
    const bool dropFrame = m_dropFrame && DropFramePictures(file.rate) != 0;
    // Compared as text with the container's time codes below; a source that already reads like
    // this needs no warning.
    const std::string written = StartLabel(file.frame, file.rate, dropFrame);
    const ContainerSummary own = SummariseContainer(file.containerTimeCodes, file.rate, nullptr);
    // The sources that read alike, together: "00:59:00:00 (material package, system items)".
    std::vector<std::pair<std::string, std::string>> before;
    for (const ContainerTimeCodeText& found : own.set) {
      if (found.timeCode == written) continue;
      // A linear search keeps the time codes in the order in which they were found; a source that
      // reads the same is added to the entry already there.
      const auto same = std::find_if(before.begin(), before.end(),
                                     [&](const auto& b) { return b.first == found.timeCode; });
      if (same == before.end()) {
        before.emplace_back(found.timeCode, found.source);
      } else {
        same->second += ", " + found.source;
      }
    }
    if (!before.empty()) {
      std::string list;
      for (std::size_t i = 0; i < before.size(); ++i) {
        list += (i > 0 ? ", " : "") + before[i].first + " (" + before[i].second + ")";
      }
      warnings.push_back("the container's own time code " + list + (dry ? " would be" : " is") +
                         " set to " + written + ", the GOP headers' start");
    }
  }
  // What --accept-damage went through: every loss where it lies, and every GOP header left as
  // it is because a loss cuts through it.
  for (const VideoLoss& loss : m_stream.m_losses) {
    warnings.push_back("video lost at byte " + std::to_string(loss.offset) + ": " + loss.what);
  }
  // m_losses holds only the first losses while m_lossCount counts them all: 10 counted and 3 held
  // gives "and 7 more losses of video".
  if (m_stream.m_lossCount > m_stream.m_losses.size()) {
    const std::uint64_t more = m_stream.m_lossCount - m_stream.m_losses.size();
    warnings.push_back("and " + std::to_string(more) + (more == 1 ? " more loss" : " more losses") +
                       " of video");
  }
  for (const std::uint64_t offset : m_stream.m_gopsCutByLoss) {
    warnings.push_back("the GOP header at byte " + std::to_string(offset) +
                       (dry ? " would be" : " is") +
                       " left as it is: video lost there cuts through it");
  }
  if (m_stream.m_gopsCutByLossCount > m_stream.m_gopsCutByLoss.size()) {
    warnings.push_back(
        "and " +
        Counted(m_stream.m_gopsCutByLossCount - m_stream.m_gopsCutByLoss.size(), "GOP header") +
        " more left as they are");
  }
  // The container's name tells of the video streams that are not renumbered, e.g. "program
  // stream, video stream 0xE0 (0xE1 left as it is)".
  if (file.container.find(" left as ") != std::string::npos) {
    // Hangs on the words " left as " in the container's name, so a change to that wording would
    // silence this warning.
    warnings.push_back("only the first video stream " + std::string(dry ? "would be" : "is") +
                       " renumbered: " + file.container);
  }
  return warnings;
}

void CTerminalBatchUI::FileJson(const BatchFileReport& file, const char* status,
                                const std::string& error,
                                const std::vector<std::string>& warnings) {
  JsonBatchFields fields;
  fields.dryRun = m_options.dryRun;
  // Short of the rewrite stage there is no start to give: startRate stays negative and the start's
  // keys come out null.
  const bool rewrite = file.stage == BatchStage::Rewrite && file.rate >= 0.0;
  if (rewrite) {
    fields.startFrame = file.frame;
    fields.startRate = file.rate;
    fields.dropFrame = m_dropFrame && DropFramePictures(file.rate) != 0;
    fields.startTimeCode = StartLabel(file.frame, file.rate, fields.dropFrame);
  }
  // The stream's copy of the first header comes first, because after a rewrite firstWritten is the
  // new time code. Only while the file has merely been read does firstWritten still show what was
  // stored.
  if (m_stream.m_haveStored) {
    fields.storedTimeCode = HeaderTimeCode(m_stream.m_firstStored);
  } else if (file.stage == BatchStage::Read && HasGop(file)) {
    fields.storedTimeCode = HeaderTimeCode(file.firstWritten);
  }
  fields.warnings = warnings;
  fields.losses = m_stream.m_losses;
  fields.lossCount = m_stream.m_lossCount;
  fields.gopsCutByLoss = m_stream.m_gopsCutByLoss;
  fields.gopsCutByLossCount = m_stream.m_gopsCutByLossCount;
  m_json.BatchFile({file.name, status, error, file.container, &file.containerFacts}, &file, fields);
}

void CTerminalBatchUI::ReportError(const BatchFileReport& file) {
  m_progress.Clear();
  // Worked out before m_refusal is cleared. The hint about --accept-damage belongs to a file
  // turned down for lost video, not to one whose start was refused here.
  const bool lossRefused = m_refusal.empty() && m_stream.m_lossRefused;
  std::string reason = m_refusal.empty() ? FailureReason(m_stream, file) : m_refusal;
  if (lossRefused) reason += " (--accept-damage renumbers the file around lost video)";
  m_refusal.clear();
  ErrorLine(file.name, reason, ChangeText(file));
  ++m_tally.failed;
  FileJson(file, "failed", reason);
}

void CTerminalBatchUI::ReportStopped(const BatchFileReport& file) {
  m_progress.Clear();
  m_stopReported = true;
  const std::string reason = "stopped by " + SignalText(InterruptSignal());
  // Container fields count too: a file with no GOP header rewritten may still have been changed in
  // one of them.
  if (file.gopsRewritten == 0 && file.fieldsRewritten == 0) {
    ErrorLine(file.name, reason, "file unchanged");
  } else {
    ErrorLine(file.name, reason,
              "partly rewritten (" + Counted(file.gopsRewritten, "GOP header") +
                  (file.fieldsRewritten == 0
                       ? std::string()
                       : " and " + Counted(file.fieldsRewritten, "container time code field")) +
                  "), every time code in it whole: the same command again completes it, and "
                  "undo takes it back");
  }
  // A stopped file counts as not processed even when part of it was rewritten.
  ++m_tally.notProcessed;
  FileJson(file, "stopped", reason);
}

void CTerminalBatchUI::ReportCancelled() {
  const BatchFileReport& file = m_asked;
  ++m_tally.notProcessed;
  // An interrupt at the prompt gives the same cancel answer as "q", so the two are told apart only
  // here.
  if (IsInterrupted()) {
    const std::string reason = "stopped by " + SignalText(InterruptSignal());
    ErrorLine(file.name, reason, "file unchanged");
    FileJson(file, "stopped", reason);
    return;
  }
  ErrorLine(file.name, "cancelled", "file unchanged");
  FileJson(file, "cancelled", "");
}

void CTerminalBatchUI::ReportNotProcessed(const std::string& name) {
  ++m_tally.notProcessed;
  std::fprintf(stderr, "sabrel-cli: not processed: %s\n", ShownName(name).c_str());
  m_json.BatchFile({name, "not_processed", "", ""}, nullptr, DryRunFields(m_options.dryRun));
}

void CTerminalBatchUI::ReportRepeated(const BatchFileReport& file, const std::string& firstName) {
  m_progress.Clear();
  // Counted as unchanged, not as failed, although its JSON status is "skipped".
  ++m_tally.unchanged;
  const std::string warning = "the same file as " + ShownName(firstName) +
                              ", which this run has taken already: passed over";
  if (!m_options.quiet) {
    std::fprintf(stderr, "sabrel-cli: %s: warning: %s\n", ShownName(file.name).c_str(),
                 warning.c_str());
  }
  JsonBatchFields fields = DryRunFields(m_options.dryRun);
  fields.warnings.push_back(warning);
  fields.sameFileAs = firstName;
  m_json.BatchFile({file.name, "skipped", "", ""}, nullptr, fields);
}

void CTerminalBatchUI::OnRewriteStarting(const BatchFileReport& file) {
  ClearLastSystemError();
  // The journal pointer may be null, and then there is nothing to describe the rewrite to.
  if (m_journal != nullptr) {
    // A later file of --same-frame is not settled on its own: it starts at the first's frame.
    const std::string start =
        file.index == m_settledIndex
            ? m_startLabel
            : StartLabel(m_firstFrame, file.rate, m_dropFrame && DropFramePictures(file.rate) != 0);
    m_journal->Describe(CommandText(), start);
  }
  // A later file of --same-frame is labelled as the first was.
  m_stream.BeginRewrite(m_dropFrame);
  m_progress.Begin(file.index, file.total, ShownName(file.name));
}

void CTerminalBatchUI::OnFileConverted(const BatchFileReport& file) {
  m_progress.Clear();
  const bool dry = m_options.dryRun;
  // A dry run writes nothing, so it goes by what would change; a real run goes by what was
  // written.
  const bool changed = dry ? file.gopsChanged > 0 || file.fieldsChanged > 0
                           : file.gopsRewritten > 0 || file.fieldsRewritten > 0;
  ++(changed ? m_tally.converted : m_tally.unchanged);
  // A reel without a GOP header has no time code of its own for keep to start the chain from;
  // the next reel's own start does.
  if (m_options.chain && (m_chainStarted || file.gopsMet > 0 || !m_start.keepOwn)) {
    // Set once, by the reel that begins the chain; AskTimeCode applies it to every later one.
    if (!m_chainStarted) m_chainDropFrame = m_dropFrame && DropFramePictures(file.rate) != 0;
    m_chainStarted = true;
    // The frame after this reel's end, counted at the rate stored next to it. The two belong
    // together, as AskTimeCode converts the one by the other.
    m_chainNext = file.nextFrame;
    m_chainRate = m_settledRate;
  }
  const std::vector<std::string> warnings = Warnings(file);
  FileJson(file, changed ? (dry ? "would_convert" : "converted") : "unchanged", "", warnings);
  if (!m_options.quiet) {
    for (const std::string& warning : warnings) {
      std::fprintf(stderr, "sabrel-cli: %s: warning: %s\n", ShownName(file.name).c_str(),
                   warning.c_str());
    }
  }
  // With --json the result line is left out, since standard output then holds the JSON document.
  // Warnings have gone to stderr by now.
  if (m_options.quiet || m_json.Enabled()) return;

  const bool dropFrame = m_dropFrame && DropFramePictures(file.rate) != 0;
  const std::string rate = " at " + FormatRate(file.rate) + " fps";
  std::string what;
  // An MXF or QuickTime file's own time code fields, after the GOP headers.
  std::string fields;
  if (file.fieldsMet > 0) {
    const std::string of = std::to_string(file.fieldsChanged) + " of " +
                           Counted(file.fieldsMet, "container time code field");
    if (dry) {
      fields = "; " + of + " would change";
    } else if (file.fieldsRewritten > 0) {
      // "it" is the start time code named earlier in the same line, so this text only works after
      // one of the sentences below.
      fields = "; " + of + " set to it";
    } else {
      fields = "; its " + Counted(file.fieldsMet, "container time code field") + " already agree";
    }
  }
  // Tested first, because the sentences after it quote GOP headers that such a file does not have.
  if (file.gopsMet == 0) {
    what = "no GOP header, nothing to rewrite";
  } else if (dry) {
    what = "first time code " + HeaderTimeCode(m_stream.m_firstStored) + "; would write " +
           HeaderTimeCode(file.firstWritten) + " to " + HeaderTimeCode(file.lastWritten) + rate +
           "; " + std::to_string(file.gopsChanged) + " of " + Counted(file.gopsMet, "GOP header") +
           " would change" + fields;
  } else if (file.gopsRewritten > 0) {
    // When some headers were already right, this reads "12 of 300 GOP headers"; when all were
    // rewritten, the bare count is enough.
    what = (file.gopsMet > file.gopsRewritten
                ? std::to_string(file.gopsRewritten) + " of " + Counted(file.gopsMet, "GOP header")
                : Counted(file.gopsRewritten, "GOP header")) +
           " rewritten from " + StartLabel(file.frame, file.rate, dropFrame) + rate + fields;
  } else if (changed) {
    // Reached when no GOP header needed a change but a container field did.
    what = Counted(file.gopsMet, "GOP header") + " already right from " +
           StartLabel(file.frame, file.rate, dropFrame) + rate + fields;
  } else {
    what = Counted(file.gopsMet, "GOP header") + ", all already right" + fields +
           ": nothing rewritten";
  }
  std::printf("[%d/%d] %s: %s\n", file.index, file.total, ShownName(file.name).c_str(),
              what.c_str());
  // Flushed for each file, so that a reader of a pipe sees the line now and it comes before what
  // the next file writes to stderr.
  std::fflush(stdout);
}
