#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "cli/cli_stream.h"
#include "cli/container_text.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/reasons.h"
#include "cli/terminal_ui.h"
#include "cli/time_code_text.h"
#include "engine/batch.h"
#include "engine/drop_frame.h"
#include "engine/gop_walk.h"
#include "engine/shown_name.h"
#include "engine/time_code_label.h"
#include "io/undo_journal.h"
#include "platform/kernel/file.h"

namespace {

bool ProgressWanted(const CliOptions& options) {
  if (options.quiet || options.progress == ProgressWhen::Never) return false;
  return options.progress == ProgressWhen::Always || ::isatty(STDERR_FILENO) == 1;
}

// The picture a time code stands for, as readers count it (drop-frame at 29.97 and 59.94
// included), and how many pictures 32 hours of such labels hold: after that they start again.
struct LabelCount {
  std::int64_t frame = 0;
  std::int64_t wrap = 0;
};

LabelCount CountLabel(const CGopTimeCode& timeCode, double rate) {
  CGopTimeCode hour;
  hour.SetHours(1);
  hour.SetMinutes(0);
  hour.SetSeconds(0);
  hour.SetPictures(0);
  if (timeCode.IsDropFrame()) hour.m_data[0] |= 0x80;
  return {FrameOfTimeCode(timeCode, rate), 32 * std::int64_t{FrameOfTimeCode(hour, rate)}};
}

// The distance from where a time code would continue, taken the short way round the 32 hours.
std::int64_t Jump(std::int64_t found, std::int64_t expected, std::int64_t wrap) {
  std::int64_t jump = found - expected;
  if (wrap <= 0) return jump;
  jump %= wrap;
  if (jump > wrap / 2) jump -= wrap;
  if (jump <= -wrap / 2) jump += wrap;
  return jump;
}

std::string LabelProblems(const CGopTimeCode& timeCode, double rate) {
  return DescribeTimeCodeLabel(timeCode, rate, CheckTimeCodeLabel(timeCode, rate));
}

std::string FlagsText(const CGopTimeCode& timeCode) {
  std::string flags;
  const auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!flags.empty()) flags += ",";
    flags += name;
  };
  add(timeCode.IsDropFrame(), "drop-frame");
  add((timeCode.m_data[3] & 0x40) != 0, "closed");
  add((timeCode.m_data[3] & 0x20) != 0, "broken");
  return flags.empty() ? "-" : flags;
}

std::string JumpText(std::int64_t jump) {
  const auto size = static_cast<unsigned long long>(jump < 0 ? -jump : jump);
  return std::string("jumps by ") + (jump > 0 ? "+" : "-") + Counted(size, "picture");
}

// The end of a read-only command: files never reached, the summary, the exit status. done
// counts the files taken, one of which may have been stopped halfway.
int EndReadOnly(CJsonOutput& json, const CliOptions& options, std::size_t done,
                std::uint64_t failed, bool stoppedInFile = false) {
  JsonSummary summary;
  summary.kind = JsonSummaryKind::ReadOnly;
  summary.total = options.files.size();
  summary.failed = failed;
  for (std::size_t i = done; i < options.files.size(); ++i) {
    json.HeadOnly({options.files[i], "not_processed", "", ""});
  }
  summary.notProcessed = options.files.size() - done + (stoppedInFile ? 1 : 0);
  summary.ok = done - failed - (stoppedInFile ? 1 : 0);
  int status = failed > 0 ? EXIT_FILE_FAILED : EXIT_ALL_DONE;
  summary.outcome = failed > 0 ? "failed" : "completed";
  if (IsInterrupted()) {
    std::fprintf(stderr, "sabrel-cli: stopped by %s\n", SignalText(InterruptSignal()).c_str());
    status = EXIT_SIGNAL_BASE + InterruptSignal();
    summary.outcome = "stopped";
    summary.stoppedBy = SignalName(InterruptSignal());
  }
  summary.exitStatus = status;
  json.End(summary);
  return status;
}

}  // namespace

