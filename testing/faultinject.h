// What the interposed fault library (faultinject.cc) and the sweep that
// drives it share: the kinds of calls it counts and the file of counts.
#pragma once

#include <cstdint>

enum class faultkind { open, read, write, fsync, rename, link, close, ftruncate, flock, stat, unlink, alloc, thread };
constexpr int faultkinds = 13;

inline const char* const kindnames[faultkinds] = {"open",  "read",      "write", "fsync", "rename", "link",  "close",
                                                  "ftruncate", "flock", "stat",  "unlink", "alloc", "thread"};

// The file VEKFAULT_STATE names: the calls of each kind made so far, and
// whether the call asked for was reached.
struct faultstate {
  uint64_t count[faultkinds];
  uint32_t fired;
  uint32_t unused;
};
