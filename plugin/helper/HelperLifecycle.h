// The one process-wide decision whether to start the helper now. Every plug-in instance polls
// the helper's health; under one mutex the lifecycle checks health, starts the helper only when
// nothing answers and nothing listens on its port (a helper that answers late is slow, and
// another could not listen there), spaces repeated starts with a growing back-off, gives up
// after six attempts, and counts afresh when the helper file is replaced.
#pragma once

#include <functional>
#include <mutex>

#include "plugin/helper/HelperResult.h"

class CorvalenHelperLifecycle {
 public:
  using HealthCheck = std::function<CorvalenHelperResult()>;
  using Launch = std::function<bool(const juce::File&)>;
  using Clock = std::function<double()>;
  // Whether a program listens on the helper's port.
  using PortHeld = std::function<bool()>;

  static constexpr int maxAttempts = 6;

  CorvalenHelperLifecycle(HealthCheck healthCheck, Launch launch, Clock clock, PortHeld portHeld);

  static CorvalenHelperLifecycle& shared();

  // The caller holds `mutex` for each of these.
  CorvalenHelperResult ensureLocked(const juce::File& helper);
  bool eligible(const juce::File& helper);
  CorvalenHelperResult launchLocked(const juce::File& helper);
  // Counts an attempt, sets the back-off and launches; whether the launch function started the
  // helper. False without counting when the pool job is being stopped.
  bool launchCountedLocked(const juce::File& helper);

  std::mutex mutex;
  HealthCheck healthCheck;
  Launch launch;
  Clock clock;
  PortHeld portHeld;
  juce::String identity;
  int32_t attempts = 0;
  double nextAllowedMs = 0;
};

// Path, size and modification time of the helper file: a replaced helper has a new identity.
juce::String corvalenHelperFileIdentity(const juce::File& helper);

// Whether the pool job running on this thread has been asked to stop (false off a pool).
bool corvalenCurrentJobShouldExit();
