// Key preparation on any key text of any length: standard form, short key
// and seeds, in the commands' form and in the interactive form.
#include <cstdint>
#include <cstring>
#include <memory>

#include "cipher/cipher.h"
#include "fuzz/fuzzcheck.h"

namespace {

bool inalphabet(uint8_t c) { return c >= 0x21 && c <= 0x5F; }

// Six-bit values back from the seeds: each group of three words is the
// 48-bit join of eight values, most significant first.
void unpackseeds(const uint16_t rs[ngen], uint16_t out[keylen]) {
  for (int g = 0; g < 3; g++) {
    uint64_t v = (uint64_t{rs[3 * g]} << 32) | (uint64_t{rs[3 * g + 1]} << 16) | rs[3 * g + 2];
    for (int i = 7; i >= 0; i--) {
      out[8 * g + i] = static_cast<uint16_t>(v & 0x3F);
      v >>= 6;
    }
  }
}

std::unique_ptr<uint8_t[]> copyof(const uint8_t* data, size_t size) {
  // Exactly size bytes, so the sanitizer catches any access past the text.
  std::unique_ptr<uint8_t[]> p(new uint8_t[size]);
  if (size) std::memcpy(p.get(), data, size);
  return p;
}

void checkstandard(const uint8_t* data, size_t size) {
  auto t = copyof(data, size);
  standard(t.get(), size);
  for (size_t i = 0; i < size; i++) fuzzcheck(inalphabet(t[i]));
  auto again = copyof(t.get(), size);
  standard(again.get(), size);
  fuzzcheck(size == 0 || std::memcmp(again.get(), t.get(), size) == 0);

  // Letter case and bit 7 do not count.
  auto flipped = copyof(data, size);
  for (size_t i = 0; i < size; i++) {
    uint8_t c = static_cast<uint8_t>(flipped[i] ^ 0x80);
    const uint8_t low = c & 0x7F;
    if ((low >= 'a' && low <= 'z') || (low >= 'A' && low <= 'Z')) c ^= 0x20;
    flipped[i] = c;
  }
  standard(flipped.get(), size);
  fuzzcheck(size == 0 || std::memcmp(flipped.get(), t.get(), size) == 0);
}

void checkshortkey(const cipherstate& st) {
  for (int i = 0; i < keylen; i++) fuzzcheck(inalphabet(st.key[i]));
  fuzzcheck(st.key[keylen] == 0);
  uint8_t again[keylen];
  std::memcpy(again, st.key, keylen);
  standard(again, keylen);
  fuzzcheck(std::memcmp(again, st.key, keylen) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkstandard(data, size);

  // The commands' form: the text is wiped as it is used, zero seeds become 1
  // and the six-bit values are wiped.
  cipherstate cmd;
  auto ct = copyof(data, size);
  standard(ct.get(), size);
  auto standardtext = copyof(ct.get(), size);
  makekey(cmd, ct.get(), size, keyform::command);
  for (size_t i = 0; i < size; i++) fuzzcheck(ct[i] == 0);
  checkshortkey(cmd);
  convkey(cmd, keyform::command);
  for (uint16_t s : cmd.rs) fuzzcheck(s != 0);
  for (uint16_t k : cmd.keyi) fuzzcheck(k == 0);

  // The interactive form keeps its text and gives the same short key.
  cipherstate ia;
  ia.repeat = 0;
  auto it = copyof(standardtext.get(), size);
  makekey(ia, it.get(), size, keyform::interactive);
  // Without folding (24 characters or fewer) the text stays as it was.
  if (size > 0 && size <= keylen) fuzzcheck(std::memcmp(it.get(), standardtext.get(), size) == 0);
  fuzzcheck(std::memcmp(ia.key, cmd.key, keylen + 1) == 0);
  checkshortkey(ia);
  convkey(ia, keyform::interactive);
  fuzzcheck(ia.repeat == 1);

  // The seeds hold the 24 six-bit values without loss, and 32 never occurs.
  uint16_t six[keylen];
  unpackseeds(ia.rs, six);
  for (int i = 0; i < keylen; i++) {
    fuzzcheck(six[i] == (ia.key[i] & 0x3F));
    fuzzcheck(ia.keyi[i] == six[i]);
    fuzzcheck(six[i] != 32);
  }
  for (int j = 0; j < ngen; j++) fuzzcheck(cmd.rs[j] == (ia.rs[j] == 0 ? 1 : ia.rs[j]));

  // A text of 24 characters or fewer is its own short key, filled with '/'.
  if (size <= keylen) {
    for (size_t i = 0; i < keylen; i++) fuzzcheck(ia.key[i] == (i < size ? standardtext[i] : '/'));
  }
  return 0;
}
