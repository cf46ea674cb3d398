/*
 * Words a cloud transfer's progress record as one line of status text. corvalenCloudStageMessage
 * normalises direction and stage, then tests them in order, the upload special cases first; stages
 * measured in bytes go to transferMessage, while counted ones get a "done/total" suffix. Nothing
 * is remembered between calls, so noticing a new stage means comparing stage keys.
 */
#include "plugin/cloud/CloudProgress.h"

#include <algorithm>
#include <cmath>

namespace {

// Building the dot from its code point keeps the text independent of the encoding this source is
// compiled with.
const juce::String separator = juce::String(" ") + juce::String::charToString(0x00B7) + " ";

juce::String counterSuffix(const CorvalenCloudProgress& progress) {
  if (progress.stageTotal <= 0) return {};
  // Clamped to the total, so a count of 9 out of 7 reads "7/7" and a negative one reads as 0.
  const int done = progress.stageCompleted < 0 ? 0 : std::min(progress.stageCompleted, progress.stageTotal);
  return " " + juce::String(done) + "/" + juce::String(progress.stageTotal);
}

juce::String byteCount(int64_t bytes) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  // 5000000 bytes become 4882.8 KB, then 4.77 MB, written "4.8 MB". The units end at TB, so larger
  // values simply grow there.
  double value = static_cast<double>(std::max<int64_t>(bytes, 0));
  int unit = 0;
  // A value that rounds to 1024.0 moves up, so no count is ever written as "1024 KB".
  while (unit < 4 && std::round(value * 10) / 10 >= 1024) {
    value /= 1024;
    ++unit;
  }
  juce::String text = unit == 0 ? juce::String(static_cast<int64_t>(std::round(value)))
                                : juce::String(value, 1);
  if (unit > 0 && text.endsWith(".0")) text = text.dropLastCharacters(2);
  return text + " " + units[unit];
}

juce::String transferMessage(const juce::String& label, const CorvalenCloudProgress& progress,
                             double fraction) {
  if (progress.totalBytes < 1) return label;
  // std::clamp needs its low bound not above its high one; the early return for totals below 1
  // ensures that.
  const auto done = std::clamp<int64_t>(progress.completedBytes, 0, progress.totalBytes);
  auto text = label + separator + byteCount(done) + " of " + byteCount(progress.totalBytes);
  // Without an estimate (a negative fraction) the percentage and its separator are left out.
  if (!(fraction >= 0)) return text;
  // A fraction of 0.125 gives 12.5 and so 12%, while 0.135 gives 14%.
  const double percent = std::nearbyint(std::min(fraction, 1.0) * 100);  // halves to even
  return text + separator + juce::String(static_cast<int>(percent)) + "%";
}

juce::String detailOr(const juce::String& detail, const char* fallback) {
  return detail.isNotEmpty() ? detail : juce::String(fallback);
}

}  // namespace

// Both attempt numbers are in the key, so a repeated plan or resume counts as a new stage. Byte
// counts and counters are not, so mere progress leaves the key unchanged.
juce::String corvalenCloudProgressStageKey(const CorvalenCloudProgress& progress) {
  return progress.direction.trim().toLowerCase() + ":" + progress.stage.trim().toLowerCase() + ":" +
         progress.stageDetail.trim().toLowerCase() + ":" + juce::String(progress.planAttempt) + ":" +
         juce::String(progress.resumeAttempt);
}

juce::String corvalenCloudStageMessage(const CorvalenCloudProgress& progress, double fraction) {
  const auto direction = progress.direction.trim().toLowerCase();
  const auto stage = progress.stage.trim().toLowerCase();
  const auto detail = progress.stageDetail.trim();
  const bool download = direction == "download" || stage == "downloading";
  const bool resumed = progress.resumeAttempt > 0 || progress.planAttempt > 1 || progress.retryCount > 0;
  const auto counter = counterSuffix(progress);

  // Must come before the general tests for the same stage names further down, which then serve
  // only other directions.
  if (direction == "upload" &&
      (stage == "verifying_uploads" || stage == "publishing_metadata" || stage == "updating_local_state")) {
    return "Finishing cloud sync";
  }
  if (direction == "upload" && stage == "planning") {
    // The cap of 0.99 keeps planning from ever showing 100%. NaN, infinite and negative estimates
    // all show 0%.
    const double share = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 0.99) : 0.0;
    return "Preparing upload" + separator + juce::String(static_cast<int>(std::floor(share * 100))) + "%";
  }
  if (stage == "planning") {
    if (detail.isNotEmpty()) return detail + counter;
    const char* label = download ? "Preparing download" : resumed ? "Resuming upload" : "Preparing upload";
    return label + counter;
  }
  if (stage == "reconnecting") return transferMessage("Reconnecting upload", progress, fraction);
  if (stage == "uploading") return transferMessage("Uploading", progress, fraction);
  if (stage == "downloading") return transferMessage("Downloading", progress, fraction);
  if (stage == "verifying_uploads") return detailOr(detail, "Verifying uploaded files") + counter;
  if (stage == "publishing_metadata") return detailOr(detail, "Publishing cloud snapshot metadata") + counter;
  if (stage == "updating_local_state" || stage == "completing") {
    return detailOr(detail, "Updating local cloud state") + counter;
  }
  if (stage == "materializing") return detailOr(detail, "Opening project") + counter;
  if (detail.isNotEmpty()) return detail + counter;
  // An unknown stage without a detail is still worded as a transfer, by its direction.
  return transferMessage(download ? "Downloading" : "Uploading", progress, fraction);
}

bool corvalenCloudStateIsUnavailableLinkedProject(const juce::String& stateName) {
  const auto name = stateName.trim().toLowerCase();
  return name == "remote_missing" || name == "remote_unavailable";
}
