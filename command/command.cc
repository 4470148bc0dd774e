#include "command/command.h"

#include "platform/processguard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

void writename(const bannertext& b) { fprintf(stderr, "\n%s\n%s\n%s\n\n", b.name, b.version, b.author); }

void writebanner(const bannertext& b) {
  writename(b);
  fprintf(stderr, "%s\n%s\n%s\n%s\n", b.usage[0], b.usage[1], b.usage[2], b.usage[3]);
}

bool allocate(commandstate& c) {
  c.buf = new (std::nothrow) uint8_t[blockbytes];
  c.st = new (std::nothrow) cipherstate;
  // buf holds the key text first, the state the short key, seeds and pool.
  lockinmemory(c.buf, blockbytes);
  lockinmemory(c.st, sizeof(cipherstate));
  return c.buf != nullptr && c.st != nullptr;
}

// Reads the first line byte by byte up to the point where it is decided:
// its LF or 0x1A, the end of the file, or a character past keyfilechars
// that is no CR (a CR there may still begin the line end).  keyfilechars
// characters and a CR LF behind them are the most that is ever needed.
static size_t readkeyline(int fd, uint8_t* out, int& err) {
  const size_t want = keyfilechars + 2;
  size_t got = 0;
  err = 0;
  while (got < want) {
    ssize_t r = read(fd, out + got, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = errno;
      break;
    }
    if (r == 0) break;
    uint8_t ch = out[got++];
    if (ch == '\n' || ch == 0x1A) break;
    if (got > keyfilechars && ch != '\r') break;
  }
  return got;
}

long readkeyfile(int fd, uint8_t* out) {
  const size_t want = keyfilechars + 2;
  int err = 0;
  size_t got = readkeyline(fd, out, err);
  if (err != 0) {
    wipe(out, want);
    errno = err;
    return -1;
  }
  size_t n = 0;
  for (size_t i = 0; i < got && n < keyfilechars; i++) {
    uint8_t ch = out[i];
    if (ch == 0x1A || ch == '\n') break;
    if (ch == '\r' && i + 1 < got && out[i + 1] == '\n') break;
    out[n++] = ch;
  }
  size_t len = strnlen(reinterpret_cast<const char*>(out), n);
  wipe(out + len, want - len);
  return static_cast<long>(len);
}

// True when arg names no file, so that it is the key text: nothing of that
// name exists, or it is a directory, which DOS could not open as a file.
static bool nokeyfile(const char* arg, int openerr) {
  if (openerr == ENOENT || openerr == ENOTDIR || openerr == ENAMETOOLONG || openerr == ELOOP) return true;
  struct stat sb;
  return stat(arg, &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Opens arg as a key file: the descriptor, -1 when arg is the key text, or
// -2 with errno when a file of that name exists but cannot be opened.
static int openkeyfile(commandstate& c, const char* arg) {
  int fd = open(arg, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nokeyfile(arg, errno) ? -1 : -2;
  struct stat sb;
  if (fstat(fd, &sb) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -2;
  }
  if (S_ISDIR(sb.st_mode)) {
    close(fd);
    return -1;
  }
  c.keyfile = true;
  c.keydev = sb.st_dev;
  c.keyino = sb.st_ino;
  return fd;
}

bool preparekey(commandstate& c, char* arg) {
  uint8_t* text = c.buf;
  size_t n = 0;
  int fd = openkeyfile(c, arg);
  if (fd == -2) return false;
  if (fd >= 0) {
    long len = readkeyfile(fd, c.buf);
    int err = errno;
    close(fd);
    if (len < 0) {
      errno = err;
      return false;
    }
    n = static_cast<size_t>(len);
  } else {
    n = strlen(arg);
    if (n < blockbytes) {
      memcpy(c.buf, arg, n);
      c.buf[n] = 0;
      wipe(arg, n);
    } else {
      // Longer than buf: prepare the key where it stands; makekey wipes
      // each byte as it uses it.
      text = reinterpret_cast<uint8_t*>(arg);
    }
  }
  standard(text, n);
  makekey(*c.st, text, n, keyform::command);
  convkey(*c.st, keyform::command);
  wipe(text, n);
  return true;
}

loopresult blockloop(commandstate& c, int in, int out, bool flushed, loopmode mode) {
  blockjob job;
  job.st = c.st;
  job.in = in;
  job.out = out;
  job.spare = c.buf;
  job.flushed = flushed;
  job.mode = mode;
  return blockloop(job);
}

void start(commandstate& c, const uint8_t block[conbytes]) { initpool(*c.st, getblock(block)); }

void finish(commandstate& c) {
  if (c.st != nullptr) erase(*c.st);
  if (c.buf != nullptr) wipe(c.buf, blockbytes);
  delete c.st;
  delete[] c.buf;
  c.st = nullptr;
  c.buf = nullptr;
}
