// An interposed library (LD_PRELOAD) that counts the calls a program makes
// to the system, kind by kind, and on request makes the N-th call of one
// kind fail, come short, be interrupted, or ends the process by SIGKILL
// just before or just after it.  The fault sweep (faultsweep_test.cc)
// drives it through the environment:
//
//   VEKFAULT_STATE  a file of faultstate (faultinject.h) the counts go to;
//                   shared with the driver, so that they survive a kill
//   VEKFAULT_KIND   the kind to act on (a name of kindnames)
//   VEKFAULT_AT     which call of that kind, from 1
//   VEKFAULT_DO     fail | short | eintr | enoent | killbefore | killafter |
//                   exchange (before the call, the two names of
//                   VEKFAULT_SWAP, "a:b", trade places)
//   VEKFAULT_NOTMPFILE  set: every open of a file without a name (O_TMPFILE)
//                   fails with EOPNOTSUPP, as where the file system has none
//
// Counting starts when main is entered, so the start-up of the C and C++
// libraries is never failed.  The calls glibc makes inside itself (realpath's
// own lstat, stdio's writes) are not seen; writes to the error stream are not
// counted, as nothing can report their failure.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "testing/faultinject.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

enum class action { none, fail, shortcount, eintr, enoent, killbefore, killafter, exchange };

faultstate* shared = nullptr;
bool armed = false;
int target = -1;
uint64_t at = 0;
action act = action::none;
bool notmpfile = false;
char swapa[4096], swapb[4096];

int kindof(const char* name) {
  for (int k = 0; k < faultkinds; k++)
    if (strcmp(name, kindnames[k]) == 0) return k;
  return -1;
}

action actionof(const char* s) {
  if (strcmp(s, "fail") == 0) return action::fail;
  if (strcmp(s, "short") == 0) return action::shortcount;
  if (strcmp(s, "eintr") == 0) return action::eintr;
  if (strcmp(s, "enoent") == 0) return action::enoent;
  if (strcmp(s, "killbefore") == 0) return action::killbefore;
  if (strcmp(s, "killafter") == 0) return action::killafter;
  if (strcmp(s, "exchange") == 0) return action::exchange;
  return action::none;
}

void die() { syscall(SYS_kill, syscall(SYS_getpid), SIGKILL); }

// Maps the shared counts and reads what to do; called once, at main.
void setup() {
  const char* path = getenv("VEKFAULT_STATE");
  if (path != nullptr) {
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC));
    if (fd >= 0) {
      void* p = mmap(nullptr, sizeof(faultstate), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) shared = static_cast<faultstate*>(p);
      syscall(SYS_close, fd);
    }
  }
  const char* kind = getenv("VEKFAULT_KIND");
  const char* n = getenv("VEKFAULT_AT");
  const char* what = getenv("VEKFAULT_DO");
  if (kind != nullptr && n != nullptr && what != nullptr) {
    target = kindof(kind);
    at = strtoull(n, nullptr, 10);
    act = actionof(what);
  }
  notmpfile = getenv("VEKFAULT_NOTMPFILE") != nullptr;
  const char* swap = getenv("VEKFAULT_SWAP");
  const char* colon = swap != nullptr ? strchr(swap, ':') : nullptr;
  if (colon != nullptr && static_cast<size_t>(colon - swap) < sizeof swapa && strlen(colon + 1) < sizeof swapb) {
    memcpy(swapa, swap, static_cast<size_t>(colon - swap));
    swapa[colon - swap] = 0;
    strcpy(swapb, colon + 1);
  }
}

// What to do at this call of kind k: counts it and, when it is the one,
// notes that the fault was reached.
action enter(faultkind k) {
  if (!armed) return action::none;
  const int i = static_cast<int>(k);
  uint64_t n = 1;
  if (shared != nullptr) n = __atomic_add_fetch(&shared->count[i], 1, __ATOMIC_SEQ_CST);
  if (i != target || n != at || act == action::none) return action::none;
  if (shared != nullptr) __atomic_store_n(&shared->fired, 1, __ATOMIC_SEQ_CST);
  if (act == action::killbefore) die();
  if (act == action::exchange) {
    syscall(SYS_renameat2, AT_FDCWD, swapa, AT_FDCWD, swapb, 2 /* RENAME_EXCHANGE */);
    return action::none;
  }
  return act;
}

