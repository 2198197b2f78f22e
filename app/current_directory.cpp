/*
 * Provides the two Windows calls for the current folder on top of getcwd and chdir, which act on
 * the whole process.
 */
#include "app/current_directory.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  std::string path(256, '\0');
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return 0;
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  // A folder of 255 bytes needs a bufferLength of 256.
  if (buffer == nullptr || path.size() + 1 > bufferLength)
    return static_cast<DWORD>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

BOOL SetCurrentDirectoryA(LPCSTR pathName) {
  return pathName != nullptr && chdir(pathName) == 0 ? TRUE : FALSE;
}
