#include "io/undo_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include "platform/kernel/file.h"
#include "platform/kernel/xdg_dirs.h"

namespace {

constexpr char kMagic[8] = {'S', 'A', 'B', 'R', 'E', 'L', 'U', 'J'};
constexpr std::uint8_t kVersion = 1;
constexpr const char* kSuffix = ".journal";
constexpr const char* kPreviousSuffix = ".previous.journal";
constexpr const char* kTempSuffix = ".tmp";
// Entries per block: bounds what one block costs to read back.
constexpr std::size_t kBlockEntries = 65536;
// How long a journal whose file is gone from its recorded path is kept.
constexpr std::time_t kGoneJournalAge = 30 * 24 * 3600;
// A block longer than this is not one that we wrote (an entry takes at most 57 bytes).
constexpr std::uint32_t kLongestPayload = kBlockEntries * 57;

// ---- bytes ----------------------------------------------------------------------------------

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Crc32(const std::string& bytes, std::size_t from, std::size_t to) {
  return Crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + from, to - from);
}

void PutFixed(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutNumber(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Distances can be negative; zigzag coding keeps small ones short either way.
std::uint64_t Zigzag(std::uint64_t from, std::uint64_t to) {
  const auto distance = static_cast<std::int64_t>(to - from);
  return (static_cast<std::uint64_t>(distance) << 1) ^ static_cast<std::uint64_t>(distance >> 63);
}

std::uint64_t Unzigzag(std::uint64_t from, std::uint64_t coded) {
  return from + ((coded >> 1) ^ (~(coded & 1) + 1));
}

// Reads what PutFixed and PutNumber wrote; every call fails once the bytes run out.
class CReader {
 public:
  CReader(const std::string& bytes, std::size_t from, std::size_t to)
      : m_bytes(bytes), m_at(from), m_end(to) {}

  bool Fixed(int bytes, std::uint64_t* value) {
    if (m_end - m_at < static_cast<std::size_t>(bytes)) return false;
    *value = 0;
    for (int i = 0; i < bytes; ++i) {
      *value |= std::uint64_t{static_cast<std::uint8_t>(m_bytes[m_at++])} << (8 * i);
    }
    return true;
  }

  bool Number(std::uint64_t* value) {
    *value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (m_at == m_end) return false;
      const auto byte = static_cast<std::uint8_t>(m_bytes[m_at++]);
      *value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  bool Bytes(std::uint8_t* out, std::size_t count) {
    if (m_end - m_at < count) return false;
    std::memcpy(out, m_bytes.data() + m_at, count);
    m_at += count;
    return true;
  }

  std::size_t At() const { return m_at; }

 private:
  const std::string& m_bytes;
  std::size_t m_at;
  std::size_t m_end;
};

std::string HeadBytes(const std::string& path, const FileIdentity& file) {
  std::string out(kMagic, sizeof kMagic);
  out += static_cast<char>(kVersion);
  PutFixed(out, file.device, 8);
  PutFixed(out, file.inode, 8);
  PutFixed(out, file.size, 8);
  PutFixed(out, path.size(), 4);
  out += path;
  PutFixed(out, Crc32(out, 0, out.size()), 4);
  return out;
}

bool OffsetsFollowOn(const GopChange& change) {
  for (int k = 1; k < 4; ++k) {
    if (change.offset[k] != change.offset[0] + static_cast<std::uint64_t>(k)) return false;
  }
  return true;
}

// The journal codes a distance in 63 bits: offsets of up to 2^62 bytes, far beyond any file.
bool Codable(const GopChange& change) {
  for (const std::uint64_t offset : change.offset) {
    if (offset >= (std::uint64_t{1} << 62)) return false;
  }
  return true;
}

std::string BlockBytes(const GopChange* changes, std::size_t count) {
  std::string payload;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const GopChange& change = changes[i];
    const bool apart = !OffsetsFollowOn(change);
    PutNumber(payload, (Zigzag(previous, change.offset[0]) << 1) | (apart ? 1 : 0));
    if (apart) {
      for (int k = 1; k < 4; ++k)
        PutNumber(payload, Zigzag(change.offset[k - 1], change.offset[k]));
    }
    payload.append(reinterpret_cast<const char*>(change.before), 4);
    payload.append(reinterpret_cast<const char*>(change.after), 4);
    previous = change.offset[0];
  }
  std::string block;
  PutFixed(block, payload.size(), 4);
  PutFixed(block, count, 4);
  block += payload;
  PutFixed(block, Crc32(block, 0, block.size()), 4);
  return block;
}

// Decodes one block at `at`; false when no whole block is there.
bool ReadBlock(const std::string& bytes, std::size_t at, std::vector<GopChange>* changes,
               std::size_t* next) {
  CReader head(bytes, at, bytes.size());
  std::uint64_t length = 0, count = 0, crc = 0;
  if (!head.Fixed(4, &length) || !head.Fixed(4, &count) || length > kLongestPayload ||
      count > kBlockEntries || bytes.size() - head.At() < length + 4) {
    return false;
  }
  const std::size_t end = head.At() + static_cast<std::size_t>(length);
  CReader check(bytes, end, end + 4);
  if (!check.Fixed(4, &crc) || crc != Crc32(bytes, at, end)) return false;

  CReader payload(bytes, head.At(), end);
  std::vector<GopChange> block(static_cast<std::size_t>(count));
  std::uint64_t previous = 0;
  for (GopChange& change : block) {
    std::uint64_t first = 0;
    if (!payload.Number(&first)) return false;
    change.offset[0] = Unzigzag(previous, first >> 1);
    for (int k = 1; k < 4; ++k) {
      std::uint64_t distance = 1;
      if ((first & 1) != 0 && !payload.Number(&distance)) return false;
      change.offset[k] =
          (first & 1) != 0 ? Unzigzag(change.offset[k - 1], distance) : change.offset[k - 1] + 1;
    }
    if (!payload.Bytes(change.before, 4) || !payload.Bytes(change.after, 4)) return false;
    previous = change.offset[0];
  }
  if (payload.At() != end) return false;
  changes->insert(changes->end(), block.begin(), block.end());
  *next = end + 4;
  return true;
}

// Reads the head; gives back where the blocks start, or 0 when it is not a whole head.
std::size_t ReadHead(const std::string& bytes, UndoJournalContents* contents) {
  CReader reader(bytes, 0, bytes.size());
  char magic[sizeof kMagic];
  std::uint8_t version = 0;
  std::uint64_t pathLength = 0, crc = 0;
  if (!reader.Bytes(reinterpret_cast<std::uint8_t*>(magic), sizeof magic) ||
      std::memcmp(magic, kMagic, sizeof magic) != 0 || !reader.Bytes(&version, 1) ||
      version != kVersion || !reader.Fixed(8, &contents->file.device) ||
      !reader.Fixed(8, &contents->file.inode) || !reader.Fixed(8, &contents->file.size) ||
      !reader.Fixed(4, &pathLength) || bytes.size() - reader.At() < pathLength) {
    return 0;
  }
  contents->path.assign(bytes, reader.At(), static_cast<std::size_t>(pathLength));
  CReader tail(bytes, reader.At() + static_cast<std::size_t>(pathLength), bytes.size());
  const std::size_t headEnd = tail.At();
  if (!tail.Fixed(4, &crc) || crc != Crc32(bytes, 0, headEnd)) return 0;
  return tail.At();
}

// ---- files and folders ----------------------------------------------------------------------

std::string Reason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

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

// Reads at most `limit` bytes of a file.
bool ReadFileText(const std::string& path, std::string* bytes, std::size_t limit, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  bytes->clear();
  char buffer[65536];
  while (bytes->size() < limit) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes->size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = errno;
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

// A folder whose fsync is not supported counts as flushed: there is nothing more to be done.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Names in a folder, without "." and "..".
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The head of a journal file only.
bool ReadJournalHead(const std::string& journalPath, UndoJournalContents* contents) {
  std::string bytes;
  int error = 0;
  return ReadFileText(journalPath, &bytes, 8192, &error) && ReadHead(bytes, contents) != 0;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// What is at a path now: false when nothing is.
bool IdentityAt(const std::string& path, FileIdentity* file) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  file->device = static_cast<std::uint64_t>(info.st_dev);
  file->inode = static_cast<std::uint64_t>(info.st_ino);
  file->size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

// Whether this process has yet to prune the folder. Pruning reads the head of every journal
// there, so a batch of many files, or a dialog program left open, does it once.
bool FirstPruneOf(const std::string& folder) {
  static std::mutex lock;
  static std::set<std::string> pruned;
  const std::lock_guard<std::mutex> hold(lock);
  return pruned.insert(folder).second;
}

std::string TempName(const std::string& journalName) {
  return journalName + "." + std::to_string(::getpid()) + kTempSuffix;
}

// ---- undo -----------------------------------------------------------------------------------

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

// The four bytes of a change as the file holds them now, straight from the file.
bool ReadNow(HANDLE file, const GopChange& change, std::uint8_t bytes[4]) {
  return EachRun(change, 0xF, [&](int k, DWORD run) {
    DWORD got = 0;
    return SeekTo(file, change.offset[k]) && ReadFileDirect(file, bytes + k, run, &got) &&
           got == run;
  });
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

std::string OpenFailure(DWORD error, bool dryRun) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file";
    case ERROR_ACCESS_DENIED:
      return dryRun ? "it cannot be opened for reading (no permission, or not a regular file)"
                    : "it cannot be opened for writing (read-only, no permission, or not a "
                      "regular file)";
    default: return "it cannot be opened";
  }
}

// Finds the journals of the file by its device and inode, the last rewrite's first and then
// the one before it, as far as they are there; or else one that names the same path for
// another file, which tells that the file was replaced.
enum class JournalSearch { Found, Replaced, None };

JournalSearch FindJournals(const std::string& folder, const std::string& path,
                           const FileIdentity& file, std::vector<std::string>* journals) {
  UndoJournalContents head;
  for (const std::string& name : {UndoJournalName(file), UndoJournalPreviousName(file)}) {
    const std::string journal = folder + "/" + name;
    if (ReadJournalHead(journal, &head) && SameFile(head.file, file)) journals->push_back(journal);
  }
  if (!journals->empty()) return JournalSearch::Found;
  const std::string absolute = AbsolutePath(path);
  for (const std::string& name : FolderNames(folder)) {
    if (!EndsWith(name, kSuffix)) continue;
    if (ReadJournalHead(folder + "/" + name, &head) && head.path == absolute) {
      return JournalSearch::Replaced;
    }
  }
  return JournalSearch::None;
}

// What taking back one journal would write: the headers that get old bytes back, each with
// the bytes of it that need it (bit k for byte k).
struct UndoPlan {
  std::string journalPath;
  UndoJournalContents journal;
  std::vector<std::pair<std::size_t, unsigned>> restore;
  std::uint64_t untouched = 0;
};

// Reads a journal and judges the file as it is now against it. Gives back why it cannot be
// taken back, or an empty text.
std::string PlanUndo(HANDLE file, const FileIdentity& now, const std::string& journalPath,
                     UndoPlan* plan) {
  plan->journalPath = journalPath;
  std::string error;
  if (!ReadUndoJournal(journalPath, &plan->journal, &error)) return "the undo journal " + error;
  if (plan->journal.file.size != now.size) {
    return "its length changed since it was rewritten (" + std::to_string(plan->journal.file.size) +
           " bytes then, " + std::to_string(now.size) + " now)";
  }
  const std::vector<GopChange>& changes = plan->journal.changes;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const GopChange& change = changes[i];
    std::uint8_t held[4] = {};
    if (!ReadNow(file, change, held)) {
      return "the GOP header at byte " + std::to_string(change.offset[0]) + " cannot be read";
    }
    const int mask = BytesToRestore(change, held);
    if (mask < 0) {
      return "changed since it was rewritten: the GOP header at byte " +
             std::to_string(change.offset[0]) + " holds " + HexBytes(held) +
             ", neither the time code written (" + HexBytes(change.after) +
             ") nor the one before (" + HexBytes(change.before) + ")";
    }
    if (mask == 0) {
      ++plan->untouched;
    } else {
      plan->restore.emplace_back(i, static_cast<unsigned>(mask));
    }
  }
  return "";
}

}  // namespace

// ---- folder ---------------------------------------------------------------------------------

std::string ResolveUndoJournalFolder() {
  const std::string state = XdgUserFolder("XDG_STATE_HOME", "/.local/state");
  return state.empty() ? "" : state + "/sabrel";
}

const std::string& UndoJournalFolder() {
  static const std::string folder = ResolveUndoJournalFolder();
  return folder;
}

std::string UndoJournalName(const FileIdentity& file) {
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx%s", static_cast<unsigned long long>(file.device),
                static_cast<unsigned long long>(file.inode), kSuffix);
  return name;
}

