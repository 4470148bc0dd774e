// The two file layouts every program shares.
//
// VEK.CON is exactly one continuation block: nine 16-bit words, word j at
// offset 2j, low byte first.  An enciphered file is that block followed by
// a body as long as the plain data: plain byte k XOR keystream byte k,
// keystream byte 2k being the low and 2k+1 the high byte of keystream word
// k.  There is no other header, length, checksum or trailer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/cipher.h"

constexpr size_t conbytes = 18;      // bytes of a continuation block on disk
constexpr size_t blockbytes = 16384; // bytes of data converted at a time
constexpr const char* confilename = "VEK.CON";

void putblock(const conblock& b, uint8_t out[conbytes]);
conblock getblock(const uint8_t in[conbytes]);
