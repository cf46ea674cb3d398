/*
 * Sends a single cancel request for the running upload and, on its reply, either ends the upload
 * and hands the reply to the cloud state, or leaves the upload running so that a cancel can be
 * asked for again.
 */
#include "plugin/flows/cloud/CancelFlow.h"

#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/runtime/SameFolder.h"

void CorvalenCancelFlow::click() {
  const auto root = host.projectFolder();
  if (!upload.inProgress || upload.cancelRequested || root.isEmpty()) return;
  upload.cancelling();

  // The stamp ties the reply to this upload: if the operation number or the project folder has
  // changed by the time the reply arrives, the reply is dropped whole.
  const auto stamp = upload.operation;
  cloud.send(
      {"/cloud/sync/cancel", makeSyncCloudProjectPayload(root), corvalenCloudCancelTimeoutMs, true},
      [this, root, stamp](const CorvalenHelperResult& reply) {
        if (upload.operation != stamp || !pelmo::sameFolder(root, host.projectFolder())) return;
        // Cleared for both outcomes, because control() reads it: after a failed cancel the button
        // is enabled again while the upload goes on.
        upload.cancelRequested = false;
        if (reply.ok) {
          // The upload may have finished before the cancel reached it: the snapshots are then in
          // the cloud, and the reply counts as the upload's own (stale polls cannot undo it).
          const bool finished = reply.cloudState == CloudState::synced;
          upload.reset();
          cloud.apply(reply, finished ? CorvalenCloudReplyOrigin::sync : CorvalenCloudReplyOrigin::userAction);
          host.flash(finished ? "Cloud sync already finished." : "Sync canceled. Nothing was published.",
                     CorvalenSeverity::success, false, {});
          host.refresh(corvalenPoll::cloudStatus);
        } else {
          host.flash(reply.message, CorvalenSeverity::error, false, "Could not cancel sync.");
        }
        host.flowStateChanged();
      });
}

CorvalenControlRule CorvalenCancelFlow::control() const {
  if (upload.cancelRequested) return {.enabled = false, .tooltip = "Canceling cloud sync."};
  return {.enabled = true, .tooltip = "Cancel cloud sync."};
}
