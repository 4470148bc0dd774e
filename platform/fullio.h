// Whole reads and writes on file descriptors, for every program: a pipe
// delivers and takes data in pieces of any size, and a short count must
// never pass for the whole.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads until n bytes have arrived, the input ends or a read fails.
// err is errno of a failed read, else 0.
size_t readfull(int fd, uint8_t* p, size_t n, int& err);

// Writes until all n bytes are taken or a write fails, and returns how
// many were taken; err is errno of the failed write (ENOSPC for a write
// that takes nothing), else 0.
size_t writefull(int fd, const uint8_t* p, size_t n, int& err);

// Writes all n bytes; false with errno set when a write fails.
bool writefull(int fd, const uint8_t* p, size_t n);

// Gives a pipe the largest buffer the system allows (pipe-max-size), so
// that a stream through it passes in few large pieces and few wake-ups.
// Anything but a pipe, and a pipe the system will not enlarge, is left as
// it is: the data flows either way.
void enlargepipe(int fd);
