/* Slows the reads of one file, to make a long pass out of a small file: loaded with LD_PRELOAD,
 * every pread of a file whose path ends in $SLOW_IO_SUFFIX sleeps $SLOW_IO_USEC_PER_KIB
 * microseconds for each KiB it asks for. Other files and other calls are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "fd_suffix.h"

static int is_slow_file(int fd) {
  return fd_path_ends_with(fd, getenv("SLOW_IO_SUFFIX"));
}

static void slow_down(int fd, size_t count) {
  const char* per_kib = getenv("SLOW_IO_USEC_PER_KIB");
  if (!per_kib || !is_slow_file(fd)) return;
  long long usec = atoll(per_kib) * (long long)((count + 1023) / 1024);
  struct timespec t = {(time_t)(usec / 1000000), (long)(usec % 1000000) * 1000};
  nanosleep(&t, NULL);
}

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

static ssize_t call_next(const char* name, int fd, void* buf, size_t count, off_t offset) {
  pread_fn next;
  void* symbol = dlsym(RTLD_NEXT, name);
  memcpy(&next, &symbol, sizeof next); /* a data pointer to a function pointer, as ISO C allows */
  slow_down(fd, count);
  return next(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  return call_next("pread", fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return call_next("pread64", fd, buf, count, offset);
}
