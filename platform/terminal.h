// Shows the text screen on the user's terminal and reads its keyboard.
//
// While the terminal is taken over, the screen model is drawn before every
// key read and, while the program works between key reads, at most every
// 100 ms from the model's write hook; only changed cells are sent.  Ctrl-C
// (the PC's Ctrl-Break) at a key read or a screen write ends the process
// through terminalbreak, which also runs the program's other cleanups (its
// temporaries) from the chain of platform/sigchain.h.  The signals that end
// a process give the terminal back before it ends, through that same
// chain.  Ctrl-Z, or a
// SIGTSTP from outside, gives the terminal back and stops the process
// until it continues, then takes the terminal again and redraws; SIGSTOP
// cannot be caught, so after it the terminal stays ours while stopped,
// and continuing puts our line settings back and redraws.  Every way of
// giving the terminal back clears the screen first.  A terminal smaller
// than 80 x 25 shows a message instead of the screen until it is large
// enough; keys that arrive meanwhile are dropped, and those typed before
// wait until it is.  Pasted text is marked as such (bracketed paste,
// keyboard.h).
#pragma once

#include <string>

// Takes over the terminal: raw input, the screen drawn from the model, the
// keyboard source installed.  False with a message in error when standard
// input or output is not a terminal, or the terminal type (TERM) is
// unknown or cannot address the cursor.
bool terminalstart(std::string& error);

// Draws what changed and gives the terminal back as it was.
void terminalstop();

// Ctrl-Break: restores the terminal and ends the process with status 255
// (by exit, so atexit handlers run).
[[noreturn]] void terminalbreak();
