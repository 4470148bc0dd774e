// Whole reads and writes on file descriptors, for every program: a pipe
// delivers and takes data in pieces of any size, and a short count must
// never pass for the whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ioresult.h"

// Reads until n bytes have arrived, the input ends or a read fails: the
// bytes read, and the failed read's errno.
ioresult readfull(int fd, uint8_t* p, size_t n);

// Writes until all n bytes are taken or a write fails: the bytes taken,
// and the failed write's errno (ENOSPC for a write that takes nothing), so
// that ok() means all n were written.
ioresult writefull(int fd, const uint8_t* p, size_t n);

// Gives a pipe the largest buffer the system allows (pipe-max-size), so
// that a stream through it passes in few large pieces and few wake-ups.
// Anything but a pipe, and a pipe the system will not enlarge, is left as
// it is: the data flows either way.
void enlargepipe(int fd);
