/*
 * Turns cloud progress records into a bar fraction, a series of byte samples and a measured
 * planning time. The started calls set the opening state, then apply takes the records one by one:
 * it stores the record, updates the byte series, updates the preparation timing and works out the
 * fraction last, because that reads the timing. Time comes from the injected clock, and a reading
 * that is not finite stops both the series and the timing. Planning lengths go out and come back
 * through the two injected functions, either of which may be empty.
 */
#include "plugin/flows/cloud/TransferProgress.h"

#include <cmath>
#include <utility>

#include "plugin/cloud/CloudProgress.h"

namespace {

constexpr double stalledSeriesMs = 5000;
// The trim keeps one sample at or before the window's start, so the rate spans the whole window.
// With now at 25000 and samples at 12000, 14000, 20000 and 25000, only 12000 goes.
constexpr double rateWindowMs = 10000;

bool isUploadPlanning(const CorvalenCloudProgress& p) { return p.direction == "upload" && p.stage == "planning"; }

}  // namespace

CorvalenTransferProgress::CorvalenTransferProgress(CorvalenFlowClock clock, PreparationLengths lengths)
    : clock(std::move(clock)), lengths(std::move(lengths)) {}

// Zero, negative, NaN and infinite lengths give 3000; others are clamped, so 200 becomes 500. The
// result is never zero, which fractionOf relies on when it divides by it.
double CorvalenTransferProgress::expectedPreparationMs() const {
  const double expected = lengths.expectedMs ? lengths.expectedMs() : 0;
  return expected > 0 && std::isfinite(expected) ? juce::jlimit(500.0, 120000.0, expected) : 3000.0;
}

void CorvalenTransferProgress::clearPreparation() {
  preparationActive = false;
  preparationSampled = false;
  preparationFraction = 0;
}

void CorvalenTransferProgress::uploadStarted() {
  estimate = CorvalenUploadTimeEstimate();
  clearPreparation();
  record = CorvalenCloudProgress();
  record.direction = "upload";
  record.stage = "planning";
  const double now = clock();
  if (std::isfinite(now)) {
    preparationActive = true;
    preparationSampled = true;
    preparationStartedAt = now;
    preparationEstimateMs = expectedPreparationMs();
  }
  stageKey = {};
  fraction = 0;
}

void CorvalenTransferProgress::downloadStarted() {
  estimate = CorvalenUploadTimeEstimate();
  record = CorvalenCloudProgress();
  record.stage = "planning";
  record.direction = "download";
  stageKey = {};
  fraction = 0;
}

// Record, stage key and bar stay as they were. The next planning record starts a new timing that
// is not sampled, so its length is not recorded.
void CorvalenTransferProgress::uploadFollowed() {
  estimate = CorvalenUploadTimeEstimate();
  clearPreparation();
}

void CorvalenTransferProgress::stopTimingPreparation() { clearPreparation(); }

void CorvalenTransferProgress::reset() {
  estimate = CorvalenUploadTimeEstimate();
  clearPreparation();
  record = CorvalenCloudProgress();
  stageKey = {};
  fraction = -1.0;
}

void CorvalenTransferProgress::apply(const CorvalenCloudProgress& progress, bool cancelling) {
  const auto next = progress;  // `progress` may be `record` itself
  record = next;
  const double now = clock();
  updateByteSeries(next, now);
  // Must run before fractionOf, which returns -1 for upload planning unless a timing is active.
  updatePreparation(next, now, cancelling);
  const auto key = corvalenCloudProgressStageKey(next);
  if (key != stageKey) {
    stageKey = key;
    fraction = -1;
  }
  const double f = fractionOf(next, now);
  // Within one stage the bar never moves back.
  fraction = f < 0 ? -1.0 : std::max(fraction, std::min(f, 1.0));
}

juce::String CorvalenTransferProgress::remainingTimeText() const {
  return pelmo::remainingTimeText(estimate, clock());
}

