// What every fuzz target shares: an invariant check that stops the process
// with a message, so libFuzzer (or the replay test) reports the input.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void invariantfailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

#define fuzzcheck(cond) \
  do {                  \
    if (!(cond)) invariantfailed(#cond, __FILE__, __LINE__); \
  } while (0)