std::string UndoJournalPreviousName(const FileIdentity& file) {
  std::string name = UndoJournalName(file);
  return name.replace(name.size() - std::strlen(kSuffix), std::string::npos, kPreviousSuffix);
}

bool ReadUndoJournal(const std::string& journalPath, UndoJournalContents* contents,
                     std::string* error) {
  *contents = UndoJournalContents{};
  std::string bytes;
  int failure = 0;
  if (!ReadFileText(journalPath, &bytes, static_cast<std::size_t>(-1), &failure)) {
    *error = Reason(journalPath, failure);
    return false;
  }
  std::size_t at = ReadHead(bytes, contents);
  if (at == 0) {
    *error = journalPath + ": not a whole undo journal";
    return false;
  }
  while (at < bytes.size() && ReadBlock(bytes, at, &contents->changes, &at)) {
  }
  contents->ignoredBytes = bytes.size() - at;
  return true;
}

// ---- writing --------------------------------------------------------------------------------

CUndoJournalFile::CUndoJournalFile(std::string folder) : m_folder(std::move(folder)) {}

CUndoJournalFile::~CUndoJournalFile() {
  End();
}

bool CUndoJournalFile::Fail(const std::string& why) {
  m_error = why;
  return false;
}

bool CUndoJournalFile::Begin(const char* path, const FileIdentity& file) {
  End();
  m_error.clear();
  m_broken = false;
  if (m_folder.empty() || m_folder.front() != '/') {
    return Fail("no folder for the undo journal (no home folder is known)");
  }
  m_path = path == nullptr ? "" : AbsolutePath(path);
  if (m_path.empty()) return Fail("the path of the file cannot be made absolute");
  if (const int error = MakeUserFolders(m_folder)) return Fail(Reason(m_folder, error));
  if (::access(m_folder.c_str(), W_OK | X_OK) != 0) return Fail(Reason(m_folder, errno));
  m_file = file;
  m_journal = m_folder + "/" + UndoJournalName(file);
  if (FirstPruneOf(m_folder)) PruneUndoJournals(m_folder);
  m_begun = true;
  return true;
}

