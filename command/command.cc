#include "command/command.h"

#include "platform/processguard.h"
#include "platform/ttykey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

void writename(const bannertext& b) { fprintf(stderr, "\n%s\n%s\n%s\n\n", b.name, b.version, b.author); }

void writebanner(const bannertext& b) {
  writename(b);
  fprintf(stderr, "%s\n%s\n%s\n%s\n", b.usage[0], b.usage[1], b.usage[2], b.usage[3]);
}

// From calloc, not operator new: even its nothrow form reports a failure
// by throwing inside the library, and with the memory that short the
// exception itself may not be had, which ends the process (SIGABRT).
static_assert(std::is_trivially_destructible_v<cipherstate>, "freed without its destructor");
bool allocate(commandstate& c) {
  c.buf = static_cast<uint8_t*>(calloc(1, blockbytes));
  void* st = calloc(1, sizeof(cipherstate));
  c.st = st != nullptr ? new (st) cipherstate() : nullptr;
  // buf holds the key text first, the state the short key, seeds and pool.
  lockinmemory(c.buf, blockbytes);
  lockinmemory(c.st, sizeof(cipherstate));
  return c.buf != nullptr && c.st != nullptr;
}

// Reads the first line byte by byte up to the point where it is decided:
// its LF or 0x1A, the end of the file, or a character past keyfilechars
// that is no CR (a CR there may still begin the line end).  keyfilechars
// characters and a CR LF behind them are the most that is ever needed.
static ioresult readkeyline(int fd, uint8_t* out) {
  const size_t want = keyfilechars + 2;
  ioresult r;
  while (r.bytes < want) {
    const ssize_t got = read(fd, out + r.bytes, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ioresult{errno, r.bytes};
    if (got == 0) break;
    const uint8_t ch = out[r.bytes++];
    if (ch == '\n' || ch == 0x1A) break;
    if (r.bytes > keyfilechars && ch != '\r') break;
  }
  return r;
}

// The key text of the got bytes of a first line read into out, in place,
// by the key file's rules; the bytes of out beyond it are wiped.
static size_t keyofline(uint8_t* out, size_t got) {
  const size_t want = keyfilechars + 2;
  size_t n = 0;
  for (size_t i = 0; i < got && n < keyfilechars; i++) {
    uint8_t ch = out[i];
    if (ch == 0x1A || ch == '\n') break;
    if (ch == '\r' && i + 1 < got && out[i + 1] == '\n') break;
    out[n++] = ch;
  }
  size_t len = strnlen(reinterpret_cast<const char*>(out), n);
  wipe(out + len, want - len);
  return len;
}

ioresult readkeyfile(int fd, uint8_t* out) {
  const size_t want = keyfilechars + 2;
  ioresult r = readkeyline(fd, out);
  if (!r.ok()) {
    wipe(out, want);
    r.bytes = 0;
    return r;
  }
  r.bytes = keyofline(out, r.bytes);
  return r;
}

// One line typed after the prompt, by the key file's rules; the line end
// the echo swallowed is written after it.  bytes: the key text's length.
// ended: false when the end of the input (Ctrl-D) came before Enter.
static ioresult typedline(int fd, int promptfd, const char* prompt, uint8_t* out, bool& ended) {
  const size_t want = keyfilechars + 2;
  ioresult r = ttywrite(promptfd, prompt);
  if (r.ok()) r = ttyreadline(fd, out, want, &ended);
  if (r.ok()) {
    const size_t got = r.bytes;
    r = ttywrite(promptfd, "\n");
    if (r.ok()) {
      r.bytes = keyofline(out, got);
      return r;
    }
  }
  wipe(out, want);
  r.bytes = 0;
  return r;
}

static keyoutcome readfailure(const ioresult& r) { return keyoutcome{keyresult::readerror, r.err, 0}; }

keyoutcome readkeytyped(int fd, const char* path, bool twice, uint8_t* out, uint8_t* again) {
  const size_t want = keyfilechars + 2;
  int promptfd = -1;
  const ioresult opened = ttyopenprompt(path, promptfd);
  if (!opened.ok()) return readfailure(opened);
  keyoutcome k;
  // Ctrl-D at a prompt is how a terminal's user gives up: it must end the
  // run, not give the empty key (or a key cut short) to a file nobody
  // meant to make.
  bool ended = false;
  ioresult r = ttyquiet(fd, promptfd, keyprompt);
  if (r.ok()) r = typedline(fd, promptfd, keyprompt, out, ended);
  if (r.ok()) k.len = r.bytes;
  if (r.ok() && !ended) k.what = keyresult::untyped;
  if (r.ok() && k.ok() && twice) {
    ttyquiet(fd, promptfd, keyagainprompt);
    r = typedline(fd, promptfd, keyagainprompt, again, ended);
    if (r.ok() && !ended) k.what = keyresult::untyped;
    else if (r.ok() && (r.bytes != k.len || memcmp(out, again, k.len) != 0)) k.what = keyresult::mismatch;
    wipe(again, want);
  }
  if (!r.ok()) k = readfailure(r);
  ttyrestore();
  close(promptfd);
  if (!k.ok()) {
    wipe(out, want);
    k.len = 0;
  }
  return k;
}

// True when arg names no file, so that it is the key text: nothing of that
// name exists, or it is a directory, which DOS could not open as a file.
static bool nokeyfile(const char* arg, int openerr) {
  if (openerr == ENOENT || openerr == ENOTDIR || openerr == ENAMETOOLONG || openerr == ELOOP) return true;
  struct stat sb;
  return stat(arg, &sb) == 0 && S_ISDIR(sb.st_mode);
}

// True when arg is one of the names of standard input itself
// (/dev/stdin, /dev/fd/0, /proc/self/fd/0, /proc/<pid>/fd/0), directly or
// through links.  In fixed storage, as the rest of the key's reading.
static bool namesstandardinput(const char* arg) {
  char own[48];
  snprintf(own, sizeof own, "/proc/%ld/fd/0", static_cast<long>(getpid()));
  const char* const names[] = {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "/proc/thread-self/fd/0", own};
  char p[4096];
  char link[4096];
  const size_t len = strlen(arg);
  if (len >= sizeof p) return false;
  memcpy(p, arg, len + 1);
  for (int hops = 0; hops < 40; hops++) {
    for (const char* name : names)
      if (strcmp(p, name) == 0) return true;
    const ssize_t n = readlink(p, link, sizeof link - 1);
    if (n <= 0) return false;
    link[n] = 0;
    // A relative target is taken from the folder that holds the link.
    char* slash = strrchr(p, '/');
    const size_t keep = link[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash - p) + 1;
    if (keep + static_cast<size_t>(n) >= sizeof p) return false;
    memcpy(p + keep, link, static_cast<size_t>(n) + 1);
  }
  return false;
}

// Opens arg as a key file into fd; fd stays -1 when arg is the key text.
// A failure: a file of that name exists but cannot be opened.
static ioresult openkeyfile(commandstate& c, const char* arg, int& fd) {
  fd = -1;
  int opened = open(arg, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) return nokeyfile(arg, errno) ? ioresult{} : lastfailure();
  struct stat sb;
  if (fstat(opened, &sb) != 0) {
    const ioresult r = lastfailure();
    close(opened);
    return r;
  }
  if (S_ISDIR(sb.st_mode)) {
    close(opened);
    return {};
  }
  // Standard input named as the key file is read through standard input
  // itself: opened anew, a file would be read from its start again, and
  // the data after the key line would begin with the key line.
  struct stat in;
  if (fstat(STDIN_FILENO, &in) == 0 && in.st_dev == sb.st_dev && in.st_ino == sb.st_ino &&
      namesstandardinput(arg)) {
    close(opened);
    opened = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (opened < 0) return lastfailure();
  }
  c.keyfile = true;
  c.keydev = sb.st_dev;
  c.keyino = sb.st_ino;
  fd = opened;
  return {};
}

keyoutcome preparekey(commandstate& c, char* arg, bool twice) {
  uint8_t* text = c.buf;
  size_t n = 0;
  int fd = -1;
  const ioresult opened = openkeyfile(c, arg, fd);
  if (!opened.ok()) return readfailure(opened);
  if (fd >= 0) {
    // A terminal is asked, with its echo off; the second line of a typed
    // key lies in buf behind the first.
    keyoutcome k;
    if (isterminal(fd)) {
      k = readkeytyped(fd, arg, twice, c.buf, c.buf + keyfilechars + 2);
    } else {
      const ioresult got = readkeyfile(fd, c.buf);
      k = got.ok() ? keyoutcome{keyresult::ok, 0, got.bytes} : readfailure(got);
    }
    close(fd);
    if (!k.ok()) return k;
    n = k.len;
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
  return {};
}

void finish(commandstate& c) {
  if (c.st != nullptr) erase(*c.st);
  if (c.buf != nullptr) wipe(c.buf, blockbytes);
  free(c.st);
  free(c.buf);
  c.st = nullptr;
  c.buf = nullptr;
}
