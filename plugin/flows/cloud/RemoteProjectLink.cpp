// Linking the project folder to a remote project chosen from the menu. The helper refuses a
// remote project that does not belong with the local one; the producer then creates a new remote
// project, links anyway, or cancels.
#include "plugin/cloud/CloudProgress.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/RemoteProjectFlow.h"

namespace {

const char* const linkFailedSummary = "Could not connect the remote project.";

}  // namespace

void CorvalenRemoteProjectFlow::link(const CorvalenCloudProject& project) {
  linkTarget = project;
  requestRunning = true;
  host.flash("Checking remote project...", CorvalenSeverity::warning, false, {});
  host.flowStateChanged();
  sendLink(false);
}

void CorvalenRemoteProjectFlow::sendLink(bool confirmIncompatible) {
  const auto body = makeLinkCloudProjectPayload(host.projectFolder(), linkTarget.projectId, linkTarget.ownerUsername,
                                                linkTarget.projectSlug, confirmIncompatible);
  cloud.send({"/cloud/projects/link", body, 30000, false},
                        [this, confirmIncompatible](const CorvalenHelperResult& reply) {
                          if (confirmIncompatible) {
                            finishForcedLink(reply);
                          } else {
                            finishLink(reply);
                          }
                        });
}

void CorvalenRemoteProjectFlow::finishLink(const CorvalenHelperResult& reply) {
  requestRunning = false;
  if (reply.ok) {
    cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
    const juce::String text = reply.cloudState == CloudState::remote_has_history
                                  ? juce::String("Remote project connected. Pull to open its snapshots.")
                              : reply.message.isNotEmpty() ? reply.message
                                                           : juce::String("Remote project connected.");
    host.flash(text, CorvalenSeverity::success, true, {});
  } else if (reply.cloudState == CloudState::incompatible) {
    // The "Checking remote project..." flash stays until the producer answers.
    cloudLink.message = reply.warning.isNotEmpty() ? reply.warning : reply.message;
    askMismatch();
  } else if (corvalenCloudStateIsUnavailableLinkedProject(reply.cloudStateName)) {
    cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
    host.flash(reply.message.substring(0, 80), CorvalenSeverity::warning, false, {});
  } else {
    host.flash(reply.message, CorvalenSeverity::error, false, linkFailedSummary);
  }
  host.flowStateChanged();
}

void CorvalenRemoteProjectFlow::askMismatch() {
  const auto message = cloudLink.message.isNotEmpty()
                           ? cloudLink.message
                           : juce::String("This local DAW project does not appear to match that cloud project.");
  // Three buttons answer 1, 2 and 0; "Connect anyway" shares its first letter with "Create ..."
  // and so gets no letter key.
  host.askDialog(juce::MessageBoxOptions()
                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                     .withTitle("Project mismatch detected")
                     .withMessage(message)
                     .withButton("Create new remote project")
                     .withButton("Connect anyway")
                     .withButton("Cancel"),
                 [this](int result, const juce::String&) { answerMismatch(result); });
}

void CorvalenRemoteProjectFlow::answerMismatch(int result) {
  if (result == 1) {
    promptCreate();
  } else if (result == 2) {
    requestRunning = true;
    host.flash("Connecting remote project...", CorvalenSeverity::warning, false, {});
    host.flowStateChanged();
    sendLink(true);
  } else {
    host.flash("Cloud connection cancelled.", CorvalenSeverity::neutral, true, {});
  }
}

// A refusal of a link sent as confirmed is a failure, never a second question.
void CorvalenRemoteProjectFlow::finishForcedLink(const CorvalenHelperResult& reply) {
  requestRunning = false;
  cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
  if (reply.ok) {
    host.flash(reply.message.isNotEmpty() ? reply.message : juce::String("Remote project connected."),
               CorvalenSeverity::success, true, {});
  } else {
    host.flash(reply.message, CorvalenSeverity::error, false, linkFailedSummary);
  }
  host.flowStateChanged();
}

void CorvalenRemoteProjectFlow::offerNewProject(const juce::String& reason) {
  // The reason stays as the link's message, where the remote label's tooltip shows it.
  cloudLink.message = reason;
  host.askDialog(juce::MessageBoxOptions()
                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                     .withTitle("Project mismatch detected")
                     .withMessage(reason)
                     .withButton("Create new cloud project")
                     .withButton("OK"),
                 [this](int result, const juce::String&) {
                   if (result == 1) promptCreate();
                 });
}
