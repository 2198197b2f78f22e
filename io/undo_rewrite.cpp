// Undo: the history of a file judged against the file as it is, and taken back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "io/undo_history.h"
#include "io/undo_journal.h"
#include "io/undo_kinds.h"
#include "platform/kernel/file.h"
#include "platform/kernel/xdg_dirs.h"

namespace {

std::string HexBytes(const std::uint8_t bytes[4]) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

bool SeekTo(HANDLE file, std::uint64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  SetLastError(NO_ERROR);
  const DWORD low =
      SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

// Calls move(k, run) for every run of bytes of a change that lie one after the other in the
// file, among those the mask names (bit k for byte k): the four bytes of a header in an
// elementary stream are one run, a header that straddles packets has up to four.
template <typename Move>
bool EachRun(const GopChange& change, unsigned mask, Move&& move) {
  for (int k = 0; k < 4;) {
    if ((mask & (1u << k)) == 0) {
      ++k;
      continue;
    }
    int run = 1;
    while (k + run < 4 && (mask & (1u << (k + run))) != 0 &&
           change.offset[k + run] == change.offset[k] + static_cast<std::uint64_t>(run)) {
      ++run;
    }
    if (!move(k, static_cast<DWORD>(run))) return false;
    k += run;
  }
  return true;
}

bool WriteBack(HANDLE file, const GopChange& change, unsigned mask) {
  return EachRun(change, mask, [&](int k, DWORD run) {
    DWORD put = 0;
    return SeekTo(file, change.offset[k]) &&
           WriteFile(file, change.before + k, run, &put, nullptr) && put == run;
  });
}

// Which bytes of a change get their old value back (bit k for byte k): those that hold the
// value written. The pass writes a header that straddles packets in up to four runs, so a
// rewrite cut short can leave some of its bytes new and some old; a byte whose old and new
// values are equal counts as both. -1 when a byte holds neither: the file was changed since.
int BytesToRestore(const GopChange& change, const std::uint8_t held[4]) {
  int mask = 0;
  for (int k = 0; k < 4; ++k) {
    if (held[k] == change.before[k]) continue;
    if (held[k] != change.after[k]) return -1;
    mask |= 1 << k;
  }
  return mask;
}

// Why the file could not be opened, in the words the rewrite's own errors use. The platform
// refuses what is not a regular file, and a file without any write bit (even for root), with
// the same code as a permission the system denied: the file itself tells which it was.
std::string OpenFailure(const char* path, DWORD error, bool dryRun) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file";
    case ERROR_ACCESS_DENIED: break;
    default: return "it cannot be opened";
  }
  struct stat info {};
  if (::stat(path, &info) == 0) {
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return "not a regular file (a device, pipe or socket)";
    if (!dryRun && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return "it cannot be opened for writing: the file is read-only";
    }
  }
  return dryRun ? "it cannot be opened for reading: permission denied"
                : "it cannot be opened for writing: permission denied";
}

// The file to undo or list, for writing or for reading only; null with the reason.
HANDLE OpenFile(const char* path, bool writing, std::string* reason) {
  const DWORD access = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (file != INVALID_HANDLE_VALUE && file != nullptr) return file;
  *reason = OpenFailure(path, GetLastError(), !writing);
  return nullptr;
}

bool IdentityNow(HANDLE file, FileIdentity* now) {
  FILE_IDENTITY identity{};
  if (!GetFileIdentity(file, &identity)) return false;
  *now = {identity.volume, identity.fileIndex, identity.size, identity.birth};
  return true;
}

// What ends an undo or a listing on every way out: the reason (none for success) goes into the
// report, and the handle closes, and with it the lock goes.
template <typename Report>
auto Finisher(Report& report, HANDLE file) {
  return [&report, file](const std::string& reason) {
    report.reason = reason;
    report.ok = reason.empty();
    CloseHandle(file);
    return report;
  };
}

constexpr const char* kNoLocks =
    "cannot lock the file: another writer would not be kept out (its file system offers no "
    "locks)";

