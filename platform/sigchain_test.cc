// The one chain of cleanups: every part's cleanup runs at a signal that
// ends the process, which then ends by that signal; a signal someone else
// handles or ignores stays theirs; an empty chain gives every signal back.
#include "platform/sigchain.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

int tell = -1;  // the child's end of the pipe the cleanups report on

void cleanupa() { (void)!write(tell, "a", 1); }
void cleanupb() { (void)!write(tell, "b", 1); }
void ownhandler(int) { (void)!write(tell, "o", 1); }

struct childend {
  std::string told;  // what the cleanups and handlers wrote, sorted
  bool signaled = false;
  int sig = 0;
  int status = -1;
};

// Runs body in a child that reports on tell and ends by returning (status
// 0) unless a signal ends it first.
template <typename F>
childend inchild(F body) {
  int p[2];
  if (pipe(p) != 0) abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    tell = p[1];
    const rlimit nocore{0, 0};
    setrlimit(RLIMIT_CORE, &nocore);
    body();
    _exit(0);
  }
  close(p[1]);
  childend e;
  char buf[64];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) e.told.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid) abort();
  e.signaled = WIFSIGNALED(ws);
  e.sig = e.signaled ? WTERMSIG(ws) : 0;
  e.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  std::sort(e.told.begin(), e.told.end());
  return e;
}

TEST(Sigchain, EverySignalThatEndsRunsEveryCleanup) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    const childend e = inchild([sig] {
      ASSERT_TRUE(sigchainpush(cleanupa));
      ASSERT_TRUE(sigchainpush(cleanupb));
      ASSERT_TRUE(sigchainpush(cleanupa));  // once only
      raise(sig);
    });
    EXPECT_EQ(e.told, "ab");
    ASSERT_TRUE(e.signaled);
    EXPECT_EQ(e.sig, sig);
  }
}

// A way out that is no signal runs the same cleanups, and the process
// goes on to end as it chooses.
TEST(Sigchain, RunningTheChainRunsEveryCleanupWithoutASignal) {
  const childend e = inchild([] {
    sigchainpush(cleanupa);
    sigchainpush(cleanupb);
    sigchainpop(cleanupb);
    sigchainrun();
  });
  EXPECT_EQ(e.told, "a");
  EXPECT_FALSE(e.signaled);
  EXPECT_EQ(e.status, 0);
}

TEST(Sigchain, SignalsOthersHandleOrIgnoreStayTheirs) {
  // Handled before: the handler from before runs, no cleanup.
  childend e = inchild([] {
    signal(SIGUSR2, ownhandler);
    sigchainpush(cleanupa);
    raise(SIGUSR2);
  });
  EXPECT_EQ(e.told, "o");
  EXPECT_EQ(e.status, 0);
  // Ignored before (nohup): still ignored.
  e = inchild([] {
    signal(SIGHUP, SIG_IGN);
    sigchainpush(cleanupa);
    raise(SIGHUP);
  });
  EXPECT_EQ(e.told, "");
  EXPECT_EQ(e.status, 0);
}

TEST(Sigchain, AnEmptyChainGivesTheSignalsBack) {
  // One cleanup off: the other still runs.
  childend e = inchild([] {
    sigchainpush(cleanupa);
    sigchainpush(cleanupb);
    sigchainpop(cleanupa);
    raise(SIGTERM);
  });
  EXPECT_EQ(e.told, "b");
  EXPECT_EQ(e.sig, SIGTERM);
  // All off: the handling from before the first push is back in place,
  // for a signal taken although handled and for one at its default.
  e = inchild([] {
    signal(SIGTERM, ownhandler);
    sigchainpush(cleanupa);
    sigchainpush(cleanupb);
    sigchainpop(cleanupb);
    sigchainpop(cleanupa);
    struct sigaction term{}, quit{};
    sigaction(SIGTERM, nullptr, &term);
    sigaction(SIGQUIT, nullptr, &quit);
    if (term.sa_handler == ownhandler) (void)!write(tell, "t", 1);
    if (!(quit.sa_flags & SA_SIGINFO) && quit.sa_handler == SIG_DFL) (void)!write(tell, "q", 1);
  });
  EXPECT_EQ(e.told, "qt");
  EXPECT_EQ(e.status, 0);
}

}  // namespace
