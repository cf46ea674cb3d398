#include "plugin/helper/HelperLifecycle.h"

#include <gtest/gtest.h>

#include <vector>

#include "plugin/runtime/UserTextIsolation.h"

namespace {

// A lifecycle with a scripted health check, a recording launch and a clock the test moves.
class LifecycleTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(folder.getFile().createDirectory());
    helper = folder.getFile().getChildFile("tamsel");
    ASSERT_TRUE(helper.replaceWithText("v1"));
  }
  void TearDown() override { folder.getFile().deleteRecursively(); }

  CorvalenHelperResult check() {
    std::lock_guard<std::mutex> lock(lifecycle.mutex);
    return lifecycle.ensureLocked(helper);
  }

  juce::TemporaryFile folder;
  juce::File helper;
  CorvalenHelperResult health;  // what the helper answers: default is "nothing answered"
  bool launchSucceeds = true;
  std::vector<double> launches;
  double now = 1000;
  bool portHeld = false;  // whether a program listens on the helper's port
  CorvalenHelperLifecycle lifecycle{
      [this] { return health; },
      [this](const juce::File&) {
        launches.push_back(now);
        return launchSucceeds;
      },
      [this] { return now; }, [this] { return portHeld; }};
};

TEST_F(LifecycleTest, RunningHelperClearsTheCounters) {
  lifecycle.attempts = 3;
  lifecycle.nextAllowedMs = 99999;
  health.ok = true;
  health.httpStatus = 200;
  EXPECT_TRUE(check().ok);
  EXPECT_EQ(lifecycle.attempts, 0);
  EXPECT_EQ(lifecycle.nextAllowedMs, 0);
  EXPECT_TRUE(launches.empty());
}

TEST_F(LifecycleTest, AnsweringHelperIsNeverLaunchedOver) {
  health.httpStatus = 200;
  health.message = "Pelmo helper is out of sync.";
  EXPECT_EQ(check().message, "Pelmo helper is out of sync.");
  EXPECT_TRUE(launches.empty());
}

// Nothing answered in time, but a program listens on the port: a helper that is slow (every core
// busy, a flood at its door). Another could only fail with "address already in use", so none is
// started, no attempt counts and the back-off stays as it was.
TEST_F(LifecycleTest, ASlowHelperHoldingThePortIsNeverLaunchedOver) {
  portHeld = true;
  for (int i = 0; i < 20; ++i) {
    const auto result = check();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Pelmo helper is busy and did not answer in time.");
    now += 1500;
  }
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(lifecycle.attempts, 0);
  // Once the port is free the helper has gone, and one is started at once.
  portHeld = false;
  EXPECT_EQ(check().message, "Pelmo is starting. Try again in a moment.");
  EXPECT_EQ(launches.size(), 1u);
}

TEST_F(LifecycleTest, MissingHelperIsReportedWithoutCounting) {
  helper = folder.getFile().getChildFile("absent");
  EXPECT_EQ(check().message, "Pelmo helper not found at " + isolatedUserText(helper.getFullPathName()) + "; reinstall Pelmo.");
  EXPECT_EQ(lifecycle.attempts, 0);
  // A directory in its place does not count as the helper either.
  ASSERT_TRUE(helper.createDirectory());
  EXPECT_TRUE(check().message.startsWith("Pelmo helper not found at "));
}

TEST_F(LifecycleTest, BackOffSpacesSixLaunchesThenGivesUp) {
  const double first = now;
  // Checks every 250 ms for a minute.
  for (int i = 0; i < 240; ++i) {
    const auto result = check();
    EXPECT_FALSE(result.ok);
    now += 250;
  }
  const std::vector<double> expected = {0, 1500, 4500, 10500, 22500, 46500};
  ASSERT_EQ(launches.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(launches[i] - first, expected[i]) << i;
  EXPECT_EQ(check().message,
            "Pelmo could not start after repeated attempts. Reopen Ableton or reinstall Pelmo.");

  // A replaced helper file is tried again at once.
  ASSERT_TRUE(helper.replaceWithText("v2 is longer"));
  const auto result = check();
  EXPECT_EQ(result.message, "Pelmo is starting. Try again in a moment.");
  EXPECT_EQ(launches.size(), 7u);
  EXPECT_EQ(lifecycle.attempts, 1);
}

TEST_F(LifecycleTest, FailedLaunchStillCountsAndBacksOff) {
  launchSucceeds = false;
  EXPECT_EQ(check().message,
            "Pelmo helper could not be started at " + isolatedUserText(helper.getFullPathName()) +
                "; reinstall Pelmo.");
  EXPECT_EQ(lifecycle.attempts, 1);
  EXPECT_EQ(lifecycle.nextAllowedMs, now + 1500);
  EXPECT_EQ(check().message, "Pelmo is starting. Try again in a moment.");
  EXPECT_EQ(launches.size(), 1u);
}

TEST_F(LifecycleTest, AStoppingJobGetsThePlainHealthResult) {
  struct Job : juce::ThreadPoolJob {
    explicit Job(LifecycleTest& t) : juce::ThreadPoolJob("stopping"), test(t) {}
    JobStatus runJob() override {
      signalJobShouldExit();
      result = test.check();
      return jobHasFinished;
    }
    LifecycleTest& test;
    CorvalenHelperResult result;
  };
  health.message = "Pelmo is unavailable";
  juce::ThreadPool pool(1);
  Job job(*this);
  pool.addJob(&job, false);
  ASSERT_TRUE(pool.waitForJobToFinish(&job, 5000));
  EXPECT_EQ(job.result.message, "Pelmo is unavailable");
  EXPECT_EQ(lifecycle.attempts, 0);
  EXPECT_TRUE(launches.empty());
}

}  // namespace
