// The running transfer in the window: the 350 ms progress poll, the stage text in the flash and
// its Cancel; the progress itself (record, bar, byte series, preparation timing) is
// CorvalenTransferProgress's.
#include <cmath>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudProgress.h"
#include "plugin/editor/EditorCloudSupport.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/PluginPreferences.h"

namespace {

constexpr int progressPollDelayMs = 350;

}  // namespace

// Neither function captures the editor, so they stay valid whatever happens to it.
CorvalenTransferProgress::PreparationLengths CorvalenAudioProcessorEditor::preparationLengths() {
  return {[] { return CorvalenPluginPreferences::uploadPreparationDurationMs(); },
          [](double durationMs) { CorvalenPluginPreferences::recordPreparationDuration(durationMs); }};
}

// Cancelling is a view of an upload that still runs, so it returns early and leaves the poll and
// the generations alone. The other views start, resume or end the polling and then refresh the
// controls.
void CorvalenAudioProcessorEditor::showUpload(CorvalenUploadView view, const juce::String& flashText) {
  if (view == CorvalenUploadView::cancelling) {
    // A cancelled preparation says nothing about the next one's length.
    transferProgress.stopTimingPreparation();
    const auto cancel = cancelFlow.control();
    corvalenShowCloudCancelAction(*this, cancel.tooltip, cancel.enabled);
    corvalenSetCloudFlashText(*this, flashText);
    resized();
    repaint();
    return;
  }
  ++cloudOperationGeneration;
  cloudStatusInFlight = false;
  if (view == CorvalenUploadView::ended) {
    cloudProgressPollActive = false;
    cloudProgressPollScheduled = false;
    // A callback may still be waiting although the scheduled flag is now false. The new generation
    // makes it return without effect, so a transfer started within the delay does not end up with
    // two chains of polls.
    ++cloudProgressPollGeneration;
    resetCloudProgress();
    // Only a flash that carries action 2 is cleared; another message stays readable after the
    // upload ends.
    if (flashAction == 2) setFlashMessage({}, corvalenFlash::grey, false, {});
  } else {
    if (view == CorvalenUploadView::started) {
      cloudStateConfirmedAtMs = 0;
      transferProgress.uploadStarted();
    } else {
      transferProgress.uploadFollowed();
    }
    // Must be set before scheduling, which returns at once while polling is inactive.
    cloudProgressPollActive = true;
    scheduleCloudProgressPoll();
    if (view == CorvalenUploadView::started) {
      // The message is built from the planning record that uploadStarted has just stored, so that
      // call has to come first.
      setFlashMessage(corvalenCloudStageMessage(transferProgress.record, 0), corvalenFlash::amber, false, {});
    } else {
      corvalenSetCloudFlashText(*this, flashText);
    }
    const auto cancel = cancelFlow.control();
    corvalenShowCloudCancelAction(*this, cancel.tooltip, cancel.enabled);
    resized();
  }
  // The controls that wait for a transfer to end.
  updateSaveButton();
  updateIdeaSelector();
  updateRestoreButton();
}

// Ending a download leaves the flash as it is. A view that is neither started nor ended keeps the
// present record and bar and only makes sure that polling runs.
void CorvalenAudioProcessorEditor::showDownload(CorvalenDownloadView view, const juce::String& flashText) {
  ++cloudOperationGeneration;
  cloudStatusInFlight = false;
  if (view == CorvalenDownloadView::ended) {
    cloudProgressPollActive = false;
    cloudProgressPollScheduled = false;
    ++cloudProgressPollGeneration;
    resetCloudProgress();
    return;
  }
  if (view == CorvalenDownloadView::started) transferProgress.downloadStarted();
  cloudProgressPollActive = true;
  scheduleCloudProgressPoll();
  setFlashMessage(flashText, corvalenFlash::amber, false, {});
}

