// The running transfer in the window: the 350 ms progress poll, the stage text and bar fraction
// made of each progress record, the byte series behind the remaining-time text, and the timing
// of the upload's preparation, whose measured length predicts the next one's bar.
#include <cmath>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudProgress.h"
#include "plugin/editor/EditorCloudSupport.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/PluginPreferences.h"

namespace {

constexpr int progressPollDelayMs = 350;
constexpr double stalledSeriesMs = 5000;
constexpr double rateWindowMs = 10000;

bool isUploadPlanning(const CorvalenCloudProgress& p) { return p.direction == "upload" && p.stage == "planning"; }

void clearPreparation(CorvalenAudioProcessorEditor& e) {
  e.uploadPreparationActive = false;
  e.uploadPreparationSampled = false;
  e.uploadPreparationFraction = 0;
}

double expectedPreparationMs() {
  const double expected = CorvalenPluginPreferences::uploadPreparationDurationMs();
  return expected > 0 && std::isfinite(expected) ? juce::jlimit(500.0, 120000.0, expected) : 3000.0;
}

void updateByteSeries(CorvalenUploadTimeEstimate& estimate, const CorvalenCloudProgress& p, double now) {
  if (!(p.direction == "upload" && p.stage == "uploading" && p.totalBytes >= 1 && std::isfinite(now) &&
        static_cast<uint64_t>(p.completedBytes) < static_cast<uint64_t>(p.totalBytes))) {
    estimate = CorvalenUploadTimeEstimate();
    return;
  }
  const auto key = corvalenCloudProgressStageKey(p) + ":" + juce::String(p.retryCount);
  auto& samples = estimate.samples;
  if (key != estimate.key || p.totalBytes != estimate.totalBytes ||
      (!samples.empty() && (p.completedBytes < samples.back().completedBytes || samples.back().time > now ||
                            now - estimate.lastProgressTime >= stalledSeriesMs))) {
    estimate = CorvalenUploadTimeEstimate();
  }
  estimate.key = key;
  estimate.totalBytes = p.totalBytes;
  if (samples.empty()) {
    estimate.lastProgressTime = now;
    samples.push_back({now, p.completedBytes});
  } else {
    if (p.completedBytes > samples.back().completedBytes) estimate.lastProgressTime = now;
    if (samples.back().time == now) {
      samples.back().completedBytes = p.completedBytes;
    } else {
      samples.push_back({now, p.completedBytes});
    }
  }
  while (samples.size() > 2 && samples[1].time <= now - rateWindowMs) samples.pop_front();
}

// The preparation ends at the first record past planning; only a clean first attempt that the
// editor timed from the upload's start is worth remembering.
void updatePreparation(CorvalenAudioProcessorEditor& e, const CorvalenCloudProgress& p, double now) {
  if (isUploadPlanning(p) && !e.uploadPreparationActive) {
    const double expected = expectedPreparationMs();
    clearPreparation(e);
    if (std::isfinite(now)) {
      e.uploadPreparationActive = true;
      e.uploadPreparationStartedAt = now;
      e.uploadPreparationEstimateMs = expected;
    }
  }
  if (!e.uploadPreparationActive) return;
  if (e.syncFlow.cancelRequested || !std::isfinite(now) || e.uploadPreparationStartedAt > now) {
    clearPreparation(e);
    return;
  }
  if (isUploadPlanning(p)) {
    if (p.planAttempt > 1 || p.resumeAttempt > 0 || p.retryCount >= 1) e.uploadPreparationSampled = false;
    return;
  }
  const bool uploadStage = p.stage == "uploading" || p.stage == "verifying_uploads" ||
                           p.stage == "publishing_metadata" || p.stage == "updating_local_state";
  const bool measurable = p.direction == "upload" && uploadStage && e.uploadPreparationSampled && p.planAttempt <= 1 &&
                          p.resumeAttempt == 0;
  const double duration = now - e.uploadPreparationStartedAt;
  clearPreparation(e);
  if (measurable && p.retryCount == 0 && std::isfinite(duration) && duration >= 100 && duration <= 600000) {
    CorvalenPluginPreferences::recordPreparationDuration(duration);
  }
}

double progressFraction(CorvalenAudioProcessorEditor& e, const CorvalenCloudProgress& p, double now) {
  if (isUploadPlanning(p)) {
    if (!e.uploadPreparationActive) return -1;
    if (std::isfinite(now)) {
      const double r = std::max(now - e.uploadPreparationStartedAt, 0.0) / e.uploadPreparationEstimateMs;
      // 0.9 at the expected length, then creeping towards 0.99 without reaching it.
      const double raw = r <= 1 ? 0.9 * r : 0.9 + 0.09 * (1 - std::exp(1 - r));
      e.uploadPreparationFraction = std::max(e.uploadPreparationFraction, juce::jlimit(0.0, 0.99, raw));
    }
    return e.uploadPreparationFraction;
  }
  const auto stage = p.stage.trim().toLowerCase();
  const auto direction = p.direction.trim().toLowerCase();
  if (direction == "upload" &&
      (stage == "verifying_uploads" || stage == "publishing_metadata" || stage == "updating_local_state")) {
    return -1;
  }
  if (stage == "uploading" || stage == "downloading" || stage == "reconnecting") {
    if (p.totalBytes < 1) return -1;
    return static_cast<double>(std::max<int64_t>(std::min(p.completedBytes, p.totalBytes), 0)) /
           static_cast<double>(p.totalBytes);
  }
  if (direction == "upload" && stage == "planning") return -1;
  if (p.stageTotal < 1) return -1;
  return static_cast<double>(std::max(std::min(p.stageCompleted, p.stageTotal), 0)) / p.stageTotal;
}

}  // namespace

