/*
 * Counts the requests a helper run is serving and decides when the run may end. Handlers wrapped
 * by track and the claims made by watch share one mutex, so a request is either counted before a
 * claim or refused after it. An atomic pointer separately holds the active run.
 */
#include "cmd/tamsel/helper/http/lifecycle.h"

#include <atomic>

#include "cmd/tamsel/helper/http/reply_helpers.h"

namespace tamsel {

void writeJSON(base::json::Writer& w, const helperShutdownResponse& v) {
  w.beginObject();
  base::json::field(w, "ok", v.ok);
  base::json::fieldIfSet(w, "busy", v.busy);
  base::json::field(w, "message", v.message);
  w.endObject();
}

// now_ is declared before lastActivity_, so the clock is set before it is read here.
helperLifecycle::helperLifecycle(std::function<LifecycleClock::time_point()> now)
    : now_(std::move(now)), lastActivity_(now_()) {}

HelperHandler helperLifecycle::track(HelperHandler next) {
  return [this, next = std::move(next)](HelperRequest& request, HelperReply& reply) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (retiring_) {
        writeHelperJSON(reply, 503, helperShutdownResponse{false, true, "Pelmo is restarting. Try again shortly."});
        return;
      }
      ++inFlight_;
      lastActivity_ = now_();
    }
    // The destructor also runs when next throws, so the count still drops and idle time restarts.
    struct Done {
      helperLifecycle& lifecycle;
      ~Done() {
        std::lock_guard<std::mutex> lock(lifecycle.mu_);
        --lifecycle.inFlight_;
        lifecycle.lastActivity_ = lifecycle.now_();
      }
    } done{*this};
    next(request, reply);
  };
}

bool helperLifecycle::claimIdle(LifecycleClock::time_point at, LifecycleClock::duration threshold,
                                const std::function<std::string()>& busy) {
  std::lock_guard<std::mutex> lock(mu_);
  // With a 180s threshold, 179s since the last activity is refused and 180s passes.
  if (retiring_ || inFlight_ != 0 || at - lastActivity_ < threshold) return false;
  // Runs under mu_, so busy must not call back into this object.
  if (!busy().empty()) return false;
  retiring_ = true;
  return true;
}

void helperLifecycle::watch(const OneShot& stop, LifecycleClock::duration interval, LifecycleClock::duration threshold,
                            const std::function<std::string()>& busy, const std::function<void()>& onIdle) {
  while (!stop.waitFor(interval)) {
    if (claimIdle(now_(), threshold, busy)) {
      onIdle();
      return;
    }
  }
}

namespace {

std::atomic<EndableHelperRun*> activeRun{nullptr};

}  // namespace

EndableHelperRun* EndableHelperRun::active() { return activeRun.load(); }

void EndableHelperRun::becomeActive() { activeRun.store(this); }

void EndableHelperRun::clearActive() { activeRun.store(nullptr); }

void EndableHelperRun::resignIfActive() {
  // A failed exchange overwrites its first argument, hence the local copy; another run's pointer
  // stays.
  EndableHelperRun* self = this;
  activeRun.compare_exchange_strong(self, nullptr);
}

}  // namespace tamsel
