// Failures of system calls on request, for the process tests that must see
// what a program does when the system fails in a way no file system can
// be made to fail on demand.  Built as a shared library and preloaded
// (LD_PRELOAD) into the program under test, it reads VEKFAULTS, a list of
// call:errno pairs separated by commas, e.g. "dirsync:5,getrandom:38":
//
//   dirsync    fsync or fdatasync of a directory fails with errno
//   getrandom  getrandom fails with errno
//
// Calls not named, and fsync of anything but a directory, go to the
// system.  New kinds of fault belong in this one table.
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

enum fault { dirsync, randomsource, kinds };
const char* const names[kinds] = {"dirsync", "getrandom"};

// errno to fail each kind with, 0 for none; read once.
int errnos[kinds];
bool parsed = false;

int faulterrno(fault f) {
  if (!parsed) {
    parsed = true;
    const char* list = getenv("VEKFAULTS");
    for (const char* p = list; p != nullptr && *p != 0;) {
      const char* colon = strchr(p, ':');
      if (colon == nullptr) break;
      for (int k = 0; k < kinds; k++)
        if (strlen(names[k]) == static_cast<size_t>(colon - p) &&
            strncmp(p, names[k], static_cast<size_t>(colon - p)) == 0)
          errnos[k] = atoi(colon + 1);
      p = strchr(colon, ',');
      if (p != nullptr) p++;
    }
  }
  return errnos[f];
}

bool isdirectory(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int failwith(int e) {
  errno = e;
  return -1;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  if (faulterrno(dirsync) != 0 && isdirectory(fd)) return failwith(faulterrno(dirsync));
  return static_cast<int>(syscall(SYS_fsync, fd));
}

int fdatasync(int fd) {
  if (faulterrno(dirsync) != 0 && isdirectory(fd)) return failwith(faulterrno(dirsync));
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

ssize_t getrandom(void* buf, size_t n, unsigned int flags) {
  if (faulterrno(randomsource) != 0) return failwith(faulterrno(randomsource));
  return syscall(SYS_getrandom, buf, n, flags);
}
}
