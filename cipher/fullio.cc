/*
 * Repeats read and write past short transfers and EINTR until n bytes have moved, the input ends
 * or an error stops them.
 */
#include "cipher/fullio.h"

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
    // err stays 0 here, so a short count with err 0 means end of file.
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

bool writefull(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