// The fault of a call that sets errno: -1 with err, or, killing after the
// call, the call itself and then the kill.
template <typename F>
auto faulted(faultkind k, int err, F call) -> decltype(call()) {
  switch (enter(k)) {
    case action::fail:
    case action::shortcount:
      errno = err;
      return -1;
    case action::eintr:
      errno = EINTR;
      return -1;
    case action::enoent:
      errno = ENOENT;
      return -1;
    case action::killafter: {
      call();
      die();
      return -1;
    }
    default:
      return call();
  }
}

template <typename T>
T next(const char* name) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// The functions called through, found once before main (dlsym may
// allocate, and an allocation that fails there would leave one unknown).
#define REALS(X)                                                                                          \
  X(openat) X(read) X(pread) X(write) X(pwrite) X(fsync) X(fdatasync) X(sync_file_range) X(rename)          \
  X(renameat) X(renameat2) X(link) X(linkat) X(close) X(ftruncate) X(flock) X(stat) X(lstat) X(fstat)      \
  X(fstatat) X(statx) X(unlink) X(unlinkat) X(pthread_create)
#define DECLARE(name) decltype(&::name) real_##name;
REALS(DECLARE)
#define RESOLVE(name) real_##name = next<decltype(&::name)>(#name);
__attribute__((constructor)) void resolve() { REALS(RESOLVE) }

#define REAL(name) auto real = real_##name

bool writecounted(int fd) { return fd != STDERR_FILENO; }

// What a failed close loses: the data written through a descriptor since
// it was last flushed.  The size a file had when it was last flushed (or
// first written) is noted by descriptor, so that a close that fails can
// cut the file back to it, as a network file system that reports a lost
// write at the close would leave it.
constexpr int trackedfds = 1024;
off_t flushedsize[trackedfds];
bool written[trackedfds];

void notewrite(int fd) {
  if (fd < 0 || fd >= trackedfds || written[fd]) return;
  struct stat st {};
  if (real_fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  flushedsize[fd] = st.st_size;
  written[fd] = true;
}

void noteflush(int fd) {
  struct stat st {};
  if (fd >= 0 && fd < trackedfds && written[fd] && real_fstat(fd, &st) == 0) flushedsize[fd] = st.st_size;
}

void loseunflushed(int fd) {
  if (fd >= 0 && fd < trackedfds && written[fd]) real_ftruncate(fd, flushedsize[fd]);
}

void forget(int fd) {
  if (fd >= 0 && fd < trackedfds) written[fd] = false;
}

}  // namespace

