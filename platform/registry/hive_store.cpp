#include "platform/registry/hive_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "platform/kernel/xdg_dirs.h"
#include "platform/registry/registry.h"

namespace registry_detail {
namespace {

constexpr const char* kFileNames[3] = {"user.reg", "users.reg", "machine.reg"};
constexpr const char* kRootNames[3] = {"HKEY_CURRENT_USER", "HKEY_USERS", "HKEY_LOCAL_MACHINE"};
constexpr mode_t kFileMode = 0600;
constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr char kTempInfix[] = ".tmp.";
constexpr std::size_t kTempRandomLength = 6;  // the XXXXXX that mkostemp fills

// How far a file's time stamps may lag behind the moment of a change: the kernel stamps from a
// clock that moves in ticks, a file server from its own clock. Stamps older than this before a
// read cannot be matched by a change after it.
constexpr std::int64_t kStampLagNs = 2'000'000'000;

// The variables the places are worked out from.
constexpr const char* kPlaceVariables[4] = {"SABREL_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME",
                                            "XDG_CONFIG_DIRS"};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

struct Places {
  bool resolved = false;
  std::string variables[4];  // their values when the places were worked out
  bool useRegistryDir = false;
  std::string registryDir;                // SABREL_REGISTRY_DIR made absolute; empty: unknown
  std::string userConfig;                 // the user's XDG config folder; empty: unknown
  std::vector<std::string> sharedConfig;  // the absolute folders of XDG_CONFIG_DIRS
};

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  timespec changed{};
};

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A hive as last read from its file.
struct CachedHive {
  std::string path;
  FileStamp stamp;
  // The stamps were old enough at the read that any later change gives new ones; until then
  // the text is kept, and every read compares the file's bytes with it.
  bool settled = false;
  std::string text;
  LONG status = ERROR_SUCCESS;
  std::shared_ptr<const Hive> hive;  // when status is ERROR_SUCCESS
};

// The store's memory in this process: one thread uses it, but a lock costs nothing here.
struct StoreState {
  std::mutex mutex;
  Places places;
  CachedHive cache[3];
  std::set<std::string> reported;  // hive files already said to be unreadable
};

StoreState& State() {
  // Never destroyed: a registry call from another static object's destructor still works.
  static StoreState& state = *new StoreState;
  return state;
}

const Places& CurrentPlaces(StoreState& state) {
  Places& places = state.places;
  std::string now[4];
  for (int i = 0; i < 4; ++i) now[i] = Env(kPlaceVariables[i]);
  if (places.resolved && std::equal(now, now + 4, places.variables)) return places;

  places = Places();
  places.resolved = true;
  for (int i = 0; i < 4; ++i) places.variables[i] = now[i];
  if (!now[0].empty()) {
    places.useRegistryDir = true;
    places.registryDir = AbsolutePath(now[0]);
    return places;
  }
  places.userConfig = XdgUserFolder("XDG_CONFIG_HOME", "/.config");
  std::string list = now[3].empty() ? std::string("/etc/xdg") : now[3];
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    start = end + 1;
    if (!entry.empty() && entry.front() == '/') places.sharedConfig.push_back(entry);
  }
  return places;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool LocateIn(StoreState& state, int hive, std::string* path) {
  const Places& places = CurrentPlaces(state);
  if (places.useRegistryDir) {
    if (places.registryDir.empty()) return false;
    *path = places.registryDir + "/" + kFileNames[hive];
    return true;
  }
  if (hive == HIVE_CURRENT_USER) {
    if (places.userConfig.empty()) return false;
    *path = places.userConfig + "/sabrel/" + kFileNames[hive];
    return true;
  }
  // The shared hives: the first folder of the search list that holds the file, else the first.
  for (const std::string& folder : places.sharedConfig) {
    const std::string candidate = folder + "/sabrel/" + kFileNames[hive];
    if (Exists(candidate)) {
      *path = candidate;
      return true;
    }
  }
  const std::string first = places.sharedConfig.empty() ? "/etc/xdg" : places.sharedConfig[0];
  *path = first + "/sabrel/" + kFileNames[hive];
  return true;
}

// Once per file and process: a hive that cannot be read would otherwise look like one that
// holds nothing, and the user would lose the settings in it without a word.
void ReportUnreadable(StoreState& state, const std::string& path, const std::string& why) {
  if (!state.reported.insert(path).second) return;
  std::fprintf(stderr,
               "%s: cannot read the settings file %s: %s. It is left as it is: no settings are "
               "read from it or saved to it until it is repaired or removed (see \"Where "
               "settings live\" in the README).\n",
               program_invocation_short_name, path.c_str(), why.c_str());
}

LONG ErrorForWrite(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return static_cast<LONG>(ERROR_ACCESS_DENIED);
    case ENOSPC:
    case EDQUOT: return static_cast<LONG>(ERROR_DISK_FULL);
    default: return static_cast<LONG>(ERROR_CANTWRITE);
  }
}