int RunShow(const CliOptions& options) {
  CProgressLine progress(false);
  CCliStream stream(progress);
  CJsonOutput json(options.json, "show");
  std::uint64_t failed = 0;
  std::size_t done = 0;
  for (const std::string& path : options.files) {
    if (IsInterrupted()) break;
    ++done;
    BatchFileReport file;
    file.name = path;
    // NaN is never given back, so it tells a pass that found no start code at all.
    double rate = std::numeric_limits<double>::quiet_NaN();
    std::uint32_t frame = STREAM_NO_START_FRAME;
    ClearLastSystemError();
    file.result = stream.ProcessTimeCodes(path.c_str(), STREAM_NO_START_FRAME, &frame, &rate, true);
    file.failure = stream.m_lastFailure;
    file.failureDetail = stream.m_failureDetail;
    file.frame = frame;
    file.rate = std::isnan(rate) ? -1.0 : rate;
    const std::string container = stream.m_container;
    const ContainerFacts facts = stream.m_containerFacts;

    JsonShowFields fields;
    fields.rate = file.rate;
    if (file.result < 0 || file.rate < 0.0) {
      const std::string reason = FailureReason(stream, file);
      ErrorLine(path, reason);
      ++failed;
      json.ShowFile({path, "failed", reason, container, &facts}, {});
      continue;
    }
    if (stream.m_gopsMet == 0) {
      fields.container = SummariseContainer(stream.m_containerTimeCodes, file.rate, nullptr);
      if (!options.json) {
        const std::string own = fields.container.holds ? "; " + fields.container.text : "";
        std::printf("%s: no GOP header, frame rate %s, %s%s\n", ShownName(path).c_str(),
                    FormatRate(file.rate).c_str(), container.c_str(), own.c_str());
      }
    } else {
      // The read pass hands back the first GOP header's bytes as the file holds them.
      CGopTimeCode timeCode;
      std::copy_n(stream.m_firstWritten, 4, timeCode.m_data);
      const KeepStart keep = KeepStartOf(timeCode.m_data, file.rate, false);
      fields.haveTimeCode = true;
      fields.timeCode = HeaderTimeCode(timeCode);
      fields.frame = FrameOfTimeCode(timeCode, file.rate);
      fields.dropFrame = timeCode.IsDropFrame();
      fields.problems = LabelProblems(timeCode, file.rate);
      fields.keepWrites = StartLabel(keep.frame, file.rate, keep.dropFrame);
      fields.container =
          SummariseContainer(stream.m_containerTimeCodes, file.rate, stream.m_firstWritten);
      const ContainerSummary& own = fields.container;
      // Where the container started elsewhere, keep --container-start starts both there, with
      // the container's drop-frame flag where the rate has drop-frame.
      if (own.haveStart && !own.agrees && !own.startBeyondDay) {
        fields.containerStartWrites =
            StartLabel(static_cast<std::uint32_t>(own.startFrame), file.rate,
                       own.startDropFrame && DropFramePictures(file.rate) != 0);
      }
      if (!options.json) {
        const std::string invalid =
            fields.problems.empty() ? "" : "; no reader accepts it (" + fields.problems + ")";
        const std::string ownText = own.holds ? "; " + own.text : "";
        const std::string alternative =
            fields.containerStartWrites.empty()
                ? ""
                : " (the container's too), keep --container-start writes " +
                      fields.containerStartWrites;
        std::printf("%s: %s at %s fps (frame %u), %s%s%s; keep writes %s%s\n",
                    ShownName(path).c_str(), fields.timeCode.c_str(), FormatRate(file.rate).c_str(),
                    fields.frame, container.c_str(), invalid.c_str(), ownText.c_str(),
                    fields.keepWrites.c_str(), alternative.c_str());
      }
    }
    json.ShowFile({path, "ok", "", container, &facts}, fields);
  }
  std::fflush(stdout);
  return EndReadOnly(json, options, done, failed);
}

