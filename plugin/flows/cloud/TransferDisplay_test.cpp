// The running transfer's display: the remaining-time text of the byte series, the preparation's
// bar curve that never moves back within a stage, series restarts, what preparation is recorded,
// and the flash of cancels and downloads in the window; the progress alone on a clock the test
// drives; and the display with the sync and pull flows on a host without a window: its poll runs
// with the transfer, a transfer followed through polls is given up at its deadline, and the
// cancel's text shows in place.
#include "plugin/flows/cloud/TransferDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "plugin/editor/PluginPreferences.h"
#include "plugin/flows/cloud/CancelFlow.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/flows/cloud/PullFlow.h"
#include "plugin/flows/cloud/SyncFlow.h"
#include "plugin/flows/cloud/TransferProgress.h"
#include "plugin/testing/CloudFlowFixture.h"
#include "plugin/testing/CloudHostFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::button;
using pelmo_testing::probe;

namespace {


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
  juce::Array<juce::var> storedPreparations() {
    juce::PropertiesFile file(CorvalenPluginPreferences::defaultFile(), CorvalenPluginPreferences::fileOptions());
    return CorvalenPluginPreferences::preparationSamples(file);
  }
};

TEST_F(TransferProgressDisplayTest, RemainingTimeComesFromTheByteRate) {
  editor->syncFlow.start();
  probe(*editor).transferDisplay().apply(record("uploading", 0, 100000000));
  clock.now += 4000;
  probe(*editor).transferDisplay().apply(record("uploading", 50000000, 100000000));
  EXPECT_EQ(probe(*editor).cloudRemainingTimeText(), "4s remaining");
  clock.now += 100;
  EXPECT_EQ(probe(*editor).cloudRemainingTimeText(), "5s remaining");
  clock.now += 5000;  // no byte progress for 5 s
  EXPECT_EQ(probe(*editor).cloudRemainingTimeText(), "");
}

TEST_F(TransferProgressDisplayTest, ARetryOrFewerBytesRestartTheSeries) {
  editor->syncFlow.start();
  probe(*editor).transferDisplay().apply(record("uploading", 0, 1000));
  clock.now += 1000;
  probe(*editor).transferDisplay().apply(record("uploading", 500, 1000));
  EXPECT_EQ(probe(*editor).transferDisplay().progress.estimate.samples.size(), 2u);
  clock.now += 1000;
  probe(*editor).transferDisplay().apply(record("uploading", 400, 1000));
  EXPECT_EQ(probe(*editor).transferDisplay().progress.estimate.samples.size(), 1u);
  clock.now += 1000;
  probe(*editor).transferDisplay().apply(record("uploading", 600, 1000));
  EXPECT_EQ(probe(*editor).transferDisplay().progress.estimate.samples.size(), 2u);
  auto retried = record("uploading", 700, 1000);
  retried.retryCount = 1;
  clock.now += 1000;
  probe(*editor).transferDisplay().apply(retried);
  EXPECT_EQ(probe(*editor).transferDisplay().progress.estimate.samples.size(), 1u);
}

TEST_F(TransferProgressDisplayTest, ThePlanningBarFollowsItsCurveAndNeverMovesBack) {
  editor->syncFlow.start();  // expected preparation: 3000 ms without stored durations
  const auto planning = record("planning");
  clock.now += 1500;
  probe(*editor).transferDisplay().apply(planning);
  EXPECT_NEAR(probe(*editor).transferDisplay().progress.fraction, 0.45, 1e-9);
  clock.now += 1500;
  probe(*editor).transferDisplay().apply(planning);
  EXPECT_NEAR(probe(*editor).transferDisplay().progress.fraction, 0.9, 1e-9);
  double last = probe(*editor).transferDisplay().progress.fraction;
  for (int i = 0; i < 20; ++i) {
    clock.now += 5000;
    probe(*editor).transferDisplay().apply(planning);
    EXPECT_GE(probe(*editor).transferDisplay().progress.fraction, last);
    EXPECT_LT(probe(*editor).transferDisplay().progress.fraction, 0.99);
    last = probe(*editor).transferDisplay().progress.fraction;
  }
  // Within one stage, fewer bytes never move the bar back; a new stage starts afresh.
  probe(*editor).transferDisplay().apply(record("uploading", 600, 1000));
  EXPECT_NEAR(probe(*editor).transferDisplay().progress.fraction, 0.6, 1e-9);
  probe(*editor).transferDisplay().apply(record("uploading", 300, 1000));
  EXPECT_NEAR(probe(*editor).transferDisplay().progress.fraction, 0.6, 1e-9);
  probe(*editor).transferDisplay().apply(record("verifying_uploads"));
  EXPECT_EQ(probe(*editor).transferDisplay().progress.fraction, -1.0);
}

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
    editor->syncFlow.reset();
    setState(CloudState::local_ahead);
    editor->syncFlow.start();
    auto planning = record("planning");
    planning.planAttempt = c.planAttempt;
    probe(*editor).transferDisplay().apply(planning);
    clock.now += c.durationMs;
    auto uploading = record("uploading", 1, 10);
    uploading.planAttempt = c.planAttempt;
    probe(*editor).transferDisplay().apply(uploading);
    if (c.recorded) ++expected;
    EXPECT_EQ(storedPreparations().size(), expected) << c.name;
  }
  EXPECT_EQ(CorvalenPluginPreferences::uploadPreparationDurationMs(), 2000.0);
}

