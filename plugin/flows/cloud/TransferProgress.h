// The running transfer's progress as the window shows it: the last progress record, the stage
// and bar fraction made of it (the bar never moves back within a stage), the byte series behind
// the remaining-time text, and the timing of the upload's preparation, whose measured length
// predicts the next one's bar. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "plugin/flows/FlowHost.h"
#include "plugin/helper/HelperResult.h"
#include "plugin/web/RemainingTimeText.h"

class CorvalenTransferProgress {
 public:
  // Where the measured lengths of clean preparations are kept from one upload to the next.
  struct PreparationLengths {
    std::function<double()> expectedMs;          // the expected length (a default without samples)
    std::function<void(double durationMs)> record;
  };

  CorvalenTransferProgress(CorvalenFlowClock clock, PreparationLengths lengths);

  // An upload starts planning now: its preparation is timed from here, so its length may be
  // recorded for the next estimate.
  void uploadStarted();
  // A download starts planning.
  void downloadStarted();
  // An upload followed anew (its reply was lost): the byte series and the preparation restart.
  void uploadFollowed();
  // A cancelled preparation says nothing about the next one's length.
  void stopTimingPreparation();
  // A progress record of the transfer (the last one again, to move a timed preparation's bar).
  // While `cancelling`, the preparation is no longer timed.
  void apply(const CorvalenCloudProgress& record, bool cancelling);
  // Nothing runs: no record, no series, no bar.
  void reset();
  // The time left of the upload's bytes at the clock's now, or empty.
  juce::String remainingTimeText() const;

  // The progress as the window draws it.
  CorvalenCloudProgress record;
  juce::String stageKey;
  double fraction = -1.0;  // the bar, 0 to 1; -1 while it cannot be known
  CorvalenUploadTimeEstimate estimate;
  // The upload's preparation: timed while active; sampled when timed from the upload's start.
  bool preparationActive = false;
  bool preparationSampled = false;
  double preparationStartedAt = 0;
  double preparationEstimateMs = 3000.0;
  double preparationFraction = 0;

 private:
  double expectedPreparationMs() const;
  void clearPreparation();
  void updateByteSeries(const CorvalenCloudProgress& p, double now);
  void updatePreparation(const CorvalenCloudProgress& p, double now, bool cancelling);
  double fractionOf(const CorvalenCloudProgress& p, double now);

  CorvalenFlowClock clock;
  PreparationLengths lengths;
};
