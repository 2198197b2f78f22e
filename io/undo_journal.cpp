#include "io/undo_journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include "io/undo_history.h"
#include "platform/kernel/file.h"
#include "platform/kernel/xdg_dirs.h"

namespace {

constexpr const char* kTempSuffix = ".tmp";
constexpr std::time_t kForgetSeconds = std::time_t{UNDO_FORGET_DAYS} * 24 * 3600;

// What a journal's writer gathers before it writes, and reads at a time of the journal before.
constexpr std::size_t kPieceBytes = 256 * 1024;

bool WriteAll(int fd, const std::string& bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Writes a new file from its start, gathering what it is given into pieces.
class CPieceWriter {
 public:
  explicit CPieceWriter(int fd) : m_fd(fd) {}
  std::string& Buffer() { return m_buffer; }
  std::uint64_t Size() const { return m_written + m_buffer.size(); }
  // Writes what is gathered: all of it, or only once there is a piece of it.
  bool Flush(bool all) {
    if (!all && m_buffer.size() < kPieceBytes) return true;
    if (!WriteAll(m_fd, m_buffer, m_written)) return false;
    m_written += m_buffer.size();
    m_buffer.clear();
    return true;
  }
  // Adds bytes [from, to) of another file; false with errno set when they cannot be read.
  bool Copy(int source, std::uint64_t from, std::uint64_t to) {
    std::string piece(kPieceBytes, '\0');
    for (std::uint64_t at = from; at < to;) {
      const ssize_t got =
          ::pread(source, piece.data(),
                  static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), to - at)),
                  static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      m_buffer.append(piece.data(), static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
      if (!Flush(false)) return false;
    }
    return true;
  }

 private:
  int m_fd;
  std::string m_buffer;
  std::uint64_t m_written = 0;
};

// The journal codes a distance in 63 bits: offsets of up to 2^62 bytes, far beyond any file.
bool Codable(const GopChange& change) {
  for (const std::uint64_t offset : change.offset) {
    if (offset >= (std::uint64_t{1} << 62)) return false;
  }
  return true;
}

// Whether this process has yet to prune the folder. Pruning lists the whole folder, so a batch
// of many files, or a dialog program left open, does it once.
bool FirstPruneOf(const std::string& folder) {
  static std::mutex lock;
  static std::set<std::string> pruned;
  const std::lock_guard<std::mutex> hold(lock);
  return pruned.insert(folder).second;
}

// "<journal name>.<process id>.tmp": what a writer is making, gone with its process.
std::string TempPath(const std::string& journal) {
  return journal + "." + std::to_string(::getpid()) + kTempSuffix;
}

// "set 10:00:00:00 of 2026-11-02 10:15:03", for messages.
std::string RewriteText(const UndoJournalContents& contents) {
  if (contents.runs.empty()) return "a rewrite";
  const UndoJournalRun& run = contents.runs.back();
  return (run.command.empty() ? std::string("a rewrite") : run.command) + " of " +
         LocalTimeText(run.time);
}

// Whether the file at a history's recorded path is the file of that history.
bool FileAtPathMatches(const UndoHistoryFiles& history) {
  UndoJournalIndex index;
  std::string wrong;
  if (!IndexUndoJournal(history.entries.back().path, &index, &wrong)) return false;
  const UndoJournalContents& last = index.contents;
  FILE_IDENTITY there{};
  if (!GetFileIdentityOfPath(last.path.c_str(), &there) || there.volume != history.device ||
      there.fileIndex != history.inode) {
    return false;
  }
  HANDLE file = CreateFileA(last.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
  FILE_IDENTITY identity{};
  bool matches = false;
  if (GetFileIdentity(file, &identity)) {
    const FileIdentity now{identity.volume, identity.fileIndex, identity.size, identity.birth};
    matches = MatchUndoHistory({history}, now, HandleReader(file)).how == UndoMatch::Matched;
  }
  CloseHandle(file);
  return matches;
}

}  // namespace

// ---- folder -------------------------------------------------------------------------------------

std::string ResolveUndoJournalFolder() {
  const std::string state = XdgUserFolder("XDG_STATE_HOME", "/.local/state");
  return state.empty() ? "" : state + "/sabrel";
}

const std::string& UndoJournalFolder() {
  static const std::string folder = ResolveUndoJournalFolder();
  return folder;
}

// ---- writing ------------------------------------------------------------------------------------

CUndoJournalFile::CUndoJournalFile(std::string folder) : m_folder(std::move(folder)) {}

// A rewrite that never said how it ended leaves its journal as a crash would.
CUndoJournalFile::~CUndoJournalFile() = default;

bool CUndoJournalFile::Fail(const std::string& why) {
  m_error = why;
  return false;
}

void CUndoJournalFile::Describe(std::string command, std::string start) {
  m_command = std::move(command);
  m_start = std::move(start);
}

std::vector<std::string> CUndoJournalFile::TakeWarnings() {
  return std::exchange(m_warnings, {});
}

void CUndoJournalFile::Reset() {
  if (!m_before.empty()) ::unlink(m_before.c_str());
  m_begun = m_appended = m_broken = m_continued = m_runWritten = false;
  m_handle = nullptr;
  m_record = UndoJournalContents{};
  m_nonce = 0;
  m_journal.clear();
  m_body.clear();
  m_before.clear();
}

bool CUndoJournalFile::Begin(const char* path, const FileIdentity& file, HANDLE handle) {
  Reset();
  m_error.clear();
  m_warnings.clear();
  if (m_folder.empty() || m_folder.front() != '/') {
    return Fail("no folder for the undo journal (no home folder is known)");
  }
  m_path = path == nullptr ? "" : AbsolutePath(path);
  if (m_path.empty()) return Fail("the path of the file cannot be made absolute");
  if (const int error = MakeUserFolders(m_folder)) return Fail(SystemText(m_folder, error));
  if (::access(m_folder.c_str(), W_OK | X_OK) != 0) return Fail(SystemText(m_folder, errno));
  m_file = file;
  m_handle = handle;
  if (FirstPruneOf(m_folder)) PruneUndoJournals(m_folder);
  m_begun = true;
  return true;
}

bool CUndoJournalFile::FindPlace() {
  const std::vector<UndoHistoryFiles> histories = ListUndoHistories(m_folder, &m_file);
  UndoHistoryMatch match =
      MatchUndoHistory(histories, m_file, HandleReader(m_handle), /*withChanges=*/false);
  UndoJournalName name{m_file.device, m_file.inode, 0, 1, false};
  m_nonce = RandomNumber();
  if (match.how == UndoMatch::Matched) {
    const UndoHistoryFiles& history = histories[match.index];
    const UndoHistoryEntry& last = history.entries.back();
    name.history = history.id;
    if (!last.name.finished) {
      // The run before was stopped or killed among its writes: this run continues its record,
      // and the record as it stands comes back if this one writes nothing.
      m_record = std::move(match.last);
      m_nonce = match.lastIndex.nonce;
      m_body = last.path;
      m_continued = true;
      name.number = last.name.number;
    } else {
      name.number = last.name.number + 1;
    }
  } else {
    // A file not rewritten before, or one whose journals are of another file on its inode (or
    // of itself before another program changed it): a history of its own.
    name.history = RandomNumber();
  }
  m_record.history = name.history;
  m_record.number = name.number;
  m_journal = m_folder + "/" + JournalFileName(name);
  UndoJournalRun run;
  run.time = static_cast<std::int64_t>(std::time(nullptr));
  run.command = m_command;
  run.start = m_start;
  m_record.runs.push_back(std::move(run));
  return true;
}

// The unfinished journal this run continues, kept under another name (of this process, so that
// a crash leaves nothing that pruning does not remove) until the run has ended: by a second
// link to it, or where the file system has none, a copy.
bool CUndoJournalFile::KeepBefore() {
  const std::string before = m_journal + ".before." + std::to_string(::getpid()) + kTempSuffix;
  ::unlink(before.c_str());
  if (::link(m_journal.c_str(), before.c_str()) == 0) {
    m_before = before;
    return true;
  }
  const int from = ::open(m_journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (from < 0) return Fail(SystemText(m_journal, errno));
  struct stat info {};
  const int to = ::fstat(from, &info) == 0
                     ? ::open(before.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                     : -1;
  if (to < 0) {
    const int error = errno;
    ::close(from);
    return Fail(SystemText(before, error));
  }
  CPieceWriter copy(to);
  const bool copied = copy.Copy(from, 0, static_cast<std::uint64_t>(info.st_size)) &&
                      copy.Flush(true) && ::fsync(to) == 0;
  const int error = errno;
  ::close(from);
  ::close(to);
  if (!copied) {
    ::unlink(before.c_str());
    return Fail(SystemText(before, error));
  }
  m_before = before;
  return true;
}

// The journal anew with the changes added, in a new file: its head, its records so far (copied
// from the journal on disk), this run's record if it is not there yet, the new blocks and the
// closing record. Flushed and renamed into place, so that it is there whole or not at all.
bool CUndoJournalFile::WriteJournal(const GopChange* changes, std::size_t count) {
  // What the journal holds so far, read again (and checked) from its file: it is this
  // process's own, or the unfinished one just matched.
  UndoJournalIndex before;
  if (!m_body.empty()) {
    std::string wrong;
    if (!IndexUndoJournal(m_body, &before, &wrong)) {
      return Fail("the undo journal " + m_body + " " + wrong);
    }
  }
  std::uint64_t fingerprint = 0;
  if (!UndoFingerprintOf(HandleReader(m_handle), m_file.size, m_body,
                         m_body.empty() ? nullptr : &before, changes, count, &fingerprint)) {
    return Fail("the file cannot be read for its fingerprint");
  }
  m_record.fingerprint = fingerprint;

  const std::string temp = TempPath(m_journal);
  ::unlink(temp.c_str());  // left by a crashed process that had our process id
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SystemText(temp, errno));
  const auto fail = [&](const std::string& why) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(why);
  };
  const std::uint32_t seed = UndoJournalSeed(m_nonce);
  CPieceWriter out(fd);
  out.Buffer() = EncodeUndoJournalHead(m_record, m_nonce);
  if (!m_body.empty()) {
    const int body = ::open(m_body.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (body < 0) return fail(SystemText(m_body, errno));
    const bool copied = out.Copy(body, before.recordsAt, before.closeAt);
    const int error = errno;
    ::close(body);
    if (!copied) return fail(SystemText(m_body, error));
  }
  if (!m_runWritten) EncodeUndoJournalRun(m_record.runs.back(), seed, &out.Buffer());
  std::uint64_t blocks = before.blocks.size(), entries = before.entries;
  for (std::size_t at = 0; at < count; at += UNDO_BLOCK_ENTRIES) {
    const std::size_t some = std::min(UNDO_BLOCK_ENTRIES, count - at);
    EncodeUndoJournalBlock(changes + at, some, seed, &out.Buffer());
    ++blocks;
    entries += some;
    if (!out.Flush(false)) return fail(SystemText(temp, errno));
  }
  EncodeUndoJournalClose(m_record.runs.size(), blocks, entries, seed, &out.Buffer());
  if (!out.Flush(true) || ::fsync(fd) != 0) return fail(SystemText(temp, errno));
  ::close(fd);
  if (m_continued && m_before.empty() && !KeepBefore()) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), m_journal.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return Fail(SystemText(m_journal, error));
  }
  // The journal is whole, but its name might not outlast a power cut until the folder is
  // flushed, so nothing may be written on the strength of it before.
  if (!SyncFolder(m_folder)) return Fail(SystemText(m_folder, errno));
  m_body = m_journal;
  m_runWritten = true;
  return true;
}

