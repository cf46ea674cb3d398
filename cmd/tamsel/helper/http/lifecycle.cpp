#include "cmd/tamsel/helper/http/lifecycle.h"

#include "cmd/tamsel/helper/cloud/cloud_operations.h"
#include "cmd/tamsel/helper/helper_run.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/store/restore/in_place_restores.h"

namespace tamsel {

void writeJSON(base::json::Writer& w, const helperShutdownResponse& v) {
  w.beginObject();
  base::json::field(w, "ok", v.ok);
  base::json::fieldIfSet(w, "busy", v.busy);
  base::json::field(w, "message", v.message);
  w.endObject();
}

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
  if (retiring_ || inFlight_ != 0 || at - lastActivity_ < threshold) return false;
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

struct WorkCounter {
  std::mutex mu;
  int count = 0;
};

WorkCounter& workCounter() {
  static WorkCounter* counter = new WorkCounter;  // outlives every request thread
  return *counter;
}

}  // namespace

bool isHelperWorkRequest(const HelperRequest& request) {
  return request.method == "POST" && request.path != "/helper/shutdown";
}

int helperWorkCount() {
  WorkCounter& counter = workCounter();
  std::lock_guard<std::mutex> lock(counter.mu);
  return counter.count;
}

HelperHandler trackHelperWork(HelperHandler next) {
  return [next = std::move(next)](HelperRequest& request, HelperReply& reply) {
    if (!isHelperWorkRequest(request)) {
      next(request, reply);
      return;
    }
    cloudStatusPlanCache::beginMutation();
    WorkCounter& counter = workCounter();
    {
      std::lock_guard<std::mutex> lock(counter.mu);
      ++counter.count;
    }
    struct Done {
      WorkCounter& counter;
      ~Done() {
        {
          std::lock_guard<std::mutex> lock(counter.mu);
          --counter.count;
        }
        cloudStatusPlanCache::endMutation();
      }
    } done{counter};
    next(request, reply);
  };
}

std::string helperBusyMessage() {
  if (store::InPlaceRestoreActive()) return "Pelmo is finishing a restore and will restart when it is done.";
  const cloudOperationCounts cloud = activeCloudOperationCounts();
  if (cloud.uploads > 0) return "Pelmo is finishing a sync and will restart when it is done.";
  if (cloud.pulls > 0) return "Pelmo is finishing a download from the cloud and will restart when it is done.";
  if (helperWorkCount() > 0) return "Pelmo is finishing a task and will restart when it is done.";
  return {};
}

void handleHelperShutdown(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  if (request.header("X-Pelmo-Plugin").value_or("") != "helper-restart") {
    writeHelperError(reply, 403, "Pelmo helper restart request was not authorized.");
    return;
  }
  if (std::string busy = helperBusyMessage(); !busy.empty()) {
    writeHelperJSON(reply, 409, helperShutdownResponse{false, true, busy});
    return;
  }
  writeHelperJSON(reply, 200, helperShutdownResponse{true, false, "Pelmo helper is restarting."});
  if (HelperRun* run = HelperRun::active()) run->exitAfterShutdownDelay();
}

}  // namespace tamsel
