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

// Work requests (every POST but /helper/shutdown) keep the run from ending while they run.
bool isHelperWorkRequest(const HelperRequest& request);
HelperHandler trackHelperWork(HelperHandler next);
// Work requests running now, in the whole process.
int helperWorkCount();

// Why the run must not end now, or empty: a running in-place restore, upload, download or task.
std::string helperBusyMessage();

// POST /helper/shutdown: ends the run shortly after answering, unless work is running.
void handleHelperShutdown(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