bool CUndoJournalFile::Append(const GopChange* changes, std::size_t count) {
  if (!m_begun) return Fail("no rewrite begun");
  if (m_broken) return false;  // m_error still says why
  if (count == 0) return true;
  if (changes == nullptr) return Fail("no changes given");
  for (std::size_t i = 0; i < count; ++i) {
    if (!Codable(changes[i])) return Fail("a change lies beyond what the journal can record");
  }
  m_broken = true;  // until the changes are on disk
  if (!m_appended && !FindPlace()) return false;
  m_record.path = m_path;
  m_record.file = m_file;
  if (!WriteJournal(changes, count)) return false;
  m_appended = true;
  m_broken = false;
  return true;
}

void CUndoJournalFile::End(UndoRunEnd how) {
  if (m_begun && !m_broken) {
    if (how == UndoRunEnd::Completed) {
      Finish();
    } else if (how == UndoRunEnd::NothingWritten && m_appended) {
      // The run never reached the file: the journals go back to what they were before it.
      if (m_continued) {
        if (::rename(m_before.c_str(), m_journal.c_str()) == 0) {
          m_before.clear();
          SyncFolder(m_folder);
        }
      } else if (::unlink(m_journal.c_str()) == 0) {
        SyncFolder(m_folder);
      }
    }
    // Interrupted: the journal stays unfinished, for undo and for the next run to continue.
  }
  Reset();
}

