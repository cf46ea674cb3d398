// Uploading the project's snapshots to its remote project: the sync button's choice, the
// guards, the upload state with its progress poll and Cancel, the reply, and the lost reply that
// status polls follow for a bounded time because the helper's upload may still be running.
#include <cmath>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudProgress.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/CloudFlowSupport.h"
#include "plugin/editor/EditorRequests.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/PluginPreferences.h"
#include "plugin/host/PluginProcessor.h"

namespace {

constexpr double recoveryWindowMs = 60000;

bool transferBusy(const CorvalenAudioProcessorEditor& e) {
  return e.cloudProjectRequestInFlight || e.cloudSyncInProgress || e.cloudPullInProgress || e.ideaActionInFlight ||
         e.saveFlow.inFlight;
}

bool hasUsableLink(const CorvalenAudioProcessorEditor& e) {
  return e.cloudRemote.projectId.isNotEmpty() && !corvalenCloudStateIsUnavailableLinkedProject(e.cloudStateName);
}

// Safe, and every state from unlinked on: nothing to sync to until a remote project is chosen.
bool needsRemoteProject(CloudState state) {
  return state == CloudState::safe || static_cast<int>(state) >= static_cast<int>(CloudState::unlinked);
}

bool refusedByHistory(CloudState state) {
  switch (state) {
    case CloudState::remote_has_history:
    case CloudState::remote_newer:
    case CloudState::diverged:
    case CloudState::incompatible:
    case CloudState::uncheckpointed_changes:
    case CloudState::pull_incomplete:
      return true;
    default:
      return false;
  }
}

// The upload refused because the folder does not belong with its remote project: offer a new one.
void showSyncMismatchDialog(CorvalenAudioProcessorEditor& editor, const juce::String& warning) {
  const auto options = juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle("Project mismatch detected")
                           .withMessage(warning)
                           .withButton("Create new cloud project")
                           .withButton("OK")
                           .withAssociatedComponent(&editor);
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(&editor);
  editor.showWebMessage(options, [safe](int result) {
    auto* self = safe.getComponent();
    if (self != nullptr && result == 1) self->promptCreateCloudProject();
  });
}

// The sync menu's entries: "Sync snapshots" wherever an upload can go, "Publish local snapshots
// as alternate..." only with saved local snapshots ahead of the cloud.
bool syncEntryEnabled(const CorvalenAudioProcessorEditor& e, bool busy) {
  switch (e.cloudState) {
    case CloudState::linked:
    case CloudState::first_push:
    case CloudState::local_ahead:
    case CloudState::sync_incomplete:
    case CloudState::sync_cancelled:
    case CloudState::linked_refresh_failed:
    case CloudState::error:
      break;
    default:
      return false;
  }
  return e.helperOnline && e.audioProcessor.projectFolder.trim().isNotEmpty() && !busy &&
         !(e.statusLoaded && e.projectHasChanges && e.cloudState != CloudState::sync_incomplete);
}

bool publishEntryEnabled(const CorvalenAudioProcessorEditor& e, bool busy) {
  return e.cloudState == CloudState::local_ahead && e.helperOnline &&
         e.audioProcessor.projectFolder.trim().isNotEmpty() && e.statusLoaded && !e.projectHasChanges && !busy;
}

juce::String syncedText(int count) {
  if (count == 1) return "Synced 1 checkpoint.";
  if (count > 1) return "Synced " + juce::String(count) + " checkpoints.";
  return "Cloud sync complete.";
}

}  // namespace

void corvalenShowCloudProjectOptions(CorvalenAudioProcessorEditor& editor) {
  if (!hasUsableLink(editor) && needsRemoteProject(editor.cloudState)) {
    editor.showRemoteProjectMenu();
  } else {
    editor.startCloudSync();
  }
}