bool CUndoJournalFile::KeepLastAsPrevious() {
  const std::string previous = m_folder + "/" + UndoJournalPreviousName(m_file);
  struct stat info {};
  if (::lstat(m_journal.c_str(), &info) != 0) {
    // No last journal: a previous one, if there, is still the one before this rewrite (undo
    // took the last one back, or a crash came between the two renames here).
    return errno == ENOENT || Fail(Reason(m_journal, errno));
  }
  UndoJournalContents head;
  if (!ReadJournalHead(m_journal, &head) || !SameFile(head.file, m_file) ||
      head.file.size != m_file.size) {
    // A journal that could never be taken back (its file had another length, or it does not
    // read): it is replaced, and a generation behind it goes too, so that undo never reaches
    // past it.
    ::unlink(previous.c_str());
    return true;
  }
  if (::rename(m_journal.c_str(), previous.c_str()) != 0) return Fail(Reason(m_journal, errno));
  if (!SyncFolder(m_folder)) return Fail(Reason(m_folder, errno));
  return true;
}

bool CUndoJournalFile::CreateJournal(const std::string& blocks) {
  const std::string temp = m_folder + "/" + TempName(UndoJournalName(m_file));
  ::unlink(temp.c_str());  // left by a crashed process that had our process id
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Reason(temp, errno));
  const std::string bytes = HeadBytes(m_path, m_file) + blocks;
  if (!WriteAll(fd, bytes, 0) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(Reason(temp, error));
  }
  if (!KeepLastAsPrevious()) {
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), m_journal.c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(Reason(m_journal, error));
  }
  if (!SyncFolder(m_folder)) {
    // The journal is whole, but its name might not outlast a power cut, so nothing may be
    // written on the strength of it.
    const int error = errno;
    ::close(fd);
    return Fail(Reason(m_folder, error));
  }
  m_fd = fd;
  m_length = bytes.size();
  return true;
}