void CUndoJournalFile::Finish() {
  if (!m_appended) {
    // A run that found nothing to change: the file holds every time code it asks for, so an
    // unfinished record that it would have continued is complete now.
    const std::vector<UndoHistoryFiles> histories = ListUndoHistories(m_folder, &m_file);
    const UndoHistoryMatch match =
        MatchUndoHistory(histories, m_file, HandleReader(m_handle), /*withChanges=*/false);
    if (match.how != UndoMatch::Matched) return;
    const UndoHistoryFiles& history = histories[match.index];
    UndoHistoryEntry last = history.entries.back();
    if (last.name.finished) {
      NoteHistorySeen(history);
      return;
    }
    last.name.finished = true;
    const std::string finished = m_folder + "/" + JournalFileName(last.name);
    ::rename(last.path.c_str(), finished.c_str());
    return;
  }
  // Marked finished without flushing the folder: the rewrite does not flush its file either,
  // and a crash that loses the new name loses the file's writes too, mostly. The journal then
  // reads as unfinished: undo still takes it back byte by byte, and a later rewrite continues
  // it as it would any interrupted run's.
  UndoJournalName name;
  if (!ParseJournalFileName(m_journal.substr(m_folder.size() + 1), &name)) return;
  name.finished = true;
  const std::string finished = m_folder + "/" + JournalFileName(name);
  if (::rename(m_journal.c_str(), finished.c_str()) != 0) return;  // stays unfinished: no loss
  KeepWithinBounds();
}

