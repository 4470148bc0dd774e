#include "platform/keydecode.h"

#include <vector>

#include "platform/cp437.h"

namespace {

constexpr uint8_t esc = 0x1B;

// Keys that have an extended code, with their PC scan codes alone and
// with Shift, Ctrl and Alt.
enum namedkey { up, down, right, left, home, end, pgup, pgdn, ins, del, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, namedkeys };

struct scans {
  uint8_t plain, shift, ctrl, alt;
};
constexpr scans scantable[namedkeys] = {
    {72, 72, 141, 152},   {80, 80, 145, 160},   {77, 77, 116, 157},   {75, 75, 115, 155},
    {71, 71, 119, 151},   {79, 79, 117, 159},   {73, 73, 132, 153},   {81, 81, 118, 161},
    {82, 82, 146, 162},   {83, 83, 147, 163},   {59, 84, 94, 104},    {60, 85, 95, 105},
    {61, 86, 96, 106},    {62, 87, 97, 107},    {63, 88, 98, 108},    {64, 89, 99, 109},
    {65, 90, 100, 110},   {66, 91, 101, 111},   {67, 92, 102, 112},   {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
};

// Modifier bits as terminals count them: the parameter is 1 + bits.
constexpr int shiftbit = 1, altbit = 2, ctrlbit = 4;

void extended(keyqueue& out, uint8_t scan) {
  out.push_back(0);
  out.push_back(scan);
}

void named(keyqueue& out, namedkey k, int mods) {
  const scans& s = scantable[k];
  if (mods & altbit)
    extended(out, s.alt);
  else if (mods & ctrlbit)
    extended(out, s.ctrl);
  else if (mods & shiftbit)
    extended(out, s.shift);
  else
    extended(out, s.plain);
}

// Alt with a letter, digit or punctuation key gives its own scan code.
int altscan(uint8_t c) {
  static constexpr uint8_t letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (c >= 'a' && c <= 'z') return letters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return letters[c - 'A'];
  if (c >= '1' && c <= '9') return 120 + (c - '1');
  switch (c) {
    case '0': return 129;
    case '-': return 130;
    case '=': return 131;
    case '[': return 26;
    case ']': return 27;
    case ';': return 39;
    case '\'': return 40;
    case '`': return 41;
    case '\\': return 43;
    case ',': return 51;
    case '.': return 52;
    case '/': return 53;
    case 8:
    case 127: return 14;   // Alt+Backspace
    case 13: return 28;    // Alt+Enter
    case 9: return 165;    // Alt+Tab
    default: return -1;
  }
}

// A byte typed without a sequence around it.
void plainbyte(keyqueue& out, uint8_t b) {
  if (b == 0)
    extended(out, 3);  // Ctrl+Space / Ctrl+@: the PC's NUL key
  else if (b == 127)
    out.push_back(8);  // the terminal's erase key is Backspace
  else
    out.push_back(b);
}

// A key given by its character code and modifiers ("CSI code;mod u" and
// xterm's "CSI 27;mod;code ~"): the forms that tell Ctrl+Enter apart.
void codedkey(keyqueue& out, int code, int mods) {
  const bool ctrl = mods & ctrlbit, alt = mods & altbit, shift = mods & shiftbit;
  if (code == 13) {
    if (alt)
      extended(out, 28);
    else
      out.push_back(ctrl ? 10 : 13);
    return;
  }
  if (code == 9) {
    if (alt)
      extended(out, 165);
    else if (ctrl)
      extended(out, 148);
    else if (shift)
      extended(out, 15);
    else
      out.push_back(9);
    return;
  }
  if (code == 8 || code == 127) {
    if (alt)
      extended(out, 14);
    else
      out.push_back(ctrl ? 127 : 8);  // Ctrl+Backspace is 127 on the PC
    return;
  }
  if (code == 27) {
    out.push_back(27);
    return;
  }
  if (code > 0 && code < 128) {
    const auto c = static_cast<uint8_t>(code);
    if (alt) {
      const int s = altscan(c);
      if (s >= 0) extended(out, static_cast<uint8_t>(s));
      return;
    }
    if (ctrl) {
      if (c == '@' || c == ' ' || c == '2')
        extended(out, 3);  // NUL is a key of its own, never a lone zero byte
      else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= '_'))
        out.push_back(c & 0x1F);
      else if (c == '6')
        out.push_back(30);
      else if (c == '-')
        out.push_back(31);
      return;
    }
    if (c >= 32) out.push_back(c);
    return;
  }
  if (code >= 128 && !ctrl && !alt) {
    const int b = unicodetocp437(static_cast<char32_t>(code));
    if (b >= 0x80) out.push_back(static_cast<uint8_t>(b));
  }
}

