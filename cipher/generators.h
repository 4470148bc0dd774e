// The nine generators' constants: the one table that every form of the
// keystream (rn, and the vector lanes of the fast transform) is built from.
#pragma once

#include <cstdint>

#include "cipher/cipher.h"

struct generator {
  bool shift;          // shift register (else linear congruential)
  uint16_t mul;        // multiplier, or the register's mask
  uint16_t inc;
  uint16_t trigger;    // state after which the extra steps follow
  int extra;           // 0: no extra steps
};

inline constexpr generator gens[ngen] = {
    {false, 25173, 6925, 0, 0},  {true, 0xA7A4, 0, 0, 0},  {false, 23629, 13849, 0, 0},
    {true, 0xE2BB, 0, 1, 14},    {false, 4821, 13001, 0, 17}, {true, 0x9C63, 0, 1, 38},
    {false, 10349, 7001, 0, 57}, {true, 0xB61C, 0, 1, 86},    {false, 30133, 14001, 0, 89},
};

// The linear congruential generator that gives its 0 twice while repeat
// is set, instead of extra steps.
inline constexpr int doubledgen = 2;