// Keeps at most one live callback waiting. Each run clears the scheduled flag and, while a
// transfer goes on, schedules the next, so calling this again during a transfer is harmless.
void CorvalenAudioProcessorEditor::scheduleCloudProgressPoll() {
  if (!cloudProgressPollActive || cloudProgressPollScheduled) return;
  cloudProgressPollScheduled = true;
  // The editor can be destroyed during the delay; the safe pointer then yields null and the
  // callback stops.
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  const auto generation = cloudProgressPollGeneration;
  services.scheduler->callAfterDelay(progressPollDelayMs, [editor, generation] {
    auto* self = editor.getComponent();
    if (self == nullptr || self->cloudProgressPollGeneration != generation) return;
    // Cleared before anything else, or the call at the end of this callback would return early and
    // polling would stop after one round.
    self->cloudProgressPollScheduled = false;
    if (!self->cloudProgressPollActive || !(self->syncFlow.inProgress || self->pullFlow.inProgress)) {
      self->cloudProgressPollActive = false;
      return;
    }
    // A transfer followed through polls only gives up when no poll said it runs before the deadline.
    const bool followedUpload = self->syncFlow.followedThroughPolls();
    const bool followedPull = self->pullFlow.followedThroughPolls();
    const auto now = corvalenCloudNowMs(*self);
    // When both flows are followed through polls, the pull's deadline alone decides, and only the
    // flow that ran out is reset below.
    if ((followedPull && now >= self->pullFlow.followDeadlineMs) ||
        (!followedPull && followedUpload && now >= self->syncFlow.followDeadlineMs)) {
      if (followedPull) {
        self->pullFlow.reset();
      } else {
        self->syncFlow.reset();
      }
      self->cloudStateName = "linked_refresh_failed";
      self->cloudState = CloudState::linked_refresh_failed;
      self->setFlashMessage(
          followedPull
              ? "Couldn't check download status. The pull may still be running. Reconnect to Pelmo to check again."
              : "Couldn't check upload status. The upload may still be running. Reconnect to Pelmo to check again.",
          corvalenFlash::amber, false, {});
      corvalenKeepCloudFlash(*self);
      self->updateSaveButton();
      self->updateIdeaSelector();
      self->updateRestoreButton();
      self->updateSyncButton();
      self->publishWebState();
      return;
    }
    // Applies the last record again so that the planning bar moves with the clock between answers.
    // Once a cancel is requested there is no timing left to show.
    if (self->transferProgress.preparationActive && !self->syncFlow.cancelRequested) {
      self->applyCloudProgress(self->transferProgress.record);
    }
    self->requestCloudStatus(true);
    self->scheduleCloudProgressPoll();
  });
}

// The record is applied before the text is made, because the stage message needs the new fraction.
// An empty message leaves the flash untouched, but the window is still repainted for the bar.
void CorvalenAudioProcessorEditor::applyCloudProgress(const CorvalenCloudProgress& progress) {
  const auto record = progress;  // `progress` may be the transfer's own record
  transferProgress.apply(record, syncFlow.cancelRequested);
  const auto text = syncFlow.cancelRequested
                        ? juce::String("Canceling cloud sync...")
                        : corvalenCloudStageMessage(record, transferProgress.fraction);
  if (text.isNotEmpty()) {
    if (flashLabel.findColour(juce::Label::textColourId) == corvalenFlash::red) ++flashRevision;
    // Only an upload gets the Cancel action. Taking over the flash drops a pending project link
    // and copy text, and after a cancel request the button stays visible but disabled.
    if (syncFlow.inProgress && record.direction != "download") {
      pendingProjectUrl = {};
      projectUrlFlashCountdown = 0;
      flashCopyText = {};
      corvalenShowCloudCancelAction(*this, "Cancel cloud sync.", !syncFlow.cancelRequested);
    }
    corvalenSetCloudFlashText(*this, text);
    resized();
  }
  repaint();
}

// The time is shown only beside action 2, so it disappears when another message takes the flash.
juce::String CorvalenAudioProcessorEditor::cloudRemainingTimeText() const {
  if (!syncFlow.inProgress || syncFlow.cancelRequested || flashAction != 2) return {};
  return transferProgress.remainingTimeText();
}
