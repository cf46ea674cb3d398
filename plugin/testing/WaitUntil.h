// Waiting in tests for something other threads do: checks the condition every 5 ms until it holds
// or `timeoutMs` of real time passed (a bound for a broken build, never a measure of speed).
#pragma once

#include <chrono>
#include <thread>

namespace pelmo_testing {

template <typename Done>
bool waitUntil(Done done, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace pelmo_testing
