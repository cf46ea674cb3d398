/*
 * Sends the window's two keyed polls through the host and passes their answers to `show`. Each
 * request checks its guards, marks itself in flight and clears the mark when its answer is
 * accepted; a cloud answer must first match the generations and folder it was asked for.
 */
#include "plugin/flows/HealthPolls.h"

#include <mutex>

#include "plugin/flows/EditorPollRequests.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/runtime/SameFolder.h"

void CorvalenHealthPoll::request() {
  if (inFlight || restart.inFlight()) return;
  inFlight = true;
  // The helper's file is located now, on the calling thread, and copied into the work, which
  // therefore holds nothing of this object.
  host.runPoll(
      "health", 1400,
      [helper = helper()] {
        // One decision for every window: check, and start the helper only when nothing answers.
        auto& lifecycle = CorvalenHelperLifecycle::shared();
        std::lock_guard<std::mutex> lock(lifecycle.mutex);
        return lifecycle.ensureLocked(helper);
      },
      [this](const CorvalenHelperResult& result) {
        // Cleared before `show`, so that handling the answer can already request again.
        inFlight = false;
        show(result);
      });
}

void CorvalenCloudStatusPoll::request(bool allowCached) {
  const auto facts = host.facts();
  // A request sent in transfer generation 4 is no longer pending once the generation is 5.
  const bool pending = inFlight && transferGeneration == transfer.generation;
  if (pending || facts.remoteRequestRunning || !facts.helperOnline || !facts.hasProjectFolder ||
      !facts.accountConnected) {
    return;
  }
  const auto folder = host.projectFolder();
  // Returns before the mark is set; otherwise no answer would come to clear it.
  if (folder.isEmpty()) return;
  inFlight = true;
  transferGeneration = transfer.generation;
  // A fresh answer is age 0 even during a transfer; a cached one may be 250 ms old during a
  // transfer, otherwise 2800 ms.
  const int maxAgeMs = !allowCached ? 0 : (facts.transferRunning ? 250 : 2800);
  host.runPoll("cloud:" + folder + ":" + facts.accountUsername, maxAgeMs,
               [folder] { return corvalenRequestCloudStatus(folder); },
               [this, folder, project = host.generation(), sent = transfer.generation](const CorvalenHelperResult& result) {
                 // A stale answer leaves the in-flight mark: the reset or transfer that made it
                 // stale lets the next request go.
                 if (host.generation() != project || transfer.generation != sent) return;
                 if (!pelmo::sameFolder(host.projectFolder(), folder)) return;
                 inFlight = false;
                 show(result);
               });
}
