// undo: every file named gets the old time codes of its last recorded rewrites back (one, N or
// all of them), where it still holds the new ones; a file that was changed or replaced since,
// or whose journal is not whole, is refused whole. --list shows the history instead.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <utility>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/reasons.h"
#include "engine/failure_reason.h"
#include "engine/shown_name.h"
#include "io/undo_journal.h"
#include "platform/kernel/file.h"

namespace {

// What one file's undo came to, in words for its line.
std::string UndoneText(const UndoReport& report, const CliOptions& options) {
  // The cases are tested from the narrowest to the plain one: nothing to undo returns at once,
  // then several rewrites, then one rewrite that restored no field, then one that did. The two
  // suffixes further down can follow any of the last three.
  const bool dryRun = options.dryRun;
  if (report.nothingToUndo) {
    if (report.tookPrevious) return "nothing to undo: its last rewrite was stopped before it wrote";
    if (report.otherFileAtPath) {
      return "nothing to undo (the rewrite recorded under this name was of another file, "
             "renamed since or replaced by this one)";
    }
    return "nothing to undo (no rewrite of it is recorded)";
  }
  const std::string restored =
      UndoPlacesText(report.restored, report.restoredFields, report.kindsKnown);
  std::string text;
  if (report.steps > 1) {
    text = (dryRun ? "would take back " : "took back ") + Counted(report.steps, "rewrite") +
           ", giving " + restored + " their old time codes back";
  } else if (report.restored == 0) {
    // Names what the rewrite touched from two counts. With 10 places recorded, 0 recorded fields
    // means GOP headers alone, 10 means container fields alone, and 4 means both. Where the kinds
    // are not known the counts cannot tell them apart, so the wording stays neutral.
    const std::string held = !report.kindsKnown           ? "time code fields"
                             : report.recordedFields == 0 ? "GOP headers"
                             : report.recordedFields == report.recorded
                                 ? "container time code fields"
                                 : "GOP headers and container time code fields";
    // One operand has to be a std::string, as two string literals or char pointers cannot be
    // joined with +.
    text = (dryRun ? "would take back" : "took back") + std::string(" its last rewrite, whose ") +
           held + " held their old time codes already";
  } else {
    text = (dryRun ? "would give " : "gave ") + restored +
           (report.restored == 1 ? " back its old time code" : " back their old time codes");
    // A rewrite stopped partway leaves places that still hold their old time codes. They are
    // counted apart from the restored ones, so that the two numbers together account for the
    // record.
    if (report.untouched > 0) {
      text += " (the rewrite had not reached " + std::to_string(report.untouched) + " more)";
    }
  }
  if (report.tookPrevious) {
    text += ", from the rewrite before the last (the last one never reached the file)";
  }
  if (options.undoAll && report.reachedOriginal) text += ", back to the original";
  return text;
}

// A journal's time: local for people, ISO 8601 in UTC for JSON.
std::string TimeText(std::int64_t time, bool utc) {
  const auto t = static_cast<std::time_t>(time);
  std::tm parts{};
  // Starts empty so that a time the calendar functions cannot convert gives an empty string rather
  // than stray bytes. The longer form, such as 2001-02-03T04:05:06Z, takes 20 characters and the
  // terminator.
  char text[32] = "";
  if ((utc ? ::gmtime_r(&t, &parts) : ::localtime_r(&t, &parts)) != nullptr) {
    std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &parts);
  }
  return text;
}

// An unfinished step counts its runs as interrupted without exception; a finished one leaves out
// the run that completed it. So 3 runs read as "3 runs, each interrupted" in the first case and as
// 2 interrupted runs before the last in the second.
std::string RunsText(const UndoHistoryStep& step) {
  if (!step.finished) {
    return step.runs > 1 ? " (" + std::to_string(step.runs) + " runs, each interrupted)"
                         : " (interrupted)";
  }
  if (step.runs > 1) {
    return " (completing " + Counted(step.runs - 1, "interrupted run") + " before it)";
  }
  return "";
}

