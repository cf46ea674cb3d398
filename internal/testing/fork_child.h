#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

// fork() for tests that signal or wait for the child afterwards. A failed fork ends the test
// program at once: its -1 handed to kill() would signal every process this user may reach (the
// whole machine, as root), and to waitpid() any child.
inline pid_t forkChild() {
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::abort();
  }
  return pid;
}

}  // namespace testing_support
