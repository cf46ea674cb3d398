// Cancelling the running upload from the flash's Cancel: the request goes on the control lane
// beside the upload, and its reply ends the upload by the state it reports (the upload may have
// finished before the cancel reached it).
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/CloudFlowSupport.h"
#include "plugin/editor/EditorRequests.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

void corvalenCancelCloudSync(CorvalenAudioProcessorEditor& editor) {
  const auto root = editor.audioProcessor.projectFolder.trim();
  if (!editor.cloudSyncInProgress || editor.cloudCancelRequested || root.isEmpty()) return;
  editor.cloudCancelRequested = true;
  // A cancelled preparation says nothing about the next one's length.
  editor.uploadPreparationActive = false;
  editor.uploadPreparationSampled = false;
  editor.uploadPreparationFraction = 0;

  corvalenShowCloudCancelAction(editor, "Canceling cloud sync.", false);
  corvalenSetCloudFlashText(editor, "Canceling cloud sync...");
  editor.resized();
  editor.repaint();

  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(&editor);
  const auto generation = editor.cloudOperationGeneration;
  editor.sendCloudRequest(
      {"/cloud/sync/cancel", makeSyncCloudProjectPayload(root), corvalenCloudCancelTimeoutMs, true},
      [safe, root, generation](const CorvalenHelperResult& reply) {
        auto* self = safe.getComponent();
        if (self == nullptr || self->cloudOperationGeneration != generation ||
            !sameFolder(root, self->audioProcessor.projectFolder.trim())) {
          return;
        }
        self->cloudCancelRequested = false;
        if (reply.ok) {
          self->resetCloudSyncTracking();
          self->applyCloudResult(reply, CorvalenAudioProcessorEditor::CloudResultOrigin::userAction, true);
          if (reply.cloudState == CloudState::synced) {
            // The upload finished before the cancel reached it: the snapshots are in the cloud.
            self->rememberSuccessfulCloudSyncResult(reply);
            self->setFlashMessage("Cloud sync already finished.", corvalenCloudColours::teal, false, {});
          } else {
            self->setFlashMessage("Sync canceled. Nothing was published.", corvalenCloudColours::teal, false, {});
          }
          self->requestCloudStatus(false);
        } else {
          self->flashActionButton.setEnabled(true);
          self->setFlashMessage(reply.message, corvalenCloudColours::red, false, "Could not cancel sync.");
        }
        self->updateSaveButton();
        self->updateIdeaSelector();
        self->updateRestoreButton();
        self->updateSyncButton();
      });
}
