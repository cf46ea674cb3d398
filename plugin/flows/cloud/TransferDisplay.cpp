/*
 * Drives the window's view of a running cloud transfer: a flow reports a start, a lost reply or an
 * end, and that starts or stops a delayed poll and updates the progress. Records arrive through
 * `apply`, which feeds the progress first and then turns it into a stage for the window. Each poll
 * turn checks the followed transfer's deadline, redraws a timed preparation, asks the host for a
 * fresh status and schedules the next turn. Two counters retire old work: `generation` for status
 * polls, `pollGeneration` for pending callbacks.
 */
#include "plugin/flows/cloud/TransferDisplay.h"

#include <utility>


namespace {

constexpr int progressPollDelayMs = 350;

const char* const cancelTooltip = "Cancel cloud sync.";

}  // namespace

// `progress` is declared before the `clock` member, so it is built from the parameter before that
// is moved from; swapping the two declarations would break this.
CorvalenTransferDisplay::CorvalenTransferDisplay(CorvalenFlowHost& host, CorvalenCloudCalls& cloud,
                                                 CorvalenFlowClock clock, CorvalenEditorScheduler& scheduler,
                                                 CorvalenTransferProgress::PreparationLengths lengths)
    : progress(clock, std::move(lengths)), host(host), cloud(cloud), clock(std::move(clock)), scheduler(scheduler) {}

bool CorvalenTransferDisplay::uploading() const { return upload != nullptr && upload->transferRunning(); }

bool CorvalenTransferDisplay::downloading() const { return download != nullptr && download->transferRunning(); }

bool CorvalenTransferDisplay::cancelling() const { return upload != nullptr && upload->cancelAsked(); }

void CorvalenTransferDisplay::uploadStarted() {
  ++generation;
  progress.uploadStarted();
  startPoll();
  host.flash(corvalenCloudStageMessage(progress.record, 0), CorvalenSeverity::warning, false, {});
  showStage({.offersCancel = true, .cancel = {.enabled = true, .tooltip = cancelTooltip}, .startsUpload = true});
}

void CorvalenTransferDisplay::uploadFollowed(const juce::String& text) {
  ++generation;
  progress.uploadFollowed();
  startPoll();
  showStage({.text = text, .offersCancel = true, .cancel = {.enabled = true, .tooltip = cancelTooltip}});
}

// The upload still runs until its reply comes, so the poll and `generation` are left alone.
void CorvalenTransferDisplay::uploadCancelling(const juce::String& text) {
  // A cancelled preparation says nothing about the next one's length.
  progress.stopTimingPreparation();
  showStage({.text = text, .offersCancel = true, .cancel = {.enabled = false, .tooltip = "Canceling cloud sync."}});
}

void CorvalenTransferDisplay::uploadEnded() {
  ++generation;
  stopPoll();
  progress.reset();
  showStage({.endsCancel = true});
}

void CorvalenTransferDisplay::downloadStarted(const juce::String& text) {
  ++generation;
  progress.downloadStarted();
  startPoll();
  host.flash(text, CorvalenSeverity::warning, false, {});
}

// The progress is not restarted, so the record and bar reached so far stay.
void CorvalenTransferDisplay::downloadFollowed(const juce::String& text) {
  ++generation;
  startPoll();
  host.flash(text, CorvalenSeverity::warning, false, {});
}

void CorvalenTransferDisplay::downloadEnded() {
  ++generation;
  stopPoll();
  progress.reset();
}

void CorvalenTransferDisplay::abandon() {
  ++generation;
  stopPoll();
  progress.reset();
}

// Calling this for a transfer already polled is harmless: `schedulePoll` keeps the pending
// callback. A stage already known is not overwritten by the planning placeholder.
void CorvalenTransferDisplay::followFoundTransfer(const char* direction, bool recordCame) {
  startPoll();
  if (recordCame || progress.record.stage.isNotEmpty()) return;
  CorvalenCloudProgress planning;
  planning.direction = direction;
  planning.stage = "planning";
  apply(planning);
}

