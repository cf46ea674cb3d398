// Creating a private remote project for the open DAW project, named in a prompt, and starting its
// first sync. Created before the project has a folder, it waits in the helper for this window to
// claim it once a folder is known.
#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/flows/cloud/RemoteProjectFlow.h"
#include "plugin/runtime/SameFolder.h"

void CorvalenRemoteProjectFlow::promptCreate() {
  pelmo::ConfirmDialogSpec spec;
  spec.title = "Create remote project";
  spec.message = hasKnownFolder()
                     ? juce::String("Pelmo will create a private remote project and link this DAW project to it.")
                     : "Pelmo will create a private remote project. " + corvalenSaveToStartSyncingText(host.facts().projectDAW);
  spec.cancelText = "Cancel";
  spec.confirmText = "Create";
  spec.icon = juce::MessageBoxIconType::QuestionIcon;
  spec.confirmOnReturn = true;
  spec.fieldName = "projectName";
  spec.fieldValue = projectNameFromPath(host.projectFolder());
  spec.fieldLabel = "Project name";
  spec.presentation = "create-remote";
  // The name goes to the helper as typed; it trims it and names an unnamed project itself.
  spec.trimFieldText = false;
  host.askDialog(CorvalenPromptSlot::cloud, spec, [this](int result, const juce::String& name) {
    if (result != 1) {
      host.flash("Cloud project creation cancelled.", CorvalenSeverity::neutral, true, {});
      return;
    }
    requestRunning = true;
    host.flash("Creating remote project...", CorvalenSeverity::warning, false, {});
    host.flowStateChanged();
    cloud.send(
        {"/cloud/projects/create", makeCreateCloudProjectPayload(host.projectFolder(), name, claimToken), 30000, false},
        [this](const CorvalenHelperResult& reply) { finishCreate(reply); });
  });
}

void CorvalenRemoteProjectFlow::finishCreate(const CorvalenHelperResult& reply) {
  requestRunning = false;
  cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
  if (!reply.ok) {
    host.flash(reply.message, CorvalenSeverity::error, false, "Could not create a remote project.");
    host.flowStateChanged();
    return;
  }
  // The folder known now decides, not the one sent: the host may have saved the project meanwhile.
  if (hasKnownFolder()) {
    host.flash("Remote project created. Syncing...", CorvalenSeverity::warning, false, {});
    sync.start();
    host.flowStateChanged();
    return;
  }
  createdAwaitingFolder = true;
  host.flash("Remote project created. " + corvalenSaveToStartSyncingText(host.facts().projectDAW),
             CorvalenSeverity::success, false, {});
  host.flowStateChanged();
}