void CUndoJournalFile::KeepWithinBounds() {
  for (const UndoHistoryFiles& history : ListUndoHistories(m_folder, &m_file)) {
    if (history.id != m_record.history) continue;
    std::uint64_t bytes = 0;
    for (const UndoHistoryEntry& entry : history.entries) bytes += entry.bytes;
    std::size_t kept = history.entries.size(), dropped = 0;
    std::string oldest;
    while ((kept > UNDO_HISTORY_REWRITES || bytes > UNDO_HISTORY_BYTES) && kept > 1) {
      const UndoHistoryEntry& entry = history.entries[dropped];
      if (dropped == 0) {
        UndoJournalIndex index;
        std::string wrong;
        oldest = IndexUndoJournal(entry.path, &index, &wrong) ? RewriteText(index.contents)
                                                              : "a rewrite";
      }
      if (::unlink(entry.path.c_str()) != 0) break;
      bytes -= entry.bytes;
      --kept;
      ++dropped;
    }
    // Not flushed: a journal dropped that comes back after a crash is dropped again next time.
    if (dropped == 0) return;
    m_warnings.push_back(
        "its undo history keeps the last " + std::to_string(UNDO_HISTORY_REWRITES) + " rewrites (" +
        std::to_string(UNDO_HISTORY_BYTES >> 20) + " MiB at most): " +
        (dropped == 1
             ? "the oldest, " + oldest + ", was dropped"
             : "the " + std::to_string(dropped) + " oldest, from " + oldest + " on, were dropped") +
        ", so undo no longer goes back to the file as it was before it");
    return;
  }
}

// ---- pruning ------------------------------------------------------------------------------------

std::size_t PruneUndoJournals(const std::string& folder) {
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  const auto remove = [&](const std::string& path) {
    if (::unlink(path.c_str()) == 0) ++removed;
  };
  for (const std::string& name : FolderNames(folder)) {
    const std::string path = folder + "/" + name;
    if (EndsWith(name, kTempSuffix)) {
      const std::size_t dot = name.rfind('.', name.size() - std::strlen(kTempSuffix) - 1);
      const long pid = dot == std::string::npos ? 0 : std::atol(name.c_str() + dot + 1);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) remove(path);
      continue;
    }
    // A journal of an older format, which undo does not take back: gone once it is as old as a
    // history nobody has looked at.
    UndoJournalName parsed;
    struct stat info {};
    if (EndsWith(name, ".journal") && !ParseJournalFileName(name, &parsed) &&
        ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_mtime < now - kForgetSeconds) {
      std::string bytes;
      int error = 0;
      if (ReadWholeFile(path, &bytes, &error) && bytes.compare(0, 8, "SABRELUJ") == 0) {
        remove(path);
      }
    }
  }
  for (const UndoHistoryFiles& history : ListUndoHistories(folder, nullptr)) {
    if (history.seen >= now - kForgetSeconds) continue;
    // Nobody has rewritten, undone or listed its file for that long. It stays while the file
    // is at its recorded path; a file renamed since is not found, and its history goes.
    if (FileAtPathMatches(history)) {
      NoteHistorySeen(history);
      continue;
    }
    for (const UndoHistoryEntry& entry : history.entries) remove(entry.path);
  }
  return removed;
}
