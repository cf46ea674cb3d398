// Publishing the local snapshots that the cloud lacks as a new alternate idea of the remote
// project, instead of syncing them onto its main line. The upload itself is tracked exactly as a
// sync (progress, Cancel, lost-reply recovery).
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/CloudFlowSupport.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"

pelmo::ConfirmDialogSpec corvalenPublishCloudAlternatePrompt(const CorvalenAudioProcessorEditor& editor) {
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
  const auto note = editor.historyEntries.isEmpty() ? juce::String() : editor.historyEntries[0].message.trim();
  spec.fieldValue = note.isNotEmpty() ? note.substring(0, 48) : juce::String("Alternate idea");
  return spec;
}

void corvalenAnswerPublishCloudAlternatePrompt(CorvalenAudioProcessorEditor& editor, int result,
                                               const juce::String& fieldText, bool fromDivergedPull) {
  if (result != 1) {
    editor.setFlashMessage("Publish cancelled.", corvalenCloudColours::grey, true, {});
    return;
  }
  if (editor.syncFlow.busy()) return;
  if (editor.accountState != AccountState::connected) {
    editor.startAccountConnection();
    return;
  }
  const auto name = fieldText.trim();
  if (name.isEmpty()) {
    editor.setFlashMessage("Name the alternate idea first.", corvalenCloudColours::amber, false, {});
    return;
  }
  if (editor.audioProcessor.projectFolder.trim().isEmpty()) return;
  if (editor.statusLoaded && editor.projectHasChanges) {
    editor.setFlashMessage("Save a snapshot before publishing an alternate.", corvalenCloudColours::amber, false, {});
    editor.updateSyncButton();
    return;
  }
  if (editor.cloudState != CloudState::local_ahead &&
      !(fromDivergedPull && editor.cloudState == CloudState::diverged)) {
    editor.setFlashMessage("No local snapshots to publish as an alternate.", corvalenCloudColours::grey, true, {});
    editor.updateSyncButton();
    return;
  }
  editor.startPublishCloudAlternate(name);
}

void CorvalenAudioProcessorEditor::startPublishCloudAlternate(const juce::String& name) {
  const auto root = audioProcessor.projectFolder.trim();
  syncFlow.begin();
  updateSyncButton();
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
  const auto generation = syncFlow.operation;
  sendCloudRequest(
      {"/cloud/publish-alternate", makePublishCloudAlternatePayload(root, name), corvalenCloudTransferTimeoutMs,
       false},
      [safe, generation, name](const CorvalenHelperResult& reply) {
        auto* self = safe.getComponent();
        if (self == nullptr || self->syncFlow.operation != generation) return;
        if (self->syncFlow.followLostReply(reply)) return;
        self->syncFlow.reset();
        // A publication confirms no sync of main, so it does not start the fresh-success guard.
        self->applyCloudResult(reply, CloudResultOrigin::userAction, true);
        if (reply.cloudState == CloudState::sync_cancelled) {
          self->setFlashMessage("Sync canceled. Nothing was published.", corvalenCloudColours::teal, false, {});
          self->requestCloudStatus(false);
        } else if (reply.ok) {
          const auto published = reply.idea.name.isNotEmpty() ? reply.idea.name : name;
          self->setFlashMessage("Published " + isolatedUserText(published) + ".", corvalenCloudColours::teal, true, {});
          self->requestIdeas();
          self->requestStatus();
          self->requestCloudStatus(false);
          if (self->viewMode == history) self->requestHistory();
        } else {
          self->syncFlow.showFailure(reply);
        }
        self->updateSaveButton();
        self->updateIdeaSelector();
        self->updateRestoreButton();
        self->updateSyncButton();
      });
}
