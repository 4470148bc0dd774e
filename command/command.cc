#include "command/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

void writebanner(const bannertext& b) {
  fprintf(stderr, "\n%s\n%s\n%s\n\n", b.name, b.version, b.author);
  fprintf(stderr, "%s\n%s\n%s\n%s\n", b.usage[0], b.usage[1], b.usage[2], b.usage[3]);
}

void ignorebrokenpipe() { signal(SIGPIPE, SIG_IGN); }

bool allocate(commandstate& c) {
  c.buf = new (std::nothrow) uint8_t[blockbytes];
  c.st = new (std::nothrow) cipherstate;
  return c.buf != nullptr && c.st != nullptr;
}

long readkeyfile(int fd, uint8_t* out) {
  // keyfilechars characters and a CR LF behind them are all that can
  // decide the first line.
  const size_t want = keyfilechars + 2;
  int err = 0;
  size_t got = readfull(fd, out, want, err);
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

// Opens arg as a key file.  A directory is not a key file: DOS could not
// open one, so its name is key text.
static int openkeyfile(const char* arg) {
  int fd = open(arg, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat sb;
  if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool preparekey(commandstate& c, char* arg) {
  uint8_t* text = c.buf;
  size_t n = 0;
  int fd = openkeyfile(arg);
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

conresult claimcon(commandstate& c) { return conclaim(c.claim, *c.st, false); }

conresult finishcon(commandstate& c) {
  uint8_t final[conbytes];
  putblock(makecon(*c.st, c.st->rc), final);
  return confinish(c.claim, final);
}

conresult initcon(commandstate& c) {
  uint8_t first[conbytes];
  putblock(makecon(*c.st, c.st->rs), first);
  return coninit(first);
}

bool readheader(int fd, uint8_t block[conbytes], int& err) {
  return readfull(fd, block, conbytes, err) == conbytes;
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
