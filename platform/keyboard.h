// The PC keyboard: a key read gives an ordinary character, or a zero byte
// and, on the next read, the key's scan code.
//
// Key bytes come from a queue.  The terminal backend installs a source
// that draws the screen, waits for terminal input and decodes it into key
// bytes; tests push a script of key bytes instead and install no source.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

// Thrown by readkey when the queue is empty and there is no source: a
// scripted test has run out of keys.
struct keyboardexhausted {};

struct keyboard {
  std::deque<uint8_t> queue;
  // Appends at least one key byte to the queue, waiting as long as needed.
  void (*source)(std::deque<uint8_t>& queue) = nullptr;
};

extern keyboard kbd;

// Waits for and returns the next key byte.
uint8_t readkey();

// Scripting: an ordinary character, or an extended key by its scan code.
void pushkeys(std::string_view bytes);
void pushextended(uint8_t scancode);

// Scan codes of the extended keys the programs use.
namespace scan {
constexpr uint8_t f1 = 59, f2 = 60, f3 = 61, f4 = 62, f5 = 63, f6 = 64, f7 = 65, f8 = 66, f9 = 67, f10 = 68;
constexpr uint8_t home = 71, up = 72, pgup = 73, left = 75, right = 77, end = 79, down = 80, pgdn = 81;
constexpr uint8_t ins = 82, del = 83;
constexpr uint8_t ctrlleft = 115, ctrlright = 116, ctrlend = 117, ctrlpgdn = 118, ctrlhome = 119;
}  // namespace scan