// Numbers of a parameter string "1;5" (sub-parameters after ':' ignored).
std::vector<int> numbers(const uint8_t* p, size_t n) {
  std::vector<int> v{0};
  bool sub = false;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == ';') {
      v.push_back(0);
      sub = false;
    } else if (p[i] == ':') {
      sub = true;
    } else if (!sub && p[i] >= '0' && p[i] <= '9') {
      if (v.back() < 100000) v.back() = v.back() * 10 + (p[i] - '0');
    }
  }
  return v;
}

int modbits(const std::vector<int>& v, size_t at) {
  if (v.size() <= at || v[at] < 1) return 0;
  return (v[at] - 1) & (shiftbit | altbit | ctrlbit);
}

bool cursorfinal(uint8_t f, namedkey& k) {
  switch (f) {
    case 'A': k = up; return true;
    case 'B': k = down; return true;
    case 'C': k = right; return true;
    case 'D': k = left; return true;
    case 'H': k = home; return true;
    case 'F': k = end; return true;
    case 'P': k = f1; return true;
    case 'Q': k = f2; return true;
    case 'R': k = f3; return true;
    case 'S': k = f4; return true;
    default: return false;
  }
}

bool tildenumber(int n, namedkey& k) {
  switch (n) {
    case 1: case 7: k = home; return true;
    case 2: k = ins; return true;
    case 3: k = del; return true;
    case 4: case 8: k = end; return true;
    case 5: k = pgup; return true;
    case 6: k = pgdn; return true;
    case 11: k = f1; return true;
    case 12: k = f2; return true;
    case 13: k = f3; return true;
    case 14: k = f4; return true;
    case 15: k = f5; return true;
    case 17: k = f6; return true;
    case 18: k = f7; return true;
    case 19: k = f8; return true;
    case 20: k = f9; return true;
    case 21: k = f10; return true;
    case 23: k = f11; return true;
    case 24: k = f12; return true;
    default: return false;
  }
}

// A whole CSI sequence: parameter bytes p[0..np), no intermediates, final f.
void csi(keyqueue& out, const uint8_t* p, size_t np, uint8_t f) {
  if (np > 0 && p[0] >= '<' && p[0] <= '?') return;  // private replies and mouse reports
  const std::vector<int> v = numbers(p, np);
  namedkey k{};
  if (cursorfinal(f, k)) {
    named(out, k, modbits(v, 1));
    return;
  }
  if (f >= 'a' && f <= 'd' && np == 0) {  // rxvt: Shift with the cursor keys
    named(out, f == 'a' ? up : f == 'b' ? down : f == 'c' ? right : left, shiftbit);
    return;
  }
  if (f == 'Z') {  // Shift+Tab
    extended(out, 15);
    return;
  }
  if (f == 'u') {
    codedkey(out, v[0], modbits(v, 1));
    return;
  }
  if (f == '~' || f == '^' || f == '$' || f == '@') {
    if (v[0] == 27 && f == '~') {  // xterm modifyOtherKeys: 27;mod;code
      if (v.size() >= 3) codedkey(out, v[2], modbits(v, 1));
      return;
    }
    if (!tildenumber(v[0], k)) return;
    int mods = modbits(v, 1);
    if (f == '^') mods |= ctrlbit;  // rxvt marks modifiers by the final byte
    if (f == '$') mods |= shiftbit;
    if (f == '@') mods |= ctrlbit | shiftbit;
    named(out, k, mods);
  }
}