// Reads from fd to its end.
int ReadToEnd(int fd, off_t sizeHint, std::string* text) {
  text->clear();
  if (sizeHint > 0) text->reserve(static_cast<std::size_t>(sizeHint));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    text->append(buffer, static_cast<std::size_t>(got));
  }
}

LONG ParseText(int hive, const std::string& text, Hive* out, std::string* why) {
  // A file with nothing in it holds nothing to lose (a user may have emptied it, or created it
  // with touch): it reads as an empty hive and may be written.
  if (text.empty()) {
    *out = Hive();
    out->rootName = kRootNames[hive];
    return ERROR_SUCCESS;
  }
  return ParseHive(text, kRootNames[hive], out, why) ? ERROR_SUCCESS
                                                     : static_cast<LONG>(ERROR_BADDB);
}

std::shared_ptr<const Hive> EmptyHive(int hive) {
  auto empty = std::make_shared<Hive>();
  empty->rootName = kRootNames[hive];
  return empty;
}

LONG Unreadable(StoreState& state, const std::string& path, int error) {
  ReportUnreadable(state, path, std::strerror(error));
  return static_cast<LONG>(ERROR_CANTREAD);
}

LONG Give(const CachedHive& entry, std::shared_ptr<const Hive>* out) {
  if (entry.status == ERROR_SUCCESS) *out = entry.hive;
  return entry.status;
}

// The hive in the file at path, from the cache while the file is the same.
LONG LoadFrom(StoreState& state, int hive, const std::string& path,
              std::shared_ptr<const Hive>* out) {
  // Taken before the file is looked at: any change after this moment gets stamps from after it.
  timespec before{};
  ::clock_gettime(CLOCK_REALTIME, &before);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) return Unreadable(state, path, error);
    *out = EmptyHive(hive);
    return ERROR_SUCCESS;
  }
  struct stat info;
  int error = ::fstat(fd, &info) != 0 ? errno : 0;
  if (error == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  if (error != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    if (error != 0) return Unreadable(state, path, error);
    ReportUnreadable(state, path, "it is not a regular file");
    return static_cast<LONG>(ERROR_CANTREAD);
  }
  FileStamp stamp;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  stamp.changed = info.st_ctim;
  const bool settled = Nanoseconds(stamp.modified) < Nanoseconds(before) - kStampLagNs &&
                       Nanoseconds(stamp.changed) < Nanoseconds(before) - kStampLagNs;

  CachedHive& entry = state.cache[hive];
  const bool known = entry.path == path && SameStamp(entry.stamp, stamp);
  if (known && entry.settled) {
    ::close(fd);
    return Give(entry, out);
  }
  std::string text;
  error = ReadToEnd(fd, info.st_size, &text);
  ::close(fd);
  if (error != 0) return Unreadable(state, path, error);
  if (known && text == entry.text) {
    if (settled) {
      entry.settled = true;
      std::string().swap(entry.text);
    }
    return Give(entry, out);
  }

  auto parsed = std::make_shared<Hive>();
  std::string why;
  entry.status = ParseText(hive, text, parsed.get(), &why);
  entry.hive = entry.status == ERROR_SUCCESS ? std::move(parsed) : nullptr;
  entry.path = path;
  entry.stamp = stamp;
  entry.settled = settled;
  entry.text = settled ? std::string() : std::move(text);
  if (entry.status != ERROR_SUCCESS) ReportUnreadable(state, path, why);
  return Give(entry, out);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// A temporary file that a writer of this program made: the hive's name, ".tmp.", a process
// id and the random part, nothing more. Anything else is the user's.
bool IsOurTempName(const std::string& fileName, const std::string& hiveName) {
  const std::string prefix = hiveName + kTempInfix;
  if (fileName.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = fileName.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string::npos || rest.size() - dot - 1 != kTempRandomLength) {
    return false;
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (i < dot ? !digit : (i > dot && !digit && !letter)) return false;
  }
  return true;
}

// Holding the lock, no other writer is between creating and renaming its temporary file: a
// temporary file of ours still there was left by a writer that died.
void RemoveLeftTempFiles(const std::string& dir, const std::string& hiveName) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = ::readdir(folder)) {
    if (!IsOurTempName(entry->d_name, hiveName)) continue;
    struct stat info;
    if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

}  // namespace

