// States and data for the tests and benchmarks of the keystream, drawn
// from the caller's generator so that a case can be run again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "cipher/cipher.h"

namespace vektest {

// A state as a conversion starts with it: random seeds, the pool made from
// a random block.
inline cipherstate randomstarted(std::mt19937& rng) {
  cipherstate st;
  conblock b;
  for (int j = 0; j < ngen; j++) {
    st.rs[j] = static_cast<uint16_t>(rng());
    b.w[j] = static_cast<uint16_t>(rng());
  }
  initpool(st, b);
  return st;
}

inline std::vector<uint8_t> randombytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace vektest
