#include "platform/fullio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

size_t readfull(int fd, uint8_t* p, size_t n, int& err) {
  err = 0;
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

size_t writefull(int fd, const uint8_t* p, size_t n, int& err) {
  err = 0;
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (w == 0) {
      err = ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return done;
}

bool writefull(int fd, const uint8_t* p, size_t n) {
  int err = 0;
  if (writefull(fd, p, n, err) == n) return true;
  errno = err;
  return false;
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
  static const int largest = pipemaxsize();
  const int now = fcntl(fd, F_GETPIPE_SZ);
  if (largest <= 0 || now < 0 || now >= largest) return;
  // Refused when the user's pipes already hold their share of memory.
  (void)fcntl(fd, F_SETPIPE_SZ, largest);
}
