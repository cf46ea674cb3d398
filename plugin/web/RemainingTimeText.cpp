#include "plugin/web/RemainingTimeText.h"

#include <cmath>
#include <limits>

namespace pelmo {

juce::String remainingTimeText(const CorvalenUploadTimeEstimate& estimate, double now) {
  if (!std::isfinite(now) || estimate.samples.size() < 2 || estimate.totalBytes <= 0) return {};
  const auto& oldest = estimate.samples.front();
  const auto& newest = estimate.samples.back();
  if (newest.time > now || now - estimate.lastProgressTime >= 5000.0) return {};
  const double elapsed = now - oldest.time;
  if (elapsed < 2000.0) return {};
  const std::int64_t grown = newest.completedBytes - oldest.completedBytes;
  if (grown <= 0) return {};
  const double seconds =
      std::ceil(elapsed * (static_cast<double>(estimate.totalBytes - newest.completedBytes) / static_cast<double>(grown)) /
                1000.0);
  if (!std::isfinite(seconds) || seconds > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return {};
  // A newest sample past the total gives a negative estimate: it is clamped before the
  // conversion, which would be undefined below the int range, and shown as 1s.
  const int r = static_cast<int>(std::max(seconds, 0.0));
  const int s = std::max(r, 1);
  if (r < 60) return juce::String(s) + "s remaining";
  if (r < 3600) return juce::String(s / 60) + "m " + juce::String(s - 60 * (s / 60)) + "s remaining";
  const int h = s / 3600;
  return juce::String(h) + "h " + juce::String((s - 3600 * h) / 60) + "m " + juce::String(s % 60) + "s remaining";
}

}  // namespace pelmo
