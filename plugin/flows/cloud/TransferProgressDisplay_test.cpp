// Transfer progress maths: the remaining-time text of the byte series, the preparation's bar
// curve that never moves back within a stage, series restarts, what preparation is recorded,
// and the flash of cancels and downloads; the progress alone on a clock the test drives.
#include <gtest/gtest.h>

#include <vector>

#include "plugin/editor/PluginPreferences.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/flows/cloud/TransferProgress.h"
#include "plugin/testing/CloudFlowFixture.h"

namespace {

using pelmo_testing::amberColour;

// Without byte counts the total is 0, which suits planning and verifying; byte stages need a total
// of at least 1 to give a fraction.
CorvalenCloudProgress record(const char* stage, int64_t done = 0, int64_t total = 0, const char* direction = "upload") {
  CorvalenCloudProgress p;
  p.present = true;
  p.direction = direction;
  p.stage = stage;
  p.completedBytes = done;
  p.totalBytes = total;
  return p;
}

class TransferProgressDisplayTest : public pelmo_testing::CloudFlowFixture {
 protected:
  // Opens the preferences file anew on each call, so a test sees what was really stored and not a
  // cached list.
  juce::Array<juce::var> storedPreparations() {
    juce::PropertiesFile file(CorvalenPluginPreferences::defaultFile(), CorvalenPluginPreferences::fileOptions());
    return CorvalenPluginPreferences::preparationSamples(file);
  }
};

// Half of the bytes took 4 s, so the other half needs 4 s. At 4.1 s without new bytes the average
// rate has dropped and the remaining 4.1 s shows as 5s. No record is applied after that, so the
// text empties through the clock alone.
TEST_F(TransferProgressDisplayTest, RemainingTimeComesFromTheByteRate) {
  editor->syncFlow.start();
  editor->applyCloudProgress(record("uploading", 0, 100000000));
  clock.now += 4000;
  editor->applyCloudProgress(record("uploading", 50000000, 100000000));
  EXPECT_EQ(editor->cloudRemainingTimeText(), "4s remaining");
  clock.now += 100;
  EXPECT_EQ(editor->cloudRemainingTimeText(), "5s remaining");
  clock.now += 5000;  // no byte progress for 5 s
  EXPECT_EQ(editor->cloudRemainingTimeText(), "");
}

TEST_F(TransferProgressDisplayTest, ARetryOrFewerBytesRestartTheSeries) {
  editor->syncFlow.start();
  editor->applyCloudProgress(record("uploading", 0, 1000));
  clock.now += 1000;
  editor->applyCloudProgress(record("uploading", 500, 1000));
  EXPECT_EQ(editor->transferProgress.estimate.samples.size(), 2u);
  clock.now += 1000;
  // The count falls from 500 to 400, so the old samples go and 400 becomes the first of a new
  // series.
  editor->applyCloudProgress(record("uploading", 400, 1000));
  EXPECT_EQ(editor->transferProgress.estimate.samples.size(), 1u);
  clock.now += 1000;
  editor->applyCloudProgress(record("uploading", 600, 1000));
  EXPECT_EQ(editor->transferProgress.estimate.samples.size(), 2u);
  // Bytes grow from 600 to 700 here, so only the changed retry count, which is part of the series
  // key, can cause the restart.
  auto retried = record("uploading", 700, 1000);
  retried.retryCount = 1;
  clock.now += 1000;
  editor->applyCloudProgress(retried);
  EXPECT_EQ(editor->transferProgress.estimate.samples.size(), 1u);
}

TEST_F(TransferProgressDisplayTest, ThePlanningBarFollowsItsCurveAndNeverMovesBack) {
  editor->syncFlow.start();  // expected preparation: 3000 ms without stored durations
  const auto planning = record("planning");
  clock.now += 1500;
  editor->applyCloudProgress(planning);
  EXPECT_NEAR(editor->transferProgress.fraction, 0.45, 1e-9);
  clock.now += 1500;
  editor->applyCloudProgress(planning);
  EXPECT_NEAR(editor->transferProgress.fraction, 0.9, 1e-9);
  double last = editor->transferProgress.fraction;
  // The loop ends 103000 ms after the start, at r of about 34, where the bar lies only a rounding
  // step or so below 0.99. Many more rounds could make it round to 0.99 and fail the strict
  // comparison, and late steps may be equal, hence the GE check.
  for (int i = 0; i < 20; ++i) {
    clock.now += 5000;
    editor->applyCloudProgress(planning);
    EXPECT_GE(editor->transferProgress.fraction, last);
    EXPECT_LT(editor->transferProgress.fraction, 0.99);
    last = editor->transferProgress.fraction;
  }
  // Within one stage, fewer bytes never move the bar back; a new stage starts afresh.
  editor->applyCloudProgress(record("uploading", 600, 1000));
  // The bar may drop from nearly 0.99 to 0.6 because the stage key changed; the next record's 0.3
  // is then held at 0.6.
  EXPECT_NEAR(editor->transferProgress.fraction, 0.6, 1e-9);
  editor->applyCloudProgress(record("uploading", 300, 1000));
  EXPECT_NEAR(editor->transferProgress.fraction, 0.6, 1e-9);
  editor->applyCloudProgress(record("verifying_uploads"));
  EXPECT_EQ(editor->transferProgress.fraction, -1.0);
}

// Each case runs a whole preparation, from the flow's start to the first uploading record. The
// bounds are 100 and 600000 ms inclusive, so 50 is too short and 600001 is one millisecond too
// long.
TEST_F(TransferProgressDisplayTest, OnlyACleanFirstPreparationIsRecorded) {
  struct Case {
    const char* name;
    int64_t durationMs;
    int planAttempt;
    bool recorded;
  };
  const Case cases[] = {
      {"clean", 2000, 1, true},
      {"second plan attempt", 2000, 2, false},
      {"too short", 50, 1, false},
      {"over ten minutes", 600001, 1, false},
  };
  int expected = 0;
  for (const auto& c : cases) {
    // Ends the previous case's upload, so that the next start times a new preparation.
    editor->syncFlow.reset();
    setState(CloudState::local_ahead);
    editor->syncFlow.start();
    auto planning = record("planning");
    planning.planAttempt = c.planAttempt;
    editor->applyCloudProgress(planning);
    clock.now += c.durationMs;
    auto uploading = record("uploading", 1, 10);
    uploading.planAttempt = c.planAttempt;
    editor->applyCloudProgress(uploading);
    // The count runs on across the cases: it becomes 1 with the clean one and must stay 1 for the
    // rest.
    if (c.recorded) ++expected;
    EXPECT_EQ(storedPreparations().size(), expected) << c.name;
  }
  // With 2000 as the only stored sample, the expected length is exactly that; a rejected duration
  // that slipped in could shift it.
  EXPECT_EQ(CorvalenPluginPreferences::uploadPreparationDurationMs(), 2000.0);
}

TEST_F(TransferProgressDisplayTest, CancelAndDownloadFlashes) {
  editor->syncFlow.start();
  editor->cancelCloudSync();
  // This record would normally give a stage message; the cancel request replaces it and also
  // disables the button and hides the remaining time.
  editor->applyCloudProgress(record("uploading", 10, 100));
  EXPECT_EQ(flashText(), "Canceling cloud sync...");
  EXPECT_FALSE(editor->flashActionButton.isEnabled());
  EXPECT_EQ(editor->cloudRemainingTimeText(), "");

  editor->syncFlow.reset();
  // Set by hand, so no real pull runs. With the upload reset, the download's record must change
  // the text without bringing up the Cancel action.
  editor->pullFlow.inProgress = true;
  editor->applyCloudProgress(record("downloading", 10, 100, "download"));
  EXPECT_NE(flashText(), "");
  EXPECT_EQ(flashColour(), amberColour);
  EXPECT_NE(editor->flashAction, 2);
  EXPECT_FALSE(editor->flashActionButton.isVisible());
}

// The progress alone: a clock the test moves and preparation lengths kept in memory.
class TransferProgressAloneTest : public ::testing::Test {
 protected:
  double now = 1000;
  double expected = 0;  // no sample yet: the default length
  std::vector<double> recorded;
  // Both the clock and the lengths read the fixture's fields at the time of the call, so a test
  // changes now or expected and the next call sees it.
  CorvalenTransferProgress progress{[this] { return now; },
                                    {[this] { return expected; }, [this](double ms) { recorded.push_back(ms); }}};
};

TEST_F(TransferProgressAloneTest, AnUploadTimesItsPreparationAndRecordsOnlyACleanOne) {
  progress.uploadStarted();
  EXPECT_EQ(progress.record.stage, "planning");
  EXPECT_EQ(progress.fraction, 0);
  EXPECT_TRUE(progress.preparationActive);
  EXPECT_EQ(progress.preparationEstimateMs, 3000.0);
  now += 1500;
  progress.apply(record("planning"), false);
  EXPECT_NEAR(progress.fraction, 0.45, 1e-9);
  now += 500;
  // Planning lasted 1500 + 500 = 2000 ms, which is what gets recorded. The bar then restarts at 1
  // of 10 for the new stage.
  progress.apply(record("uploading", 1, 10), false);
  EXPECT_EQ(recorded, std::vector<double>{2000.0});
  EXPECT_FALSE(progress.preparationActive);
  EXPECT_NEAR(progress.fraction, 0.1, 1e-9);

  // A cancel while planning stops the timing: nothing is recorded.
  expected = 200;  // clamped to half a second
  progress.uploadStarted();
  EXPECT_EQ(progress.preparationEstimateMs, 500.0);
  // 400 ms lies within the range that may be recorded, so only the cancel keeps it out. The
  // uploading record that follows is not cancelling, but it finds no active timing.
  now += 400;
  progress.apply(record("planning"), true);
  progress.apply(record("uploading", 1, 10), false);
  EXPECT_EQ(recorded.size(), 1u);

  // A download has no preparation to time, and the reset clears the bar.
  progress.downloadStarted();
  EXPECT_EQ(progress.record.direction, "download");
  EXPECT_FALSE(progress.preparationActive);
  progress.reset();
  EXPECT_EQ(progress.fraction, -1.0);
  EXPECT_EQ(progress.record.stage, "");
}

// Only checks whether there is a text, leaving its wording to the editor test above. Nothing is
// applied before the last check, so the stall must be noticed from the clock when the text is
// asked for.
TEST_F(TransferProgressAloneTest, TheRemainingTimeFollowsTheClock) {
  progress.uploadStarted();
  progress.apply(record("uploading", 0, 100000000), false);
  now += 4000;
  progress.apply(record("uploading", 50000000, 100000000), false);
  EXPECT_NE(progress.remainingTimeText(), "");
  now += 5000;  // no byte progress for 5 s
  EXPECT_EQ(progress.remainingTimeText(), "");
}

}  // namespace
