// Whether a fast form of the keystream left the state the plain form
// leaves: generators, rr, next, repeat and the whole pool, with the first
// difference in the failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "cipher/cipher.h"

namespace vektest {

inline std::string describe(const cipherstate& st) {
  std::ostringstream o;
  o << "ri";
  for (uint16_t w : st.ri) o << ' ' << w;
  o << " rr " << st.rr << " next " << st.next << " repeat " << st.repeat;
  return o.str();
}

inline ::testing::AssertionResult samestate(const cipherstate& got, const cipherstate& plain) {
  if (std::memcmp(got.ri, plain.ri, sizeof got.ri) != 0 || got.rr != plain.rr || got.next != plain.next ||
      got.repeat != plain.repeat)
    return ::testing::AssertionFailure() << "state after: " << describe(got) << ", plain " << describe(plain);
  for (int i = 0; i < poolsize; i++)
    if (got.pool[i] != plain.pool[i])
      return ::testing::AssertionFailure() << "pool[" << i << "]: " << got.pool[i] << ", plain " << plain.pool[i];
  return ::testing::AssertionSuccess();
}

}  // namespace vektest