TEST_F(TransferProgressDisplayTest, CancelAndDownloadFlashes) {
  editor->syncFlow.start();
  probe(*editor).cancelFlow().click();
  probe(*editor).transferDisplay().apply(record("uploading", 10, 100));
  EXPECT_EQ(flashText(), "Canceling cloud sync...");
  EXPECT_FALSE(button(*editor, "flash-copy").isEnabled());
  EXPECT_EQ(probe(*editor).cloudRemainingTimeText(), "");

  editor->syncFlow.reset();
  editor->pullFlow.start();  // its request waits for an answer
  ASSERT_TRUE(editor->pullFlow.inProgress);
  probe(*editor).transferDisplay().apply(record("downloading", 10, 100, "download"));
  EXPECT_NE(flashText(), "");
  EXPECT_EQ(flashSeverity(), CorvalenSeverity::warning);
  EXPECT_NE(probe(*editor).flashAction(), 2);
  EXPECT_FALSE(button(*editor, "flash-copy").isVisible());
}

// The progress alone: a clock the test moves and preparation lengths kept in memory.
class TransferProgressAloneTest : public ::testing::Test {
 protected:
  double now = 1000;
  double expected = 0;  // no sample yet: the default length
  std::vector<double> recorded;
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
  progress.apply(record("uploading", 1, 10), false);
  EXPECT_EQ(recorded, std::vector<double>{2000.0});
  EXPECT_FALSE(progress.preparationActive);
  EXPECT_NEAR(progress.fraction, 0.1, 1e-9);

  // A cancel while planning stops the timing: nothing is recorded.
  expected = 200;  // clamped to half a second
  progress.uploadStarted();
  EXPECT_EQ(progress.preparationEstimateMs, 500.0);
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

TEST_F(TransferProgressAloneTest, TheRemainingTimeFollowsTheClock) {
  progress.uploadStarted();
  progress.apply(record("uploading", 0, 100000000), false);
  now += 4000;
  progress.apply(record("uploading", 50000000, 100000000), false);
  EXPECT_NE(progress.remainingTimeText(), "");
  now += 5000;  // no byte progress for 5 s
  EXPECT_EQ(progress.remainingTimeText(), "");
}

// The display with the flows that show through it, on a host without a window: a linked
// project with snapshots to upload, a connected account and an online helper.
class TransferDisplayAloneTest : public pelmo_testing::CloudHostFixture {
 protected:
  TransferDisplayAloneTest() : CloudHostFixture(CloudState::local_ahead) {}

  // How many progress polls asked for the cloud status so far.
  size_t progressPolls() const {
    return static_cast<size_t>(std::count(host.refreshes.begin(), host.refreshes.end(), corvalenPoll::cachedCloudStatus));
  }
  void startUpload() {
    setState(CloudState::local_ahead);
    sync.start();
    ASSERT_TRUE(sync.inProgress);
  }
  void startPull() {
    setState(CloudState::remote_newer);
    pull.start();
    ASSERT_TRUE(pull.inProgress);
  }

  CorvalenTransferDisplay& display = host.transfer;
  CorvalenSyncFlow sync{host, host.cloud, host.transfer, host.clock(), host.newProjectOffer()};
  CorvalenCancelFlow cancel{host, host.cloud, sync};
  CorvalenPublishAlternateFlow publish{host, host.cloud, sync};
  CorvalenPullFlow pull{host, host.cloud, publish, host.transfer, host.clock()};
};

TEST_F(TransferDisplayAloneTest, ThePollRunsWhileATransferRunsAndStopsWithIt) {
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "pull");
    host.refreshes.clear();
    host.jobs.clear();
    if (upload) {
      startUpload();
    } else {
      startPull();
    }
    EXPECT_TRUE(display.pollActive);
    host.advance(349);
    EXPECT_EQ(progressPolls(), 0u);
    host.advance(1);
    EXPECT_EQ(progressPolls(), 1u);
    host.advance(350 * 3);
    EXPECT_EQ(progressPolls(), 4u);
    if (upload) {
      // The timed preparation moves its bar between records, with Cancel beside it.
      ASSERT_FALSE(host.stages.empty());
      EXPECT_TRUE(host.stages.back().text.startsWith("Preparing upload")) << host.stages.back().text;
      EXPECT_TRUE(host.stages.back().offersCancel);
    }