// The file as it will be once the bytes planned so far are given back: every judgement of an
// older journal is made against that, before anything is written.
class COverlay {
 public:
  explicit COverlay(HANDLE file) : m_read(HandleReader(file)) {}

  bool Read(std::uint64_t offset, std::uint8_t* bytes, std::size_t count) const {
    if (!m_read(offset, bytes, count)) return false;
    for (auto at = m_bytes.lower_bound(offset); at != m_bytes.end() && at->first < offset + count;
         ++at) {
      bytes[at->first - offset] = at->second;
    }
    return true;
  }
  UndoByteReader Reader() const {
    return [this](std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
      return Read(offset, bytes, count);
    };
  }
  void Put(std::uint64_t offset, std::uint8_t byte) { m_bytes[offset] = byte; }

 private:
  UndoByteReader m_read;
  std::map<std::uint64_t, std::uint8_t> m_bytes;
};

struct Restore {
  std::size_t run = 0;
  std::size_t change = 0;
  unsigned mask = 0;
};

// One journal of the history, judged: what taking it back writes, its latest run first.
struct Step {
  const UndoHistoryEntry* entry = nullptr;
  UndoJournalContents contents;
  std::vector<Restore> restores;
  std::uint64_t restored = 0;  // places that get an old byte back
  bool passedOver = false;     // unfinished, and it never reached the file
};

std::string PlaceName(UndoPlaceKind kind) {
  switch (kind) {
    case UndoPlaceKind::GopHeader: return "GOP header";
    case UndoPlaceKind::ContainerField: return "container time code field";
    case UndoPlaceKind::Unknown: break;
  }
  return "time code field";
}

// Judges a journal against the file as the overlay shows it, and puts what taking it back
// gives into the overlay. Gives back why it cannot be taken back, or an empty text.
std::string Judge(COverlay& overlay, CUndoPlaceKinds& kinds, Step* step,
                  std::set<std::uint64_t>* places, std::set<std::uint64_t>* restoredPlaces) {
  std::set<std::uint64_t> restored;
  const std::vector<UndoJournalRun>& runs = step->contents.runs;
  for (std::size_t r = runs.size(); r-- > 0;) {
    const std::vector<GopChange>& changes = runs[r].changes;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const GopChange& change = changes[i];
      std::uint8_t held[4] = {};
      if (!EachRun(change, 0xF, [&](int k, DWORD run) {
            return overlay.Read(change.offset[k], held + k, run);
          })) {
        return "the " + PlaceName(kinds.Of(change)) + " at byte " +
               std::to_string(change.offset[0]) + " cannot be read";
      }
      const int mask = BytesToRestore(change, held);
      if (mask < 0) {
        return "changed since it was rewritten: the " + PlaceName(kinds.Of(change)) + " at byte " +
               std::to_string(change.offset[0]) + " holds " + HexBytes(held) +
               ", neither the time code written (" + HexBytes(change.after) +
               ") nor the one before (" + HexBytes(change.before) + ")";
      }
      if (mask == 0) continue;
      step->restores.push_back({r, i, static_cast<unsigned>(mask)});
      restored.insert(change.offset[0]);
      for (int k = 0; k < 4; ++k) {
        if ((mask & (1 << k)) != 0) overlay.Put(change.offset[k], change.before[k]);
      }
    }
  }
  step->restored = restored.size();
  if (step->restored == 0 && !step->entry->name.finished) return "";  // passed over: no step
  for (const UndoJournalRun& run : runs) {
    for (const GopChange& change : run.changes) places->insert(change.offset[0]);
  }
  restoredPlaces->insert(restored.begin(), restored.end());
  return "";
}

// Whether some journal in the folder names this path (for another file: the file there now
// has none).
bool AnyJournalNames(const std::string& folder, const std::string& path) {
  const std::string absolute = AbsolutePath(path);
  for (const std::string& name : FolderNames(folder)) {
    UndoJournalName parsed;
    UndoJournalContents head;
    if (ParseJournalFileName(name, &parsed) && ReadUndoJournalHead(folder + "/" + name, &head) &&
        head.path == absolute) {
      return true;
    }
  }
  return false;
}

