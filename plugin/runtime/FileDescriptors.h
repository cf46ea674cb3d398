// Closing a POSIX descriptor that may already be closed, for code that keeps pipe ends in ints.
#pragma once

#include <unistd.h>

// Closes `fd` when it is open and marks it closed (-1), so a second call does nothing.
inline void corvalenCloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
