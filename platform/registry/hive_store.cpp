#include "platform/registry/hive_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/registry/registry.h"

namespace registry_detail {
namespace {

constexpr const char* kFileNames[3] = {"user.reg", "users.reg", "machine.reg"};
constexpr const char* kRootNames[3] = {"HKEY_CURRENT_USER", "HKEY_USERS", "HKEY_LOCAL_MACHINE"};
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  const passwd* entry = ::getpwuid(::getuid());
  return (entry != nullptr && entry->pw_dir != nullptr) ? std::string(entry->pw_dir) : "";
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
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

// Creates the folder and its missing parents, each only for the user.
int MakeFolders(const std::string& dir) {
  if (dir.empty()) return 0;
  struct stat info;
  if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  const std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (int error = MakeFolders(dir.substr(0, slash))) return error;
  }
  if (::mkdir(dir.c_str(), kFolderMode) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Reads the whole file; ENOENT (or ENOTDIR) tells a missing file from a failed read.
int ReadWholeFile(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  text->clear();
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return 0;
}

LONG ParseText(int hive, const std::string& text, Hive* out) {
  // A file with nothing in it holds nothing to lose (a user may have emptied it, or created it
  // with touch): it reads as an empty hive and may be written.
  if (text.empty()) {
    out->rootName = kRootNames[hive];
    out->root = HiveKey();
    return ERROR_SUCCESS;
  }
  return ParseHive(text, kRootNames[hive], out) ? ERROR_SUCCESS : static_cast<LONG>(ERROR_BADDB);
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

}  // namespace

const char* HiveRootName(int hive) {
  return kRootNames[hive];
}

bool LocateHive(int hive, std::string* path) {
  const std::string dir = Env("SABREL_REGISTRY_DIR");
  if (!dir.empty()) {
    *path = dir + "/" + kFileNames[hive];
    return true;
  }
  if (hive == HIVE_CURRENT_USER) {
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') {
      const std::string home = HomeFolder();
      if (home.empty()) return false;
      config = home + "/.config";
    }
    *path = config + "/sabrel/" + kFileNames[hive];
    return true;
  }
  // The shared hives: the first folder of the search list that holds the file, else the first.
  std::string list = Env("XDG_CONFIG_DIRS");
  if (list.empty()) list = "/etc/xdg";
  std::string first;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty() || entry.front() != '/') continue;  // relative entries do not count
    const std::string candidate = entry + "/sabrel/" + kFileNames[hive];
    if (Exists(candidate)) {
      *path = candidate;
      return true;
    }
    if (first.empty()) first = candidate;
  }
  if (first.empty()) first = std::string("/etc/xdg/sabrel/") + kFileNames[hive];
  *path = first;
  return true;
}

LONG LoadHive(int hive, Hive* out) {
  out->rootName = kRootNames[hive];
  out->root = HiveKey();
  std::string path;
  if (!LocateHive(hive, &path)) return static_cast<LONG>(ERROR_CANTREAD);
  std::string text;
  const int error = ReadWholeFile(path, &text);
  if (error == ENOENT || error == ENOTDIR) return ERROR_SUCCESS;
  if (error != 0) return static_cast<LONG>(ERROR_CANTREAD);
  return ParseText(hive, text, out);
}

HiveWriter::~HiveWriter() {
  if (m_lockFd >= 0) ::close(m_lockFd);  // releases the lock
}

LONG HiveWriter::Begin(Hive* hive) {
  hive->rootName = kRootNames[m_nHive];
  hive->root = HiveKey();
  if (!LocateHive(m_nHive, &m_path)) return static_cast<LONG>(ERROR_CANTWRITE);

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

  if (int error = MakeFolders(m_dir)) return ErrorForWrite(error);
  // A folder without any write bit is read-only, for root too.
  if (::stat(m_dir.c_str(), &info) != 0) return static_cast<LONG>(ERROR_CANTWRITE);
  if ((info.st_mode & kAnyWriteBit) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);

  const std::string lockPath = m_dir + "/" + m_name + ".lock";
  m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, kFileMode);
  if (m_lockFd < 0) return ErrorForWrite(errno);
  while (::flock(m_lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) return static_cast<LONG>(ERROR_CANTWRITE);
  }

  // Holding the lock, no other writer is between creating and renaming its temporary file:
  // any temporary file still there was left by a writer that died.
  const std::string tempPrefix = m_name + ".tmp.";
  if (DIR* folder = ::opendir(m_dir.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      if (std::strncmp(entry->d_name, tempPrefix.c_str(), tempPrefix.size()) == 0) {
        ::unlinkat(::dirfd(folder), entry->d_name, 0);
      }
    }
    ::closedir(folder);
  }

  std::string text;
  const int error = ReadWholeFile(m_path, &text);
  if (error == ENOENT) return ERROR_SUCCESS;
  if (error != 0) return static_cast<LONG>(ERROR_CANTREAD);
  if (::stat(m_path.c_str(), &info) != 0) return static_cast<LONG>(ERROR_CANTREAD);
  // A hive file without any write bit is read-only, for root too.
  if ((info.st_mode & kAnyWriteBit) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  m_exists = true;
  m_mode = info.st_mode & 07777;
  m_uid = info.st_uid;
  m_gid = info.st_gid;
  return ParseText(m_nHive, text, hive);
}

LONG HiveWriter::Commit(const Hive& hive) {
  if (m_lockFd < 0) return static_cast<LONG>(ERROR_CANTWRITE);
  const std::string text = SerializeHive(hive);
  std::string tempPath = m_dir + "/" + m_name + ".tmp.XXXXXX";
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
