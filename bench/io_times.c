/* Notes when a program opens and closes one file, so that a pass can be timed from outside the
 * program, the same way for the dialog and for the command line: loaded with LD_PRELOAD, every
 * open of a file whose path ends in $IO_TIMES_SUFFIX appends "open SECONDS" to $IO_TIMES_LOG,
 * and every close of it "close SECONDS" (CLOCK_MONOTONIC). Other files are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "../tests/e2e/fd_suffix.h"

static int is_watched(int fd) {
  return fd_path_ends_with(fd, getenv("IO_TIMES_SUFFIX"));
}

static void note(const char* what) {
  const char* log = getenv("IO_TIMES_LOG");
  if (!log) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  FILE* out = fopen(log, "a");
  if (!out) return;
  fprintf(out, "%s %lld.%09ld\n", what, (long long)now.tv_sec, now.tv_nsec);
  fclose(out);
}

static void* next(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

int close(int fd) {
  int (*real)(int);
  void* symbol = next("close");
  memcpy(&real, &symbol, sizeof real); /* a data pointer to a function pointer, as ISO C allows */
  if (is_watched(fd)) note("close");
  return real(fd);
}

#define OPENER(name)                           \
  int name(const char* path, int flags, ...) { \
    va_list args;                              \
    va_start(args, flags);                     \
    mode_t mode = (mode_t)va_arg(args, int);   \
    va_end(args);                              \
    int (*real)(const char*, int, ...);        \
    void* symbol = next(#name);                \
    memcpy(&real, &symbol, sizeof real);       \
    int fd = real(path, flags, mode);          \
    if (is_watched(fd)) note("open");          \
    return fd;                                 \
  }
OPENER(open)
OPENER(open64)

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (mode_t)va_arg(args, int);
  va_end(args);
  int (*real)(int, const char*, int, ...);
  void* symbol = next("openat");
  memcpy(&real, &symbol, sizeof real);
  int fd = real(dir, path, flags, mode);
  if (is_watched(fd)) note("open");
  return fd;
}
