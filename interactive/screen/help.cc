// The help pop-ups: the F1 window and the F5 screen over a saved screen.
#include "interactive/console/console.h"
#include "interactive/screen/screen.h"
#include "platform/keyboard.h"
#include "platform/textscreen.h"

// Runs the help pop-ups as a small key loop: a function key draws its page, other keys leave the
// picture alone, and ESC ends it. The outer call saves the screen before the loop and restores it
// after, so the pages may overwrite whatever the prompt had shown. The loop reports through the
// shared helpshown flag whether the key was a help key.
const char* const pressesc = " >>>> PRESS ESC TO EXIT HELP <<<< ";

namespace {

constexpr uint16_t f1scan = 59, f5scan = 63;

const char* const helplines[6] = {
    "F1  => This help menu",
    "F2  => Quit and exit to operating system*",
    "F3  => Restore previous input*",
    "F4  => Restore previous input and accept*",
    "F5  => Active control characters for editing",
    "ESC => Exit Help (* active on Command: line)",
};

const char* const editkeystitle = "The active control characters for editing (^ = Ctrl, BS = Backspace):";

const char* const editkeylines[20] = {
    " 0) Down   or Up => Retrieve history of previous operator entries",
    " 1) ^Right or ^F => Jump to beginning of next word",
    " 2) ^Left  or ^A => Jump to beginning of previous word",
    " 3) Right  or ^D => Retype the character at current position",
    " 4) Left   or ^S => Back up a space and delete if inserting",
    " 5) Del    or ^G => Delete the character at current position",
    " 6) BS     or ^H => Delete the character to left of cursor",
    " 7) End    or ^X => Jump to end of input",
    " 8) Home   or ^E => Jump to beginning of input",
    " 9) ^End   or ^Y => Clear input from current position to end",
    "10) ^Home  or ^B => Clear input to left of cursor",
    "11) PgDn   or ^T => Clear word to right",
    "12) PgUp   or ^W => Clear word to left",
    "13) Ins    or ^V => Toggle insert mode",
    "14) Enter  or ^M => Accept the entire input as is",
    "15) ^Enter or ^J => Accept input, truncate if not at beginning or end",
    "16)           F2 => Quit and exit to operating system",
    "17)           F3 => Restore previous input",
    "18)           F4 => Restore previous input and accept",
    "19)           F5 => This menu: Help with input key control",
};

}  // namespace

void helpkey(uint16_t scancode) {
  // Saved and restored for every key, also those help shows nothing for.
  const screenkeep kept = savescreen();
  helploop(scancode);
  restorescreen(kept);
}

void helploop(uint16_t scancode) {
  helpshown = false;
  // Returns before any key is read, so the next keystroke stays for the prompt.
  if (scancode != f1scan && scancode != f5scan) return;
  helpshown = true;
  for (;;) {
    if (scancode == f1scan)
      helpmenu();
    else if (scancode == f5scan)
      editkeys();
    else
      scancode = 0;
    // Follows editkeys, which leaves the cursor at column 1 of row 25 in a full-screen window.
    if (scancode == f5scan) writecentred(pressesc);
    const uint8_t b = readkey();
    // A zero byte announces an extended key. Its scan code must be read at once, or it would be
    // taken for an ordinary key on the next pass.
    if (b == 0)
      scancode = readkey();
    else if (b == key::esc)
      return;
    else
      scancode = 0;
  }
}

// Puts back attribute and window itself, so an F5 page opened from here is drawn full screen in
// the prompt's colours.
void helpmenu() {
  const uint8_t attr = screen.attr;
  const int left = screen.winleft, top = screen.wintop, right = screen.winright, bottom = screen.winbottom;
  setbackground(3);
  settextcolour(15);
  framewindow(15, 7, 65, 14, " Help ");
  movecursor(1, 1);
  settextcolour(0);
  for (int i = 0; i < 5; i++) writeindentln(3, helplines[i]);
  // The sixth line fills the last inside row; a line end here would scroll the first line away.
  writeindent(3, helplines[5]);
  setattr(attr);
  setwindow(left, top, right, bottom);
  // After setwindow, so 65, 14 is the frame's lower right corner on the screen.
  movecursor(65, 14);
}

void editkeys() {
  clearwindow();
  movecursor(1, 2);
  writetext(editkeystitle);
  lineend();
  // The second line end leaves row 3 blank. The 20 entries then take rows 4 to 23, and the line
  // end after them leaves row 24 blank.
  lineend();
  for (const char* line : editkeylines) {
    writetext(line);
    lineend();
  }
  lineend();
}
