// The terminal keyboard decoder on any byte stream a terminal, or a paste
// into it, can send: in one piece, in pieces as reads deliver them, and in
// pieces cut by the wait that tells a lone ESC from a sequence.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/keydecode.h"

namespace {

// Scan codes of the PC keyboard's extended keys: the only ones a key read
// may deliver after a zero byte.
bool pcscancode(uint8_t s) {
  switch (s) {
    case 3:                                    // NUL (Ctrl+2)
    case 14: case 15:                          // Alt+BS, Shift+Tab
    case 26: case 27: case 28:                 // Alt+[ Alt+] Alt+Enter
    case 39: case 40: case 41: case 43:        // Alt+; Alt+' Alt+` Alt+backslash
    case 51: case 52: case 53:                 // Alt+, Alt+. Alt+/
    case 71: case 72: case 73: case 75: case 77: case 79: case 80: case 81: case 82: case 83:
    case 132: case 141: case 145: case 146: case 147: case 148:  // Ctrl with the editing keys, Ctrl+Tab
    case 151: case 152: case 153: case 155: case 157: case 159:  // Alt with the editing keys
    case 160: case 161: case 162: case 163: case 165:            // ... and Alt+Tab
      return true;
    default:
      break;
  }
  return (s >= 16 && s <= 25) || (s >= 30 && s <= 38) || (s >= 44 && s <= 50)  // Alt+letters
         || (s >= 59 && s <= 68)                                                // F1..F10
         || (s >= 84 && s <= 113)                                               // Shift, Ctrl, Alt + F1..F10
         || (s >= 115 && s <= 119)                                              // Ctrl+Left .. Ctrl+Home
         || (s >= 120 && s <= 131)                                              // Alt+1 .. Alt+=
         || (s >= 133 && s <= 140);                                             // F11, F12 and their forms
}

// Every key read is an ordinary byte 1..255, or 0 and a PC scan code, or
// a pasted character: 0, the paste mark and a printable character.
void checkkeys(const keyqueue& out, size_t from = 0) {
  for (size_t i = from; i < out.size(); i++) {
    if (out[i] != 0) continue;
    fuzzcheck(i + 1 < out.size());
    if (out[i + 1] == scan::pasted) {
      fuzzcheck(i + 2 < out.size());
      fuzzcheck(out[i + 2] >= 32 && out[i + 2] <= 126);
      i += 2;
      continue;
    }
    fuzzcheck(pcscancode(out[i + 1]));
    i++;
  }
}

// A sequence that a reader must wait for is never longer than the decoder
// waits; beyond that, pieces and one whole differ by design.
bool haslongsequence(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 1 < n; i++) {
    if (p[i] != 0x1B || (p[i + 1] != '[' && p[i + 1] != 'O')) continue;
    size_t j = i + 2;
    while (j < n && p[j] >= 0x20 && p[j] <= 0x3F) j++;
    if (j - i + 1 >= maxkeysequence) return true;
  }
  return false;
}

// Feeds the stream in pieces as the terminal backend does: bytes kept from
// one call are put in front of the next piece.  A piece flagged final stands
// for the wait running out.
keyqueue inpieces(const uint8_t* p, size_t n, uint32_t seed, bool timeouts) {
  keyqueue out;
  keydecoder state;
  std::vector<uint8_t> pending;
  size_t at = 0;
  while (at < n) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(n - at, 1 + (seed >> 16) % 9);
    const bool final = timeouts && ((seed >> 8) & 3) == 0;
    pending.insert(pending.end(), p + at, p + at + piece);
    at += piece;
    // An exact-size copy, so the sanitizer sees reads past the piece.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[pending.size()]);
    std::memcpy(buf.get(), pending.data(), pending.size());
    const size_t before = out.size();
    const size_t used = decodekeys(state, buf.get(), pending.size(), final, out);
    // A call hands over whole keys only: never a zero byte without its scan code.
    checkkeys(out, before);
    fuzzcheck(used <= pending.size());
    if (final) fuzzcheck(used == pending.size());
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
    // What is kept is one unfinished sequence or character, never more.
    fuzzcheck(pending.size() <= maxkeysequence);
    if (!pending.empty()) fuzzcheck(pending[0] == 0x1B || pending[0] >= 0x80);
  }
  if (!pending.empty()) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[pending.size()]);
    std::memcpy(buf.get(), pending.data(), pending.size());
    const size_t before = out.size();
    fuzzcheck(decodekeys(state, buf.get(), pending.size(), true, out) == pending.size());
    checkkeys(out, before);
  }
  return out;
}

// Without ESC in the stream, typed ASCII is never lost or changed by the
// bytes around it (NUL gives the PC's 0 3, both backspaces give 8), and a
// character of several bytes gives at most one key.
void checkplain(const uint8_t* p, size_t n, const keyqueue& out) {
  if (n > 0 && std::memchr(p, 0x1B, n) != nullptr) return;
  keyqueue ascii;
  size_t leads = 0;
  for (size_t i = 0; i < n; i++) {
    const uint8_t b = p[i];
    if (b == 0) {
      ascii.push_back(0);
      ascii.push_back(3);
    } else if (b == 127) {
      ascii.push_back(8);
    } else if (b < 0x80) {
      ascii.push_back(b);
    } else if ((b & 0xC0) == 0xC0) {
      leads++;
    }
  }
  keyqueue low;
  size_t high = 0;
  for (size_t i = 0; i < out.size(); i++) {
    if (out[i] == 0 && i + 1 < out.size()) {
      low.push_back(0);
      low.push_back(out[++i]);
    } else if (out[i] >= 0x80) {
      high++;
    } else {
      low.push_back(out[i]);
    }
  }
  fuzzcheck(low == ascii);
  fuzzcheck(high <= leads);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One piece, nothing more to come: every byte is used.
  keyqueue whole;
  keydecoder state;
  fuzzcheck(decodekeys(state, data, size, true, whole) == size);
  checkkeys(whole);
  // No key is made from nothing: at most two key bytes per byte sent, three
  // for a pasted character.
  fuzzcheck(whole.size() <= 3 * size);
  checkplain(data, size, whole);

  uint32_t seed = 0;
  for (size_t i = 0; i < size && i < 4; i++) seed = seed << 8 | data[i];

  // Reads that cut the stream anywhere change nothing, as long as no wait
  // runs out in between.
  const keyqueue pieces = inpieces(data, size, seed, false);
  checkkeys(pieces);
  if (!haslongsequence(data, size)) fuzzcheck(pieces == whole);

  // Waits running out between pieces still give only keys of the PC.
  checkkeys(inpieces(data, size, seed ^ 0x9E3779B9u, true));
  return 0;
}
