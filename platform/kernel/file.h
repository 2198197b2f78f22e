// Files with 64-bit positions over POSIX.
//
// What callers rely on:
//  - CreateFileA opens existing regular files only (never creates or truncates), with no locks:
//    other programs may read and write the file while it is open.
//  - A file whose mode has no write bit at all is read-only, for every user including root,
//    and opening it with GENERIC_WRITE fails with ERROR_ACCESS_DENIED.
//  - ReadFile returns fewer bytes at the end of the file; a file shortened by another program
//    gives short reads. Reads are served from a read-ahead window of the handle's own; a write
//    through the same handle is seen by every later read. The window's bytes are checked
//    against the file's length when they have been trusted for a millisecond, so a read made
//    within a millisecond of another program's shortening may still see the bytes cut off.
//  - SetFilePointer takes and gives back the position as a low and a high 32-bit part.
#pragma once

#include "platform/kernel/win_types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;

inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;

inline constexpr DWORD OPEN_EXISTING = 3;

inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Error codes given back by GetLastError.
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
// Reads like ReadFile, but instead of copying the bytes it hands back where they lie: *data
// points into the handle's own memory and stays valid until the next call on the handle. It
// saves the copy for callers that only look at the bytes.
BOOL ReadFileView(HANDLE file, DWORD bytesToRead, const void** data, LPDWORD bytesRead);
// Reads like ReadFile, but straight from the file as it is now, never from the read-ahead
// window, whose bytes may be older than the file when another program writes to it. The bytes
// read replace the window's copy of them.
BOOL ReadFileDirect(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
// Reads like ReadFileDirect, at offset instead of the handle's position, which stays as it is;
// the read-ahead window is neither used nor changed. Several threads may read one handle so at
// once, while no other call is made on it.
BOOL ReadFileAt(HANDLE file, std::uint64_t offset, LPVOID buffer, DWORD bytesToRead,
                LPDWORD bytesRead);
// Writes like WriteFile, at offset instead of the handle's position, which stays as it is; a
// later read sees the bytes written. Several threads may write one handle so at once (each
// bytes of its own), and read it with ReadFileAt, while no other call is made on it. It does not
// ask for the file's length first: it writes only within the length the handle has known, and the
// caller has just read the bytes it overwrites (ReadFileAt), which a file shortened by another
// program gives back short. When a write fails, the file's length is looked at, so that no later
// write lengthens a file that another program shortened.
BOOL WriteFileAt(HANDLE file, std::uint64_t offset, LPCVOID buffer, DWORD bytesToWrite,
                 LPDWORD bytesWritten);
DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
// Returns once every byte written through the handle is on the device, so that it outlasts a
// crash or a power cut.
BOOL FlushFileBuffers(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL CloseHandle(HANDLE object);

// Advisory locks on the whole file, between programs that ask for them (other programs are not
// stopped). The lock belongs to the handle and is released when it is closed. Only whole-file
// locks from offset 0 are offered: the range must be 0xFFFFFFFF, 0xFFFFFFFF and overlapped null.
// With LOCKFILE_FAIL_IMMEDIATELY a lock that another handle holds fails at once with
// ERROR_LOCK_VIOLATION instead of waiting. A file system that cannot lock at all (the system
// says ENOLCK, EOPNOTSUPP or EINVAL) fails with ERROR_NOT_SUPPORTED: nothing is held against
// us there, but nothing would keep another writer out either, and the caller decides.
inline constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x00000001u;
inline constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x00000002u;
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                LPOVERLAPPED overlapped);

// Which file an open handle is: its device and inode, and its length now. Two handles on the
// same file give the same device and index whatever names they were opened by. The birth time
// tells a file from a later one that the file system gave the same inode: nanoseconds since
// 1970, 0 where the file system keeps none.
struct FILE_IDENTITY {
  std::uint64_t volume;
  std::uint64_t fileIndex;
  std::uint64_t size;
  std::uint64_t birth;
};
BOOL GetFileIdentity(HANDLE file, FILE_IDENTITY* identity);
// The same for the file a path names now (a symbolic link followed), without opening it.
BOOL GetFileIdentityOfPath(LPCSTR path, FILE_IDENTITY* identity);

// The largest file offset this process may write up to (the soft RLIMIT_FSIZE, ulimit -f), in
// bytes; all ones when there is no limit.
std::uint64_t GetFileSizeLimit();

DWORD GetLastError();
void SetLastError(DWORD error);

// The POSIX error number of the last call of this layer that the system refused on this thread
// (a failed read counts, although ReadFile then reports a short read), or 0. Unlike
// GetLastError it is kept by the calls that succeed after it, until it is cleared, so that a
// caller can still learn the system's reason after a whole pass that closed its file on the way
// out.
int GetLastSystemError();
void ClearLastSystemError();
// Gives this thread the error another thread met (the work of a call done on other threads).
void SetLastSystemError(int error);
