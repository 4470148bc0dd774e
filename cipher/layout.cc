/*
 * Turns the nine words of a continuation block into 18 bytes and back by shifts, whatever the
 * host's byte order.
 */
#include "cipher/layout.h"

void putblock(const conblock& b, uint8_t out[conbytes]) {
  for (int j = 0; j < ngen; j++) {
    out[2 * j] = static_cast<uint8_t>(b.w[j] & 0xFF);
    out[2 * j + 1] = static_cast<uint8_t>(b.w[j] >> 8);
  }
}

conblock getblock(const uint8_t in[conbytes]) {
  conblock b;
  for (int j = 0; j < ngen; j++)
    b.w[j] = static_cast<uint16_t>(in[2 * j] | (in[2 * j + 1] << 8));
  return b;
}