std::string DroppedWarning(std::uint32_t dropped) {
  return "the undo history does not reach the original: " +
         (dropped == 1 ? std::string("its oldest rewrite was")
                       : "its " + std::to_string(dropped) + " oldest rewrites were") +
         " dropped when it outgrew its bounds (" + std::to_string(UNDO_HISTORY_REWRITES) +
         " rewrites, " + std::to_string(UNDO_HISTORY_BYTES >> 20) + " MiB)";
}

// " (Input/output error)": why the last call of the platform failed, where the system said.
std::string SystemClause() {
  const int error = GetLastSystemError();
  return error == 0 ? "" : " (" + std::string(std::strerror(error)) + ")";
}

// The clause for a rewrite that an earlier version recorded in a format of its own.
std::string OlderText(const OlderUndoJournal& older) {
  return "recorded by an older version of Sabrel, in the undo journal " + older.path +
         ", which this version cannot take back";
}

}  // namespace

UndoReport UndoRewrites(const char* path, const UndoRequest& request, const std::string& folder) {
  UndoReport report;
  const bool dryRun = request.dryRun;
  HANDLE file = OpenFile(path, !dryRun, &report.reason);
  if (file == nullptr) return report;
  const auto finish = Finisher(report, file);
  const DWORD lock = LOCKFILE_FAIL_IMMEDIATELY | (dryRun ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
  if (!LockFileEx(file, lock, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) return finish("in use by another Sabrel process");
    if (error != ERROR_NOT_SUPPORTED) return finish("it cannot be locked");
    report.warnings.push_back(kNoLocks);
  }
  FileIdentity now;
  if (!IdentityNow(file, &now)) return finish("its identity cannot be read");

  const std::vector<UndoHistoryFiles> histories = ListUndoHistories(folder, &now);
  const std::vector<OlderUndoJournal> older = OlderFormatJournals(folder, now);
  if (histories.empty() && !older.empty()) {
    return finish("its last rewrite was " + OlderText(older.front()) + " (the journal is kept)");
  }
  if (histories.empty()) {
    report.nothingToUndo = true;
    report.otherFileAtPath = AnyJournalNames(folder, path);
    return finish("");
  }
  const UndoHistoryMatch match = MatchUndoHistory(histories, now, HandleReader(file));
  if (match.how != UndoMatch::Matched) {
    return finish(match.reason + (match.how == UndoMatch::Damaged ? " (the journal is kept)"
                                                                  : "; its journals are kept"));
  }
  const UndoHistoryFiles& history = histories[match.index];

  // Every journal needed is judged first, the newest against the file and each older one
  // against what the newer ones give back.
  COverlay overlay(file);
  std::vector<Step> plan;
  std::uint32_t taken = 0;
  std::set<std::uint64_t> places, restoredPlaces;  // over every step, each counted once
  CUndoPlaceKinds kinds(overlay.Reader(), now.size);
  for (std::size_t i = history.entries.size(); i-- > 0;) {
    if (request.steps != 0 && taken == request.steps) break;
    Step step;
    step.entry = &history.entries[i];
    if (i + 1 == history.entries.size()) {
      step.contents = match.last;
    } else {
      std::string wrong;
      if (!ReadUndoJournal(step.entry->path, &step.contents, &wrong)) {
        return finish("the undo journal " + step.entry->path + " " + wrong +
                      " (the journal is kept)");
      }
      std::uint64_t fingerprint = 0;
      if (step.contents.file.size != now.size ||
          !UndoFingerprint(overlay.Reader(), now.size, step.contents.runs, &fingerprint) ||
          fingerprint != step.contents.fingerprint) {
        const UndoJournalRun& run = step.contents.runs.back();
        return finish("cannot go back past the rewrite of " + LocalTimeText(run.time) + " (" +
                      run.command + "): the file does not match its undo journal " +
                      step.entry->path + " (changed by another program before that rewrite?)");
      }
    }
    const std::string reason = Judge(overlay, kinds, &step, &places, &restoredPlaces);
    if (!reason.empty()) return finish(reason);
    // An unfinished journal whose runs never wrote a byte: the run was killed between its
    // journal and its first write. It is no step back.
    step.passedOver = step.restored == 0 && !step.entry->name.finished;
    if (step.passedOver) {
      report.tookPrevious = true;
    } else {
      ++taken;
    }
    plan.push_back(std::move(step));
  }
  report.recorded = places.size();
  report.restored = restoredPlaces.size();
  report.untouched = report.recorded - report.restored;
  // Which places are a container's own fields, for the words.
  std::set<std::uint64_t> fieldPlaces;
  for (const Step& step : plan) {
    if (step.passedOver) continue;
    for (const UndoJournalRun& run : step.contents.runs) {
      for (const GopChange& change : run.changes) {
        const UndoPlaceKind kind = kinds.Of(change);
        if (kind == UndoPlaceKind::Unknown) report.kindsKnown = false;
        if (kind == UndoPlaceKind::ContainerField) fieldPlaces.insert(change.offset[0]);
      }
    }
  }
  const auto fieldsAmong = [&](const std::set<std::uint64_t>& among) {
    std::uint64_t n = 0;
    for (const std::uint64_t place : fieldPlaces) n += among.count(place);
    return n;
  };
  report.recordedFields = fieldPlaces.size();
  report.restoredFields = fieldsAmong(restoredPlaces);
  report.steps = taken;
  if (taken == 0) {
    report.nothingToUndo = true;
  } else if (request.steps != 0 && taken < request.steps) {
    report.steps = 0;
    report.recorded = report.restored = report.untouched = 0;
    report.recordedFields = report.restoredFields = 0;
    return finish("only " + std::to_string(taken) + " rewrite" + (taken == 1 ? " is" : "s are") +
                  " recorded (undo --all takes back every one)");
  }
  const bool wholeHistory = plan.size() == history.entries.size();
  if (wholeHistory && taken > 0) {
    report.dropped = history.entries.front().name.number - 1;
    report.reachedOriginal = report.dropped == 0 && older.empty();
    if (report.dropped > 0) {
      report.warnings.push_back(DroppedWarning(report.dropped));
    } else if (!older.empty()) {
      report.warnings.push_back(
          "the undo history does not reach the original: the rewrite before its oldest was " +
          OlderText(older.front()));
    }
  }

  // A write beyond the file size limit would fail halfway: found before the first.
  const std::uint64_t limit = GetFileSizeLimit();
  for (const Step& step : plan) {
    for (const Restore& restore : step.restores) {
      const GopChange& change = step.contents.runs[restore.run].changes[restore.change];
      for (int k = 0; k < 4; ++k) {
        if ((restore.mask & (1u << k)) != 0 && change.offset[k] >= limit) {
          return finish("byte " + std::to_string(change.offset[k]) +
                        ", which undo would write, lies beyond the file size limit of " +
                        std::to_string(limit) + " bytes (ulimit -f)");
        }
      }
    }
  }
  if (dryRun) return finish("");
  // Each journal goes once its rewrite is taken back. Where it cannot (a read-only folder), the
  // file would be given back and the undo still fail, the journal left naming a rewrite that
  // the file no longer holds: refused before the first write instead.
  if (!plan.empty() && ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return finish("its undo journals cannot be removed from " + folder + " once taken back (" +
                  SystemText(folder, errno) + ")");
  }

  std::set<std::uint64_t> written;  // places given old bytes so far
  for (const Step& step : plan) {
    // A journal goes only once the old bytes are safe: a crash before leaves it, and undo run
    // again finds every byte holding its old value. One that never reached the file goes
    // before anything is written: it would judge the bytes given back as changed since.
    for (const Restore& restore : step.restores) {
      const GopChange& change = step.contents.runs[restore.run].changes[restore.change];
      report.fileChanged = true;
      ClearLastSystemError();
      if (!WriteBack(file, change, restore.mask)) {
        report.restored = written.size();
        report.restoredFields = fieldsAmong(written);
        return finish("the " + PlaceName(kinds.Of(change)) + " at byte " +
                      std::to_string(change.offset[0]) + " cannot be written" + SystemClause() +
                      "; the journal is kept: run undo again");
      }
      written.insert(change.offset[0]);
    }
    ClearLastSystemError();
    if (!step.restores.empty() && !FlushFileBuffers(file)) {
      report.restored = written.size();
      report.restoredFields = fieldsAmong(written);
      return finish("the restored bytes cannot be flushed to the disk" + SystemClause() +
                    "; the journal is kept: run undo again");
    }
    if (::unlink(step.entry->path.c_str()) != 0 && errno != ENOENT) {
      report.restored = written.size();
      report.restoredFields = fieldsAmong(written);
      return finish("its undo journal " + step.entry->path +
                    " cannot be removed: " + std::strerror(errno));
    }
    SyncFolder(folder);
  }
  if (!wholeHistory) {
    UndoHistoryFiles left = history;
    left.entries.resize(history.entries.size() - plan.size());
    NoteHistorySeen(left);
  }
  return finish("");
}

UndoReport UndoRewrite(const char* path, bool dryRun, const std::string& folder) {
  UndoRequest request;
  request.dryRun = dryRun;
  request.steps = 1;
  return UndoRewrites(path, request, folder);
}

UndoHistoryReport ListUndoHistory(const char* path, const std::string& folder) {
  UndoHistoryReport report;
  HANDLE file = OpenFile(path, false, &report.reason);
  if (file == nullptr) return report;
  const auto finish = Finisher(report, file);
  FileIdentity now;
  if (!IdentityNow(file, &now)) return finish("its identity cannot be read");
  const std::vector<UndoHistoryFiles> histories = ListUndoHistories(folder, &now);
  // What an earlier version recorded comes last, as steps that cannot be taken back.
  const auto addOlder = [&] {
    for (const OlderUndoJournal& older : OlderFormatJournals(folder, now)) {
      UndoHistoryStep step;
      step.journal = older.path;
      step.damage =
          "was written by an older version of Sabrel, which this version cannot take back";
      step.time = older.modified;
      step.finished = true;
      report.steps.push_back(step);
      ++report.older;
    }
  };
  if (histories.empty()) {
    addOlder();
    return finish("");
  }
  const UndoHistoryMatch match = MatchUndoHistory(histories, now, HandleReader(file));
  if (match.how != UndoMatch::Matched) return finish(match.reason);
  const UndoHistoryFiles& history = histories[match.index];
  CUndoPlaceKinds kinds(HandleReader(file), now.size);
  for (std::size_t i = history.entries.size(); i-- > 0;) {
    const UndoHistoryEntry& entry = history.entries[i];
    UndoHistoryStep step;
    step.journal = entry.path;
    step.finished = entry.name.finished;
    UndoJournalContents contents;
    if (i + 1 == history.entries.size()) {
      contents = match.last;
    } else if (!ReadUndoJournal(entry.path, &contents, &step.damage)) {
      report.steps.push_back(step);
      continue;
    }
    const UndoJournalRun& last = contents.runs.back();
    step.time = last.time;
    step.command = last.command;
    step.start = last.start;
    step.changes = CountPlaces(contents);
    std::set<std::uint64_t> fields;
    for (const UndoJournalRun& run : contents.runs) {
      for (const GopChange& change : run.changes) {
        const UndoPlaceKind kind = kinds.Of(change);
        if (kind == UndoPlaceKind::Unknown) step.kindsKnown = false;
        if (kind == UndoPlaceKind::ContainerField) fields.insert(change.offset[0]);
      }
    }
    step.fields = fields.size();
    step.runs = static_cast<std::uint32_t>(contents.runs.size());
    report.steps.push_back(step);
  }
  report.dropped = history.entries.front().name.number - 1;
  if (report.dropped > 0) report.warnings.push_back(DroppedWarning(report.dropped));
  if (report.dropped == 0) addOlder();
  NoteHistorySeen(history);  // its file is here: the history is not to be forgotten
  return finish("");
}
