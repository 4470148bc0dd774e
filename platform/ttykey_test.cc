// The quiet terminal on a pseudo-terminal of the test's own: the echo off
// and back, also when a signal ends the process, and lines read whole.
#include "platform/ttykey.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

namespace {

struct pty {
  int master = -1, slave = -1;
  pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~pty() {
    close(master);
    close(slave);
  }
};

tcflag_t lflag(int fd) {
  termios t{};
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return t.c_lflag;
}

std::string readline(int fd, size_t room) {
  std::string out(room, '\0');
  const ioresult r = ttyreadline(fd, reinterpret_cast<uint8_t*>(out.data()), room);
  EXPECT_TRUE(r.ok()) << r.err;
  out.resize(r.bytes);
  return out;
}

// Marks that the handler in place before the terminal was made quiet still
// ran; it then ends the process by the signal, as the commands' does.
volatile sig_atomic_t earlier = 0;
void earlierhandler(int sig) {
  earlier = 1;
  const char mark = 'e';
  if (write(STDOUT_FILENO, &mark, 1) != 1) _exit(3);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

TEST(Ttykey, QuietTurnsEchoOffAndRestorePutsEverythingBack) {
  pty p;
  termios before{};
  ASSERT_EQ(tcgetattr(p.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_TRUE(ttyquiet(p.slave, p.slave, "Key: ").ok());
  EXPECT_FALSE(lflag(p.slave) & ECHO);
  EXPECT_TRUE(lflag(p.slave) & ICANON) << "the terminal's own line editing stays";
  EXPECT_TRUE(lflag(p.slave) & ISIG) << "Ctrl-C stays a signal";
  ttyrestore();
  termios after{};
  ASSERT_EQ(tcgetattr(p.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ttyrestore();  // harmless twice
  EXPECT_EQ(lflag(p.slave), before.c_lflag);
}

TEST(Ttykey, QuietFailsOnWhatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(isterminal(fds[0]));
  EXPECT_EQ(ttyquiet(fds[0], fds[1], "Key: ").err, ENOTTY);
  close(fds[0]);
  close(fds[1]);
  pty p;
  EXPECT_TRUE(isterminal(p.slave));
}

// A line is read to its end and only room bytes are kept, so that nothing
// of a long line is left for whoever reads the terminal next.
TEST(Ttykey, ReadlineTakesTheWholeLineAndKeepsItsStart) {
  struct linecase {
    const char* typed;
    size_t room;
    const char* first;
    const char* second;  // what the next read gets
  };
  const linecase cases[] = {
      {"abc\nnext\n", 10, "abc\n", "next\n"},
      {"abcdefgh\nnext\n", 3, "abc", "next\n"},
      {"abc\n\n", 3, "abc", "\n"},  // the line end just past the room is still this line's
      {"\nnext\n", 10, "\n", "next\n"},
  };
  for (const linecase& c : cases) {
    SCOPED_TRACE(c.typed);
    pty p;
    const std::string typed = c.typed;
    ASSERT_EQ(write(p.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_EQ(readline(p.slave, c.room), c.first);
    EXPECT_EQ(readline(p.slave, 10), c.second);
  }
  // The end of the input ends a line without a line feed.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "tail", 4), 4);
  close(fds[1]);
  EXPECT_EQ(readline(fds[0], 10), "tail");
  EXPECT_EQ(readline(fds[0], 10), "");
  close(fds[0]);
}

// A read or write that fails is its errno, with the bytes that moved.
TEST(Ttykey, FailedReadsAndWritesGiveTheirErrno) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  uint8_t out[4];
  const ioresult read = ttyreadline(fds[1], out, sizeof out);
  EXPECT_EQ(read.err, EBADF);
  EXPECT_EQ(read.bytes, 0u);
  EXPECT_EQ(ttywrite(fds[0], "Key: ").err, EBADF);
  const ioresult written = ttywrite(fds[1], "Key: ");
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(written.bytes, 5u);
  close(fds[0]);
  close(fds[1]);
  int fd = 0;
  EXPECT_EQ(ttyopenprompt("/nonexistent/tty", fd).err, ENOENT);
  EXPECT_EQ(fd, -1);
}

// A signal that ends the process while the echo is off: the settings are
// back when it is gone, and the handler that was there before still ran.
TEST(Ttykey, EchoComesBackWhenASignalEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
    for (bool withearlier : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (withearlier ? ", after an earlier handler" : ""));
      pty p;
      int out[2];
      ASSERT_EQ(pipe(out), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const rlimit nocore{0, 0};
        setrlimit(RLIMIT_CORE, &nocore);  // SIGQUIT's default dumps core
        if (withearlier) signal(sig, earlierhandler);
        if (!ttyquiet(p.slave, p.slave, "Key: ").ok()) _exit(2);
        const char mark = 'q';
        if (write(STDOUT_FILENO, &mark, 1) != 1) _exit(3);
        raise(sig);
        _exit(4);
      }
      close(out[1]);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), sig);
      char marks[4] = {};
      const ssize_t n = read(out[0], marks, sizeof marks);
      close(out[0]);
      EXPECT_EQ(std::string(marks, n > 0 ? static_cast<size_t>(n) : 0), withearlier ? "qe" : "q");
      EXPECT_TRUE(lflag(p.slave) & ECHO);
    }
  }
}
