// The remaining-time text of a running upload ("2m 5s remaining"), estimated from the rate of the
// samples the upload's progress left, or empty when no honest estimate can be made.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>

struct CorvalenUploadTimeEstimate {
  struct Sample {
    double time = 0;                  // juce::Time::getMillisecondCounterHiRes
    std::int64_t completedBytes = 0;
  };
  std::deque<Sample> samples;         // oldest first
  juce::String key;                   // which transfer the samples belong to
  std::int64_t totalBytes = 0;
  double lastProgressTime = 0;        // first sample, or the last one whose byte count grew
};

namespace pelmo {

// The text at `now` (same clock as the samples): empty unless the estimator holds two samples at
// least 2000 ms apart, progress within the last 5000 ms, bytes that grew and a total above 0.
juce::String remainingTimeText(const CorvalenUploadTimeEstimate& estimate, double now);

}  // namespace pelmo
