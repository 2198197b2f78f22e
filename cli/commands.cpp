#include "cli/commands.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "cli/cli_stream.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/reasons.h"
#include "cli/shown_name.h"
#include "cli/stream_walk.h"
#include "cli/terminal_ui.h"
#include "cli/time_code_text.h"
#include "engine/batch.h"
#include "platform/kernel/file.h"

namespace {

bool ProgressWanted(const CliOptions& options) {
  if (options.quiet || options.progress == ProgressWhen::Never) return false;
  return options.progress == ProgressWhen::Always || ::isatty(STDERR_FILENO) == 1;
}

// The pictures a time code stands for when counted as time codes are: whole pictures per
// second at the nominal rate rounded up (24 at 24000/1001, 30 at 30000/1001, 60 at
// 60000/1001), and at 30 with the drop-frame flag the two picture numbers skipped at the start
// of every minute but each tenth taken out. The time code pass's own frame numbers count a
// second as the fractional rate, so two time codes a whole number of pictures apart can differ
// by one there; this is what a user means by one time code following on from another.
std::int64_t TimeCodePictures(const CGopTimeCode& timeCode, double rate) {
  const std::int64_t perSecond = HighestPicture(rate) + 1;
  const std::int64_t minutes = 60 * timeCode.GetHours() + timeCode.GetMinutes();
  std::int64_t pictures =
      (minutes * 60 + timeCode.GetSeconds()) * perSecond + timeCode.GetPictures();
  if (perSecond == 30 && timeCode.IsDropFrame()) pictures -= 2 * (minutes - minutes / 10);
  return pictures;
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

void ErrorLine(const std::string& name, const std::string& reason) {
  std::fprintf(stderr, "sabrel-cli: %s: %s; file unchanged\n", ShownName(name).c_str(),
               reason.c_str());
}

// The end of a read-only command: files never reached, the summary, the exit status. done
// counts the files taken, one of which may have been stopped halfway.
int EndReadOnly(CJsonOutput& json, const CliOptions& options, std::size_t done,
                std::uint64_t failed, bool stoppedInFile = false) {
  JsonSummary summary;
  summary.batch = false;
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

    JsonShowFields fields;
    fields.rate = file.rate;
    if (file.result < 0 || file.rate < 0.0) {
      const std::string reason = FailureReason(stream, file);
      ErrorLine(path, reason);
      ++failed;
      json.ShowFile({path, "failed", reason, container}, {});
      continue;
    }
    if (frame == STREAM_NO_START_FRAME) {
      if (!options.json) {
        std::printf("%s: no GOP header, frame rate %s\n", ShownName(path).c_str(),
                    FormatRate(file.rate).c_str());
      }
    } else {
      fields.haveTimeCode = true;
      fields.timeCode = FormatTimeCode(stream.FrameToFields(frame, file.rate));
      fields.frame = frame;
      if (!options.json) {
        std::printf("%s: %s at %s fps (frame %u)\n", ShownName(path).c_str(),
                    fields.timeCode.c_str(), FormatRate(file.rate).c_str(), frame);
      }
    }
    json.ShowFile({path, "ok", "", container}, fields);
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
  bool stoppedInFile = false;
  for (const std::string& path : options.files) {
    if (IsInterrupted()) break;
    ++done;
    if (options.json) {
      json.ListFileBegin(path);
    } else {
      std::printf("%s%s:\n%14s  %-11s  %-24s  %8s  %s\n", done == 1 ? "" : "\n",
                  ShownName(path).c_str(), "offset", "time code", "flags", "pictures",
                  "continuity");
    }

    std::int64_t previousPictures = 0;
    double previousRate = -1.0;
    ClearLastSystemError();
    const WalkSummary walk = WalkGopHeaders(stream, path.c_str(), [&](const GopEntry& entry) {
      CGopTimeCode timeCode;
      for (int i = 0; i < 4; ++i) timeCode.m_data[i] = entry.bytes[i];
      // The time code continues when it is the previous one plus the pictures between them,
      // counted at the same nominal rate.
      std::string continuity = "first";
      int continues = -1;
      if (!entry.first) {
        if (entry.rate < 0.0 || previousRate < 0.0) {
          continuity = "unknown (no sequence header yet)";
        } else if (NominalRate(entry.rate) != NominalRate(previousRate)) {
          continuity = "unknown (the frame rate changed)";
        } else {
          const std::int64_t jump =
              TimeCodePictures(timeCode, entry.rate) -
              (previousPictures + static_cast<std::int64_t>(entry.picturesSincePrevious));
          continues = jump == 0 ? 1 : 0;
          continuity = jump == 0 ? "continues" : JumpText(jump);
        }
      }
      previousPictures = TimeCodePictures(timeCode, entry.rate);
      previousRate = entry.rate;
      if (options.json) {
        JsonGopFields gop;
        gop.offset = entry.offset;
        gop.timeCode = HeaderTimeCode(timeCode);
        gop.dropFrame = timeCode.IsDropFrame();
        gop.closedGop = (timeCode.m_data[3] & 0x40) != 0;
        gop.brokenLink = (timeCode.m_data[3] & 0x20) != 0;
        gop.picturesSincePrevious = entry.picturesSincePrevious;
        gop.rate = entry.rate;
        gop.continues = continues;
        json.ListGop(gop);
      } else {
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
    if (options.json) {
      json.ListFileEnd({path, status, error, stream.m_container},
                       {walk.gops, walk.pictures, walk.rate});
    } else {
      std::printf("%s, %s, frame rate %s\n", Counted(walk.gops, "GOP header").c_str(),
                  Counted(walk.pictures, "picture").c_str(), FormatRate(walk.rate).c_str());
    }
    std::fflush(stdout);
  }
  return EndReadOnly(json, options, done, failed, stoppedInFile);
}

int RunConvert(const CliOptions& options) {
  std::int32_t mode = START_KEEP;
  if (options.command == CliCommand::Ask) mode = START_ASK_EACH;
  if (options.command == CliCommand::Set) mode = START_SAME_FOR_ALL;

  std::vector<std::string> files = options.files;
  CProgressLine progress(ProgressWanted(options));
  CCliStream stream(progress);
  CJsonOutput json(options.json, CommandName(options.command));
  CTerminalBatchUI ui(options, stream, progress, json);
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
  if (ui.m_usageError) {
    std::fprintf(stderr, "sabrel-cli: %s; no file was changed\n", ui.m_usageMessage.c_str());
    summary.outcome = "usage_error";
    status = EXIT_USAGE;
  } else if (!options.quiet) {
    std::fprintf(stderr,
                 "sabrel-cli: %llu converted, %llu unchanged, %llu failed, %llu not processed\n",
                 static_cast<unsigned long long>(summary.converted),
                 static_cast<unsigned long long>(summary.unchanged),
                 static_cast<unsigned long long>(summary.failed),
                 static_cast<unsigned long long>(summary.notProcessed));
  }
  summary.exitStatus = status;
  json.End(summary);
  return status;
}
