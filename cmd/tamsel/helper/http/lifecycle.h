// How long a helper run lives: it ends after a stretch without requests (never while work that
// must not be cut off runs), on /helper/shutdown, or on SIGTERM/SIGINT; every end drains first.
//
// Lock order: the lifecycle mutex may be held while the busy check takes, one after the other,
// the in-place restore registry, the cloud operation registry and the work counter.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "cmd/tamsel/helper/http/exchange.h"
#include "cmd/tamsel/helper/http/one_shot.h"
#include "internal/base/json_writer.h"

namespace tamsel {

using LifecycleClock = std::chrono::steady_clock;

// The reply of /helper/shutdown and of requests refused while the run retires.
struct helperShutdownResponse {
  bool ok = false;
  bool busy = false;  // left out when false
  std::string message;
};
void writeJSON(base::json::Writer& w, const helperShutdownResponse& v);

class helperLifecycle {
 public:
  explicit helperLifecycle(std::function<LifecycleClock::time_point()> now = [] { return LifecycleClock::now(); });

  // The layer that counts requests in flight and their activity; once retiring, answers 503.
  HelperHandler track(HelperHandler next);
  // True when the run may end now (no request in flight, idle for the threshold, nothing busy);
  // the run is then retiring for good.
  bool claimIdle(LifecycleClock::time_point at, LifecycleClock::duration threshold,
                 const std::function<std::string()>& busy);
  // Checks every interval until claimIdle succeeds (then runs onIdle) or stop fires.
  void watch(const OneShot& stop, LifecycleClock::duration interval, LifecycleClock::duration threshold,
             const std::function<std::string()>& busy, const std::function<void()>& onIdle);

 private:
  std::function<LifecycleClock::time_point()> now_;
  std::mutex mu_;
  LifecycleClock::time_point lastActivity_;
  int inFlight_ = 0;
  bool retiring_ = false;
};

// The run serving in this process, as /helper/shutdown ends it: the route sits above this
// plumbing and below the run (helper_run.h), so it reaches the run through this.
class EndableHelperRun {
 public:
  // Ends the run from a background task after the shutdown delay (the reply goes out first).
  virtual void exitAfterShutdownDelay() = 0;

  // The run serving in this process, or nullptr.
  static EndableHelperRun* active();

 protected:
  ~EndableHelperRun() = default;
  // This run serves in this process from now on.
  void becomeActive();
  // No run serves in this process any more.
  static void clearActive();
  // No run serves any more, if this one was the one serving.
  void resignIfActive();
};

}  // namespace tamsel