extern "C" {

using mainfn = int (*)(int, char**, char**);
static mainfn realmain;

static int countedmain(int argc, char** argv, char** envp) {
  setup();
  armed = true;
  return realmain(argc, argv, envp);
}

int __libc_start_main(mainfn main, int argc, char** argv, void (*init)(), void (*fini)(), void (*rtldfini)(),
                      void* stackend) {
  using startfn = int (*)(mainfn, int, char**, void (*)(), void (*)(), void (*)(), void*);
  static auto real = next<startfn>("__libc_start_main");
  realmain = main;
  return real(countedmain, argc, argv, init, fini, rtldfini, stackend);
}

// Opening.  A mode is passed only where the flags call for one.
static bool wantsmode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// A file system without files that have no name refuses them so.  Not
// counted: such a system never offers the call.
static bool refusedtmpfile(int flags) {
  if (!notmpfile || (flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = EOPNOTSUPP;
  return true;
}

// The call itself goes to openat, as open(path) is openat(AT_FDCWD, path).
static int openfaulted(int dirfd, const char* path, int flags, mode_t mode) {
  if (refusedtmpfile(flags)) return -1;
  return faulted(faultkind::open, EACCES, [&] { return real_openat(dirfd, path, flags, mode); });
}

// Reads the mode from the arguments after the flags, where there is one.
#define MODEAFTER(flags)     \
  mode_t mode = 0;           \
  if (wantsmode(flags)) {    \
    va_list ap;              \
    va_start(ap, flags);     \
    mode = va_arg(ap, mode_t); \
    va_end(ap);              \
  }

int openat(int dirfd, const char* path, int flags, ...) {
  MODEAFTER(flags);
  return openfaulted(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  MODEAFTER(flags);
  return openfaulted(dirfd, path, flags, mode);
}
int open(const char* path, int flags, ...) {
  MODEAFTER(flags);
  return openfaulted(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  MODEAFTER(flags);
  return openfaulted(AT_FDCWD, path, flags, mode);
}
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }

// Reading and writing: a short count is half of what was asked (at least
// one byte), done for real; a call of one byte cannot come short and is
// left alone.
static ssize_t transfer(faultkind k, size_t count, ssize_t (*call)(const void*, size_t), const void* ctx) {
  switch (enter(k)) {
    case action::fail:
      errno = k == faultkind::write ? ENOSPC : EIO;
      return -1;
    case action::eintr:
      errno = EINTR;
      return -1;
    case action::shortcount:
      return call(ctx, count > 1 ? count / 2 : count);
    case action::killafter: {
      call(ctx, count);
      die();
      return -1;
    }
    default:
      return call(ctx, count);
  }
}

struct readargs {
  int fd;
  void* buf;
  off_t off;
};
struct writeargs {
  int fd;
  const void* buf;
  off_t off;
};

ssize_t read(int fd, void* buf, size_t count) {
  static ssize_t (*const call)(const void*, size_t) = [](const void* c, size_t n) {
    auto a = static_cast<const readargs*>(c);
    return real_read(a->fd, a->buf, n);
  };
  readargs a{fd, buf, 0};
  return transfer(faultkind::read, count, call, &a);
}
ssize_t __read_chk(int fd, void* buf, size_t count, size_t) { return read(fd, buf, count); }
ssize_t pread(int fd, void* buf, size_t count, off_t off) {
  static ssize_t (*const call)(const void*, size_t) = [](const void* c, size_t n) {
    auto a = static_cast<const readargs*>(c);
    return real_pread(a->fd, a->buf, n, a->off);
  };
  readargs a{fd, buf, off};
  return transfer(faultkind::read, count, call, &a);
}
ssize_t pread64(int fd, void* buf, size_t count, off64_t off) { return pread(fd, buf, count, off); }

ssize_t write(int fd, const void* buf, size_t count) {
  if (!writecounted(fd)) return real_write(fd, buf, count);
  static ssize_t (*const call)(const void*, size_t) = [](const void* c, size_t n) {
    auto a = static_cast<const writeargs*>(c);
    return real_write(a->fd, a->buf, n);
  };
  notewrite(fd);
  writeargs a{fd, buf, 0};
  return transfer(faultkind::write, count, call, &a);
}
ssize_t pwrite(int fd, const void* buf, size_t count, off_t off) {
  static ssize_t (*const call)(const void*, size_t) = [](const void* c, size_t n) {
    auto a = static_cast<const writeargs*>(c);
    return real_pwrite(a->fd, a->buf, n, a->off);
  };
  notewrite(fd);
  writeargs a{fd, buf, off};
  return transfer(faultkind::write, count, call, &a);
}
ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t off) { return pwrite(fd, buf, count, off); }

static int flushed(int fd, int (*call)(int)) {
  const int r = faulted(faultkind::fsync, EIO, [&] { return call(fd); });
  if (r == 0) noteflush(fd);
  return r;
}
int fsync(int fd) { return flushed(fd, real_fsync); }
int fdatasync(int fd) { return flushed(fd, real_fdatasync); }
int sync_file_range(int fd, off64_t off, off64_t n, unsigned int flags) {
  REAL(sync_file_range);
  return faulted(faultkind::fsync, EIO, [&] { return real(fd, off, n, flags); });
}

int rename(const char* from, const char* to) {
  REAL(rename);
  return faulted(faultkind::rename, EIO, [&] { return real(from, to); });
}
int renameat(int fromdir, const char* from, int todir, const char* to) {
  REAL(renameat);
  return faulted(faultkind::rename, EIO, [&] { return real(fromdir, from, todir, to); });
}
int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned int flags) {
  REAL(renameat2);
  return faulted(faultkind::rename, EIO, [&] { return real(fromdir, from, todir, to, flags); });
}
int link(const char* from, const char* to) {
  REAL(link);
  return faulted(faultkind::link, EIO, [&] { return real(from, to); });
}
int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  REAL(linkat);
  return faulted(faultkind::link, EIO, [&] { return real(fromdir, from, todir, to, flags); });
}

// A close that fails has closed the descriptor all the same, as Linux does
// on every file system, and lost what was not flushed.
int close(int fd) {
  REAL(close);
  const action a = enter(faultkind::close);
  if (a == action::fail || a == action::shortcount || a == action::eintr) loseunflushed(fd);
  forget(fd);
  switch (a) {
    case action::fail:
    case action::shortcount:
      real(fd);
      errno = EIO;
      return -1;
    case action::eintr:
      real(fd);
      errno = EINTR;
      return -1;
    case action::killafter:
      real(fd);
      die();
      return -1;
    default:
      return real(fd);
  }
}

int ftruncate(int fd, off_t n) {
  REAL(ftruncate);
  return faulted(faultkind::ftruncate, EIO, [&] { return real(fd, n); });
}
int ftruncate64(int fd, off64_t n) { return ftruncate(fd, n); }

int flock(int fd, int op) {
  REAL(flock);
  return faulted(faultkind::flock, ENOLCK, [&] { return real(fd, op); });
}

int stat(const char* path, struct stat* st) {
  REAL(stat);
  return faulted(faultkind::stat, EIO, [&] { return real(path, st); });
}
int stat64(const char* path, struct stat64* st) { return stat(path, reinterpret_cast<struct stat*>(st)); }
int lstat(const char* path, struct stat* st) {
  REAL(lstat);
  return faulted(faultkind::stat, EIO, [&] { return real(path, st); });
}
int lstat64(const char* path, struct stat64* st) { return lstat(path, reinterpret_cast<struct stat*>(st)); }
int fstat(int fd, struct stat* st) {
  REAL(fstat);
  return faulted(faultkind::stat, EIO, [&] { return real(fd, st); });
}
int fstat64(int fd, struct stat64* st) { return fstat(fd, reinterpret_cast<struct stat*>(st)); }
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  REAL(fstatat);
  return faulted(faultkind::stat, EIO, [&] { return real(dirfd, path, st, flags); });
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}
int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
  REAL(statx);
  return faulted(faultkind::stat, EIO, [&] { return real(dirfd, path, flags, mask, st); });
}

