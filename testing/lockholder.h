// Another run holding the lock of a file or directory: a child process
// that takes flock on it and keeps it until it is released (killed).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vektest {

struct lockholder {
  pid_t pid = -1;
  // Returns once the child holds the lock.
  explicit lockholder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) abort();
    pid = fork();
    if (pid == 0) {
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c;
    if (pid < 0 || read(ready[0], &c, 1) != 1) abort();
    close(ready[0]);
  }
  lockholder(const lockholder&) = delete;
  lockholder& operator=(const lockholder&) = delete;
  void release() {
    if (pid < 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~lockholder() { release(); }
};

}  // namespace vektest