// SS3 (ESC O) with an optional modifier digit before the final byte.
void ss3(keyqueue& out, const uint8_t* p, size_t np, uint8_t f) {
  const std::vector<int> v = numbers(p, np);
  const int mods = v.size() >= 2 ? modbits(v, 1) : modbits(v, 0);
  namedkey k{};
  if (cursorfinal(f, k)) {
    named(out, k, mods);
    return;
  }
  switch (f) {
    case 'a': named(out, up, ctrlbit); return;  // rxvt: Ctrl with the cursor keys
    case 'b': named(out, down, ctrlbit); return;
    case 'c': named(out, right, ctrlbit); return;
    case 'd': named(out, left, ctrlbit); return;
    case 'M': codedkey(out, 13, mods); return;  // keypad Enter
    case 'X': out.push_back('='); return;
    case 'j': out.push_back('*'); return;
    case 'k': out.push_back('+'); return;
    case 'l': out.push_back(','); return;
    case 'm': out.push_back('-'); return;
    case 'n': out.push_back('.'); return;
    case 'o': out.push_back('/'); return;
    default:
      if (f >= 'p' && f <= 'y') out.push_back(static_cast<uint8_t>('0' + (f - 'p')));
      return;
  }
}

// Each unit (a sequence, a character) gives the bytes it takes, 0 when it
// is cut off at the end and must wait for more.

constexpr uint8_t pastestart[] = {esc, '[', '2', '0', '0', '~'};
constexpr uint8_t pasteend[] = {esc, '[', '2', '0', '1', '~'};

// How much of mark stands at p (m bytes available): all of it, a prefix
// cut off at the end, or 0 when p holds something else.
size_t markat(const uint8_t* p, size_t m, const uint8_t (&mark)[6]) {
  size_t i = 0;
  while (i < m && i < sizeof mark && p[i] == mark[i]) i++;
  return i == sizeof mark || i == m ? i : 0;
}

// Inside a paste: printable characters are text, the end mark ends it, and
// everything else (line ends, control codes, characters beyond ASCII) is
// dropped.
size_t pastebyte(const uint8_t* p, size_t m, bool final, keydecoder& d, keyqueue& out) {
  if (p[0] == esc) {
    const size_t got = markat(p, m, pasteend);
    if (got == sizeof pasteend) {
      d.pasting = false;
      return got;
    }
    if (got > 0) {  // the rest of the end mark may follow
      if (!final) return 0;
      d.marked = static_cast<uint8_t>(got);
      return got;
    }
    return 1;
  }
  if (p[0] >= 32 && p[0] <= 126) {
    extended(out, scan::pasted);
    out.push_back(p[0]);
  }
  return 1;
}

