// Waiting in tests for something other threads or processes do: checks the condition every 5 ms
// until it holds or `timeout` of real time passed (a bound for a broken build, never a measure
// of speed); whether it held.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
