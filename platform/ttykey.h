// A line typed on a terminal that nobody sees: the prompt written to the
// terminal itself, the terminal's echo off while the line is read, and its
// settings put back on every way out, a signal that ends the process
// included.  For a key given as a terminal device (/dev/tty), so that the
// standard streams stay free for the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ioresult.h"

// True when fd is a terminal.
bool isterminal(int fd);

// Opens the terminal at path for writing the prompts into fd (-1 on a
// failure).  It never becomes the process's controlling terminal.
ioresult ttyopenprompt(const char* path, int& fd);

// Turns the echo of the terminal fd off, canonical input (the terminal's
// own line editing, Ctrl-C) left as it is.  Until ttyrestore the old
// settings are also put back by every signal that ends the process, through
// the chain of cleanups (platform/sigchain.h), and around a stop by Ctrl-Z,
// after which the echo goes off again and prompt (if not nullptr, and still
// alive until ttyrestore) is written to promptfd anew.  Called again while
// quiet, it changes only the prompt.  Fails when the settings cannot be
// changed.
ioresult ttyquiet(int fd, int promptfd, const char* prompt);

// Puts back the settings ttyquiet found and the signal handlers it
// replaced; harmless when the terminal is not quiet.
void ttyrestore();

// Reads one line from fd up to its line feed or the end of the input, and
// keeps its first room bytes (the line feed included when it fits) in out;
// the rest of a longer line is read and dropped, so that nothing of it is
// left for the next reader of the terminal.  bytes: those kept (also on a
// failed read).  A read cut by a signal is taken up again.  ended, when
// given, tells whether the line was ended by its line feed rather than by
// the end of the input (Ctrl-D on a terminal).
ioresult ttyreadline(int fd, uint8_t* out, size_t room, bool* ended = nullptr);

// Writes the whole text to fd (EIO for a write that takes nothing).
ioresult ttywrite(int fd, const char* text);
