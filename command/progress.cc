#include "command/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cipher/layout.h"
#include "platform/fullio.h"
#include "platform/sigchain.h"

namespace {

// The coarse clock is read at every block: it costs a few nanoseconds
// against the microseconds a block takes, and its few milliseconds of
// grain do not matter at four lines a second.
int64_t nsince(const timespec& from) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return (static_cast<int64_t>(now.tv_sec) - from.tv_sec) * 1000000000 + (now.tv_nsec - from.tv_nsec);
}

// Bytes in binary units with one decimal: "512 B", "12.3 MiB".
void sizetext(char* out, size_t room, double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  int u = 0;
  while (bytes >= 1024 && u < 5) {
    bytes /= 1024;
    u++;
  }
  if (u == 0)
    snprintf(out, room, "%.0f B", bytes);
  else
    snprintf(out, room, "%.1f %s", bytes, units[u]);
}

// "0:42", "12:05", "3:07:59".
void timetext(char* out, size_t room, int64_t seconds) {
  if (seconds >= 3600)
    snprintf(out, room, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
             static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    snprintf(out, room, "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

// Columns of the terminal, less one, so that the line never wraps.
size_t linewidth(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 2) return 79;
  return static_cast<size_t>(ws.ws_col) - 1;
}

// Writes all of n bytes; a terminal that fails only loses its line.
// Async-signal-safe, as the erasure at a signal writes through it too.
void put(int fd, const char* text, size_t n) { writefull(fd, reinterpret_cast<const uint8_t*>(text), n); }

void blanks(int fd, size_t count) {
  char b[64];
  memset(b, ' ', sizeof b);
  for (size_t left = count; left > 0;) {
    const size_t n = left < sizeof b ? left : sizeof b;
    put(fd, b, n);
    left -= n;
  }
}

// The line on the terminal, for a signal that ends the run while it is
// shown: the cleanup erases it, so that the shell's prompt finds the line
// empty.
std::atomic<int> linefd{-1};
std::atomic<size_t> linechars{0};
static_assert(std::atomic<size_t>::is_always_lock_free, "read by a signal handler");

void eraseline(int fd, size_t chars) {
  put(fd, "\r", 1);
  blanks(fd, chars);
  put(fd, "\r", 1);
}

void eraseatsignal() {
  const int fd = linefd.load();
  const size_t chars = linechars.load();
  if (fd >= 0 && chars > 0) eraseline(fd, chars);
}

// The new text over the old, blanks over what the old had beyond it; the
// line is as wide as the widest text it has shown.
void draw(progress& p, int64_t elapsedns) {
  char line[256];
  const size_t n = progresstext(line, sizeof line, p.done, p.total, elapsedns, linewidth(p.fd));
  if (p.shownchars == 0) {
    linefd.store(p.fd);
    sigchainpush(eraseatsignal);
  }
  put(p.fd, "\r", 1);
  put(p.fd, line, n);
  if (p.shownchars > n)
    blanks(p.fd, p.shownchars - n);
  else
    p.shownchars = n;
  linechars.store(p.shownchars);
}

}  // namespace

void progressbegin(progress& p, int fd, int outfd, int64_t total) {
  p = progress{};
  p.fd = isatty(fd) == 1 && isatty(outfd) != 1 ? fd : -1;
  p.total = total;
  progressrestart(p);
}

void progressrestart(progress& p) {
  p.done = 0;
  p.nextns = progressdelayns;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &p.begun);
}

void progresswritten(void* ctx, size_t n) {
  progress& p = *static_cast<progress*>(ctx);
  p.done += static_cast<int64_t>(n);
  if (p.fd < 0) return;
  const int64_t elapsed = nsince(p.begun);
  if (elapsed < p.nextns) return;
  draw(p, elapsed);
  p.nextns = elapsed + progresspacens;
}

void progressend(progress& p) {
  if (p.fd < 0 || p.shownchars == 0) return;
  linechars.store(0);
  sigchainpop(eraseatsignal);
  eraseline(p.fd, p.shownchars);
  p.shownchars = 0;
}

int64_t progresstotal(int fd, bool encipher) {
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return -1;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at > sb.st_size) return -1;
  int64_t left = static_cast<int64_t>(sb.st_size - at);
  if (!encipher) left = left > static_cast<int64_t>(conbytes) ? left - static_cast<int64_t>(conbytes) : 0;
  return left;
}

size_t progresstext(char* out, size_t outsize, int64_t done, int64_t total, int64_t elapsedns, size_t width) {
  char d[32], t[32], r[32], left[32];
  sizetext(d, sizeof d, static_cast<double>(done));
  const double seconds = elapsedns > 0 ? static_cast<double>(elapsedns) / 1e9 : 0;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  sizetext(r, sizeof r, rate);
  int n;
  if (total >= 0) {
    sizetext(t, sizeof t, static_cast<double>(total));
    const int64_t shown = done < total ? done : total;
    const int percent = total > 0 ? static_cast<int>(shown * 100 / total) : 100;
    if (rate > 0) {
      timetext(left, sizeof left, static_cast<int64_t>(static_cast<double>(total - shown) / rate + 0.5));
      n = snprintf(out, outsize, "%s of %s (%d%%), %s/s, %s left", d, t, percent, r, left);
    } else {
      n = snprintf(out, outsize, "%s of %s (%d%%)", d, t, percent);
    }
  } else {
    n = snprintf(out, outsize, "%s, %s/s", d, r);
  }
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  if (len >= outsize) len = outsize - 1;
  if (len > width) len = width;
  out[len] = 0;
  return len;
}
