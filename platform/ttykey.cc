#include "platform/ttykey.h"

#include "platform/sigchain.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// What the cleanup and the stop handler need, set before either can run
// and read by them only while quiet holds.
struct quietstate {
  int fd = -1;
  int promptfd = -1;
  termios saved{};
  termios silent{};
  struct sigaction stopbefore{};
  bool stopreplaced = false;
};

quietstate q;
std::atomic<bool> quiet{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by signal handlers");
// The prompt shown anew after a stop, changed while quiet holds.
std::atomic<const char*> stopprompt{nullptr};

void putback() { tcsetattr(q.fd, TCSANOW, &q.saved); }

// On the signal chain: a signal that ends the process gives the terminal
// back as it was.
void putbackatsignal() {
  if (quiet.load()) putback();
}

// Ctrl-Z: the shell gets its terminal back as it was; on the way back the
// echo goes off again and the prompt is shown anew.  SIGSTOP, as a stop
// that a terminal sends is dropped where no shell waits to continue it.
void onstop(int) {
  const int e = errno;
  if (quiet.load()) putback();
  raise(SIGSTOP);
  // Here the process has been continued.
  if (quiet.load()) {
    tcsetattr(q.fd, TCSANOW, &q.silent);
    if (const char* p = stopprompt.load(); p != nullptr) {
      // A prompt that cannot be shown leaves the key to be typed blind.
      ttywrite(q.promptfd, "\n");
      ttywrite(q.promptfd, p);
    }
  }
  errno = e;
}

// The stop is taken only where it has its default action: a program that
// handles it, or a shell without job control that ignores it, keeps it.
void takestop() {
  q.stopreplaced = false;
  if (sigaction(SIGTSTP, nullptr, &q.stopbefore) != 0) return;
  if ((q.stopbefore.sa_flags & SA_SIGINFO) || q.stopbefore.sa_handler != SIG_DFL) return;
  struct sigaction sa{};
  sa.sa_handler = onstop;
  sigemptyset(&sa.sa_mask);
  q.stopreplaced = sigaction(SIGTSTP, &sa, nullptr) == 0;
}

void givebackstop() {
  if (q.stopreplaced) sigaction(SIGTSTP, &q.stopbefore, nullptr);
  q.stopreplaced = false;
}

}  // namespace

bool isterminal(int fd) { return isatty(fd) == 1; }

ioresult ttyopenprompt(const char* path, int& fd) {
  fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return fd < 0 ? lastfailure() : ioresult{};
}

ioresult ttyquiet(int fd, int promptfd, const char* prompt) {
  stopprompt.store(prompt);
  if (quiet.load()) return {};
  termios now;
  if (tcgetattr(fd, &now) != 0) return lastfailure();
  q.fd = fd;
  q.promptfd = promptfd;
  q.saved = now;
  q.silent = now;
  q.silent.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
  // On the chain first: from the moment the echo is off a signal puts it back.
  if (!sigchainpush(putbackatsignal)) return ioresult{EAGAIN, 0};
  takestop();
  quiet.store(true);
  // Typed ahead before the prompt was shown goes: it was seen on the screen.
  if (tcsetattr(fd, TCSAFLUSH, &q.silent) != 0) {
    const ioresult r = lastfailure();
    quiet.store(false);
    givebackstop();
    sigchainpop(putbackatsignal);
    return r;
  }
  return {};
}

void ttyrestore() {
  if (!quiet.load()) return;
  putback();
  quiet.store(false);
  givebackstop();
  sigchainpop(putbackatsignal);
  stopprompt.store(nullptr);
}

ioresult ttyreadline(int fd, uint8_t* out, size_t room, bool* ended) {
  ioresult r;
  if (ended) *ended = false;
  for (;;) {
    uint8_t ch = 0;
    const ssize_t got = read(fd, &ch, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ioresult{errno, r.bytes};
    if (got == 0) break;
    if (r.bytes < room) out[r.bytes++] = ch;
    const bool end = ch == '\n';
    explicit_bzero(&ch, 1);
    if (end) {
      if (ended) *ended = true;
      break;
    }
  }
  return r;
}

ioresult ttywrite(int fd, const char* text) {
  const size_t n = strlen(text);
  ioresult r;
  while (r.bytes < n) {
    const ssize_t w = write(fd, text + r.bytes, n - r.bytes);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return ioresult{errno, r.bytes};
    if (w == 0) return ioresult{EIO, r.bytes};
    r.bytes += static_cast<size_t>(w);
  }
  return r;
}