bool CUndoJournalFile::Append(const GopChange* changes, std::size_t count) {
  if (!m_begun) return Fail("no rewrite begun");
  if (m_broken) return false;  // m_error still says why
  if (count == 0) return true;
  if (changes == nullptr) return Fail("no changes given");
  for (std::size_t i = 0; i < count; ++i) {
    if (!Codable(changes[i])) return Fail("a GOP header lies beyond what the journal can record");
  }
  std::string blocks;
  for (std::size_t from = 0; from < count; from += kBlockEntries) {
    blocks += BlockBytes(changes + from, std::min(kBlockEntries, count - from));
  }
  m_broken = true;  // until the changes are on disk
  if (m_fd < 0) {
    if (!CreateJournal(blocks)) return false;
  } else if (!WriteAll(m_fd, blocks, m_length) || ::fsync(m_fd) != 0) {
    const int error = errno;
    // Cut off what may have reached the file, so that blocks of later rewrites of the same
    // journal could never follow a torn one; if that fails too, reading stops there anyway.
    if (::ftruncate(m_fd, static_cast<off_t>(m_length)) == 0) ::fsync(m_fd);
    return Fail(Reason(m_journal, error));
  } else {
    m_length += blocks.size();
  }
  m_broken = false;
  return true;
}

void CUndoJournalFile::End() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_length = 0;
  m_begun = false;
}