void CorvalenTransferProgress::updateByteSeries(const CorvalenCloudProgress& p, double now) {
  // The unsigned cast turns a negative byte count into a huge one, so it fails the test too. A
  // finished upload also drops the series.
  if (!(p.direction == "upload" && p.stage == "uploading" && p.totalBytes >= 1 && std::isfinite(now) &&
        static_cast<uint64_t>(p.completedBytes) < static_cast<uint64_t>(p.totalBytes))) {
    estimate = CorvalenUploadTimeEstimate();
    return;
  }
  const auto key = corvalenCloudProgressStageKey(p) + ":" + juce::String(p.retryCount);
  auto& samples = estimate.samples;
  // A stall restarts the series even if this record brings new bytes: with the last progress at
  // 1000, a record at 6000 starts afresh.
  if (key != estimate.key || p.totalBytes != estimate.totalBytes ||
      (!samples.empty() && (p.completedBytes < samples.back().completedBytes || samples.back().time > now ||
                            now - estimate.lastProgressTime >= stalledSeriesMs))) {
    // The samples reference is bound to the member, so it sees the emptied series below.
    estimate = CorvalenUploadTimeEstimate();
  }
  estimate.key = key;
  estimate.totalBytes = p.totalBytes;
  if (samples.empty()) {
    estimate.lastProgressTime = now;
    samples.push_back({now, p.completedBytes});
  } else {
    if (p.completedBytes > samples.back().completedBytes) estimate.lastProgressTime = now;
    // Two records at the same time share one sample, so sample times strictly increase.
    if (samples.back().time == now) {
      samples.back().completedBytes = p.completedBytes;
    } else {
      samples.push_back({now, p.completedBytes});
    }
  }
  while (samples.size() > 2 && samples[1].time <= now - rateWindowMs) samples.pop_front();
}

// The preparation ends at the first record past planning; only a clean first attempt timed from
// the upload's start is worth remembering.
void CorvalenTransferProgress::updatePreparation(const CorvalenCloudProgress& p, double now, bool cancelling) {
  // Planning met without an active timing is timed from now for the bar only; preparationSampled
  // stays false because the true start is unknown.
  if (isUploadPlanning(p) && !preparationActive) {
    const double expected = expectedPreparationMs();
    clearPreparation();
    if (std::isfinite(now)) {
      preparationActive = true;
      preparationStartedAt = now;
      preparationEstimateMs = expected;
    }
  }
  if (!preparationActive) return;
  if (cancelling || !std::isfinite(now) || preparationStartedAt > now) {
    clearPreparation();
    return;
  }
  if (isUploadPlanning(p)) {
    // A repeated attempt only rules out recording; the bar keeps its timing.
    if (p.planAttempt > 1 || p.resumeAttempt > 0 || p.retryCount >= 1) preparationSampled = false;
    return;
  }
  const bool uploadStage = p.stage == "uploading" || p.stage == "verifying_uploads" ||
                           p.stage == "publishing_metadata" || p.stage == "updating_local_state";
  const bool measurable =
      p.direction == "upload" && uploadStage && preparationSampled && p.planAttempt <= 1 && p.resumeAttempt == 0;
  // Duration and measurable are both taken before clearPreparation, which wipes the sampled flag.
  const double duration = now - preparationStartedAt;
  clearPreparation();
  if (measurable && p.retryCount == 0 && std::isfinite(duration) && duration >= 100 && duration <= 600000 &&
      lengths.record) {
    lengths.record(duration);
  }
}

double CorvalenTransferProgress::fractionOf(const CorvalenCloudProgress& p, double now) {
  if (isUploadPlanning(p)) {
    if (!preparationActive) return -1;
    if (std::isfinite(now)) {
      // With an estimate of 3000, 1500 ms gives r = 0.5 and a bar of 0.45; 6000 ms gives r = 2 and
      // about 0.957.
      const double r = std::max(now - preparationStartedAt, 0.0) / preparationEstimateMs;
      // 0.9 at the expected length, then creeping towards 0.99 without reaching it.
      const double raw = r <= 1 ? 0.9 * r : 0.9 + 0.09 * (1 - std::exp(1 - r));
      preparationFraction = std::max(preparationFraction, juce::jlimit(0.0, 0.99, raw));
    }
    return preparationFraction;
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
  // Reached only when case or spaces kept the record from matching isUploadPlanning, which
  // compares exactly.
  if (direction == "upload" && stage == "planning") return -1;
  if (p.stageTotal < 1) return -1;
  return static_cast<double>(std::max(std::min(p.stageCompleted, p.stageTotal), 0)) / p.stageTotal;
}
