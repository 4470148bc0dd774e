// Key text -> standard form -> 24-character short key -> nine seeds.
#include "cipher/cipher.h"

void standard(uint8_t* text, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint8_t c = text[i] & 0x7F;
    if (c >= 0x60) c = static_cast<uint8_t>(c - 0x20);
    if (c < 0x20) c = static_cast<uint8_t>(c + 0x20);
    if (c == 0x20) c = 0x2F;
    text[i] = c;
  }
}

// Folding lets every character of a long text reach the short key: the
// first 24 become running sums, the tail becomes sums from the end.
static void fold(uint8_t* t, size_t n) {
  for (size_t i = 1; i < keylen; i++) t[i] = static_cast<uint8_t>(t[i] + t[i - 1]);
  for (size_t i = n - 1; i-- > keylen;) t[i] = static_cast<uint8_t>(t[i] + t[i + 1]);
}

void makekey(cipherstate& st, uint8_t* text, size_t n, keyform form) {
  if (n > keylen) fold(text, n);
  for (uint8_t& k : st.key) k = 0;
  for (size_t i = 0; i < n; i++) {
    uint8_t& k = st.key[i % keylen];
    k = static_cast<uint8_t>(k + text[i]);
    if (form == keyform::command) wipe(&text[i], 1);
  }
  for (int i = 0; i < keylen; i++)
    if (st.key[i] == 0) st.key[i] = 0x20;
  standard(st.key, keylen);
}

void convkey(cipherstate& st, keyform form) {
  for (int i = 0; i < keylen; i++) st.keyi[i] = st.key[i] & 0x3F;
  for (int g = 0; g < 3; g++) {
    const uint16_t* k = &st.keyi[8 * g];
    st.rs[3 * g] = static_cast<uint16_t>(k[0] * 1024 + k[1] * 16 + k[2] / 4);
    st.rs[3 * g + 1] = static_cast<uint16_t>((k[2] % 4) * 16384 + k[3] * 256 + k[4] * 4 + k[5] / 16);
    st.rs[3 * g + 2] = static_cast<uint16_t>((k[5] % 16) * 4096 + k[6] * 64 + k[7]);
  }
  if (form == keyform::command) {
    for (uint16_t& s : st.rs)
      if (s == 0) s = 1;
    wipe(st.keyi, sizeof st.keyi);
  } else {
    st.repeat = 1;
  }
}
