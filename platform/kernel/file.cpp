#include "platform/kernel/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace {

thread_local DWORD t_lastError = NO_ERROR;
thread_local int t_lastSystemError = 0;

// Reads are served from one aligned window per handle. Callers read in small pieces and step
// back a few bytes around every start code; the window turns that into one system call per
// 128 KiB while every result stays what a direct read at the same position would give.
constexpr std::uint64_t kWindowSize = 128 * 1024;
constexpr std::uint32_t kMagic = 0x53424c46;  // tells our handles from stray pointers
// Another program may shorten the file while it is open. Asking for the length on every read
// would cost a system call per 8 KiB piece, more than the read itself, so the window's bytes
// are trusted for this long after the length was last looked at, and then checked again.
constexpr std::int64_t kRecheckNanoseconds = 1000000;

struct FileObject {
  std::uint32_t magic = kMagic;
  int fd = -1;
  bool writable = false;
  std::uint64_t position = 0;
  std::uint64_t windowStart = 0;
  std::uint64_t windowLength = 0;  // valid bytes in the window; 0 when empty
  // The longest the file has been known to be through this handle; lowered only by this
  // handle's own SetEndOfFile. A file now shorter than that was cut by another program.
  std::uint64_t knownLength = 0;
  std::int64_t checkedAt = 0;  // monotonic time at which windowLength was last known good
  // Held by WriteFileAt around what it reads and changes of this object (knownLength and the
  // window), so that several threads may write through one handle at once.
  std::mutex writing;
  // Page-aligned: the kernel copies into an unaligned buffer several times more slowly.
  alignas(4096) unsigned char window[kWindowSize];
  // For a view that does not lie within one window: the bytes are copied here instead.
  unsigned char* bounce = nullptr;
  std::uint64_t bounceSize = 0;
};

FileObject* FromHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  auto* object = static_cast<FileObject*>(handle);
  if (object->magic != kMagic || object->fd < 0) return nullptr;
  return object;
}

DWORD ErrorFromErrno(int error) {
  t_lastSystemError = error;
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ETXTBSY:
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// Reads up to count bytes at offset; gives back the number read, or -1 on a device error.
long long PreadFully(int fd, unsigned char* buffer, std::uint64_t count, std::uint64_t offset) {
  std::uint64_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      t_lastSystemError = errno;
      return done > 0 ? static_cast<long long>(done) : -1;
    }
    if (got == 0) break;  // end of file
    done += static_cast<std::uint64_t>(got);
  }
  return static_cast<long long>(done);
}