int RunList(const CliOptions& options) {
  CProgressLine progress(false);
  CCliStream stream(progress);
  CJsonOutput json(options.json, "list");
  std::uint64_t failed = 0;
  std::size_t done = 0;
  std::size_t listed = 0;  // files with a heading so far, which a blank line separates
  bool stoppedInFile = false;
  for (const std::string& path : options.files) {
    if (IsInterrupted()) break;
    ++done;
    if (options.json) json.ListFileBegin(path);
    bool headed = false;
    // The container is known once the file is open: the heading waits for the first header.
    // An MXF or QuickTime file's own time codes, compared with the first GOP header.
    ContainerSummary own;
    const auto heading = [&](const GopEntry* first) {
      if (headed) return;
      headed = true;
      own = SummariseContainer(stream.m_containerTimeCodes, first != nullptr ? first->rate : -1.0,
                               first != nullptr ? first->bytes : nullptr);
      if (options.json) return;
      const std::string container = stream.m_container.empty() ? "" : " " + stream.m_container;
      const std::string ownLine = own.holds ? "  " + own.text + "\n" : "";
      std::printf("%s%s:%s\n%s%14s  %-11s  %-24s  %8s  %s\n", listed++ == 0 ? "" : "\n",
                  ShownName(path).c_str(), container.c_str(), ownLine.c_str(), "offset",
                  "time code", "flags", "pictures", "continuity");
    };

    LabelCount previous;
    double previousRate = -1.0;
    std::uint64_t breaks = 0, invalid = 0;
    ClearLastSystemError();
    const WalkSummary walk = WalkGopHeaders(stream, path.c_str(), [&](const GopEntry& entry) {
      heading(&entry);
      CGopTimeCode timeCode;
      for (int i = 0; i < 4; ++i) timeCode.m_data[i] = entry.bytes[i];
      const LabelCount count = CountLabel(timeCode, entry.rate);
      // The time code continues when it stands for the previous one's picture plus the
      // pictures between them, counted at the same nominal rate.
      std::string continuity = "first";
      int continues = -1;
      std::int64_t jump = 0;
      if (!entry.first) {
        if (entry.rate < 0.0 || previousRate < 0.0) {
          continuity = "unknown (no sequence header yet)";
        } else if (NominalRate(entry.rate) != NominalRate(previousRate)) {
          continuity = "unknown (the frame rate changed)";
        } else {
          jump = Jump(count.frame,
                      previous.frame + static_cast<std::int64_t>(entry.picturesSincePrevious),
                      count.wrap);
          continues = jump == 0 ? 1 : 0;
          continuity = jump == 0 ? "continues" : JumpText(jump);
          if (jump != 0) ++breaks;
        }
      }
      previous = count;
      previousRate = entry.rate;
      const std::string problems = LabelProblems(timeCode, entry.rate);
      if (!problems.empty()) ++invalid;
      if (options.json) {
        JsonGopFields gop;
        gop.offset = entry.offset;
        gop.timeCode = HeaderTimeCode(timeCode);
        gop.haveFrame = entry.rate >= 0.0;
        gop.frame = static_cast<std::uint32_t>(count.frame);
        gop.dropFrame = timeCode.IsDropFrame();
        gop.closedGop = (timeCode.m_data[3] & 0x40) != 0;
        gop.brokenLink = (timeCode.m_data[3] & 0x20) != 0;
        gop.picturesSincePrevious = entry.picturesSincePrevious;
        gop.rate = entry.rate;
        gop.continues = continues;
        gop.jump = jump;
        gop.problems = problems;
        json.ListGop(gop);
      } else {
        if (!problems.empty()) continuity += "; no reader accepts this time code: " + problems;
        std::printf(
            "%14llu  %-11s  %-24s  %8llu  %s\n", static_cast<unsigned long long>(entry.offset),
            HeaderTimeCode(timeCode).c_str(), FlagsText(timeCode).c_str(),
            static_cast<unsigned long long>(entry.picturesSincePrevious), continuity.c_str());
      }
    });

    // A file that show and the batch refuse is refused here too, after what could be listed.
    std::string error;
    std::string status = "ok";
    if (walk.result == STREAM_E_STOPPED) {
      stoppedInFile = true;
      status = "stopped";
      error = "stopped by " + SignalText(InterruptSignal());
    } else {
      if (walk.result < 0) {
        BatchFileReport file;
        file.name = path;
        file.result = walk.result;
        file.failure = walk.failure;
        file.failureDetail = stream.m_failureDetail;
        error = FailureReason(stream, file);
      } else {
        error = NoStreamReason(walk, path);
      }
      if (!error.empty()) {
        status = "failed";
        ErrorLine(path, error);
        ++failed;
      }
    }
    // A listing that stopped short of the end says where and why, so that its sums are not
    // taken for the whole file's.
    const bool stopped = !error.empty() && walk.result < 0 && status != "stopped";
    if (options.json) {
      if (!headed) own = SummariseContainer(stream.m_containerTimeCodes, walk.rate, nullptr);
      JsonListTotals totals{own, walk.gops, walk.pictures, walk.rate, breaks, invalid};
      totals.stopped = stopped;
      totals.stoppedAt = walk.stoppedAt;
      json.ListFileEnd({path, status, error, stream.m_container, &stream.m_containerFacts}, totals);
    } else if (walk.gops > 0 || error.empty()) {
      // A file refused before a single GOP header was listed has its error line only.
      heading(nullptr);
      std::string verdict =
          breaks == 0 ? "continuous" : Counted(breaks, "break") + " in continuity";
      verdict += invalid == 0 ? ", every time code valid"
                              : ", " + Counted(invalid, "time code") + " that no reader accepts";
      const std::string where = stopped
                                    ? "listing stopped at byte " + std::to_string(walk.stoppedAt) +
                                          " (" + error + "); before it: "
                                    : "";
      std::printf("%s: %s%s, %s, frame rate %s: %s\n", ShownName(path).c_str(), where.c_str(),
                  Counted(walk.gops, "GOP header").c_str(),
                  Counted(walk.pictures, "picture").c_str(), FormatRate(walk.rate).c_str(),
                  verdict.c_str());
    }
    std::fflush(stdout);
  }
  return EndReadOnly(json, options, done, failed, stoppedInFile);
}

