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

// One ordinary step of g, for the tables of the fast forms (the extra
// steps and the doubled 0 are the keystream's own, engine.cc).
constexpr uint16_t stepped(uint16_t s, const generator& g) {
  if (g.shift) return (s & 1) ? static_cast<uint16_t>((s >> 1) ^ g.mul) : static_cast<uint16_t>(s >> 1);
  return static_cast<uint16_t>(s * g.mul + g.inc);
}

// For a linear generator: the state t steps on from s is s * mul[t] +
// inc[t], t = 0..depth; aligned for the wide forms' vector loads.
template <int depth>
struct linearpowers {
  alignas(64) uint16_t mul[depth + 1] = {};
  alignas(64) uint16_t inc[depth + 1] = {};
};
template <int depth>
constexpr linearpowers<depth> powersof(const generator& g) {
  linearpowers<depth> p;
  p.mul[0] = 1;
  for (int t = 1; t <= depth; t++) {
    p.mul[t] = static_cast<uint16_t>(p.mul[t - 1] * g.mul);
    p.inc[t] = static_cast<uint16_t>(p.inc[t - 1] * g.mul + g.inc);
  }
  return p;
}
