#include "platform/ttykey.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The signals that end a process at a terminal, and the stop.
constexpr int endsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int nsignals = sizeof endsignals / sizeof endsignals[0];

// What a handler needs, set before the handlers are in place and read by
// them only while quiet holds.
struct quietstate {
  int fd = -1;
  int promptfd = -1;
  termios saved{};
  termios silent{};
  struct sigaction before[nsignals]{};
  bool replaced[nsignals]{};
  struct sigaction stopbefore{};
  bool stopreplaced = false;
};

quietstate q;
std::atomic<bool> quiet{false};
// The prompt shown anew after a stop, changed while quiet holds.
std::atomic<const char*> stopprompt{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free, "read by signal handlers");

void putback() { tcsetattr(q.fd, TCSANOW, &q.saved); }

void writeall(int fd, const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    const ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

int indexof(int sig) {
  for (int i = 0; i < nsignals; i++)
    if (endsignals[i] == sig) return i;
  return -1;
}

// The settings go back before the signal's own treatment, which then goes
// on as it would have: the handler that was there, or the default action
// once this handler returns.  A handler before that returns without ending
// the process leaves the line still being read: the echo goes off again.
void onend(int sig) {
  const int e = errno;
  if (quiet.load()) putback();
  const int i = indexof(sig);
  const struct sigaction& was = q.before[i];
  if (was.sa_flags & SA_SIGINFO) {
    was.sa_sigaction(sig, nullptr, nullptr);
  } else if (was.sa_handler != SIG_DFL && was.sa_handler != SIG_IGN) {
    was.sa_handler(sig);
  } else {
    // Blocked while this runs; the default action ends the process as soon
    // as the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
    errno = e;
    return;
  }
  // Unless that handler has left the signal to end the process on return.
  sigset_t pending;
  if (quiet.load() && sigpending(&pending) == 0 && !sigismember(&pending, sig)) tcsetattr(q.fd, TCSANOW, &q.silent);
  errno = e;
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
      writeall(q.promptfd, "\n");
      writeall(q.promptfd, p);
    }
  }
  errno = e;
}

void install() {
  for (int i = 0; i < nsignals; i++) {
    q.replaced[i] = false;
    if (sigaction(endsignals[i], nullptr, &q.before[i]) != 0) continue;
    // An ignored signal (nohup) ends nothing and stays ignored.
    if (!(q.before[i].sa_flags & SA_SIGINFO) && q.before[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa{};
    sa.sa_handler = onend;
    sigemptyset(&sa.sa_mask);
    // The others wait while the settings go back.
    for (int s : endsignals) sigaddset(&sa.sa_mask, s);
    q.replaced[i] = sigaction(endsignals[i], &sa, nullptr) == 0;
  }
  q.stopreplaced = false;
  if (sigaction(SIGTSTP, nullptr, &q.stopbefore) == 0 && !(q.stopbefore.sa_flags & SA_SIGINFO) &&
      q.stopbefore.sa_handler == SIG_DFL) {
    struct sigaction sa{};
    sa.sa_handler = onstop;
    sigemptyset(&sa.sa_mask);
    q.stopreplaced = sigaction(SIGTSTP, &sa, nullptr) == 0;
  }
}

void uninstall() {
  for (int i = 0; i < nsignals; i++)
    if (q.replaced[i]) sigaction(endsignals[i], &q.before[i], nullptr);
  if (q.stopreplaced) sigaction(SIGTSTP, &q.stopbefore, nullptr);
}

}  // namespace

bool isterminal(int fd) { return isatty(fd) == 1; }

int ttyopenprompt(const char* path) { return open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC); }

bool ttyquiet(int fd, int promptfd, const char* prompt) {
  stopprompt.store(prompt);
  if (quiet.load()) return true;
  termios now;
  if (tcgetattr(fd, &now) != 0) return false;
  q.fd = fd;
  q.promptfd = promptfd;
  q.saved = now;
  q.silent = now;
  q.silent.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
  // Handlers first: from the moment the echo is off a signal puts it back.
  install();
  quiet.store(true);
  // Typed ahead before the prompt was shown goes: it was seen on the screen.
  if (tcsetattr(fd, TCSAFLUSH, &q.silent) != 0) {
    const int e = errno;
    quiet.store(false);
    uninstall();
    errno = e;
    return false;
  }
  return true;
}

void ttyrestore() {
  if (!quiet.load()) return;
  putback();
  quiet.store(false);
  uninstall();
  stopprompt.store(nullptr);
}

long ttyreadline(int fd, uint8_t* out, size_t room) {
  size_t kept = 0;
  for (;;) {
    uint8_t ch = 0;
    const ssize_t r = read(fd, &ch, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    if (kept < room) out[kept++] = ch;
    const bool end = ch == '\n';
    explicit_bzero(&ch, 1);
    if (end) break;
  }
  return static_cast<long>(kept);
}

bool ttywrite(int fd, const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    const ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
