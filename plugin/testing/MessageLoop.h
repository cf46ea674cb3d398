// Test helpers for code that runs on JUCE's message thread: a message loop the test pumps
// itself (the plug-in has no modal loops) and a millisecond clock the test moves.
#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace juce {
// JUCE's Linux message loop step.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace pelmo_testing {

// Dispatches messages (timers included) until `done` holds or `timeoutMs` of real time passed;
// whether `done` held. The timeout is a bound for a broken build, never a measure of speed.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  const double end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
  while (!done()) {
    if (juce::Time::getMillisecondCounterHiRes() >= end) return false;
    if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(1);
  }
  return true;
}

// Handles every message already posted (and those they post in turn) until none is left: a check
// after it sees whatever a message posted before the call did, without waiting for a while.
inline void dispatchPosted() {
  while (juce::dispatchNextMessageOnSystemQueue(true)) {
  }
}

inline void pumpFor(int milliseconds) {
  pumpUntil([] { return false; }, milliseconds);
}

// A clock that stands still until the test moves it, or moves by `stepMs` at every reading (so
// a loop that waits for a deadline of this clock ends after a few readings).
class FakeClock {
 public:
  explicit FakeClock(double startMs = 1000.0) : now(startMs) {}
  double read() {
    readings.fetch_add(1);
    return now.fetch_add(stepMs.load());
  }
  // How often the clock was read: a test waits on it to know that a loop is waiting on this clock.
  int readCount() const { return readings.load(); }
  void advance(double ms) { now.fetch_add(ms); }
  void setStep(double ms) { stepMs.store(ms); }
  std::function<double()> function() {
    return [this] { return read(); };
  }

 private:
  std::atomic<double> now;
  std::atomic<double> stepMs{0.0};
  std::atomic<int> readings{0};
};

}  // namespace pelmo_testing