void corvalenShowCloudSyncMenu(CorvalenAudioProcessorEditor& editor) {
  if (!corvalenCloudMenuMayOpen(editor)) return;
  if (!hasUsableLink(editor) && needsRemoteProject(editor.cloudState)) {
    editor.showRemoteProjectMenu();
    return;
  }
  const bool busy = transferBusy(editor);
  juce::PopupMenu menu;
  menu.addItem(1, "Sync snapshots", syncEntryEnabled(editor, busy), false);
  menu.addItem(2, "Publish local snapshots as alternate...", publishEntryEnabled(editor, busy), false);
  corvalenShowCloudMenu(editor, menu, &editor.syncMenuButton, 286, [](CorvalenAudioProcessorEditor& self, int result) {
    if (result == 1) {
      self.startCloudSync();
    } else if (result == 2 && !transferBusy(self)) {
      juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(&self);
      self.showConfirmDialog(self.cloudDialog, corvalenPublishCloudAlternatePrompt(self),
                             [safe](int answer, const juce::String& name) {
                               if (auto* editor = safe.getComponent())
                                 corvalenAnswerPublishCloudAlternatePrompt(*editor, answer, name);
                             });
    }
  });
}

void CorvalenAudioProcessorEditor::sendCloudRequest(const CorvalenCloudRequest& request,
                                                    CorvalenHelperCompletion completion) {
  if (cloudRequestSender) {
    cloudRequestSender(request, std::move(completion));
    return;
  }
  if (request.call) {
    runAsync(request.call, std::move(completion), request.urgent);
    return;
  }
  runAsync([request] { return requestCloudJSON(request.method, request.path, request.body, request.timeoutMs); },
           std::move(completion), request.urgent);
}

void CorvalenAudioProcessorEditor::startCloudSync() {
  if (cloudState == CloudState::checking || transferBusy(*this)) return;
  if (accountState != AccountState::connected) {
    startAccountConnection();
    return;
  }
  const auto root = audioProcessor.projectFolder.trim();
  if (root.isEmpty()) return;
  if (statusLoaded && projectHasChanges && cloudState != CloudState::sync_incomplete) {
    setFlashMessage("Save a snapshot to sync.", corvalenCloudColours::amber, false, {});
    updateSyncButton();
    return;
  }
  const bool upToDate =
      cloudState == CloudState::synced || cloudState == CloudState::pulled || cloudState == CloudState::safe;
  if (cloudRemote.projectId.isNotEmpty() &&
      (upToDate || cloudState == CloudState::empty || refusedByHistory(cloudState))) {
    const juce::String text = upToDate                           ? "Everything up to date."
                              : cloudState == CloudState::empty ? "Save a snapshot first."
                                                                : "Get cloud snapshots first.";
    setFlashMessage(text, corvalenCloudColours::grey, upToDate, {});
    updateSyncButton();
    return;
  }
  beginCloudUpload();
  updateSyncButton();
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
  const auto generation = cloudOperationGeneration;
  sendCloudRequest({"/cloud/sync", makeSyncCloudProjectPayload(root), corvalenCloudTransferTimeoutMs, false},
                   [safe, generation](const CorvalenHelperResult& reply) {
                     auto* self = safe.getComponent();
                     if (self == nullptr || self->cloudOperationGeneration != generation) return;
                     if (self->recoverCloudSyncRequest(reply)) return;
                     self->resetCloudSyncTracking();
                     self->applyCloudResult(reply, CloudResultOrigin::sync, true);
                     if (reply.cloudState == CloudState::sync_cancelled) {
                       self->cloudCancelRequested = false;
                       self->setFlashMessage("Sync canceled. Nothing was published.", corvalenCloudColours::teal,
                                             false, {});
                       self->requestCloudStatus(false);
                     } else if (reply.ok) {
                       self->setFlashMessage(syncedText(reply.syncedCheckpoints), corvalenCloudColours::teal, true,
                                             {});
                       if (reply.showProjectUrl && reply.projectUrl.isNotEmpty()) {
                         self->scheduleProjectURLFlash(reply.projectUrl);
                       }
                     } else if (reply.cloudState == CloudState::incompatible && reply.warning.isNotEmpty()) {
                       self->setFlashMessage("Project mismatch detected.", corvalenCloudColours::amber, false, {});
                       self->cloudStateMessage = reply.warning;
                       showSyncMismatchDialog(*self, reply.warning);
                     } else {
                       self->showCloudUploadFailure(reply);
                     }
                     self->updateSyncButton();
                   });
}

