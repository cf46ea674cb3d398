// The clock and the one-shot scheduler that every time rule of the window and its flows reads.
// The platform's sides are in editor/EditorServices.cpp; tests give a clock they move by hand.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>

class CorvalenEditorClock {
 public:
  virtual ~CorvalenEditorClock() = default;
  // Wall-clock milliseconds since 1970.
  virtual int64_t nowMs() const = 0;
  // The monotonic millisecond counter that upload progress samples are stamped with.
  virtual double counterMs() const { return juce::Time::getMillisecondCounterHiRes(); }
};

class CorvalenEditorScheduler {
 public:
  virtual ~CorvalenEditorScheduler() = default;
  // Runs `callback` once on the message thread after `delayMs` (at least 1 ms).
  virtual void callAfterDelay(int delayMs, std::function<void()> callback) = 0;
};
