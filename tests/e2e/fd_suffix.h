/* For the preloaded shims: whether an open file descriptor's path ends in a suffix. */
#ifndef SABREL_FD_SUFFIX_H
#define SABREL_FD_SUFFIX_H

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int fd_path_ends_with(int fd, const char* suffix) {
  if (fd < 0 || !suffix || !*suffix) return 0;
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  size_t s = strlen(suffix);
  return (size_t)n >= s && strcmp(path + n - s, suffix) == 0;
}

#endif
