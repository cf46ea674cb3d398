/*
 * Counts the POST requests in progress and uses that count, with the state of restores and cloud
 * operations, to decide whether a shutdown may end the run. trackHelperWork wraps a handler and
 * keeps the count around it; helperBusyMessage turns what is running into a sentence, and
 * handleHelperShutdown refuses with that sentence or schedules the exit. The shutdown request is
 * left out of the count, since it would otherwise find itself running and refuse.
 */
#include "cmd/tamsel/helper/routes/helper_work.h"

#include <mutex>

#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"
#include "cmd/tamsel/helper/http/lifecycle.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/store/restore/in_place_restores.h"

namespace tamsel {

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
      // The lock is released before the handler runs. Held longer, it would run work requests one
      // at a time and block helperWorkCount when called from inside one.
      std::lock_guard<std::mutex> lock(counter.mu);
      ++counter.count;
    }
    // A destructor does the closing half, so the count and the cache's mutation are ended also
    // when the handler throws. The count drops first, and endMutation runs outside the lock.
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
  // Specific reasons come before the general one: an upload running inside a POST also raises the
  // work count, and would otherwise be reported as just a task.
  if (store::InPlaceRestoreActive()) return "Pelmo is finishing a restore and will restart when it is done.";
  const cloudOperationCounts cloud = activeCloudOperationCounts();
  if (cloud.uploads > 0) return "Pelmo is finishing a sync and will restart when it is done.";
  if (cloud.pulls > 0) return "Pelmo is finishing a download from the cloud and will restart when it is done.";
  if (helperWorkCount() > 0) return "Pelmo is finishing a task and will restart when it is done.";
  return {};
}

void handleHelperShutdown(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  // A missing header reads as empty and is refused like a wrong value.
  if (request.header("X-Pelmo-Plugin").value_or("") != "helper-restart") {
    writeHelperError(reply, 403, "Pelmo helper restart request was not authorized.");
    return;
  }
  if (std::string busy = helperBusyMessage(); !busy.empty()) {
    writeHelperJSON(reply, 409, helperShutdownResponse{false, true, busy});
    return;
  }
  writeHelperJSON(reply, 200, helperShutdownResponse{true, false, "Pelmo helper is restarting."});
  // The exit is scheduled after the reply is written, so the caller gets its answer before the run
  // ends.
  if (EndableHelperRun* run = EndableHelperRun::active()) run->exitAfterShutdownDelay();
}

}  // namespace tamsel
