#include "platform/sigchain.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int endsignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// SIGXFSZ is none of them: every program ignores it before anything else
// (platform/processguard.h), so a write past a file-size limit is a write
// error the program reports, and the signal never ends it.
constexpr int otherendsignals[] = {SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM};
constexpr int faultsignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

constexpr int chainslots = 8;
// Read by the handler: each slot is set before it counts and cleared
// before its cleanup goes, so a handler never calls half of an entry.
std::atomic<sigcleanup> chain[chainslots];
static_assert(std::atomic<sigcleanup>::is_always_lock_free, "the chain is read by signal handlers");

struct sigaction before[NSIG];
bool taken[NSIG] = {};

void runchain() {
  for (int i = chainslots - 1; i >= 0; i--) {
    const sigcleanup c = chain[i].load();
    if (c != nullptr) c();
  }
}

// Puts the handling from before back, for a signal the chain took.
void giveback(int sig) {
  if (!taken[sig]) return;
  sigaction(sig, &before[sig], nullptr);
  taken[sig] = false;
}

void onend(int sig, siginfo_t*, void*) {
  const int e = errno;
  runchain();
  giveback(sig);
  raise(sig);  // delivered with the earlier handling once this handler returns
  errno = e;
}

void onfault(int sig, siginfo_t* info, void*) {
  const int e = errno;
  runchain();
  giveback(sig);
  // A real fault happens again on return and meets the earlier handling
  // with its true details; a sent one must be sent again.
  if (sig == SIGABRT || !info || info->si_code <= 0) raise(sig);
  errno = e;
}

enum class takeover { always, unlessignored, onlydefault };

void take(int sig, void (*handler)(int, siginfo_t*, void*), takeover when) {
  struct sigaction was{};
  if (sigaction(sig, nullptr, &was) != 0) return;
  const bool dfl = !(was.sa_flags & SA_SIGINFO) && was.sa_handler == SIG_DFL;
  const bool ign = !(was.sa_flags & SA_SIGINFO) && was.sa_handler == SIG_IGN;
  if (when == takeover::unlessignored && ign) return;
  if (when == takeover::onlydefault && !dfl) return;
  struct sigaction sa{};
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  if (sigaction(sig, &sa, &before[sig]) == 0) taken[sig] = true;
}

bool chainempty() {
  for (const auto& c : chain)
    if (c.load() != nullptr) return false;
  return true;
}

}  // namespace

bool sigchainpush(sigcleanup cleanup) {
  const bool first = chainempty();
  int freeslot = -1;
  for (int i = 0; i < chainslots; i++) {
    const sigcleanup c = chain[i].load();
    if (c == cleanup) return true;
    if (c == nullptr && freeslot < 0) freeslot = i;
  }
  if (freeslot < 0) return false;
  chain[freeslot].store(cleanup);
  if (first) {
    for (int sig : endsignals) take(sig, onend, takeover::unlessignored);
    for (int sig : otherendsignals) take(sig, onend, takeover::onlydefault);
    for (int sig : faultsignals) take(sig, onfault, takeover::always);
  }
  return true;
}

void sigchainrun() { runchain(); }

void sigchainpop(sigcleanup cleanup) {
  for (auto& c : chain)
    if (c.load() == cleanup) c.store(nullptr);
  if (!chainempty()) return;
  for (int sig = 1; sig < NSIG; sig++) giveback(sig);
}
