// A small program on the terminal layer, for its end-to-end tests: it
// shows every character in every attribute, echoes each key it reads, and
// on request dumps its screen model to a file so a test can compare the
// terminal's picture with it.
//
//   termdemo DUMPFILE
//
// Each key read shows as "#N code" on row 14 (N counts the reads; code is
// the byte, or "0:" and the scan code).  Keys: F10 dumps the model (4000 cell bytes, then the cursor's screen
// column and row as one byte each) to DUMPFILE; F9 writes 100000 progress
// lines without reading a key, then "done"; F8 writes progress lines until
// Ctrl-C ends the program; "!" aborts; "q" ends normally and prints "bye"
// on the normal screen.  Ctrl-C at any time ends it with status 255 (the
// layer does that).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/textscreen.h"
#include "testing/screenscript.h"

namespace {

const char* dumpfile = nullptr;

bool dumpmodel() {
  const std::string tmp = std::string(dumpfile) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const uint8_t cursor[2] = {static_cast<uint8_t>(screen.curcol), static_cast<uint8_t>(screen.currow)};
  const bool ok = fwrite(screenmem(), 1, screenbytes, f) == screenbytes && fwrite(cursor, 1, 2, f) == 2;
  if (fclose(f) != 0 || !ok) return false;
  return rename(tmp.c_str(), dumpfile) == 0;  // the test never sees half a dump
}

void drawtable() {
  setattr(0x1E);
  movecursor(1, 1);
  writetext(" termdemo: every character in its own attribute ");
  cleareol();
  // 256 characters in 8 rows of 32, character i in attribute i, so every
  // text colour, background and the blink bit appear.
  for (int i = 0; i < 256; i++) {
    movecursor(3 + 2 * (i % 32), 3 + i / 32);
    setattr(static_cast<uint8_t>(i));
    writechar(static_cast<uint8_t>(i));
  }
  setattr(0x0E);
  movecursor(3, 12);
  writetext("\xC9\xCD\xCD\xBB \xBA\xFE\xBA \xC8\xCD\xCD\xBC \xB0\xB1\xB2\xDB \x81\x84\x94\xE1");
  setattr(0x07);
  movecursor(1, 14);
  writetext("keys:");
}

int keycount = 0;

void echokey(const std::string& code) {
  // Keys scroll in rows 15..20.
  setwindow(1, 15, screencols, 20);
  movecursor(1, 6);
  setattr(0x0A);
  writetext(code);
  lineend();
  setwindow(1, 1, screencols, screenrows);
  movecursor(7, 14);
  setattr(0x07);
  cleareol();
  writetext("#" + std::to_string(++keycount) + " " + code);
}

void progress(int64_t lines) {
  setwindow(1, 22, screencols, 24);
  setattr(0x1F);
  for (int64_t i = 1; lines < 0 || i <= lines; i++) {
    writetext("working, block ");
    writenumber8(i);
    lineend();
  }
  setwindow(1, 1, screencols, screenrows);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: termdemo DUMPFILE\n");
    return 2;
  }
  dumpfile = argv[1];
  resetscreen();
  std::string error;
  if (!terminalstart(error)) {
    fprintf(stderr, "termdemo: %s\n", error.c_str());
    return 2;
  }
  drawtable();
  std::string typed;
  for (;;) {
    const uint8_t b = readkey();
    if (b == 0) {
      const uint8_t s = readkey();
      echokey("0:" + std::to_string(s));
      if (s == 68 && !dumpmodel()) echokey("dump failed");
      if (s == 67) {
        progress(100000);
        echokey("done");
      }
      if (s == 66) progress(-1);
      continue;
    }
    echokey(std::to_string(b));
    if (b == 'q') break;
    if (b == '!') abort();
    // Typed characters collect on row 13, as the terminal showed them.
    typed += static_cast<char>(b);
    setattr(0x0F);
    movecursor(3, 13);
    writetext(typed.substr(typed.size() > 70 ? typed.size() - 70 : 0));
  }
  terminalstop();
  printf("bye\n");
  return 0;
}
