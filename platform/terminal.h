// Shows the text screen on the user's terminal and reads its keyboard.
#pragma once

#include <string>

// Takes over the terminal: raw input, the screen drawn from the model, the
// keyboard source installed.  False with a message in error when standard
// input or output is not a terminal.
bool terminalstart(std::string& error);

// Draws what changed and gives the terminal back as it was.
void terminalstop();

// Ctrl-Break: restores the terminal and ends the process with status 255.
[[noreturn]] void terminalbreak();
