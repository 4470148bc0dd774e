#include "interactive/dialogue/dialogue.h"
#include "interactive/screen/screen.h"
#include "platform/textscreen.h"

namespace {

uint8_t* bytes(counted& text) { return reinterpret_cast<uint8_t*>(text.data()); }

}  // namespace

void askkey() {
  lineend();
  for (;;) {
    lineend();
    assign(dlg.keytext, dlg.keyrecall, keytextmax);
    for (;;) {
      writeline("Input a key of 0 to 72 characters that you can remember and press return:");
      writeline("Or a key file name (F1 for help, F2 to Exit)   .<-- col. 48");
      editline(1, 25, static_cast<int>(keytextmax), dlg.keyrecall, dlg.keytext, helpkey);
      if (askquit()) return;
      if (!quitflag) break;
    }

    // A name that is a file stands for the file's first line; a text that
    // names nothing is the key itself.  An empty entry is never looked up.
    // What exists but gives no line is refused rather than taken as the
    // key: the user meant that file.
    assign(dlg.keyrecall, dlg.keytext, keytextmax);
    dlg.keyfromfile = false;
    if (!dlg.keytext.empty()) {
      const dosentry kind = doskind(dlg.keytext);
      if (kind == dosentry::other) {
        lineend();
        writeline("Key file is not a regular file");
        continue;
      }
      if (kind != dosentry::missing) {
        char line[keytextmax];
        // A name that cannot even be looked at cannot be read either.
        ioresult r{EACCES, 0};
        if (kind == dosentry::regular) r = dosreadline(dlg.keytext, line, keytextmax, &dlg.keyfile);
        if (r.ok()) dlg.keytext.assign(line, r.bytes);
        dlg.keyfromfile = r.ok();
        wipe(line, sizeof line);
        if (!r.ok()) {
          lineend();
          writeline("Unable to read key file");
          continue;
        }
      }
    }
    assign(dlg.keyrecall, dlg.keytext, keytextmax);
    lineend();

    standard(bytes(dlg.keytext), dlg.keytext.size());
    writetext(dlg.keytext);
    writeline(" = Input key in standard form");
    makekey(cst, bytes(dlg.keytext), dlg.keytext.size(), keyform::interactive);
    convkey(cst, keyform::interactive);
    writetext(std::string_view(reinterpret_cast<const char*>(cst.key), keylen));
    writeline(" = 24-character key in standard form");
    lineend();

    writetext("Is this key what you want? (Y/N): ");
    if (askyesno(helpkey)) break;
    writeline("Key rejected");
  }
  writeline("Key accepted");
}
