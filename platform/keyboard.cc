#include "platform/keyboard.h"

keyboard kbd;

uint8_t readkey() {
  while (kbd.queue.empty()) {
    if (!kbd.source) throw keyboardexhausted{};
    kbd.source(kbd.queue);
  }
  const uint8_t b = kbd.queue.front();
  kbd.queue.pop_front();
  return b;
}

void pushkeys(std::string_view bytes) {
  for (char c : bytes) kbd.queue.push_back(static_cast<uint8_t>(c));
}

void pushextended(uint8_t scancode) {
  kbd.queue.push_back(0);
  kbd.queue.push_back(scancode);
}
