// Scripting the keyboard and reading the screen model, for tests and the
// terminal layer's demo: key bytes pushed where the key reader takes them,
// the screen set back to its state at start, and the cells read back by
// screen coordinates.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/keyboard.h"
#include "platform/textscreen.h"

// Thrown when a script has run out of keys: the source a scripted test
// installs (kbd.source = scriptended) once the keys it pushed are read.
struct keyboardexhausted {};
inline void scriptended(keyqueue&) { throw keyboardexhausted{}; }

// An ordinary character, an extended key by its scan code, or pasted text.
inline void pushkeys(std::string_view bytes) {
  for (char c : bytes) kbd.queue.push_back(static_cast<uint8_t>(c));
}

inline void pushextended(uint8_t scancode) {
  kbd.queue.push_back(0);
  kbd.queue.push_back(scancode);
}

inline void pushpaste(std::string_view text) {
  for (char c : text) {
    pushextended(scan::pasted);
    kbd.queue.push_back(static_cast<uint8_t>(c));
  }
}

// Blank screen in light grey on black, whole-screen window, cursor home;
// the hook after writes stays.
inline void resetscreen() {
  auto hook = screen.afterwrite;
  screen = textscreen{};
  screen.afterwrite = hook;
  for (size_t i = 0; i < screenbytes; i += 2) {
    screen.cells[i] = ' ';
    screen.cells[i + 1] = screen.attr;
  }
  screen.generation++;
}

inline uint8_t cellchar(int col, int row) { return screen.cells[2 * ((row - 1) * screencols + col - 1)]; }
inline uint8_t cellattr(int col, int row) { return screen.cells[2 * ((row - 1) * screencols + col - 1) + 1]; }
