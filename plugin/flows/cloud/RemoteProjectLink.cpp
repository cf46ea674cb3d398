// Linking the project folder to a remote project chosen from the menu. The helper refuses a
// remote project that does not belong with the local one; the producer then creates a new remote
// project, links anyway, or cancels.
#include "plugin/flows/cloud/CloudFlowSupport.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

namespace {

using Origin = CorvalenAudioProcessorEditor::CloudResultOrigin;

const char* const linkFailedSummary = "Could not connect the remote project.";

void sendLink(CorvalenAudioProcessorEditor& editor, bool confirmIncompatible,
              std::function<void(CorvalenAudioProcessorEditor&, const CorvalenHelperResult&)> completion) {
  const auto body = makeLinkCloudProjectPayload(
      editor.audioProcessor.projectFolder.trim(), editor.pendingCloudLinkProjectId,
      editor.pendingCloudLinkOwnerUsername, editor.pendingCloudLinkProjectSlug, confirmIncompatible);
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(&editor);
  editor.sendCloudRequest({"/cloud/projects/link", body, 30000, false},
                          [safe, completion = std::move(completion)](const CorvalenHelperResult& reply) {
                            if (auto* self = safe.getComponent()) completion(*self, reply);
                          });
}

void showMismatchDialog(CorvalenAudioProcessorEditor& editor) {
  const auto message = editor.cloudStateMessage.isNotEmpty()
                           ? editor.cloudStateMessage
                           : juce::String("This local DAW project does not appear to match that cloud project.");
  // Three buttons answer 1, 2 and 0; "Connect anyway" shares its first letter with "Create ..."
  // and so gets no letter key.
  const auto options = juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle("Project mismatch detected")
                           .withMessage(message)
                           .withButton("Create new remote project")
                           .withButton("Connect anyway")
                           .withButton("Cancel")
                           .withAssociatedComponent(&editor);
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(&editor);
  editor.showWebMessage(options, [safe](int result) {
    if (auto* self = safe.getComponent()) self->continueIncompatibleCloudLink(result);
  });
}

void finishLink(CorvalenAudioProcessorEditor& editor, const CorvalenHelperResult& result, bool confirmIncompatible) {
  editor.cloudProjectRequestInFlight = false;
  if (result.ok) {
    editor.applyCloudResult(result, Origin::userAction, true);
    const juce::String text = result.cloudState == CloudState::remote_has_history
                                  ? juce::String("Remote project connected. Pull to open its snapshots.")
                              : result.message.isNotEmpty() ? result.message
                                                            : juce::String("Remote project connected.");
    editor.setFlashMessage(text, corvalenCloudColours::teal, true, {});
    return;
  }
  if (!confirmIncompatible && result.cloudState == CloudState::incompatible) {
    // The "Checking remote project..." flash stays until the producer answers.
    editor.cloudStateMessage = result.warning.isNotEmpty() ? result.warning : result.message;
    showMismatchDialog(editor);
    return;
  }
  if (corvalenCloudStateIsUnavailableLinkedProject(result.cloudStateName)) {
    editor.applyCloudResult(result, Origin::userAction, true);
    editor.setFlashMessage(result.message.substring(0, 80), corvalenCloudColours::amber, false, {});
    return;
  }
  editor.setFlashMessage(result.message, corvalenCloudColours::red, false, linkFailedSummary);
  editor.updateSyncButton();
}

void finishForcedLink(CorvalenAudioProcessorEditor& editor, const CorvalenHelperResult& result) {
  editor.cloudProjectRequestInFlight = false;
  editor.applyCloudResult(result, Origin::userAction, true);
  if (result.ok) {
    editor.setFlashMessage(result.message.isNotEmpty() ? result.message : juce::String("Remote project connected."),
                           corvalenCloudColours::teal, true, {});
  } else {
    editor.setFlashMessage(result.message, corvalenCloudColours::red, false, linkFailedSummary);
  }
  editor.updateSyncButton();
}

}  // namespace

void CorvalenAudioProcessorEditor::beginLinkCloudProject(const CorvalenCloudProject& project,
                                                         bool confirmIncompatible) {
  pendingCloudLinkProjectId = project.projectId;
  pendingCloudLinkOwnerUsername = project.ownerUsername;
  pendingCloudLinkProjectSlug = project.projectSlug;
  cloudProjectRequestInFlight = true;
  setFlashMessage("Checking remote project...", corvalenCloudColours::amber, false, {});
  updateSyncButton();
  sendLink(*this, confirmIncompatible,
           [confirmIncompatible](CorvalenAudioProcessorEditor& self, const CorvalenHelperResult& result) {
             finishLink(self, result, confirmIncompatible);
           });
}

void CorvalenAudioProcessorEditor::continueIncompatibleCloudLink(int result) {
  if (result == 1) {
    promptCreateCloudProject();
  } else if (result == 2) {
    cloudProjectRequestInFlight = true;
    setFlashMessage("Connecting remote project...", corvalenCloudColours::amber, false, {});
    updateSyncButton();
    sendLink(*this, true, finishForcedLink);
  } else {
    setFlashMessage("Cloud connection cancelled.", corvalenCloudColours::grey, true, {});
  }
}