void PrintHistory(const std::string& path, const UndoHistoryReport& history, bool first) {
  const std::string name = ShownName(path);
  if (!first) std::printf("\n");
  if (history.steps.empty()) {
    std::printf("%s: no rewrite recorded\n", name.c_str());
    return;
  }
  // What follows the word "recorded" in the heading. It claims a way back to the original only
  // while no older rewrite has been dropped, and the test below replaces it where some steps
  // cannot be taken back.
  std::string reach = history.dropped == 0
                          ? ", back to the original"
                          : "; " + Counted(history.dropped, "older rewrite") +
                                (history.dropped == 1 ? " was" : " were") + " dropped";
  if (history.older > 0) {
    // Where every step is of the older kind the phrase continues the sentence, hence its leading
    // space and no semicolon. With 2 of 5 steps older, the heading speaks of "the oldest ones"
    // instead.
    reach = history.older == history.steps.size()
                ? " by an older version of Sabrel, which this version cannot take back"
                : "; " + std::string(history.older == 1 ? "the oldest" : "the oldest ones") +
                      ", recorded by an older version of Sabrel, cannot be taken back";
  }
  const bool taken = history.older < history.steps.size();
  std::printf("%s: %s recorded%s%s\n", name.c_str(),
              Counted(history.steps.size(), "rewrite").c_str(), reach.c_str(),
              taken ? " (step 1 is taken back first)" : "");
  for (std::size_t i = 0; i < history.steps.size(); ++i) {
    const UndoHistoryStep& step = history.steps[i];
    // A damaged journal still takes up its number, so the steps after it keep the numbers they
    // have in the JSON history. Its time, command and counts are not printed.
    if (!step.damage.empty()) {
      std::printf("%5zu  the undo journal %s %s\n", i + 1, ShownName(step.journal).c_str(),
                  step.damage.c_str());
      continue;
    }
    const std::string command = step.command.empty() ? "a rewrite" : ShownName(step.command);
    const std::string start = step.start.empty() ? "" : ", from " + ShownName(step.start);
    std::printf("%5zu  %s  %s%s, %s%s\n", i + 1, TimeText(step.time, false).c_str(),
                command.c_str(), start.c_str(),
                UndoPlacesText(step.changes, step.fields, step.kindsKnown).c_str(),
                RunsText(step).c_str());
  }
}

using FileKey = std::pair<std::uint64_t, std::uint64_t>;

}  // namespace

