// VekU: the interactive program.  It takes no arguments and reads no
// settings; everything comes from the keyboard, key files and VEK.CON.
#include <cstdio>
#include <cstdlib>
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
  // Ctrl-Break leaves through exit(255) from any key read or screen
  // write; the key material is wiped on that way out too.
  std::atexit(wipeatexit);
  consoleinit();
  startup();
  mainloop();
  wipeatexit();
  terminalstop();
  return 0;
}
