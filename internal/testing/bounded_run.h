// Runs a piece of work in a forked child process under a time limit and reports the child's
// peak memory, so a test can show that a reader stays bounded on hostile input without risking
// the test program itself. Works under AddressSanitizer (which rules out address-space limits).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace testing_support {

struct BoundedOutcome {
  bool finished = false;      // the work returned within the time limit
  std::string result;         // what the work returned (up to 4 KiB)
  size_t peakGrowthBytes = 0; // how far the child's peak resident memory rose above its start
  std::string failure;        // why the child did not finish: a signal, the time limit
};

// The work runs in a child forked from this process; its returned text comes back through a
// pipe. The child is killed after timeoutSeconds.
BoundedOutcome runBounded(const std::function<std::string()>& work, unsigned timeoutSeconds);

}  // namespace testing_support