void CorvalenAudioProcessorEditor::beginCloudUpload() {
  cloudSyncInProgress = true;
  cloudSyncAwaitingReply = true;
  cloudSyncReplyLost = false;
  syncRecoveryDeadlineMs = 0;
  lastCloudSyncResult = CorvalenHelperResult();
  ++cloudOperationGeneration;
  cloudStatusInFlight = false;
  cloudStateConfirmedAtMs = 0;
  cloudCancelRequested = false;

  uploadTimeEstimate = CorvalenUploadTimeEstimate();
  cloudProgress = CorvalenCloudProgress();
  cloudProgress.direction = "upload";
  cloudProgress.stage = "planning";

  // Timed from the upload's start, so this preparation may be recorded for the next estimate.
  const double expected = CorvalenPluginPreferences::uploadPreparationDurationMs();
  uploadPreparationActive = false;
  uploadPreparationSampled = false;
  uploadPreparationFraction = 0;
  const double now = corvalenCloudNowMs(*this);
  if (std::isfinite(now)) {
    uploadPreparationActive = true;
    uploadPreparationSampled = true;
    uploadPreparationStartedAt = now;
    uploadPreparationEstimateMs =
        expected > 0 && std::isfinite(expected) ? juce::jlimit(500.0, 120000.0, expected) : 3000.0;
  }
  cloudProgressStageKey = {};
  cloudProgressFraction = 0;
  cloudProgressPollActive = true;
  scheduleCloudProgressPoll();

  setFlashMessage(corvalenCloudStageMessage(cloudProgress, 0), corvalenCloudColours::amber, false, {});
  corvalenShowCloudCancelAction(*this, "Cancel cloud sync.", true);
  resized();
}

bool CorvalenAudioProcessorEditor::recoverCloudSyncRequest(const CorvalenHelperResult& reply) {
  if (corvalenCloudResultIsForAnotherProject(reply, audioProcessor.projectFolder, projectGeneration)) return true;
  if (reply.ok || reply.cloudState == CloudState::sync_cancelled || reply.errorDetails.isNotEmpty() ||
      refusedByHistory(reply.cloudState)) {
    return false;
  }
  // Lost: the upload may still be running in the helper; status polls follow it from here.
  cloudSyncAwaitingReply = false;
  cloudSyncReplyLost = true;
  syncRecoveryDeadlineMs = corvalenCloudNowMs(*this) + recoveryWindowMs;
  cloudCancelRequested = false;
  uploadTimeEstimate = CorvalenUploadTimeEstimate();
  uploadPreparationActive = false;
  uploadPreparationSampled = false;
  uploadPreparationFraction = 0;
  cloudSyncInProgress = true;
  lastCloudSyncResult = reply;
  ++cloudOperationGeneration;
  cloudStatusInFlight = false;
  cloudProgressPollActive = true;
  scheduleCloudProgressPoll();

  corvalenSetCloudFlashText(*this, "Checking upload status...");
  corvalenShowCloudCancelAction(*this, "Cancel cloud sync.", !cloudCancelRequested);
  updateSyncButton();
  resized();
  requestCloudStatus(false);
  return true;
}

void CorvalenAudioProcessorEditor::scheduleProjectURLFlash(const juce::String& link) {
  const auto trimmed = link.trim();
  if (trimmed.isEmpty()) return;
  pendingProjectUrl = trimmed;
  projectUrlFlashCountdown = 2;
}
