// undo: every file named gets the old time codes of its last recorded rewrite back, where it
// still holds the new ones; a file that was changed or replaced since is refused whole.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/reasons.h"
#include "engine/shown_name.h"
#include "io/undo_journal.h"

namespace {

// What one file's undo came to, in words for its line.
std::string UndoneText(const UndoReport& report, bool dryRun) {
  if (report.restored == 0) {
    return "nothing to give back: the rewrite was stopped before it wrote any of its " +
           Counted(report.recorded, "GOP header");
  }
  std::string text = (dryRun ? "would give " : "gave ") + Counted(report.restored, "GOP header") +
                     " back their old time codes";
  if (report.untouched > 0) {
    text += " (the rewrite had not reached " + std::to_string(report.untouched) + " more)";
  }
  if (report.tookPrevious) {
    text += ", from the rewrite before the last (the last one never reached the file)";
  }
  return text;
}

}  // namespace

int RunUndo(const CliOptions& options) {
  const std::string& folder = UndoJournalFolder();
  CJsonOutput json(options.json, "undo");
  JsonSummary summary;
  summary.kind = JsonSummaryKind::Undo;
  summary.dryRun = options.dryRun;
  summary.total = options.files.size();
  bool stop = false;
  int index = 0;
  const int total = static_cast<int>(options.files.size());
  for (const std::string& path : options.files) {
    if (stop || IsInterrupted()) {
      ++summary.notProcessed;
      std::fprintf(stderr, "sabrel-cli: not processed: %s\n", ShownName(path).c_str());
      JsonUndoFields none;
      none.dryRun = options.dryRun;
      json.UndoFile({path, "not_processed", "", ""}, none);
      continue;
    }
    ++index;
    UndoReport report;
    if (folder.empty()) {
      report.reason =
          "no folder for undo journals (no home folder is known, and XDG_STATE_HOME is not set)";
    } else {
      report = UndoRewrite(path.c_str(), options.dryRun, folder);
    }
    JsonUndoFields fields;
    fields.dryRun = options.dryRun;
    fields.recorded = report.recorded;
    fields.restored = report.restored;
    fields.untouched = report.untouched;
    fields.changed = report.fileChanged;
    fields.previous = report.tookPrevious;
    if (!report.ok) {
      const std::string change = report.fileChanged
                                     ? Counted(report.restored, "GOP header") + " already restored"
                                     : "file unchanged";
      std::fprintf(stderr, "sabrel-cli: %s: cannot undo: %s; %s\n", ShownName(path).c_str(),
                   report.reason.c_str(), change.c_str());
      ++summary.failed;
      json.UndoFile({path, "failed", "cannot undo: " + report.reason, ""}, fields);
      if (!options.keepGoing) stop = true;
      continue;
    }
    const bool undone = report.restored > 0;
    ++(undone ? summary.undone : summary.unchanged);
    json.UndoFile({path, undone ? (options.dryRun ? "would_undo" : "undone") : "unchanged", "", ""},
                  fields);
    if (!options.quiet && !options.json) {
      std::printf("[%d/%d] %s: %s\n", index, total, ShownName(path).c_str(),
                  UndoneText(report, options.dryRun).c_str());
      std::fflush(stdout);
    }
  }

  int status = summary.failed > 0 ? EXIT_FILE_FAILED : EXIT_ALL_DONE;
  summary.outcome = summary.failed > 0 ? "failed" : "completed";
  if (IsInterrupted() && summary.notProcessed > 0) {
    std::fprintf(stderr, "sabrel-cli: stopped by %s\n", SignalText(InterruptSignal()).c_str());
    summary.outcome = "stopped";
    summary.stoppedBy = SignalName(InterruptSignal());
    status = EXIT_SIGNAL_BASE + InterruptSignal();
  }
  if (!options.quiet) {
    const auto count = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    std::fprintf(stderr,
                 "sabrel-cli: %s%llu %s, %llu unchanged, %llu failed, %llu not processed%s\n",
                 options.dryRun ? "dry run: " : "", count(summary.undone),
                 options.dryRun ? "would be undone" : "undone", count(summary.unchanged),
                 count(summary.failed), count(summary.notProcessed),
                 options.dryRun ? "; nothing was written" : "");
  }
  summary.exitStatus = status;
  json.End(summary);
  return status;
}