void CorvalenAudioProcessorEditor::showUpload(CorvalenUploadView view, const juce::String& flashText) {
  if (view == CorvalenUploadView::cancelling) {
    // A cancelled preparation says nothing about the next one's length.
    clearPreparation(*this);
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
    ++cloudProgressPollGeneration;
    resetCloudProgress();
    if (flashAction == 2) setFlashMessage({}, corvalenFlash::grey, false, {});
  } else {
    uploadTimeEstimate = CorvalenUploadTimeEstimate();
    clearPreparation(*this);
    if (view == CorvalenUploadView::started) {
      cloudStateConfirmedAtMs = 0;
      cloudProgress = CorvalenCloudProgress();
      cloudProgress.direction = "upload";
      cloudProgress.stage = "planning";
      // Timed from the upload's start, so this preparation may be recorded for the next estimate.
      const double now = corvalenCloudNowMs(*this);
      if (std::isfinite(now)) {
        uploadPreparationActive = true;
        uploadPreparationSampled = true;
        uploadPreparationStartedAt = now;
        uploadPreparationEstimateMs = expectedPreparationMs();
      }
      cloudProgressStageKey = {};
      cloudProgressFraction = 0;
    }
    cloudProgressPollActive = true;
    scheduleCloudProgressPoll();
    if (view == CorvalenUploadView::started) {
      setFlashMessage(corvalenCloudStageMessage(cloudProgress, 0), corvalenFlash::amber, false, {});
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
  if (view == CorvalenDownloadView::started) {
    uploadTimeEstimate = CorvalenUploadTimeEstimate();
    cloudProgress = CorvalenCloudProgress();
    cloudProgress.stage = "planning";
    cloudProgress.direction = "download";
    cloudProgressStageKey = {};
    cloudProgressFraction = 0;
  }
  cloudProgressPollActive = true;
  scheduleCloudProgressPoll();
  setFlashMessage(flashText, corvalenFlash::amber, false, {});
}

void CorvalenAudioProcessorEditor::scheduleCloudProgressPoll() {
  if (!cloudProgressPollActive || cloudProgressPollScheduled) return;
  cloudProgressPollScheduled = true;
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  const auto generation = cloudProgressPollGeneration;
  services.scheduler->callAfterDelay(progressPollDelayMs, [editor, generation] {
    auto* self = editor.getComponent();
    if (self == nullptr || self->cloudProgressPollGeneration != generation) return;
    self->cloudProgressPollScheduled = false;
    if (!self->cloudProgressPollActive || !(self->syncFlow.inProgress || self->pullFlow.inProgress)) {
      self->cloudProgressPollActive = false;
      return;
    }
    // A transfer followed through polls only gives up when no poll said it runs before the deadline.
    const bool followedUpload = self->syncFlow.followedThroughPolls();
    const bool followedPull = self->pullFlow.followedThroughPolls();
    const auto now = corvalenCloudNowMs(*self);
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
    if (self->uploadPreparationActive && !self->syncFlow.cancelRequested) self->applyCloudProgress(self->cloudProgress);
    self->requestCloudStatus(true);
    self->scheduleCloudProgressPoll();
  });
}

void CorvalenAudioProcessorEditor::applyCloudProgress(const CorvalenCloudProgress& progress) {
  const auto record = progress;  // `progress` may be cloudProgress itself
  cloudProgress = record;
  const double now = corvalenCloudNowMs(*this);
  updateByteSeries(uploadTimeEstimate, record, now);
  updatePreparation(*this, record, now);

  const auto key = corvalenCloudProgressStageKey(record);
  if (key != cloudProgressStageKey) {
    cloudProgressStageKey = key;
    cloudProgressFraction = -1;
  }
  const double f = progressFraction(*this, record, now);
  // Within one stage the bar never moves back.
  cloudProgressFraction = f < 0 ? -1.0 : std::max(cloudProgressFraction, std::min(f, 1.0));

  const auto text = syncFlow.cancelRequested ? juce::String("Canceling cloud sync...")
                                         : corvalenCloudStageMessage(record, cloudProgressFraction);
  if (text.isNotEmpty()) {
    if (flashLabel.findColour(juce::Label::textColourId) == corvalenFlash::red) ++flashRevision;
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

juce::String CorvalenAudioProcessorEditor::cloudRemainingTimeText() const {
  if (!syncFlow.inProgress || syncFlow.cancelRequested || flashAction != 2) return {};
  return pelmo::remainingTimeText(uploadTimeEstimate, corvalenCloudNowMs(*this));
}
