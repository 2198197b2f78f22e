// Loaded into sabrel-cli with LD_PRELOAD, it makes the system refuse chosen calls with a chosen
// error number, so that every reason the program gives can be seen through the real binary,
// also those that only a full disk, a failing device or a read-only mount would give. It can
// also write down every path the program opens.
//
//   SABREL_FAULT=open:ERRNO:PART    every open of a path containing PART fails
//   SABREL_FAULT=open-rw:ERRNO:PART the same, for opens for writing only
//   SABREL_FAULT=pwrite:ERRNO:N     every pwrite after the first N fails
//   SABREL_FAULT=pwrite:ERRNO:N:M   only the M after the first N fail, the later ones pass again
//   SABREL_FAULT=pread:ERRNO:N      every pread after the first N fails
//   SABREL_FAULT=lock:ERRNO:0       every lock asked of fcntl fails, as on a file system that
//                                   cannot lock (ENOLCK, EOPNOTSUPP, EINVAL)
//   SABREL_OPEN_LOG=FILE            every path opened is appended to FILE, one a line
//   SABREL_WRITE_OPEN_LOG=FILE      the same for the paths opened for writing (or created or
//                                   truncated) only
//   SABREL_HOLD_PWRITE=N:SUFFIX     the pwrite to a file whose path ends in SUFFIX that follows
//                                   the first N to it waits for a signal (a minute at most),
//                                   once it has made the file $SABREL_HOLD_READY: a test stops
//                                   or kills the program there, at a point of its writes that no
//                                   load of the machine can move. A signal whose handler returns
//                                   lets the write go on.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "../e2e/fd_suffix.h"

enum { CALL_NONE, CALL_OPEN, CALL_OPEN_RW, CALL_PWRITE, CALL_PREAD, CALL_LOCK };

static int g_call = -1;  // -1 until the environment is read
static int g_errno;
static char g_part[4096];
static long g_allowed;
static long g_failing;     // how many calls fail once they start to
static int g_failAll = 1;  // or all of them

static void ReadSpec(void) {
  if (g_call >= 0) return;
  g_call = CALL_NONE;
  const char* fault = getenv("SABREL_FAULT");
  if (fault == NULL) return;
  const char* first = strchr(fault, ':');
  if (first == NULL) return;
  const char* second = strchr(first + 1, ':');
  if (second == NULL) return;
  const size_t name = (size_t)(first - fault);
  g_errno = atoi(first + 1);
  if (name == 4 && strncmp(fault, "open", 4) == 0) g_call = CALL_OPEN;
  if (name == 7 && strncmp(fault, "open-rw", 7) == 0) g_call = CALL_OPEN_RW;
  if (name == 6 && strncmp(fault, "pwrite", 6) == 0) g_call = CALL_PWRITE;
  if (name == 5 && strncmp(fault, "pread", 5) == 0) g_call = CALL_PREAD;
  if (name == 4 && strncmp(fault, "lock", 4) == 0) g_call = CALL_LOCK;
  strncpy(g_part, second + 1, sizeof g_part - 1);
  g_allowed = atol(second + 1);
  const char* third = strchr(second + 1, ':');
  if (third != NULL) {
    g_failing = atol(third + 1);
    g_failAll = 0;
  }
}

// The next definition of a function: ISO C has no cast from dlsym's object pointer to a
// function pointer, so the pointer's bytes are copied.
static void Next(const char* name, void* function, size_t size) {
  void* found = dlsym(RTLD_NEXT, name);
  memcpy(function, &found, size);
}

static int RealOpen(const char* path, int flags, mode_t mode) {
  static int (*real)(const char*, int, ...) = NULL;
  if (real == NULL) Next("open", &real, sizeof real);
  return real(path, flags, mode);
}

static void LogOpen(const char* variable, const char* path) {
  const char* log = getenv(variable);
  if (log == NULL || path == NULL) return;
  const int fd = RealOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, path, strlen(path));
  ignored = write(fd, "\n", 1);
  (void)ignored;
  close(fd);
}

static int Opened(const char* path, int flags, mode_t mode) {
  ReadSpec();
  LogOpen("SABREL_OPEN_LOG", path);
  const int writing = (flags & O_ACCMODE) != O_RDONLY;
  if (writing || (flags & (O_CREAT | O_TRUNC)) != 0) LogOpen("SABREL_WRITE_OPEN_LOG", path);
  if ((g_call == CALL_OPEN || (g_call == CALL_OPEN_RW && writing)) && path != NULL &&
      strstr(path, g_part) != NULL) {
    errno = g_errno;
    return -1;
  }
  return RealOpen(path, flags, mode);
}

static mode_t ModeArgument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return Opened(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return Opened(path, flags, mode);
}

// Counts a call of the kind; true when it is to fail. The counts are atomic: a rewrite may write
// on several threads at once.
static int Fails(int call) {
  ReadSpec();
  if (g_call != call) return 0;
  if (__atomic_fetch_sub(&g_allowed, 1, __ATOMIC_SEQ_CST) > 0) return 0;
  if (!g_failAll && __atomic_fetch_sub(&g_failing, 1, __ATOMIC_SEQ_CST) <= 0) return 0;
  errno = g_errno;
  return 1;
}

// Holds the pwrite of SABREL_HOLD_PWRITE. The signals are blocked from before the ready file
// is made until ppoll waits with the program's own mask, so that a signal sent as soon as the
// file is there cannot slip in before the wait and leave it waiting the whole minute.
static void Hold(int fd) {
  static long writes = 0;
  const char* hold = getenv("SABREL_HOLD_PWRITE");
  const char* ready = getenv("SABREL_HOLD_READY");
  if (hold == NULL || ready == NULL) return;
  const char* suffix = strchr(hold, ':');
  if (suffix == NULL || !fd_path_ends_with(fd, suffix + 1)) return;
  if (__atomic_fetch_add(&writes, 1, __ATOMIC_SEQ_CST) != atol(hold)) return;
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const int mark = RealOpen(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (mark >= 0) close(mark);
  const struct timespec minute = {60, 0};
  ppoll(NULL, 0, &minute, &before);
  sigprocmask(SIG_SETMASK, &before, NULL);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t) = NULL;
  if (real == NULL) Next("pwrite", &real, sizeof real);
  const int saved = errno;
  Hold(fd);
  errno = saved;
  if (Fails(CALL_PWRITE)) return -1;
  return real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  return pwrite(fd, buffer, count, offset);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t) = NULL;
  if (real == NULL) Next("pread", &real, sizeof real);
  if (Fails(CALL_PREAD)) return -1;
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return pread(fd, buffer, count, offset);
}

static int IsLock(int command) {
  return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
         command == F_OFD_SETLKW;
}

// The argument is passed on as the pointer-sized value it arrived as, as the C library does.
static int Fcntl(const char* name, int fd, int command, void* argument) {
  ReadSpec();
  if (g_call == CALL_LOCK && IsLock(command)) {
    errno = g_errno;
    return -1;
  }
  int (*real)(int, int, ...) = NULL;
  Next(name, &real, sizeof real);
  return real(fd, command, argument);
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return Fcntl("fcntl", fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return Fcntl("fcntl64", fd, command, argument);
}
