#include "interactive/dialogue/dialogue.h"

#include <algorithm>

#include "interactive/screen/screen.h"
#include "platform/textscreen.h"

#ifndef VEK_DEFAULT_KEY
#error "VEK_DEFAULT_KEY must be defined by the build"
#endif

const char* const defaultkey = VEK_DEFAULT_KEY;

dialoguestate dlg;
cipherstate cst;

void assign(counted& field, const counted& src, size_t max) { field.assign(src, max); }

void writeline(std::string_view text) {
  writetext(text);
  lineend();
}

void startup() {
  setbackground(1);
  settextcolour(14);
  clearwindow();
  movecursor(1, 25);
  showbanner();
  lineend();

  assign(dlg.keyrecall, defaultkey, keytextmax);
  dlg.keytext.clear();
  assign(dlg.drive, "A:", drivemax);
  assign(dlg.inname, "B:", namemax);
  assign(dlg.outname, "B:", namemax);
  dlg.namebuf.clear();
  dlg.tmpname.clear();
  dlg.initmode = dlg.encipher = dlg.exists = dlg.aborted = false;
  dlg.total = 0;

  lineend();
  writeindentln(2, "Select characters for your key from the following list of 64 characters:");
  lineend();
  for (int first : {64, 80, 32, 48}) {
    writetext(std::string(29, ' '));
    for (int c = first; c < first + 16; c++) writechar(static_cast<uint8_t>(c));
    lineend();
  }
  lineend();
  writeindentln(2, "Your key will be converted to a 24-character key in standard form.");
  writeindentln(2, "The standard form is then used to compute seeds for the nine different");
  writeindentln(2, "random number generators used to produce the pseudo infinite key.");
  writeindentln(2, "The generated pseudo infinite key will not repeat itself until after it is");
  writeindentln(2, "about 2**148 bits long.");
}

bool askquit() {
  if (!quitflag) return false;
  lineend();
  writetext("Do you wish to Quit the program ? (Y/N): ");
  const bool yes = askyesno(helpkey);
  lineend();
  quitflag = true;
  return yes;
}

char readmode(helpcallback help) {
  writechar('E');
  writebackspace();
  keycode k;
  for (;;) {
    k = getkey(help);
    if (k == 'D' || k == 'E' || k == 'I' || k == 'd' || k == 'e' || k == 'i' || k == key::enter ||
        k == key::esc || k == key::f2)
      break;
  }
  quitflag = k == key::f2;
  char answer;
  if (k == key::f2)
    answer = ' ';
  else if (k == key::enter || k == key::esc)
    answer = 'E';
  else
    answer = static_cast<char>(k & ~0x20);
  writechar(static_cast<uint8_t>(answer));
  lineend();
  return answer;
}

void askmode() {
  lineend();
  char answer;
  for (;;) {
    writetext("Encipher, Decipher or Init File VEK.CON? (E/D/I): ");
    answer = readmode(helpkey);
    if (askquit()) return;
    if (!quitflag) break;
  }
  dlg.initmode = answer == 'I';
  dlg.encipher = answer == 'E';
  writeline(answer == 'I' ? "Init VEK.CON" : answer == 'E' ? "Encipher" : "Decipher");
}

void mainloop() {
  for (;;) {
    cst.next = 0;
    askkey();
    if (quitflag) break;
    askmode();
    if (quitflag) break;
    if (dlg.initmode) {
      initcon();
      continue;
    }
    assign(dlg.inname, dlg.outname, namemax);
    askinput();
    if (quitflag) break;
    assign(dlg.outname, dlg.inname, namemax);
    askoutput();
    if (quitflag) {
      dosclose(dlg.infile);
      break;
    }
    convert();
  }
}

// What is wiped here is what still holds key material at the end: the
// cipher state (short key, seeds, generators, pool), the two key fields,
// the history entries and the block buffer.  Other copies of key texts
// were wiped when their counted texts shrank or ended (counted.h), and the
// keyboard's buffers wipe what they free; what the screen model shows is
// cleared from the terminal when it is given back.
void wipeatexit() {
  wipeinteractive(cst);
  // Both key fields hold key text in clear: the one being entered and the
  // recall text offered at the next prompt.  Their whole storage is
  // filled, not only the characters in use.
  for (counted* field : {&dlg.keytext, &dlg.keyrecall}) {
    field->resize(counted::capacity);
    wipefill(field->data(), field->size(), ' ');
  }
  // The entry history keeps every accepted key text too; the bytes behind
  // an entry's text are zero already.
  for (histentry& e : history.entries) wipefill(e.entrytext.data(), e.entrytext.size(), ' ');
  wipe(dlg.buf, sizeof dlg.buf);
}