void CorvalenTransferDisplay::apply(const CorvalenCloudProgress& next) {
  const auto record = next;  // `next` may be the progress's own record
  const bool cancelling = this->cancelling();
  progress.apply(record, cancelling);
  const auto text =
      cancelling ? juce::String("Canceling cloud sync...") : corvalenCloudStageMessage(record, progress.fraction);
  // The progress has already taken the record; only the stage and its revision stay as they were.
  if (text.isEmpty()) return;
  // A record with no direction counts as the upload's while an upload runs.
  const bool uploadShown = uploading() && record.direction != "download";
  showStage({.text = text,
             .offersCancel = uploadShown,
             .cancel = {.enabled = !cancelling, .tooltip = cancelTooltip},
             .replacesError = true,
             .dropsProjectLink = uploadShown});
}

juce::String CorvalenTransferDisplay::remainingTimeText() const {
  if (!uploading() || cancelling()) return {};
  return progress.remainingTimeText();
}

void CorvalenTransferDisplay::startPoll() {
  pollActive = true;
  schedulePoll();
}

// The pending callback can't be withdrawn, so the new `pollGeneration` disarms it. Clearing
// `pollScheduled` lets a transfer started 200 ms into the old wait schedule its own full 350 ms.
void CorvalenTransferDisplay::stopPoll() {
  pollActive = false;
  pollScheduled = false;
  ++pollGeneration;
}

void CorvalenTransferDisplay::schedulePoll() {
  if (!pollActive || pollScheduled) return;
  pollScheduled = true;
  scheduler.callAfterDelay(progressPollDelayMs, [this, alive = std::weak_ptr<int>(lifetime), poll = pollGeneration] {
    // `alive` must be tested first, since `pollGeneration` is read through `this`. A stale
    // callback leaves `pollScheduled` alone because the flag may belong to a newer poll.
    if (alive.expired() || pollGeneration != poll) return;
    pollScheduled = false;
    pollTick();
  });
}

void CorvalenTransferDisplay::pollTick() {
  if (!pollActive || !(uploading() || downloading())) {
    pollActive = false;
    return;
  }
  if (giveUpPastDeadline()) return;
  // A timed preparation moves its bar between records.
  if (progress.preparationActive && !cancelling()) apply(progress.record);
  host.refresh(corvalenPoll::cachedCloudStatus);
  schedulePoll();
}

bool CorvalenTransferDisplay::giveUpPastDeadline() {
  // A transfer followed through polls only gives up when no poll said it runs before the deadline.
  const bool followedPull = download != nullptr && download->transferFollowed();
  const bool followedUpload = upload != nullptr && upload->transferFollowed();
  const auto now = clock();
  // A followed pull takes precedence, and an upload's deadline is then not looked at. With a
  // deadline of 100000, a turn at 99900 goes on and one at 100250 gives up.
  if (!((followedPull && now >= download->transferDeadlineMs()) ||
        (!followedPull && followedUpload && now >= upload->transferDeadlineMs()))) {
    return false;
  }
  if (followedPull) {
    download->endTransfer();
  } else {
    upload->endTransfer();
  }
  // The transfer's outcome is unknown: the state says the cloud could not be checked.
  CorvalenHelperResult unknown;
  unknown.cloudState = CloudState::linked_refresh_failed;
  unknown.cloudStateName = "linked_refresh_failed";
  // Stamped with the host's current project and generation, so the result counts as the current
  // project's.
  unknown.requestProjectRoot = host.projectFolder();
  unknown.requestGeneration = host.generation();
  cloud.apply(unknown, CorvalenCloudReplyOrigin::userAction);
  host.flash(followedPull
                 ? "Couldn't check download status. The pull may still be running. Reconnect to Pelmo to check again."
                 : "Couldn't check upload status. The upload may still be running. Reconnect to Pelmo to check again.",
             CorvalenSeverity::warning, false, {});
  host.flowStateChanged();
  return true;
}

// The stage is replaced whole, so flags such as `startsUpload` last for one revision unless set
// again.
void CorvalenTransferDisplay::showStage(Stage next) {
  next.revision = stage.revision + 1;
  stage = std::move(next);
  host.flowStateChanged();
}