// Each name on the command line adds to exactly one counter of the summary and gets exactly one
// JSON entry, whichever way its turn ends. A new branch in the loop has to do both before it
// continues, or the counts no longer add up to the total.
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
  std::map<FileKey, std::string> taken;  // the files met so far, by device and inode
  for (const std::string& path : options.files) {
    JsonUndoFields fields;
    fields.dryRun = options.dryRun;
    fields.list = options.undoList;
    // Once stopped, the loop still runs through the remaining names to count and report them. An
    // interrupt is looked at here only between files, not within one.
    if (stop || IsInterrupted()) {
      ++summary.notProcessed;
      std::fprintf(stderr, "sabrel-cli: not processed: %s\n", ShownName(path).c_str());
      json.UndoFile({path, "not_processed", "", ""}, fields);
      continue;
    }
    ++index;
    // The same file twice (a link, or the name twice): a second undo would take back the
    // rewrite before the one the first took back.
    FILE_IDENTITY identity{};
    if (GetFileIdentityOfPath(path.c_str(), &identity)) {
      // The name is entered before the undo is tried, so a second name for the file is passed over
      // even if the first attempt fails. emplace leaves an existing entry alone, and the warning
      // can cite the name met first.
      const auto [first, isNew] = taken.emplace(FileKey{identity.volume, identity.fileIndex}, path);
      if (!isNew) {
        const std::string warning = "the same file as " + ShownName(first->second) +
                                    ", which this run has taken already: passed over";
        if (!options.quiet) {
          std::fprintf(stderr, "sabrel-cli: %s: warning: %s\n", ShownName(path).c_str(),
                       warning.c_str());
        }
        // A repeated name is no failure: it leaves the exit status as it is and does not stop the
        // run.
        ++summary.unchanged;
        fields.warnings.push_back(warning);
        json.UndoFile({path, "skipped", "", ""}, fields);
        continue;
      }
    }
    // A folder holds no file that could be left unchanged: its line says what it is, nothing
    // more.
    struct stat info {};
    const bool folderNamed = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    // Reports a failure even under quiet. The report is null where the undo was never started;
    // with one whose fileChanged is set, the line tells how much was restored before the failure.
    // It does not leave the loop, so each caller must continue after it.
    const auto fail = [&](const std::string& reason, const UndoReport* report) {
      const std::string change =
          folderNamed ? ""
          : report != nullptr && report->fileChanged
              ? "; " +
                    UndoPlacesText(report->restored, report->restoredFields, report->kindsKnown) +
                    " already restored"
              : "; file unchanged";
      std::fprintf(stderr, "sabrel-cli: %s: cannot undo: %s%s\n", ShownName(path).c_str(),
                   reason.c_str(), change.c_str());
      ++summary.failed;
      json.UndoFile({path, "failed", "cannot undo: " + reason, ""}, fields);
      if (!options.keepGoing) stop = true;
    };
    // Warnings go into the JSON fields before the quiet test, so quiet silences only the lines on
    // stderr.
    const auto warn = [&](const std::vector<std::string>& warnings) {
      fields.warnings.insert(fields.warnings.end(), warnings.begin(), warnings.end());
      if (options.quiet) return;
      for (const std::string& warning : warnings) {
        std::fprintf(stderr, "sabrel-cli: %s: warning: %s\n", ShownName(path).c_str(),
                     warning.c_str());
      }
    };
    // Tested per file rather than once before the loop, so that the failure passes through the
    // same counters, JSON entry and keep-going rule as any other.
    if (folder.empty()) {
      fail("no folder for undo journals (no home folder is known, and XDG_STATE_HOME is not set)",
           nullptr);
      continue;
    }

    if (options.undoList) {
      const UndoHistoryReport history = ListUndoHistory(path.c_str(), folder);
      if (!history.ok) {
        fail(history.reason, nullptr);
        continue;
      }
      for (std::size_t i = 0; i < history.steps.size(); ++i) {
        const UndoHistoryStep& step = history.steps[i];
        fields.history.push_back({static_cast<std::uint32_t>(i + 1), step.journal, step.damage,
                                  TimeText(step.time, true), step.command, step.start, step.changes,
                                  step.fields, step.kindsKnown, step.runs, step.finished});
      }
      fields.dropped = history.dropped;
      // An empty history does not count as reaching the original, and neither does one with
      // dropped steps or steps that cannot be taken back.
      fields.reachedOriginal = !history.steps.empty() && history.dropped == 0 && history.older == 0;
      fields.warnings = history.warnings;
      ++summary.unchanged;
      json.UndoFile({path, "listed", "", ""}, fields);
      if (!options.json) PrintHistory(path, history, index == 1);
      std::fflush(stdout);
      continue;
    }

    UndoRequest request;
    request.dryRun = options.dryRun;
    // A step count of 0 asks for every recorded rewrite.
    request.steps = options.undoAll ? 0 : options.undoSteps;
    const UndoReport report = UndoRewrites(path.c_str(), request, folder);
    // The counts are copied before the result is tested, so that the JSON entry of a failed undo
    // also shows how far it came.
    fields.recorded = report.recorded;
    fields.restored = report.restored;
    fields.untouched = report.untouched;
    fields.recordedFields = report.recordedFields;
    fields.restoredFields = report.restoredFields;
    fields.kindsKnown = report.kindsKnown;
    fields.changed = report.fileChanged;
    fields.previous = report.tookPrevious;
    fields.steps = report.steps;
    fields.reachedOriginal = report.reachedOriginal;
    fields.dropped = report.dropped;
    warn(report.warnings);
    if (!report.ok) {
      fail(report.reason, &report);
      continue;
    }
    // Goes by the rewrites taken back, not the places restored: a rewrite whose places held their
    // old time codes already counts as undone with 0 restored. A dry run adds to the same counter,
    // and only the wording differs.
    const bool undone = !report.nothingToUndo && report.steps > 0;
    ++(undone ? summary.undone : summary.unchanged);
    json.UndoFile({path, undone ? (options.dryRun ? "would_undo" : "undone") : "unchanged", "", ""},
                  fields);
    if (!options.quiet && !options.json) {
      std::printf("[%d/%d] %s: %s\n", index, total, ShownName(path).c_str(),
                  UndoneText(report, options).c_str());
      std::fflush(stdout);
    }
  }

  int status = summary.failed > 0 ? EXIT_FILE_FAILED : EXIT_ALL_DONE;
  summary.outcome = summary.failed > 0 ? "failed" : "completed";
  // A signal takes over the outcome and exit status, even from a failure, only if it left files
  // unprocessed. One that arrives during the last file changes neither.
  if (IsInterrupted() && summary.notProcessed > 0) {
    std::fprintf(stderr, "sabrel-cli: stopped by %s\n", SignalText(InterruptSignal()).c_str());
    summary.outcome = "stopped";
    summary.stoppedBy = SignalName(InterruptSignal());
    status = EXIT_SIGNAL_BASE + InterruptSignal();
  }
  if (!options.quiet) {
    // %llu needs an unsigned long long, while std::uint64_t is plain unsigned long on some
    // platforms.
    const auto count = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    // Listed files are counted as unchanged, so that counter is printed under another word here;
    // names passed over as repeats are included in it.
    if (options.undoList) {
      std::fprintf(stderr, "sabrel-cli: %llu listed, %llu failed, %llu not processed\n",
                   count(summary.unchanged), count(summary.failed), count(summary.notProcessed));
    } else {
      std::fprintf(stderr,
                   "sabrel-cli: %s%llu %s, %llu unchanged, %llu failed, %llu not processed%s\n",
                   options.dryRun ? "dry run: " : "", count(summary.undone),
                   options.dryRun ? "would be undone" : "undone", count(summary.unchanged),
                   count(summary.failed), count(summary.notProcessed),
                   options.dryRun ? "; nothing was written" : "");
    }
  }
  // Has to be set before End, which is handed the finished summary.
  summary.exitStatus = status;
  json.End(summary);
  return status;
}