int unlink(const char* path) {
  REAL(unlink);
  return faulted(faultkind::unlink, EIO, [&] { return real(path); });
}
int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  return faulted(faultkind::unlink, EIO, [&] { return real(dirfd, path, flags); });
}

// Allocation: operator new comes here through malloc.  A failure is a null
// pointer with ENOMEM, whichever way it was asked for.
static bool allocfails() {
  switch (enter(faultkind::alloc)) {
    case action::fail:
    case action::shortcount:
    case action::eintr:
      errno = ENOMEM;
      return true;
    default:
      return false;
  }
}
static void* allocated(void* p) {
  if (armed && act == action::killafter && target == static_cast<int>(faultkind::alloc) && shared != nullptr &&
      __atomic_load_n(&shared->count[target], __ATOMIC_SEQ_CST) == at)
    die();
  return p;
}

void* malloc(size_t n) { return allocfails() ? nullptr : allocated(__libc_malloc(n)); }
void* calloc(size_t k, size_t n) { return allocfails() ? nullptr : allocated(__libc_calloc(k, n)); }
void* realloc(void* p, size_t n) { return allocfails() ? nullptr : allocated(__libc_realloc(p, n)); }
void free(void* p) { __libc_free(p); }
void* aligned_alloc(size_t align, size_t n) { return allocfails() ? nullptr : allocated(__libc_memalign(align, n)); }
void* memalign(size_t align, size_t n) { return aligned_alloc(align, n); }
int posix_memalign(void** out, size_t align, size_t n) {
  if (allocfails()) return ENOMEM;
  void* p = allocated(__libc_memalign(align, n));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  REAL(pthread_create);
  switch (enter(faultkind::thread)) {
    case action::fail:
    case action::shortcount:
    case action::eintr:
      return EAGAIN;
    case action::killafter: {
      const int r = real(t, attr, start, arg);
      die();
      return r;
    }
    default:
      return real(t, attr, start, arg);
  }
}

}  // extern "C"