int RunConvert(const CliOptions& options) {
  // set gives every file its start at the file's own rate: the dialog's mode 1 with the answer
  // given. A chain is mode 1 too, every reel after the first answered with where the one before
  // ended, so that each reel is read, and its rate checked, before it is written.
  std::int32_t mode = START_ASK_EACH;
  if (options.command == CliCommand::Keep && !options.chain && !options.containerStart) {
    mode = START_KEEP;
  }
  if (options.command == CliCommand::Set && options.sameFrame) mode = START_SAME_FOR_ALL;

  // A chain that names one file twice would rewrite it twice, each time from where the
  // chain had got to: refused before anything is opened.
  std::size_t first = 0, second = 0;
  if (options.chain && FindRepeatedFile(options.files, &first, &second)) {
    std::fprintf(stderr,
                 "sabrel-cli: '%s' and '%s' name the same file: a chain would rewrite it twice "
                 "(name each file once)\n"
                 "Try 'sabrel-cli --help' for more information.\n",
                 ShownName(options.files[first]).c_str(), ShownName(options.files[second]).c_str());
    return EXIT_USAGE;
  }

  std::vector<std::string> files = options.files;
  CProgressLine progress(ProgressWanted(options));
  CCliStream stream(progress);
  stream.m_dryRun = options.dryRun;
  stream.m_walkThreads = options.threads;
  stream.m_acceptDamage = options.acceptDamage;
  CUndoJournalFile journal(UndoJournalFolder());
  if (!options.noUndo) stream.m_pJournal = &journal;
  CJsonOutput json(options.json, CommandName(options.command));
  CTerminalBatchUI ui(options, stream, progress, json, options.noUndo ? nullptr : &journal);
  BatchOptions batchOptions;
  batchOptions.keepGoing = options.keepGoing;
  const BatchOutcome outcome = RunBatchFiles(stream, files, mode, ui, batchOptions);
  progress.Clear();

  if (outcome == BatchOutcome::Cancelled) ui.ReportCancelled();
  if (outcome == BatchOutcome::Stopped && !ui.m_stopReported) {
    // A stop between two files: every file converted so far is complete.
    std::fprintf(stderr, "sabrel-cli: stopped by %s\n", SignalText(InterruptSignal()).c_str());
  }
  for (const std::string& name : files) ui.ReportNotProcessed(name);

  JsonSummary summary;
  summary.dryRun = options.dryRun;
  summary.total = options.files.size();
  summary.converted = ui.m_tally.converted;
  summary.unchanged = ui.m_tally.unchanged;
  summary.failed = ui.m_tally.failed;
  summary.notProcessed = ui.m_tally.notProcessed;
  int status = EXIT_ALL_DONE;
  switch (outcome) {
    case BatchOutcome::Completed: summary.outcome = "completed"; break;
    case BatchOutcome::Failed:
      summary.outcome = "failed";
      status = EXIT_FILE_FAILED;
      break;
    case BatchOutcome::Cancelled:
      summary.outcome = "cancelled";
      status = EXIT_FILE_FAILED;
      break;
    case BatchOutcome::Stopped: break;
  }
  if (IsInterrupted() && (outcome == BatchOutcome::Stopped || outcome == BatchOutcome::Cancelled)) {
    summary.outcome = "stopped";
    summary.stoppedBy = SignalName(InterruptSignal());
    status = EXIT_SIGNAL_BASE + InterruptSignal();
  }
  if (!options.quiet) {
    const auto count = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    if (options.dryRun) {
      std::fprintf(stderr,
                   "sabrel-cli: dry run: %llu would be converted, %llu unchanged, %llu failed, "
                   "%llu not processed; nothing was written\n",
                   count(summary.converted), count(summary.unchanged), count(summary.failed),
                   count(summary.notProcessed));
    } else {
      std::fprintf(stderr,
                   "sabrel-cli: %llu converted, %llu unchanged, %llu failed, %llu not processed\n",
                   count(summary.converted), count(summary.unchanged), count(summary.failed),
                   count(summary.notProcessed));
    }
  }
  summary.exitStatus = status;
  json.End(summary);
  return status;
}
