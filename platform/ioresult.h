// The one result of the file services: errno of the system call that
// failed (0 when none did) and, for reads and writes, the bytes moved.  A
// read that meets the end of its input before it has all it asked for is
// no failure: ok, with fewer bytes.  The caller examines it at the call,
// and a layer above turns it into its own result (as the VEK.CON module's
// conresult adds which step failed).
#pragma once

#include <cerrno>
#include <cstddef>

struct ioresult {
  int err = 0;
  size_t bytes = 0;
  bool ok() const { return err == 0; }
};

// The result of the system call that just failed, from errno.
inline ioresult lastfailure() { return ioresult{errno, 0}; }
