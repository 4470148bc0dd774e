#include "platform/fullio.h"

#include <cerrno>
#include <unistd.h>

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
