// Bringing the cloud's latest snapshots into the project folder ("here") or opening them in
// another folder. A pull here replaces the folder's state with the cloud latest, so where both
// sides changed, or the folder has unsaved changes, the producer chooses first.
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudProgress.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/CloudFlowSupport.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

namespace {

// How long a pull followed through polls may go without a poll saying it still runs.
constexpr double pullRecoveryWindowMs = 60000;

// linked, remote_has_history, local_ahead, remote_newer, diverged, incompatible,
// uncheckpointed_changes and pull_incomplete.
bool isPullable(CloudState state) {
  const auto value = static_cast<int>(state);
  return value < 14 && ((0x2f89 >> value) & 1) != 0;
}

juce::String pulledText(const CorvalenHelperResult& r) {
  if (r.projectRoot.isNotEmpty()) return "Opening pulled cloud project.";
  if (r.downloadedObjects == 1) return "Pulled 1 cloud object.";
  if (r.downloadedObjects > 1) return "Pulled " + juce::String(r.downloadedObjects) + " cloud objects.";
  return "Cloud snapshots are current.";
}

juce::MessageBoxOptions pullQuestion(CorvalenAudioProcessorEditor& editor, const juce::String& title,
                                     const juce::String& message, const juce::StringArray& buttons) {
  auto options = juce::MessageBoxOptions()
                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                     .withTitle(title)
                     .withMessage(message)
                     .withAssociatedComponent(&editor);
  for (const auto& button : buttons) options = options.withButton(button);
  return options;
}

}  // namespace

void corvalenStartCloudPull(CorvalenAudioProcessorEditor& editor) { editor.startCloudPullWithOptions({}, false); }

void corvalenShowCloudPullMenu(CorvalenAudioProcessorEditor& editor) {
  if (!corvalenCloudMenuMayOpen(editor)) return;
  const bool noUsableLink = editor.cloudRemote.projectId.isEmpty() ||
                            corvalenCloudStateIsUnavailableLinkedProject(editor.cloudStateName);
  if (noUsableLink && (editor.cloudState == CloudState::safe ||
                       static_cast<int>(editor.cloudState) >= static_cast<int>(CloudState::unlinked))) {
    editor.setFlashMessage("Create or connect a remote project first.", corvalenCloudColours::grey, true, {});
    return;
  }
  const bool enabled = isPullable(editor.cloudState) && editor.audioProcessor.projectFolder.trim().isNotEmpty() &&
                       editor.helperOnline && !editor.cloudProjectRequestInFlight && !editor.syncFlow.inProgress &&
                       !editor.cloudPullInProgress && !editor.ideaActionInFlight;
  juce::PopupMenu menu;
  menu.addItem(1, "Get latest here", enabled, false);
  menu.addItem(2, "Open latest in another folder...", enabled, false);
  corvalenShowCloudMenu(editor, menu, &editor.pullMenuButton, 260, [](CorvalenAudioProcessorEditor& self, int result) {
    if (result == 1) {
      self.startCloudPullWithOptions({}, false);
    } else if (result == 2) {
      self.chooseCloudPullDestination();
    }
  });
}