// Writes count bytes at offset; *done is the number written. FALSE (with the last error set)
// when the system refused a write before all of them were.
BOOL PwriteFully(int fd, const unsigned char* data, std::uint64_t count, std::uint64_t offset,
                 std::uint64_t* done) {
  *done = 0;
  while (*done < count) {
    ssize_t put = ::pwrite(fd, data + *done, count - *done, static_cast<off_t>(offset + *done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {  // a write that moves nothing would otherwise be asked again forever
      SetLastError(put < 0 && ErrorFromErrno(errno) == ERROR_DISK_FULL ? ERROR_DISK_FULL
                                                                       : ERROR_WRITE_FAULT);
      return FALSE;
    }
    *done += static_cast<std::uint64_t>(put);
  }
  return TRUE;
}

std::int64_t Now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool FillWindow(FileObject& file, std::uint64_t position) {
  file.windowStart = position & ~(kWindowSize - 1);
  file.windowLength = 0;
  file.checkedAt = Now();
  long long got = PreadFully(file.fd, file.window, kWindowSize, file.windowStart);
  if (got < 0) return false;
  file.windowLength = static_cast<std::uint64_t>(got);
  return true;
}

// Drops the window's bytes beyond the file's current end when they have not been checked for a
// while, so that a file shortened by another program gives short reads as a direct read would.
// Drops the window's bytes at and beyond length.
void TrimWindow(FileObject& file, std::uint64_t length) {
  if (length < file.windowStart) {
    file.windowLength = 0;
  } else {
    file.windowLength = std::min(file.windowLength, length - file.windowStart);
  }
}

// The file's length now, or -1. From lseek rather than fstat: asking for the file's times makes
// the kernel keep finer times for the next change, which then costs every small time code write.
// Reads and writes go through pread and pwrite, so the descriptor's own offset is free to move.
off_t CurrentLength(int fd) {
  return ::lseek(fd, 0, SEEK_END);
}

void RecheckWindow(FileObject& file) {
  if (file.windowLength == 0) return;
  const std::int64_t now = Now();
  if (now - file.checkedAt < kRecheckNanoseconds) return;
  const off_t end = CurrentLength(file.fd);
  if (end < 0) {
    file.windowLength = 0;
    return;
  }
  file.checkedAt = now;
  TrimWindow(file, static_cast<std::uint64_t>(end));
}

// Keeps the window equal to the file after a write of [begin, end) through this handle.
void PatchWindow(FileObject& file, std::uint64_t begin, const unsigned char* data,
                 std::uint64_t end) {
  const std::uint64_t windowEnd = file.windowStart + kWindowSize;
  if (file.windowLength == 0 || end <= file.windowStart || begin >= windowEnd) return;
  if (begin > file.windowStart + file.windowLength) {
    file.windowLength = 0;  // the window would get a gap: drop it
    return;
  }
  const std::uint64_t from = std::max(begin, file.windowStart);
  const std::uint64_t to = std::min(end, windowEnd);
  std::memcpy(file.window + (from - file.windowStart), data + (from - begin), to - from);
  file.windowLength = std::max(file.windowLength, to - file.windowStart);
}

// The inode's birth time in nanoseconds since 1970 (of fd itself when path is empty), or 0
// where the file system keeps none.
std::uint64_t BirthTime(int fd, const char* path) {
  struct statx info {};
  const int flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
  if (::statx(fd, path, flags, STATX_BTIME, &info) != 0 || (info.stx_mask & STATX_BTIME) == 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(info.stx_btime.tv_sec) * 1000000000u + info.stx_btime.tv_nsec;
}

void FillIdentity(const struct stat& info, std::uint64_t birth, FILE_IDENTITY* identity) {
  identity->volume = static_cast<std::uint64_t>(info.st_dev);
  identity->fileIndex = static_cast<std::uint64_t>(info.st_ino);
  identity->size = static_cast<std::uint64_t>(info.st_size);
  identity->birth = birth;
}

}  // namespace

DWORD GetLastError() {
  return t_lastError;
}

void SetLastError(DWORD error) {
  t_lastError = error;
}

int GetLastSystemError() {
  return t_lastSystemError;
}

void ClearLastSystemError() {
  t_lastSystemError = 0;
}

void SetLastSystemError(int error) {
  t_lastSystemError = error;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*securityAttributes*/, DWORD creationDisposition,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
  // Sharing is always full: POSIX has no mandatory locks, and none are taken.
  if (fileName == nullptr || creationDisposition != OPEN_EXISTING ||
      (desiredAccess & (GENERIC_READ | GENERIC_WRITE)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool writable = (desiredAccess & GENERIC_WRITE) != 0;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below as not a file.
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(fileName, flags);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // A file without any write bit is read-only, like the read-only attribute, even for root.
  if (writable && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  auto* object = new (std::nothrow) FileObject;
  if (object == nullptr) {
    ::close(fd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  object->fd = fd;
  object->writable = writable;
  object->knownLength = static_cast<std::uint64_t>(info.st_size);
  SetLastError(NO_ERROR);
  return object;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED /*overlapped*/) {
  if (bytesRead != nullptr) *bytesRead = 0;
  FileObject* file = FromHandle(handle);
  if (file == nullptr || (buffer == nullptr && bytesToRead > 0)) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  std::uint64_t total = 0;
  if (bytesToRead > 0) RecheckWindow(*file);
  while (total < bytesToRead) {
    const std::uint64_t want = bytesToRead - total;
    const std::uint64_t offset = file->position - file->windowStart;
    if (file->position >= file->windowStart && offset < file->windowLength) {
      const std::uint64_t take = std::min(want, file->windowLength - offset);
      std::memcpy(out + total, file->window + offset, take);
      total += take;
      file->position += take;
      continue;
    }
    if (want >= kWindowSize) {  // a large read gains nothing from the window
      long long got = PreadFully(file->fd, out + total, want, file->position);
      if (got < 0) break;
      total += static_cast<std::uint64_t>(got);
      file->position += static_cast<std::uint64_t>(got);
      break;
    }
    if (!FillWindow(*file, file->position)) break;
    if (file->position >= file->windowStart + file->windowLength) break;  // end of file
  }
  if (bytesRead != nullptr) *bytesRead = static_cast<DWORD>(total);
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL ReadFileView(HANDLE handle, DWORD bytesToRead, const void** data, LPDWORD bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (data != nullptr) *data = nullptr;
  FileObject* file = FromHandle(handle);
  if (file == nullptr || data == nullptr || bytesRead == nullptr) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (bytesToRead == 0) {
    SetLastError(NO_ERROR);
    return TRUE;
  }
  RecheckWindow(*file);
  const std::uint64_t first = file->position;
  const std::uint64_t lastByte = first + bytesToRead - 1;
  if ((first & ~(kWindowSize - 1)) == (lastByte & ~(kWindowSize - 1))) {
    // Within one window: read it in unless it holds all the bytes (a window that ended at the
    // end of the file then is read again, the file may have grown).
    const bool held =
        first >= file->windowStart && lastByte < file->windowStart + file->windowLength;
    if (!held && !FillWindow(*file, first)) {
      SetLastError(ERROR_READ_FAULT);
      return TRUE;  // nothing read, as ReadFile reports a device error
    }
    const std::uint64_t offset = first - file->windowStart;
    const std::uint64_t take =
        offset < file->windowLength
            ? std::min<std::uint64_t>(bytesToRead, file->windowLength - offset)
            : 0;
    *data = file->window + offset;
    *bytesRead = static_cast<DWORD>(take);
    file->position += take;
    SetLastError(NO_ERROR);
    return TRUE;
  }
  if (file->bounceSize < bytesToRead) {
    auto* bigger = new (std::nothrow) unsigned char[bytesToRead];
    if (bigger == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    delete[] file->bounce;
    file->bounce = bigger;
    file->bounceSize = bytesToRead;
  }
  *data = file->bounce;
  return ReadFile(handle, file->bounce, bytesToRead, bytesRead, nullptr);
}

BOOL ReadFileDirect(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  FileObject* file = FromHandle(handle);
  if (file == nullptr || (buffer == nullptr && bytesToRead > 0)) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  const long long got = PreadFully(file->fd, out, bytesToRead, file->position);
  if (got < 0) {
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  const auto done = static_cast<std::uint64_t>(got);
  PatchWindow(*file, file->position, out, file->position + done);
  file->position += done;
  if (bytesRead != nullptr) *bytesRead = static_cast<DWORD>(done);
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED /*overlapped*/) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  FileObject* file = FromHandle(handle);
  if (file == nullptr || !file->writable || (buffer == nullptr && bytesToWrite > 0)) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Bytes that another program has cut off may still have been read here a moment ago. A
  // write into them would grow the file back with a gap of zeros, so once the file is shorter
  // than this handle knew it, no write may lengthen it.
  const off_t end = CurrentLength(file->fd);
  if (end < 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  const auto length = static_cast<std::uint64_t>(end);
  if (length < file->knownLength && file->position + bytesToWrite > length) {
    file->knownLength = length;
    TrimWindow(*file, length);
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  const auto* data = static_cast<const unsigned char*>(buffer);
  std::uint64_t done = 0;
  const BOOL ok = PwriteFully(file->fd, data, bytesToWrite, file->position, &done);
  file->knownLength = std::max({file->knownLength, length, file->position + done});
  PatchWindow(*file, file->position, data, file->position + done);
  file->position += done;
  if (bytesWritten != nullptr) *bytesWritten = static_cast<DWORD>(done);
  if (ok) SetLastError(NO_ERROR);
  return ok;
}

BOOL ReadFileAt(HANDLE handle, std::uint64_t offset, LPVOID buffer, DWORD bytesToRead,
                LPDWORD bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  const FileObject* file = FromHandle(handle);
  if (file == nullptr || (buffer == nullptr && bytesToRead > 0)) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const long long got =
      PreadFully(file->fd, static_cast<unsigned char*>(buffer), bytesToRead, offset);
  if (got < 0) {
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  if (bytesRead != nullptr) *bytesRead = static_cast<DWORD>(got);
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL WriteFileAt(HANDLE handle, std::uint64_t offset, LPCVOID buffer, DWORD bytesToWrite,
                 LPDWORD bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  FileObject* file = FromHandle(handle);
  if (file == nullptr || !file->writable || (buffer == nullptr && bytesToWrite > 0)) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    const std::lock_guard<std::mutex> lock(file->writing);
    if (offset + bytesToWrite > file->knownLength) {
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
  }
  const auto* data = static_cast<const unsigned char*>(buffer);
  std::uint64_t done = 0;
  const BOOL ok = PwriteFully(file->fd, data, bytesToWrite, offset, &done);
  const std::lock_guard<std::mutex> lock(file->writing);
  if (!ok) {
    // Perhaps the file is shorter now: no later write may grow it back.
    const off_t end = CurrentLength(file->fd);
    if (end >= 0 && static_cast<std::uint64_t>(end) < file->knownLength) {
      file->knownLength = static_cast<std::uint64_t>(end);
      TrimWindow(*file, file->knownLength);
    }
  }
  PatchWindow(*file, offset, data, offset + done);
  if (bytesWritten != nullptr) *bytesWritten = static_cast<DWORD>(done);
  if (ok) SetLastError(NO_ERROR);
  return ok;
}

DWORD SetFilePointer(HANDLE handle, LONG distanceToMove, PLONG distanceToMoveHigh,
                     DWORD moveMethod) {
  FileObject* file = FromHandle(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t distance = distanceToMove;  // sign-extended when no high part is given
  if (distanceToMoveHigh != nullptr) {
    distance = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceToMoveHigh)) << 32) |
        static_cast<std::uint32_t>(distanceToMove));
  }
  std::int64_t base = 0;
  switch (moveMethod) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = static_cast<std::int64_t>(file->position); break;
    case FILE_END: {
      struct stat info {};
      if (::fstat(file->fd, &info) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
      }
      base = info.st_size;
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, distance, &target) || target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);  // the position stays where it was
    return INVALID_SET_FILE_POINTER;
  }
  file->position = static_cast<std::uint64_t>(target);
  if (distanceToMoveHigh != nullptr) {
    *distanceToMoveHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  }
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE handle) {
  FileObject* file = FromHandle(handle);
  if (file == nullptr || !file->writable) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (file->position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::ftruncate(file->fd, static_cast<off_t>(file->position)) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  TrimWindow(*file, file->position);
  file->knownLength = file->position;
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  FileObject* file = FromHandle(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (::fsync(file->fd) != 0) {
    SetLastError(errno == EIO ? ERROR_WRITE_FAULT : ErrorFromErrno(errno));
    return FALSE;
  }
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL LockFileEx(HANDLE handle, DWORD flags, DWORD /*reserved*/, DWORD bytesLow, DWORD bytesHigh,
                LPOVERLAPPED overlapped) {
  FileObject* file = FromHandle(handle);
  if (file == nullptr || overlapped != nullptr || bytesLow != 0xFFFFFFFFu ||
      bytesHigh != 0xFFFFFFFFu) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An open file description lock: it belongs to this handle alone, so a second handle in the
  // same process conflicts with it as one in another process does, and closing some other
  // descriptor of the file never drops it (as it would a classic POSIX record lock).
  struct flock lock {};
  lock.l_type = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long the file grows
  const int command = (flags & LOCKFILE_FAIL_IMMEDIATELY) != 0 ? F_OFD_SETLK : F_OFD_SETLKW;
  while (::fcntl(file->fd, command, &lock) != 0) {
    if (errno == EINTR && command == F_OFD_SETLKW) continue;
    if (errno == EAGAIN || errno == EACCES || errno == EINTR) {
      SetLastError(ERROR_LOCK_VIOLATION);
      return FALSE;
    }
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) {
      t_lastSystemError = errno;
      SetLastError(ERROR_NOT_SUPPORTED);  // this file system cannot lock at all
      return FALSE;
    }
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL GetFileIdentity(HANDLE handle, FILE_IDENTITY* identity) {
  FileObject* file = FromHandle(handle);
  struct stat info {};
  if (file == nullptr || identity == nullptr || ::fstat(file->fd, &info) != 0) {
    SetLastError(file == nullptr       ? ERROR_INVALID_HANDLE
                 : identity == nullptr ? ERROR_INVALID_PARAMETER
                                       : ErrorFromErrno(errno));
    return FALSE;
  }
  FillIdentity(info, BirthTime(file->fd, ""), identity);
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL GetFileIdentityOfPath(LPCSTR path, FILE_IDENTITY* identity) {
  struct stat info {};
  if (path == nullptr || identity == nullptr || ::stat(path, &info) != 0) {
    SetLastError(path == nullptr || identity == nullptr ? ERROR_INVALID_PARAMETER
                                                        : ErrorFromErrno(errno));
    return FALSE;
  }
  FillIdentity(info, BirthTime(AT_FDCWD, path), identity);
  SetLastError(NO_ERROR);
  return TRUE;
}

std::uint64_t GetFileSizeLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return ~std::uint64_t{0};
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

DWORD GetFileSize(HANDLE handle, LPDWORD fileSizeHigh) {
  FileObject* file = FromHandle(handle);
  struct stat info {};
  if (file == nullptr || ::fstat(file->fd, &info) != 0) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (fileSizeHigh != nullptr) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* object = static_cast<FileObject*>(handle);
  if (object->magic != kMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle is released whatever close() says: POSIX releases the descriptor even when it
  // reports an error, and retrying would be unsafe. FALSE tells the caller that data written
  // may not have reached the file.
  const bool closed = object->fd < 0 || ::close(object->fd) == 0 || errno == EINTR;
  if (!closed) t_lastSystemError = errno;
  object->magic = 0;
  delete[] object->bounce;
  delete object;
  SetLastError(closed ? NO_ERROR : ERROR_WRITE_FAULT);
  return closed ? TRUE : FALSE;
}
