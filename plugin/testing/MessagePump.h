// Tests are the message thread of their process: they dispatch JUCE's queued messages and timer
// callbacks themselves until what they wait for has happened (the plug-in has no modal loops).
#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace pelmo_testing {

// Returns whether `done` became true within `timeoutMs`.
template <typename Predicate>
bool pumpUntil(Predicate done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!juce::dispatchNextMessageOnSystemQueue(true)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Dispatches whatever arrives for `ms` milliseconds.
inline void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

}  // namespace pelmo_testing