void CorvalenAudioProcessorEditor::startCloudPullWithOptions(const juce::String& destination,
                                                             bool allowUncheckpointedChanges,
                                                             bool overwriteConfirmed) {
  if (cloudState == CloudState::checking || cloudPullInProgress || syncFlow.inProgress ||
      cloudProjectRequestInFlight) {
    return;
  }
  if (accountState != AccountState::connected) {
    startAccountConnection();
    return;
  }
  const auto root = audioProcessor.projectFolder.trim();
  if (root.isEmpty()) return;
  if (cloudRemote.projectId.isNotEmpty() && !isPullable(cloudState)) {
    const bool current =
        cloudState == CloudState::synced || cloudState == CloudState::pulled || cloudState == CloudState::safe;
    const juce::String text = cloudState == CloudState::empty || cloudState == CloudState::first_push
                                  ? "No cloud snapshots yet."
                              : cloudState == CloudState::sync_incomplete ? "Finish sync first."
                                                                          : "Everything up to date.";
    setFlashMessage(text, corvalenCloudColours::grey, current, {});
    updateSyncButton();
    return;
  }
  const auto target = destination.trim();
  // Getting the latest here would replace local snapshots the cloud lacks: ask first.
  if (cloudState == CloudState::diverged && target.isEmpty() && !allowUncheckpointedChanges && !overwriteConfirmed) {
    promptCloudPullWhenDiverged();
    return;
  }
  beginCloudDownload("Preparing download");
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
  const auto generation = cloudOperationGeneration;
  sendCloudRequest(
      {"/cloud/pull", makeCloudPullPayload(root, target, allowUncheckpointedChanges), corvalenCloudTransferTimeoutMs,
       false},
      [safe, generation, target, allowUncheckpointedChanges](const CorvalenHelperResult& reply) {
        auto* self = safe.getComponent();
        // The reply's project root names the pulled folder, which may be another: only the stamp counts.
        if (self == nullptr || self->cloudOperationGeneration != generation || self->resultIsForAnotherProject(reply)) {
          return;
        }
        // Nothing came back: the pull may go on in the helper, moving refs and opening the DAW.
        if (corvalenCloudReplyLost(reply)) {
          corvalenFollowCloudPullThroughPolls(*self);
          return;
        }
        corvalenEndCloudDownload(*self);
        self->applyCloudResult(reply, CloudResultOrigin::userAction, true);
        if (reply.ok) {
          if (reply.cloudState == CloudState::cloud_empty || reply.cloudState == CloudState::local_ahead) {
            self->setFlashMessage(reply.message, corvalenCloudColours::grey, true, {});
          } else if (reply.warning.isNotEmpty()) {
            // Where the local snapshots went, or why nothing opened: kept until replaced.
            self->setFlashMessage(corvalenCloudTextWithWarnings(reply.message, reply.warning),
                                  corvalenCloudColours::amber, false, {});
          } else {
            self->setFlashMessage(pulledText(reply), corvalenCloudColours::teal, true, {});
          }
          self->requestIdeas();
          if (self->viewMode == status) {
            self->requestStatus();
          } else {
            self->requestHistory();
          }
          self->requestCloudStatus(false);
        } else {
          const auto text = reply.warning.isNotEmpty() ? reply.warning : reply.message;
          if (reply.cloudState == CloudState::incompatible) {
            self->setFlashMessage("Project mismatch detected.", corvalenCloudColours::amber, false, {});
            self->showWarning("Project mismatch detected", text);
          } else if (reply.cloudState == CloudState::diverged) {
            self->setFlashMessage("Local and cloud both changed.", corvalenCloudColours::amber, false, {});
            self->showWarning("Local and cloud both changed", text);
          } else if (reply.cloudState == CloudState::uncheckpointed_changes && target.isEmpty() &&
                     !allowUncheckpointedChanges) {
            self->promptCloudPullWithProjectChanges();
          } else {
            self->setFlashMessage("Could not get cloud updates.", corvalenCloudColours::red, false, reply.message);
          }
        }
        self->updateSyncButton();
      });
}

void corvalenFollowCloudPullThroughPolls(CorvalenAudioProcessorEditor& editor) {
  editor.cloudPullInProgress = true;
  editor.cloudPullReplyLost = true;
  editor.syncRecoveryDeadlineMs = corvalenCloudNowMs(editor) + pullRecoveryWindowMs;
  ++editor.cloudOperationGeneration;
  editor.cloudStatusInFlight = false;
  editor.cloudProgressPollActive = true;
  editor.scheduleCloudProgressPoll();
  editor.setFlashMessage("Checking download status...", corvalenCloudColours::amber, false, {});
  editor.updateSyncButton();
  editor.requestCloudStatus(false);
}

