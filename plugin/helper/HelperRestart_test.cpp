#include "plugin/helper/HelperRestart.h"

#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "plugin/helper/HelperProcess.h"
#include "plugin/testing/WaitUntil.h"

namespace {

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.getFile().createDirectory());
    helper = folder.getFile().getChildFile("tamsel");
    ASSERT_TRUE(helper.replaceWithText("helper"));
  }
  void TearDown() override { folder.getFile().deleteRecursively(); }

  bool restart() {
    return corvalenRestartHelper(lifecycle, helper, [this] { ++stops; });
  }

  juce::TemporaryFile folder;
  juce::File helper;
  // The statuses of successive health checks (0: nothing answered); the last one repeats.
  std::vector<int> statuses{0};
  std::atomic<int> checks{0};
  std::atomic<int> stops{0};
  int launches = 0;
  CorvalenHelperLifecycle lifecycle{[this] {
                                      CorvalenHelperResult health;
                                      const auto index = static_cast<size_t>(checks++);
                                      health.httpStatus = statuses[std::min(index, statuses.size() - 1)];
                                      health.ok = health.httpStatus == 200 && okWhenAnswering;
                                      return health;
                                    },
                                    [this](const juce::File&) {
                                      ++launches;
                                      return true;
                                    },
                                    [] { return juce::Time::getMillisecondCounterHiRes(); },
                                    [] { return false; }};
  bool okWhenAnswering = false;
};

TEST_F(RestartTest, AHelperThatAnswersIsNeverStopped) {
  struct Case {
    const char* name;
    std::vector<int> statuses;
    int checks;
  };
  const Case cases[] = {
      {"outdated, answering", {200}, 1},
      {"refusing", {403}, 1},
      {"silent once, then answering (busy)", {0, 409}, 2},
      {"silent twice, then answering", {0, 0, 200}, 3},
  };
  for (const auto& c : cases) {
    statuses = c.statuses;
    checks = 0;
    EXPECT_FALSE(restart()) << c.name;
    EXPECT_EQ(checks.load(), c.checks) << c.name;
    EXPECT_EQ(stops.load(), 0) << c.name;
    EXPECT_EQ(launches, 0) << c.name;
  }
}

TEST_F(RestartTest, HealthyHelperClearsTheBackOff) {
  okWhenAnswering = true;
  statuses = {200};
  lifecycle.attempts = 4;
  EXPECT_TRUE(restart());
  EXPECT_EQ(lifecycle.attempts, 0);
  EXPECT_EQ(launches, 0);
}

TEST_F(RestartTest, OnlyAHelperSilentOverSeveralChecksIsStoppedAndReplaced) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(restart());
  EXPECT_EQ(checks.load(), corvalenRestartSilentChecks);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds((corvalenRestartSilentChecks - 1) * corvalenRestartSilentCheckGapMs + 300));
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(launches, 1);
  // The back-off now forbids another launch, and nothing is stopped for it.
  EXPECT_FALSE(restart());
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(launches, 1);
}

// The work queue's stop waits 1.5 s for its jobs: a restart asked to stop while it waits
// between health checks gives up at once and stops and launches nothing.
TEST_F(RestartTest, AStoppedRestartEndsWithinTheQueuesWaitAndLaunchesNothing) {
  std::atomic<int> outcome{-1};
  juce::ThreadPool pool(1);
  pool.addJob([&] { outcome = restart() ? 1 : 0; });
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return checks.load() > 0; })) << "the restart never checked";
  // Unstopped, the restart would go on through its checks and launch within a second; stopped,
  // it gives up at its next look (the wait's limit is for a broken build, not the measure).
  EXPECT_TRUE(pool.removeAllJobs(true, 20000)) << "the restart never ended";
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_EQ(stops.load(), 0);
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(lifecycle.attempts, 0);
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0; }

// Only the helper this process launched is stopped (also one that ignores SIGTERM); another
// process that looks the same is left running.
TEST_F(RestartTest, StoppingTouchesOnlyTheHelperThisProcessLaunched) {
  // Each stand-in leaves a file named for its address once it is ready (its trap set).
  for (const char* script : {"touch \"$0.ready.$3\"; exec sleep 30",
                             "trap '' TERM; touch \"$0.ready.$3\"; while :; do sleep 1; done"}) {
    const auto stand = folder.getFile().getChildFile("stand-in");
    const auto ready = folder.getFile().getChildFile("stand-in.ready.127.0.0.1:1");
    ready.deleteFile();
    ASSERT_TRUE(stand.replaceWithText(juce::String("#!/bin/sh\n") + script + "\n", false, false, "\n"));
    ASSERT_TRUE(stand.setExecutePermission(true));
    auto other = corvalenSpawnProcess({stand.getFullPathName(), "helper", "--addr", "127.0.0.1:47831"});
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(corvalenLaunchHelper(stand, "127.0.0.1:1"));
    ASSERT_TRUE(pelmo_testing::waitUntil([&] { return ready.existsAsFile(); })) << script;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(corvalenStopLaunchedHelpers(300).allEnded) << script;
    // 300 ms for the polite stop, then the kill: far below the 30 s the stand-in would run on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15000)) << script;
    EXPECT_TRUE(running(other->pid())) << "a helper this process did not launch was stopped: " << script;
    EXPECT_TRUE(corvalenStopLaunchedHelpers(300).allEnded) << "nothing left to stop";

    ::kill(other->pid(), SIGKILL);
  }
}

}  // namespace
