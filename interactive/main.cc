// VekU: the interactive program.  It takes no arguments and reads no
// settings; everything comes from the keyboard, key files and VEK.CON.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interactive/console/console.h"
#include "interactive/dialogue/dialogue.h"
#include "platform/processguard.h"
#include "platform/tempfile.h"
#include "platform/terminal.h"

int main() {
  // A closed standard stream, a file-size limit or a core dump must not
  // cost a file or a key; see processguard.h.
  guardprocess();
  // A signal that ends VekU removes an unfinished replacement's temporary
  // and VEK.CON's; the terminal joins the same chain of cleanups.
  tempremoveonsignals();
  // The key material: the keystream state, the dialogue with its key
  // fields, and the entry history with every accepted key text.
  lockinmemory(&cst, sizeof cst);
  lockinmemory(&dlg, sizeof dlg);
  lockinmemory(&history, sizeof history);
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