void corvalenEndFollowedCloudPull(CorvalenAudioProcessorEditor& editor, const CorvalenHelperResult& poll) {
  corvalenEndCloudDownload(editor);
  switch (poll.cloudState) {
    case CloudState::synced:
    case CloudState::pulled:
    case CloudState::safe:
    case CloudState::local_ahead:
    case CloudState::cloud_empty:
      editor.setFlashMessage("Cloud pull complete.", corvalenCloudColours::teal, true, {});
      break;
    default:
      editor.setFlashMessage("Could not get cloud updates.", corvalenCloudColours::red, false, poll.message);
      break;
  }
  // The pull may have moved refs and made ideas: the lists catch up; the poll is the cloud status.
  editor.requestIdeas();
  if (editor.viewMode == CorvalenAudioProcessorEditor::status) {
    editor.requestStatus();
  } else {
    editor.requestHistory();
  }
  editor.updateSyncButton();
}

void CorvalenAudioProcessorEditor::beginCloudDownload(const juce::String& flashText) {
  cloudPullInProgress = true;
  cloudPullReplyLost = false;
  ++cloudOperationGeneration;
  cloudStatusInFlight = false;
  uploadTimeEstimate = CorvalenUploadTimeEstimate();
  cloudProgress = CorvalenCloudProgress();
  cloudProgress.stage = "planning";
  cloudProgress.direction = "download";
  cloudProgressStageKey = {};
  cloudProgressFraction = 0;
  cloudProgressPollActive = true;
  scheduleCloudProgressPoll();
  setFlashMessage(flashText, corvalenCloudColours::amber, false, {});
  updateSyncButton();
}

void CorvalenAudioProcessorEditor::chooseCloudPullDestination() {
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
  cloudFolderChooser = services.folderChooser->open(
      "Choose where to open the cloud project", juce::File::getSpecialLocation(juce::File::userDesktopDirectory), "*",
      juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories |
          juce::FileBrowserComponent::warnAboutOverwriting,
      [safe](const juce::File& chosen) {
        auto* self = safe.getComponent();
        if (self == nullptr) return;
        const auto path = chosen.getFullPathName();
        if (chosen != juce::File() && path.isNotEmpty()) {
          self->startCloudPullWithOptions(path, false);
        } else {
          self->setFlashMessage("Pull cancelled.", corvalenCloudColours::grey, true, {});
        }
      });
}

void CorvalenAudioProcessorEditor::promptCloudPullWithProjectChanges() {
  setFlashMessage("Review pull options.", corvalenCloudColours::amber, false, {});
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
  showWebMessage(
      pullQuestion(*this, "Review pull",
                   "This project has changes that are not saved as a Pelmo snapshot. Open the cloud version in a new "
                   "project, overwrite this project, or cancel.",
                   {"Open new project", "Overwrite here", "Cancel"}),
      [safe](int result) {
        auto* self = safe.getComponent();
        if (self == nullptr) return;
        if (result == 1) {
          self->chooseCloudPullDestination();
        } else if (result == 2) {
          self->startCloudPullWithOptions({}, true);
        } else {
          self->setFlashMessage("Pull cancelled.", corvalenCloudColours::grey, true, {});
        }
      });
}

void CorvalenAudioProcessorEditor::promptCloudPullWhenDiverged() {
  setFlashMessage("Local and cloud both changed.", corvalenCloudColours::amber, false, {});
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
  showWebMessage(
      pullQuestion(*this, "Local and cloud both changed",
                   "Getting the latest here replaces this project folder with the cloud latest; your local "
                   "snapshots that the cloud does not have are kept as an idea of their own. Publish them as an "
                   "alternate idea first, open the cloud latest in another folder, or overwrite this project.",
                   {"Publish local as alternate", "Open in another folder", "Overwrite here", "Cancel"}),
      [safe](int result) {
        auto* self = safe.getComponent();
        if (self == nullptr) return;
        if (result == 1) {
          self->publishFlow.ask(true);
        } else if (result == 2) {
          self->chooseCloudPullDestination();
        } else if (result == 3) {
          self->startCloudPullWithOptions({}, false, true);
        } else {
          self->setFlashMessage("Pull cancelled.", corvalenCloudColours::grey, true, {});
        }
      });
}
