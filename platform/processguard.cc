/*
 * Sets process-wide state through system calls whose failures are not reported, so guardprocess
 * runs its three steps whatever each achieves.
 */
#include "platform/processguard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

void openstandardstreams() {
  for (int fd = 0; fd <= 2; fd++) {
    // Only EBADF means closed; a descriptor already open keeps its file.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd itself, as all below it are open.
    int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    // Going on after a failure would break the rule that all lower numbers are open.
    if (got != fd) {
      if (got >= 0) close(got);
      return;
    }
  }
}

void ignorewritesignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void refusecoredumps() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void lockinmemory(const void* p, size_t n) {
  if (p != nullptr && n > 0) mlock(p, n);
}

void guardprocess() {
  openstandardstreams();
  ignorewritesignals();
  refusecoredumps();
}