// An escape sequence at p[0] == ESC, m bytes available.
size_t escape(const uint8_t* p, size_t m, bool final, keydecoder& d, keyqueue& out) {
  const size_t start = markat(p, m, pastestart);
  if (start == sizeof pastestart) {
    d.pasting = true;
    return sizeof pastestart;
  }
  // ESC alone is the Escape key and ESC [ is Alt+[; from ESC [ 2 on, a cut
  // off start mark is taken and its rest looked for in what follows.
  if (final && start >= 3) {
    d.marked = static_cast<uint8_t>(start);
    return start;
  }
  if (m == 1) {
    if (!final) return 0;
    out.push_back(esc);
    return 1;
  }
  const uint8_t second = p[1];
  if (second == '[' || second == 'O') {
    if (m == 2) {
      if (!final) return 0;
      extended(out, static_cast<uint8_t>(altscan(second)));  // Alt+[ or Alt+O
      return 2;
    }
    if (second == '[' && p[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
      if (m == 3) return final ? m : 0;
      if (p[3] >= 'A' && p[3] <= 'E') extended(out, static_cast<uint8_t>(59 + (p[3] - 'A')));
      return p[3] >= 0x40 && p[3] <= 0x7E ? 4 : 3;
    }
    size_t j = 2;
    while (j < m && j < maxkeysequence && p[j] >= 0x30 && p[j] <= 0x3F) j++;
    const size_t paramend = j;
    // rxvt ends Shift+key with "$", which the grammar counts as an
    // intermediate byte; no key sends one otherwise.
    const bool rxvtshift = second == '[' && j < m && p[j] == '$';
    while (!rxvtshift && j < m && j < maxkeysequence && p[j] >= 0x20 && p[j] <= 0x2F) j++;
    // Over-long: no key is that long; dropped, whatever follows is read on its own.
    if (j == maxkeysequence) return j;
    if (j == m) return final ? m : 0;  // cut off: wait for the rest unless nothing more comes
    const uint8_t f = p[j];
    if ((f < 0x40 || f > 0x7E) && !rxvtshift) return j;  // broken off by a foreign byte: drop what came, keep that byte
    if (paramend == j) {
      if (second == '[')
        csi(out, p + 2, paramend - 2, f);
      else
        ss3(out, p + 2, paramend - 2, f);
    }
    return j + 1;
  }
  if (second == esc) {
    out.push_back(esc);  // ESC, then whatever the second ESC starts
    return 1;
  }
  if (second < 0x80) {
    const int s = altscan(second);
    if (s >= 0) {
      extended(out, static_cast<uint8_t>(s));
      return 2;
    }
  }
  out.push_back(esc);  // ESC, then the next byte on its own
  return 1;
}

// A UTF-8 character starting at p[0] >= 0x80, m bytes available.
size_t utf8(const uint8_t* p, size_t m, bool final, keyqueue& out) {
  const uint8_t b = p[0];
  size_t len;
  char32_t c;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    c = b & 0x07;
  } else {
    return 1;  // not a lead byte: dropped
  }
  for (size_t i = 1; i < len; i++) {
    if (i >= m) return final ? m : 0;
    if ((p[i] & 0xC0) != 0x80) return i;  // broken: drop the piece, keep the foreign byte
    c = (c << 6) | (p[i] & 0x3F);
  }
  const bool overlong = (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return len;
  const int cp = unicodetocp437(c);
  if (cp >= 0x80) out.push_back(static_cast<uint8_t>(cp));  // ASCII and control glyphs are not typed this way
  return len;
}

}  // namespace

// The rest of a paste mark cut off by the wait, at p: the bytes of it that
// came are taken, and the mark toggles the paste once it is whole.  Any
// other byte ends the attempt and is read on its own.
size_t resumemark(const uint8_t* p, size_t m, keydecoder& d) {
  const uint8_t(&mark)[6] = d.pasting ? pasteend : pastestart;
  size_t k = 0;
  while (d.marked + k < sizeof mark && k < m && p[k] == mark[d.marked + k]) k++;
  if (d.marked + k == sizeof mark) {
    d.pasting = !d.pasting;
    d.marked = 0;
  } else if (k == m) {
    d.marked = static_cast<uint8_t>(d.marked + k);
  } else {
    d.marked = 0;
  }
  return k;
}

size_t decodekeys(keydecoder& d, const uint8_t* in, size_t n, bool final, keyqueue& out) {
  size_t i = 0;
  while (i < n) {
    if (d.marked > 0) {
      i += resumemark(in + i, n - i, d);
      continue;
    }
    size_t used = 1;
    if (d.pasting)
      used = pastebyte(in + i, n - i, final, d, out);
    else if (in[i] == esc)
      used = escape(in + i, n - i, final, d, out);
    else if (in[i] >= 0x80)
      used = utf8(in + i, n - i, final, out);
    else
      plainbyte(out, in[i]);
    if (used == 0) break;
    i += used;
  }
  return i;
}
