#include <cstring>

#include "cipher/cipher.h"

void wipe(void* p, size_t n) { explicit_bzero(p, n); }

void wipefill(void* p, size_t n, uint8_t fill) {
  memset(p, fill, n);
  // The empty asm that may read p keeps the stores from being dropped as
  // dead, even when p's memory is never read again.
  asm volatile("" : : "r"(p) : "memory");
}
