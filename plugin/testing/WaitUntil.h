// Waiting in tests for something other threads do, off the message thread: the shared helper,
// with the timeout in milliseconds as the plug-in's tests count it.
#pragma once

#include <chrono>

#include "internal/testing/wait_until.h"

namespace pelmo_testing {

template <typename Done>
bool waitUntil(Done done, int timeoutMs = 20000) {
  return testing_support::waitUntil(done, std::chrono::milliseconds(timeoutMs));
}

}  // namespace pelmo_testing