const char* HiveRootName(int hive) {
  return kRootNames[hive];
}

void FixHivePlaces() {
  StoreState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  CurrentPlaces(state);
}

bool LocateHive(int hive, std::string* path) {
  StoreState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  return LocateIn(state, hive, path);
}

LONG LoadHive(int hive, std::shared_ptr<const Hive>* out) {
  StoreState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  std::string path;
  if (!LocateIn(state, hive, &path)) return static_cast<LONG>(ERROR_CANTREAD);
  return LoadFrom(state, hive, path, out);
}

HiveWriter::~HiveWriter() {
  if (m_lockFd >= 0) ::close(m_lockFd);  // releases the lock
}

LONG HiveWriter::Begin(Hive* hive) {
  *hive = Hive();
  hive->rootName = kRootNames[m_nHive];
  std::string located;
  if (!LocateHive(m_nHive, &located)) return static_cast<LONG>(ERROR_CANTWRITE);
  m_path = located;

  // A hive kept elsewhere through a symbolic link is replaced where it really is.
  struct stat info;
  if (::lstat(m_path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(m_path.c_str(), resolved) == nullptr) return static_cast<LONG>(ERROR_CANTWRITE);
    m_path = resolved;
  }
  const std::size_t slash = m_path.find_last_of('/');
  m_dir = slash == std::string::npos ? "." : m_path.substr(0, slash == 0 ? 1 : slash);
  m_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);

  if (int error = MakeUserFolders(m_dir)) return ErrorForWrite(error);
  // A folder without any write bit is read-only, for root too.
  if (::stat(m_dir.c_str(), &info) != 0) return static_cast<LONG>(ERROR_CANTWRITE);
  if ((info.st_mode & kAnyWriteBit) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);

  const std::string lockPath = m_dir + "/" + m_name + ".lock";
  m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, kFileMode);
  if (m_lockFd < 0) return ErrorForWrite(errno);
  while (::flock(m_lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) return static_cast<LONG>(ERROR_CANTWRITE);
  }
  RemoveLeftTempFiles(m_dir, m_name);

  if (::stat(m_path.c_str(), &info) == 0) {
    // A hive file without any write bit is read-only, for root too.
    if ((info.st_mode & kAnyWriteBit) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    m_exists = true;
    m_mode = info.st_mode & 07777;
    m_uid = info.st_uid;
    m_gid = info.st_gid;
  } else if (errno != ENOENT) {
    return static_cast<LONG>(ERROR_CANTREAD);
  }
  // The hive as it is now that no other writer can change it; a copy, since the caller
  // changes it.
  std::shared_ptr<const Hive> current;
  StoreState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (LONG error = LoadFrom(state, m_nHive, located, &current)) return error;
  *hive = *current;
  return ERROR_SUCCESS;
}

LONG HiveWriter::Commit(const Hive& hive) {
  if (m_lockFd < 0) return static_cast<LONG>(ERROR_CANTWRITE);
  const std::string text = SerializeHive(hive);
  std::string tempPath = m_dir + "/" + m_name + kTempInfix + std::to_string(::getpid()) + "." +
                         std::string(kTempRandomLength, 'X');
  const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
  if (fd < 0) return ErrorForWrite(errno);
  if (m_exists) {
    if (::geteuid() == 0) (void)!::fchown(fd, m_uid, m_gid);
    ::fchmod(fd, m_mode);
  } else {
    ::fchmod(fd, kFileMode);
  }
  bool ok = WriteAll(fd, text);
  int error = errno;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(tempPath.c_str(), m_path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(tempPath.c_str());
    return ErrorForWrite(error);
  }
  // Makes the rename itself last across a power cut.
  const int dirFd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  m_exists = true;
  return ERROR_SUCCESS;
}

}  // namespace registry_detail
