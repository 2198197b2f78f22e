/*
 * Works out absolute per-user folders from the environment, the password database and the current
 * folder, and creates them on disk. A place that cannot be found travels upward as an empty
 * string, from CurrentFolder through AbsolutePath and HomeFolder to XdgUserFolder, so a caller
 * tests for empty before using a path.
 */
#include "platform/kernel/xdg_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the path did not fit, so the buffer doubles; once 2097152 bytes are too few as
    // well, the answer is empty.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  const std::string here = CurrentFolder();
  if (here.empty()) return "";
  return here == "/" ? "/" + path : here + "/" + path;
}

std::string HomeFolder() {
  const std::string home = Env("HOME");
  if (!home.empty()) return AbsolutePath(home);
  const passwd* entry = ::getpwuid(::getuid());
  return (entry != nullptr && entry->pw_dir != nullptr) ? std::string(entry->pw_dir) : "";
}

std::string XdgUserFolder(const char* variable, const char* belowHome) {
  const std::string value = Env(variable);
  if (!value.empty() && value.front() == '/') return value;
  const std::string home = HomeFolder();
  return home.empty() ? "" : home + belowHome;
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  ::close(fd);
  return ok;
}

int MakeUserFolders(const std::string& folder) {
  if (folder.empty()) return 0;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::size_t slash = folder.find_last_of('/');
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  // A bare name without a slash has no parent to make, while "/x" has "/" as its parent.
  if (slash != std::string::npos && parent != folder) {
    if (const int error = MakeUserFolders(parent)) return error;
  }
  // EEXIST counts as success because another process may make the folder between the stat and the
  // mkdir.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  if (slash != std::string::npos) SyncFolder(parent);
  return 0;
}
