// What a terminal sends for keys, turned into the key bytes of the PC
// keyboard: an ordinary character is its byte, an extended key a zero byte
// and then its scan code.
//
// Understood: xterm and Linux console sequences (CSI and SS3 forms of the
// cursor keys, Home, End, Ins, Del, PgUp, PgDn and F1..F12, with the ";m"
// modifiers for Shift, Alt and Ctrl), rxvt's forms, the "CSI code;mod u" and
// "CSI 27;mod;code ~" forms that tell Ctrl+Enter from Enter, ESC + letter as
// Alt+letter, and text as UTF-8.  A typed character becomes its code page
// 437 byte, or nothing when code page 437 has none; no byte of a multi-byte
// character or of an unknown sequence ever arrives as a key.  Both
// backspace bytes (8 and 127) give 8; a NUL (Ctrl+Space) gives 0 and 3,
// as the PC's Ctrl+2 does.
//
// A bracketed paste ("CSI 200~" .. "CSI 201~") gives its printable
// characters (32..126) as pasted text, as the keyboard queue marks it;
// its line ends, control codes and other characters are dropped, so
// nothing pasted can ever act as a key.
//
// Pure code over a byte stream, without a terminal, so tests and fuzzing
// drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/keyboard.h"

// Escape sequences reaching this length are no key: their first
// maxkeysequence bytes are dropped instead of waited for.
constexpr size_t maxkeysequence = 32;

// Decodes in[0..n) and appends the key bytes to out.  Returns how many
// bytes it used: a sequence or character cut off at the end is left for the
// next call (with more bytes appended behind it) unless final is set, which
// means no more bytes came within the wait that tells ESC alone from the
// start of a sequence; then a lone ESC is the ESC key, and any other
// unfinished piece is dropped, so with final set everything is used.  A
// paste may span calls: d keeps whether one is open.
struct keydecoder {
  bool pasting = false;
  // Bytes of a paste's start mark (or, while pasting, its end mark) taken
  // when the wait ran out in the middle of it: a slow line can cut a mark
  // anywhere, and the rest must still be seen as the mark.
  uint8_t marked = 0;
};
size_t decodekeys(keydecoder& d, const uint8_t* in, size_t n, bool final, keyqueue& out);
