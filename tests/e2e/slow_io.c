/* Holds a pass part way for as long as a test needs, whatever the load of the machine: loaded
 * with LD_PRELOAD, every pread of a file whose path ends in $SLOW_IO_SUFFIX at or beyond byte
 * $SLOW_IO_HOLD_AT, made by a thread other than the program's first, makes the file
 * $SLOW_IO_READY and waits until the file $SLOW_IO_RELEASE exists (three minutes at most).
 * Only the walk's own threads are held, so the thread that waits for them goes on handling the
 * window; a read of the program's first thread is never held. Other files and calls are left
 * alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "fd_suffix.h"

static void hold(int fd, off_t offset) {
  const char* at = getenv("SLOW_IO_HOLD_AT");
  const char* ready = getenv("SLOW_IO_READY");
  const char* release = getenv("SLOW_IO_RELEASE");
  if (!at || !ready || !release || offset < (off_t)atoll(at)) return;
  if (syscall(SYS_gettid) == getpid() || !fd_path_ends_with(fd, getenv("SLOW_IO_SUFFIX"))) return;
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (int waited = 0; access(release, F_OK) != 0 && waited < 18000; ++waited) {
    if (access(ready, F_OK) != 0) {
      const int mark = open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (mark >= 0) close(mark);
    }
    nanosleep(&step, NULL);
  }
}

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

static ssize_t call_next(const char* name, int fd, void* buf, size_t count, off_t offset) {
  pread_fn next;
  void* symbol = dlsym(RTLD_NEXT, name);
  memcpy(&next, &symbol, sizeof next); /* a data pointer to a function pointer, as ISO C allows */
  hold(fd, offset);
  return next(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  return call_next("pread", fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return call_next("pread64", fd, buf, count, offset);
}
