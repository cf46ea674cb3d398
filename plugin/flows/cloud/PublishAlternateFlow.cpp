/*
 * Asks for a name and uploads the local snapshots as an alternate idea. The prompt's answer passes
 * a chain of guards before a request is sent, and the reply is applied as a user action, then
 * flashed and followed by refreshes. Progress and busy state live in the shared upload flow, so a
 * publication and a sync exclude each other, and a lost reply is handed to that flow to be
 * followed.
 */
#include "plugin/flows/cloud/PublishAlternateFlow.h"

#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/runtime/UserTextIsolation.h"

void CorvalenPublishAlternateFlow::ask(bool fromDivergedPull) {
  host.askDialog(CorvalenPromptSlot::cloud, prompt(), [this, fromDivergedPull](int result, const juce::String& name) {
    answer(result, name, fromDivergedPull);
  });
}

pelmo::ConfirmDialogSpec CorvalenPublishAlternateFlow::prompt() const {
  pelmo::ConfirmDialogSpec spec;
  spec.title = "Publish as alternate";
  spec.message =
      "Pelmo will publish your local snapshots as a new alternate idea. Main stays at the last synced checkpoint.";
  spec.cancelText = "Cancel";
  spec.confirmText = "Publish";
  spec.icon = juce::MessageBoxIconType::QuestionIcon;
  spec.confirmOnReturn = true;
  spec.fieldName = "alternateName";
  spec.fieldLabel = "Alternate name";
  const auto note = host.facts().newestSnapshotNote.trim();
  // A note of 60 characters is cut to its first 48; a blank one gives the default name.
  spec.fieldValue = note.isNotEmpty() ? note.substring(0, 48) : juce::String("Alternate idea");
  return spec;
}

void CorvalenPublishAlternateFlow::answer(int result, const juce::String& fieldText, bool fromDivergedPull) {
  if (result != 1) {
    host.flash("Publish cancelled.", CorvalenSeverity::neutral, true, {});
    return;
  }
  // Read now and not when the prompt opened, since the project, account or transfers may have
  // changed while it was up.
  const auto facts = host.facts();
  if (upload.busy()) return;
  if (!facts.accountConnected) {
    cloud.signIn();
    return;
  }
  const auto name = fieldText.trim();
  if (name.isEmpty()) {
    host.flash("Name the alternate idea first.", CorvalenSeverity::warning, false, {});
    return;
  }
  if (host.projectFolder().isEmpty()) return;
  // Unsaved changes block only once the status is loaded; before that, projectHasChanges is not
  // relied on.
  if (facts.statusLoaded && facts.projectHasChanges) {
    host.flash("Save a snapshot before publishing an alternate.", CorvalenSeverity::warning, false, {});
    host.flowStateChanged();
    return;
  }
  if (facts.cloudState != CloudState::local_ahead && !(fromDivergedPull && facts.cloudState == CloudState::diverged)) {
    host.flash("No local snapshots to publish as an alternate.", CorvalenSeverity::neutral, true, {});
    host.flowStateChanged();
    return;
  }
  publish(name);
}

void CorvalenPublishAlternateFlow::publish(const juce::String& name) {
  const auto root = host.projectFolder();
  // Must come before the stamp is read, so that the stamp belongs to this upload.
  upload.begin();
  host.flowStateChanged();
  const auto stamp = upload.operation;
  cloud.send(
      {"/cloud/publish-alternate", makePublishCloudAlternatePayload(root, name), corvalenCloudTransferTimeoutMs,
       false},
      [this, stamp, name](const CorvalenHelperResult& reply) {
        // The stamp is tested first, so a reply to a replaced operation cannot start a follow.
        // When followLostReply takes over, the flow must not be reset.
        if (upload.operation != stamp || upload.followLostReply(reply)) return;
        upload.reset();
        // A publication confirms no sync of main, so it does not start the fresh-success guard.
        cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
        // Tested before ok, so that a cancelled upload is announced neither as published nor as
        // failed.
        if (reply.cloudState == CloudState::sync_cancelled) {
          host.flash("Sync canceled. Nothing was published.", CorvalenSeverity::success, false, {});
          host.refresh(corvalenPoll::cloudStatus);
        } else if (reply.ok) {
          const auto published = reply.idea.name.isNotEmpty() ? reply.idea.name : name;
          host.flash("Published " + isolatedUserText(published) + ".", CorvalenSeverity::success, true, {});
          host.refresh(corvalenPoll::ideas | corvalenPoll::status | corvalenPoll::cloudStatus |
                       (host.facts().historyShown ? corvalenPoll::history : 0));
        } else {
          upload.showFailure(reply);
        }
        host.flowStateChanged();
      });
}
