/*
 * Repeats reads and writes until a request is met, the input ends or a call fails, and enlarges
 * pipe buffers. Both loops keep their progress in the result's byte count, so it stays right when
 * a later call fails.
 */
#include "platform/fullio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

ioresult readfull(int fd, uint8_t* p, size_t n) {
  ioresult r;
  while (r.bytes < n) {
    const ssize_t got = read(fd, p + r.bytes, n - r.bytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      r.err = errno;
      break;
    }
    if (got == 0) break;
    r.bytes += static_cast<size_t>(got);
  }
  return r;
}

ioresult writefull(int fd, const uint8_t* p, size_t n) {
  ioresult r;
  while (r.bytes < n) {
    const ssize_t w = write(fd, p + r.bytes, n - r.bytes);
    if (w < 0) {
      if (errno == EINTR) continue;
      r.err = errno;
      break;
    }
    // Counted as a failure, because retrying a write that takes nothing could loop forever.
    if (w == 0) {
      r.err = ENOSPC;
      break;
    }
    r.bytes += static_cast<size_t>(w);
  }
  return r;
}

namespace {

// The system's limit for an unprivileged pipe buffer; 0 when unknown.
int pipemaxsize() {
  FILE* f = fopen("/proc/sys/fs/pipe-max-size", "re");
  if (f == nullptr) return 0;
  int n = 0;
  if (fscanf(f, "%d", &n) != 1) n = 0;
  fclose(f);
  return n;
}

}  // namespace

void enlargepipe(int fd) {
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISFIFO(sb.st_mode)) return;
  // Read once per process; a limit changed later is not noticed.
  static const int largest = pipemaxsize();
  const int now = fcntl(fd, F_GETPIPE_SZ);
  // A pipe already at or above the limit is left alone, never shrunk.
  if (largest <= 0 || now < 0 || now >= largest) return;
  // Refused when the user's pipes already hold their share of memory.
  (void)fcntl(fd, F_SETPIPE_SZ, largest);
}
