// Code page 437, the PC's character set, and Unicode: what a terminal shows
// for each byte of a screen cell, and which byte a typed character is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The character a PC shows for the byte, control positions included
// (1 is U+263A, 0x7F is U+2302); 0 shows as a blank.
char32_t cp437tounicode(uint8_t b);

// The byte that shows c, or -1 when code page 437 has none.  ASCII maps to
// itself; the symbols of the control positions map back to them.
int unicodetocp437(char32_t c);

// UTF-8 encoding of c, appended.
void appendutf8(std::string& out, char32_t c);

// A code page 437 text as UTF-8, byte by byte as the PC shows it.
std::string cp437toutf8(std::string_view text);
