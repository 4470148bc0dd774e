#include "platform/tempfile.h"

#include "platform/sigchain.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// A few temporaries exist at once at most: VEK.CON's and one result.
constexpr int tempslots = 4;

struct tempslot {
  std::atomic<int> used{0};
  char path[PATH_MAX];
};

tempslot slots[tempslots];
static_assert(std::atomic<int>::is_always_lock_free, "the table is read by signal handlers");

}  // namespace

int tempnote(const char* path) {
  const size_t n = strlen(path);
  if (n >= PATH_MAX) return -1;
  for (int i = 0; i < tempslots; i++) {
    int expected = 0;
    // Claimed as 2 while the name is copied, so a handler never reads a
    // name half written; it removes only slots marked 1.
    if (!slots[i].used.compare_exchange_strong(expected, 2)) continue;
    memcpy(slots[i].path, path, n + 1);
    slots[i].used.store(1);
    return i;
  }
  return -1;
}

void tempforget(int& slot) {
  if (slot >= 0 && slot < tempslots) slots[slot].used.store(0);
  slot = -1;
}

void tempremoveall() {
  for (tempslot& s : slots)
    if (s.used.load() == 1) unlink(s.path);
}

void tempremoveonsignals() { sigchainpush(tempremoveall); }

std::string dirof(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void flushdir(const std::string& path) {
  const int dfd = open(dirof(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  fsync(dfd);
  close(dfd);
}

ioresult tempcreate(tempfile& t, bool exclusive, mode_t mode) {
  // Noted before it exists: a signal between the creation and the note
  // would leave it behind, while removing a name not yet created is harmless.
  t.slot = tempnote(t.path.c_str());
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  t.fd = open(t.path.c_str(), flags, mode);
  if (t.fd < 0) {
    const ioresult r = lastfailure();
    tempforget(t.slot);
    return r;
  }
  return {};
}

ioresult tempcommit(tempfile& t) {
  if (t.fd >= 0) {
    ioresult r;
    if (fsync(t.fd) != 0) r = lastfailure();
    if (close(t.fd) != 0 && r.ok()) r = lastfailure();
    t.fd = -1;
    if (!r.ok()) return r;
  }
  if (rename(t.path.c_str(), t.target.c_str()) != 0) return lastfailure();
  // The name is gone now; a handler that still removes it finds nothing.
  tempforget(t.slot);
  t.path.clear();
  flushdir(t.target);
  return {};
}

void tempdrop(tempfile& t) {
  const int e = errno;
  if (t.fd >= 0) close(t.fd);
  t.fd = -1;
  if (!t.path.empty()) unlink(t.path.c_str());
  tempforget(t.slot);
  t.path.clear();
  errno = e;
}
