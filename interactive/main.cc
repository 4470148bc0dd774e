// VekU: the interactive program.  It takes no arguments and reads no
// settings; everything comes from the keyboard, key files and VEK.CON.
#include <cstdio>
#include <string>

#include "interactive/console/console.h"
#include "interactive/dialogue/dialogue.h"
#include "platform/terminal.h"

int main() {
  std::string error;
  if (!terminalstart(error)) {
    fprintf(stderr, "VekU: %s\n", error.c_str());
    return 1;
  }
  consoleinit();
  startup();
  mainloop();
  wipeatexit();
  terminalstop();
  return 0;
}
