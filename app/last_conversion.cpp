/*
 * Remembers how each rewritten file looked on disk after its rewrite, and takes the rewrite back
 * only while the file still looks the same. Add has to be called before anything else writes the
 * file, since the stat taken there is what Undo compares with. Undo puts each file through a chain
 * of checks, and the first that fails gives the reason for refusing it.
 */
#include "app/last_conversion.h"

#include <cerrno>

#include "engine/failure_reason.h"
#include "io/undo_journal.h"

namespace {

// Device and inode catch another file put under the name; size and modification time catch a write
// to the same one.
bool SameFileUnwritten(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

void CLastConversion::Add(const std::string& path, const std::string& journalProblem) {
  File file{path, {}, journalProblem};
  if (::stat(path.c_str(), &file.after) != 0) file.after = {};
  // One file once, however often the batch listed it: one undo takes back its last rewrite.
  for (File& known : m_files) {
    // Links to one file match here too; the later entry takes the earlier one's place, so the
    // newer stat is compared.
    if (known.after.st_dev == file.after.st_dev && known.after.st_ino == file.after.st_ino) {
      known = file;
      return;
    }
  }
  m_files.push_back(std::move(file));
}

CLastConversion::Outcome CLastConversion::Undo(const std::string& journalFolder) {
  Outcome outcome;
  for (const File& file : m_files) {
    const auto refuse = [&](const std::string& reason, const std::string& change) {
      outcome.refused.push_back({file.path, reason, change});
    };
    if (!file.journalProblem.empty()) {
      refuse("it was rewritten without an undo journal (" + file.journalProblem + ")",
             "file unchanged");
      continue;
    }
    struct stat now {};
    if (::stat(file.path.c_str(), &now) != 0) {
      refuse(SystemReason(errno), "file unchanged");
      continue;
    }
    if (!SameFileUnwritten(now, file.after)) {
      refuse(
          "written since this program converted it (converted again, taken back with "
          "sabrel-cli undo, or changed by another program)",
          "file unchanged");
      continue;
    }
    if (journalFolder.empty()) {
      refuse(
          "no folder for undo journals (no home folder is known, and XDG_STATE_HOME is not "
          "set)",
          "file unchanged");
      continue;
    }
    const UndoReport report = UndoRewrite(file.path.c_str(), false, journalFolder);
    // Warnings are passed on whether or not the undo succeeded.
    for (const std::string& warning : report.warnings)
      outcome.warnings.push_back({file.path, warning});
    if (report.ok && report.nothingToUndo) {
      refuse("no rewrite of it is recorded", "file unchanged");
      continue;
    }
    if (!report.ok) {
      refuse(report.reason,
             report.fileChanged
                 ? UndoPlacesText(report.restored, report.restoredFields, report.kindsKnown) +
                       " already restored"
                 : "file unchanged");
      continue;
    }
    ++outcome.undone;
  }
  // Refused files are forgotten too, so calling Undo again retries none of them.
  m_files.clear();
  return outcome;
}
