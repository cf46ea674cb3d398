// Replacing a helper of another API version: ask it to quit, start the helper of this plug-in,
// wait until it answers. A helper that is busy (a restore, a transfer) refuses and is asked
// again on the next health poll; it is never stopped. At most two restarts run before the window
// gives up, until a healthy answer resets the count. The flow owns the attempt count and whether
// a restart runs; the window applies the answer as any health answer. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "plugin/flows/FlowHost.h"

class CorvalenHelperRestartFlow {
 public:
  using HealthAnswered = std::function<void(const CorvalenHelperResult&)>;
  // Starts this plug-in's helper once the old one quit; whether it started. It runs on a worker
  // and may outlive the window: it holds nothing of it.
  using Relaunch = std::function<bool()>;

  explicit CorvalenHelperRestartFlow(CorvalenFlowHost& host) : host(host) {}

  // Asks the helper to quit and `relaunch`es it; the new helper's health answer goes to
  // `answered`. The windows of the process share one restart.
  void start(Relaunch relaunch, HealthAnswered answered);
  // A healthy answer: the next mismatch may restart twice again.
  void helperHealthy() { attemptCount = 0; }
  // An answer that is not out of sync: the busy notice no longer stands.
  void mismatchGone() { busyNoticeShown = false; }

  // What the window's rules read; changed only by the calls above and the restart's answer.
  // A restart's request has not been answered.
  bool inFlight() const { return running; }
  // Restarts since the last healthy answer.
  int attempts() const { return attemptCount; }
  // The busy helper's notice is shown: a repeated refusal does not flash it again.
  bool mismatchNotified() const { return busyNoticeShown; }

 private:
  CorvalenFlowHost& host;
  bool running = false;
  int attemptCount = 0;
  bool busyNoticeShown = false;
};
