/*
 * Checks the stored byte order of a block and its round trip.
 */
#include "cipher/layout.h"

#include <gtest/gtest.h>

TEST(Layout, BlockIsNineWordsLowByteFirst) {
  conblock b;
  // The two bytes of each word differ, so a swap would show: j = 1 gives 0x8204.
  for (int j = 0; j < ngen; j++) b.w[j] = static_cast<uint16_t>(0x0102 * (j + 1) + 0x8000 * (j & 1));
  uint8_t bytes[conbytes];
  putblock(b, bytes);
  for (int j = 0; j < ngen; j++) {
    EXPECT_EQ(bytes[2 * j], b.w[j] & 0xFF) << j;
    EXPECT_EQ(bytes[2 * j + 1], b.w[j] >> 8) << j;
  }
  EXPECT_EQ(getblock(bytes), b);
}
