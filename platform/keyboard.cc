/*
 * Hands out key bytes from the shared queue kbd, calling its source while the queue holds too few.
 */
#include "platform/keyboard.h"

#include <cstdlib>

keyboard kbd;

namespace {

// Waits until the queue holds more than n bytes.
void need(size_t n) {
  while (kbd.queue.size() <= n) {
    if (!kbd.source) abort();
    kbd.source(kbd.queue);
  }
}

uint8_t take() {
  const uint8_t b = kbd.queue.front();
  kbd.queue.pop_front();
  return b;
}

}  // namespace

uint8_t readkeyortext(bool& pasted) {
  if (kbd.hold) kbd.hold();
  need(0);
  pasted = false;
  if (kbd.queue.front() == 0) {
    // A zero byte starts both an extended key and a pasted character; only the byte after it tells
    // which.
    need(1);
    if (kbd.queue[1] == scan::pasted) {
      need(2);
      kbd.queue.pop_front();
      kbd.queue.pop_front();
      pasted = true;
    }
  }
  return take();
}

uint8_t readkey() {
  for (;;) {
    bool pasted;
    const uint8_t b = readkeyortext(pasted);
    if (!pasted) return b;
  }
}

void discardkeys() {
  // Collected first, so that waiting keys fall under the clear too.
  if (kbd.collect) kbd.collect(kbd.queue);
  kbd.queue.clear();
}