// ---- pruning --------------------------------------------------------------------------------

std::size_t PruneUndoJournals(const std::string& folder) {
  const std::time_t pruneTime = std::time(nullptr);
  std::size_t removed = 0;
  for (const std::string& name : FolderNames(folder)) {
    const std::string path = folder + "/" + name;
    if (EndsWith(name, kTempSuffix)) {
      // "<journal name>.<process id>.tmp": gone with its process.
      const std::size_t dot = name.rfind('.', name.size() - std::strlen(kTempSuffix) - 1);
      const long pid = dot == std::string::npos ? 0 : std::atol(name.c_str() + dot + 1);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH &&
          ::unlink(path.c_str()) == 0) {
        ++removed;
      }
      continue;
    }
    if (!EndsWith(name, kSuffix)) continue;
    UndoJournalContents head;
    if (!ReadJournalHead(path, &head)) continue;  // not ours to judge
    FileIdentity now;
    bool remove = false;
    if (IdentityAt(head.path, &now)) {
      remove = !SameFile(now, head.file);  // replaced: another file has the name now
    } else if (errno == ENOENT || errno == ENOTDIR) {
      // Renamed, deleted, or on a drive that is not mounted now: undo finds a renamed file by
      // its device and inode, so only a journal left that long goes.
      struct stat info {};
      remove = ::stat(path.c_str(), &info) == 0 && info.st_mtime < pruneTime - kGoneJournalAge;
    }
    if (remove && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

// ---- undo -----------------------------------------------------------------------------------

UndoReport UndoRewrite(const char* path, bool dryRun, const std::string& folder) {
  UndoReport report;
  const DWORD access = dryRun ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    report.reason = OpenFailure(GetLastError(), dryRun);
    return report;
  }
  // Everything below ends here: the handle closes, and with it the lock goes.
  const auto finish = [&](const std::string& reason) {
    report.reason = reason;
    CloseHandle(file);
    return report;
  };
  const DWORD lock = LOCKFILE_FAIL_IMMEDIATELY | (dryRun ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
  if (!LockFileEx(file, lock, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr)) {
    return finish(GetLastError() == ERROR_LOCK_VIOLATION ? "in use by another Sabrel process"
                                                         : "it cannot be locked");
  }
  FILE_IDENTITY identity{};
  if (!GetFileIdentity(file, &identity)) return finish("its identity cannot be read");
  const FileIdentity now{identity.volume, identity.fileIndex, identity.size};

  std::vector<std::string> generations;  // the last rewrite's journal first
  switch (FindJournals(folder, path, now, &generations)) {
    case JournalSearch::Replaced:
      return finish("replaced since it was rewritten (another file has its name now)");
    case JournalSearch::None:
      return finish("no undo journal for it (never rewritten here, or undone already)");
    case JournalSearch::Found: break;
  }
  UndoPlan plan;
  std::string reason = PlanUndo(file, now, generations.front(), &plan);
  if (reason.empty() && plan.restore.empty() && generations.size() > 1) {
    // The last rewrite never reached the file (it failed or was stopped before its first
    // write), so the file still holds what the rewrite before it wrote: that one is taken back.
    report.tookPrevious = true;
    plan = UndoPlan{};
    reason = PlanUndo(file, now, generations[1], &plan);
  }
  if (!reason.empty()) return finish(reason);

  const std::vector<GopChange>& changes = plan.journal.changes;
  report.recorded = changes.size();
  report.restored = plan.restore.size();
  report.untouched = plan.untouched;
  if (dryRun) {
    report.ok = true;
    return finish("");
  }
  // The journal that never reached the file goes before any byte is written: it would judge
  // every byte given back as changed since, and so refuse an undo run again after a failure.
  if (report.tookPrevious) {
    if (::unlink(generations.front().c_str()) != 0 && errno != ENOENT) {
      return finish(
          "the undo journal of the last rewrite, which never reached the file, "
          "cannot be removed (" +
          Reason(generations.front(), errno) + ")");
    }
    SyncFolder(folder);
  }

  std::uint64_t written = 0;
  for (const auto& [index, mask] : plan.restore) {
    report.fileChanged = true;
    if (!WriteBack(file, changes[index], mask)) {
      report.restored = written;
      return finish("the GOP header at byte " + std::to_string(changes[index].offset[0]) +
                    " cannot be written; " + std::to_string(written) + " of " +
                    std::to_string(plan.restore.size()) +
                    " restored so far, the journal is kept: run undo again");
    }
    ++written;
  }
  if (!plan.restore.empty() && !FlushFileBuffers(file)) {
    return finish(
        "the restored bytes cannot be flushed to the disk; the journal is kept: run "
        "undo again");
  }
  // The journal goes only once the old bytes are safe: a crash before this leaves it, and undo
  // run again finds every header holding its old bytes. An older generation stays for a
  // further undo.
  if (::unlink(plan.journalPath.c_str()) == 0) SyncFolder(folder);
  report.ok = true;
  return finish("");
}
