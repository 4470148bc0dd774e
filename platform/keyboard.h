// The PC keyboard: a key read gives an ordinary character, or a zero byte
// and, on the next read, the key's scan code.
//
// Key bytes come from a queue.  The terminal backend installs a source
// that draws the screen, waits for terminal input and decodes it into key
// bytes; tests push a script of key bytes instead and install a source
// that ends the script (testing/screenscript.h).
//
// Pasted text is no key: each pasted character stands in the queue as the
// zero byte, scan::pasted and the character (32..126).  No key has the
// scan code 0, so a zero byte where a scan code is read never starts one.  readkey skips
// pasted characters, so no question, pause or window ever takes one for
// an answer; only a reader that asks for text (readkeyortext) sees them.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/wipealloc.h"

// Key bytes; freed blocks of the queue are wiped.
using keyqueue = std::deque<uint8_t, wipealloc<uint8_t>>;

struct keyboard {
  keyqueue queue;
  // Appends at least one key byte to the queue, waiting as long as needed.
  // A key read with an empty queue and no source is a fault of the program.
  void (*source)(keyqueue& queue) = nullptr;
  // Called before every key read; returns once a key may act.  The
  // terminal draws here and waits while its screen cannot be shown.
  void (*hold)() = nullptr;
  // Appends, without waiting, every key that came before the screen showed
  // what was written to it last (the terminal draws it now if it has not).
  void (*collect)(keyqueue& queue) = nullptr;
};

extern keyboard kbd;

// Waits for and returns the next key byte; pasted characters are skipped.
uint8_t readkey();
// The next key byte or pasted character; pasted tells which.
uint8_t readkeyortext(bool& pasted);

// Drops every key typed before the screen showed what was written last,
// pasted text included: what was typed while the program worked must not
// answer what comes next.
void discardkeys();

// Scan codes of the extended keys the programs use.
namespace scan {
constexpr uint8_t f1 = 59, f2 = 60, f3 = 61, f4 = 62, f5 = 63, f6 = 64, f7 = 65, f8 = 66, f9 = 67, f10 = 68;
constexpr uint8_t home = 71, up = 72, pgup = 73, left = 75, right = 77, end = 79, down = 80, pgdn = 81;
constexpr uint8_t ins = 82, del = 83;
constexpr uint8_t ctrlleft = 115, ctrlright = 116, ctrlend = 117, ctrlpgdn = 118, ctrlhome = 119;
// Marks a pasted character; no key has this scan code.
constexpr uint8_t pasted = 255;
}  // namespace scan
