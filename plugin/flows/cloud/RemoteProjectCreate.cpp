// Creating a private remote project for the open DAW project, named in a prompt, and starting its
// first sync. Created before the project has a folder, it waits in the helper for this window to
// claim it once a folder is known.
#include "plugin/flows/cloud/CloudFlowSupport.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

namespace {

bool hasKnownProjectFolder(const CorvalenAudioProcessorEditor& editor) {
  return editor.hasProjectFolder && editor.audioProcessor.projectFolder.trim().isNotEmpty();
}

pelmo::ConfirmDialogSpec createRemoteProjectPrompt(const CorvalenAudioProcessorEditor& editor) {
  pelmo::ConfirmDialogSpec spec;
  spec.title = "Create remote project";
  spec.message = hasKnownProjectFolder(editor)
                     ? "Pelmo will create a private remote project and link this DAW project to it."
                     : "Pelmo will create a private remote project. Save this Ableton project to start syncing.";
  spec.cancelText = "Cancel";
  spec.confirmText = "Create";
  spec.icon = juce::MessageBoxIconType::QuestionIcon;
  spec.confirmOnReturn = true;
  spec.fieldName = "projectName";
  spec.fieldValue = projectNameFromPath(editor.audioProcessor.projectFolder);
  spec.fieldLabel = "Project name";
  spec.presentation = "create-remote";
  // The name goes to the helper as typed; it trims it and names an unnamed project itself.
  spec.trimFieldText = false;
  return spec;
}

void finishCreate(CorvalenAudioProcessorEditor& editor, const CorvalenHelperResult& result) {
  editor.cloudProjectRequestInFlight = false;
  editor.applyCloudResult(result, CorvalenAudioProcessorEditor::CloudResultOrigin::userAction, true);
  if (!result.ok) {
    editor.setFlashMessage(result.message, corvalenCloudColours::red, false, "Could not create a remote project.");
    editor.updateSyncButton();
    return;
  }
  // The folder known now decides, not the one sent: the host may have saved the project meanwhile.
  if (hasKnownProjectFolder(editor)) {
    editor.setFlashMessage("Remote project created. Syncing...", corvalenCloudColours::amber, false, {});
    editor.syncFlow.start();
    editor.updateSyncButton();
    return;
  }
  editor.remoteCreatedAwaitingFolder = true;
  editor.setFlashMessage("Remote project created. Save this Ableton project to start syncing.",
                         corvalenCloudColours::teal, false, {});
  editor.updateRemoteLabel();
  editor.updateSyncButton();
}

}  // namespace

void CorvalenAudioProcessorEditor::promptCreateCloudProject() {
  showConfirmDialog(cloudDialog, createRemoteProjectPrompt(*this), [this](int result, const juce::String& name) {
    if (result != 1) {
      setFlashMessage("Cloud project creation cancelled.", corvalenCloudColours::grey, true, {});
      return;
    }
    const auto root = audioProcessor.projectFolder.trim();
    cloudProjectRequestInFlight = true;
    setFlashMessage("Creating remote project...", corvalenCloudColours::amber, false, {});
    updateSyncButton();
    juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
    sendCloudRequest({"/cloud/projects/create", makeCreateCloudProjectPayload(root, name, cloudClaimToken), 30000,
                      false},
                     [safe](const CorvalenHelperResult& reply) {
                       if (auto* self = safe.getComponent()) finishCreate(*self, reply);
                     });
  });
}
