#include "plugin/helper/HelperRestart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.getFile().createDirectory());
    helper = folder.getFile().getChildFile("tamsel");
    ASSERT_TRUE(helper.replaceWithText("helper"));
  }
  void TearDown() override { folder.getFile().deleteRecursively(); }

  // A stand-in for pkill that records its arguments and takes `seconds` to finish.
  juce::File fakePkill(const char* seconds) {
    const auto file = folder.getFile().getChildFile("pkill");
    EXPECT_TRUE(file.replaceWithText(juce::String("#!/bin/sh\nprintf '%s|' \"$@\" > \"") +
                                     folder.getFile().getChildFile("pkill-args").getFullPathName() +
                                     "\"\nsleep " + seconds + "\n", false, false, "\n"));
    EXPECT_TRUE(file.setExecutePermission(true));
    return file;
  }

  juce::TemporaryFile folder;
  juce::File helper;
  CorvalenHelperResult health;
  int launches = 0;
  CorvalenHelperLifecycle lifecycle{[this] { return health; },
                                    [this](const juce::File&) {
                                      ++launches;
                                      return true;
                                    },
                                    [] { return juce::Time::getMillisecondCounterHiRes(); }};
};

TEST_F(RestartTest, AnAnsweringHelperIsLeftAlone) {
  health.httpStatus = 200;  // outdated, but answering
  const auto pkill = fakePkill("0");
  EXPECT_FALSE(corvalenRestartHelper(lifecycle, helper, {pkill}));
  EXPECT_FALSE(folder.getFile().getChildFile("pkill-args").exists());
  EXPECT_EQ(launches, 0);
}

TEST_F(RestartTest, HealthyHelperClearsTheBackOff) {
  health.ok = true;
  lifecycle.attempts = 4;
  EXPECT_TRUE(corvalenRestartHelper(lifecycle, helper, {}));
  EXPECT_EQ(lifecycle.attempts, 0);
  EXPECT_EQ(launches, 0);
}

TEST_F(RestartTest, SlowPkillIsAbandonedAfterItsLimit) {
  const auto pkill = fakePkill("5");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(corvalenRestartHelper(lifecycle, helper, {folder.getFile().getChildFile("missing"), pkill}));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(lifecycle.attempts, 1);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500 + 300));
  EXPECT_LT(elapsed, std::chrono::milliseconds(4000)) << "pkill was not waited for to the end";
  EXPECT_EQ(folder.getFile().getChildFile("pkill-args").loadFileAsString(),
            "-f|tamsel.*helper --addr 127[.]0[.]0[.]1:47831|");
}

TEST_F(RestartTest, WithoutPkillItPausesAndLaunches) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(corvalenRestartHelper(lifecycle, helper, {folder.getFile().getChildFile("none")}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(launches, 1);
  // The back-off now forbids another launch.
  EXPECT_FALSE(corvalenRestartHelper(lifecycle, helper, {}));
  EXPECT_EQ(launches, 1);
}

// The work queue's stop waits 1.5 s for its jobs: a restart asked to stop while pkill is still
// running gives up at once and launches nothing, so no helper starts behind a closing host.
TEST_F(RestartTest, AStoppedRestartEndsWithinTheQueuesWaitAndLaunchesNothing) {
  const auto pkill = fakePkill("5");
  std::promise<void> started;
  std::atomic<int> outcome{-1};
  juce::ThreadPool pool(1);
  pool.addJob([&] {
    started.set_value();
    outcome = corvalenRestartHelper(lifecycle, helper, {pkill}) ? 1 : 0;
  });
  started.get_future().wait();
  // pkill has started once its stand-in has written its arguments.
  const auto args = folder.getFile().getChildFile("pkill-args");
  for (int waited = 0; waited < 3000 && !args.exists(); waited += 10) juce::Thread::sleep(10);
  ASSERT_TRUE(args.exists()) << "pkill never ran";
  const auto asked = std::chrono::steady_clock::now();
  pool.removeAllJobs(true, 1500);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(lifecycle.attempts, 0);
}

}  // namespace