    host.answer(reply(true, upload ? CloudState::synced : CloudState::pulled));
    EXPECT_FALSE(display.pollActive);
    host.advance(5000);
    EXPECT_EQ(progressPolls(), 4u) << "no poll after the transfer ended";
  }

  // A poll whose transfer ended without saying so stops at its next turn.
  startUpload();
  sync.abandon();  // the window left the upload without telling the display
  host.refreshes.clear();
  host.advance(350);
  EXPECT_FALSE(display.pollActive);
  EXPECT_EQ(progressPolls(), 0u);
}

TEST_F(TransferDisplayAloneTest, AFollowedTransferIsGivenUpAtItsDeadline) {
  struct Case {
    bool upload;
    const char* flash;
  };
  const Case cases[] = {
      {true, "Couldn't check upload status. The upload may still be running. Reconnect to Pelmo to check again."},
      {false, "Couldn't check download status. The pull may still be running. Reconnect to Pelmo to check again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flash);
    host.jobs.clear();
    host.appliedReplies.clear();
    if (c.upload) {
      startUpload();
    } else {
      startPull();
    }
    host.answer(lost());
    const auto running = [&] { return c.upload ? sync.inProgress : pull.inProgress; };
    ASSERT_TRUE(c.upload ? sync.followedThroughPolls() : pull.followedThroughPolls());
    host.advance(40000);
    if (c.upload) {
      sync.pollSaysSyncing();
    } else {
      pull.pollSaysPulling(false);
    }
    host.advance(59500);
    EXPECT_TRUE(running()) << "a poll that said it runs moved the deadline";
    EXPECT_TRUE(host.appliedReplies.empty());
    host.advance(1000);  // the first poll past the deadline
    EXPECT_FALSE(running());
    EXPECT_FALSE(display.pollActive);
    ASSERT_EQ(host.appliedReplies.size(), 1u);
    EXPECT_EQ(host.appliedReplies[0].reply.cloudStateName, "linked_refresh_failed");
    EXPECT_EQ(host.windowFacts.cloudState, CloudState::linked_refresh_failed) << "applied as the current project's";
    EXPECT_EQ(host.lastFlash(), c.flash);
    EXPECT_EQ(host.flashes.back().severity, CorvalenSeverity::warning);
    EXPECT_FALSE(host.flashes.back().timed);
    const auto flashes = host.flashes.size();
    host.advance(5000);
    EXPECT_EQ(host.flashes.size(), flashes) << "given up once";
  }
}

TEST_F(TransferDisplayAloneTest, CancellingShowsItsTextInPlace) {
  startUpload();
  display.apply(record("uploading", 0, 100000000));
  host.now += 4000;
  display.apply(record("uploading", 50000000, 100000000));
  EXPECT_EQ(display.remainingTimeText(), "4s remaining");
  const auto flashes = host.flashes.size();

  cancel.click();
  EXPECT_EQ(host.flashes.size(), flashes) << "no new flash: the text changes in place";
  ASSERT_FALSE(host.stages.empty());
  EXPECT_EQ(host.stages.back().text, "Canceling cloud sync...");
  EXPECT_TRUE(host.stages.back().offersCancel);
  EXPECT_FALSE(host.stages.back().cancel.enabled);
  EXPECT_EQ(display.remainingTimeText(), "");

  // Records that come while cancelling keep saying so, with Cancel still disabled.
  display.apply(record("uploading", 60000000, 100000000));
  EXPECT_EQ(host.stages.back().text, "Canceling cloud sync...");
  EXPECT_FALSE(host.stages.back().cancel.enabled);
  EXPECT_EQ(host.flashes.size(), flashes);

  // The cancel's reply ends the upload: the flash's Cancel goes with it.
  host.jobs.pop_front();
  host.answer(reply(true, CloudState::sync_cancelled));
  EXPECT_TRUE(host.stages.back().endsCancel);
  EXPECT_EQ(host.lastFlash(), "Sync canceled. Nothing was published.");

  // A download's records show their stage without a Cancel.
  startPull();
  display.apply(record("downloading", 10, 100, "download"));
  EXPECT_TRUE(host.stages.back().text.isNotEmpty());
  EXPECT_FALSE(host.stages.back().offersCancel);
}

TEST_F(TransferDisplayAloneTest, AfterTheWindowLeavesATransferTheNextOnePollsAgain) {
  startUpload();
  // The window moved to another idea while the upload ran.
  sync.abandon();
  display.abandon();
  EXPECT_FALSE(display.pollActive);
  EXPECT_EQ(display.progress.record.stage, "");
  host.advance(1000);
  EXPECT_EQ(progressPolls(), 0u);

  host.jobs.clear();
  startUpload();
  host.advance(350);
  EXPECT_EQ(progressPolls(), 1u) << "the abandoned poll's turn does not hold back the new one";
}

}  // namespace
