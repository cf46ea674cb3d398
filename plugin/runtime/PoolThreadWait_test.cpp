#include "plugin/runtime/PoolThreadWait.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/testing/blocked_thread.h"
#include "plugin/testing/WaitUntil.h"

namespace {

using pelmo_testing::waitUntil;

TEST(PoolThreadWait, AnIdlePoolThreadSleepsUntilItIsGivenAJob) {
  const int before = pelmo::idlePoolThreadWaits();
  std::atomic<int> ran{0};
  {
    juce::ThreadPool pool(2);
    // Two jobs that wait for each other, so that each thread runs one and is known by it.
    std::mutex mutex;
    std::vector<pid_t> threads;
    for (int i = 0; i < 2; ++i) {
      pool.addJob([&] {
        {
          std::lock_guard<std::mutex> lock(mutex);
          threads.push_back(testing_support::currentThreadId());
        }
        ran.fetch_add(1);
        waitUntil([&] { return ran.load() >= 2; });
      });
    }
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 2; }));
    // Both threads found no job and went to sleep: without a deadline (a look every half second
    // before), until a job or the pool's end wakes them.
    ASSERT_TRUE(waitUntil([&] { return pelmo::idlePoolThreadWaits() - before >= 2; }));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(threads.size(), 2u);
    for (pid_t thread : threads) EXPECT_TRUE(testing_support::waitUntilIdle(thread)) << "an idle thread keeps looking";
    // A job wakes a sleeping thread; the pool's end wakes and joins them (the destructor).
    pool.addJob([&ran] { ran.fetch_add(1); });
    EXPECT_TRUE(waitUntil([&] { return ran.load() == 3; }));
  }
}

TEST(PoolThreadWait, AJobsOwnWaitOnAPoolThreadKeepsItsTimeLimit) {
  std::mutex mutex;
  std::condition_variable never;
  std::atomic<bool> timedOut{false};
  juce::ThreadPool pool(1);
  pool.addJob([&] {
    std::unique_lock<std::mutex> lock(mutex);
    timedOut = never.wait_for(lock, std::chrono::milliseconds(450)) == std::cv_status::timeout;
  });
  EXPECT_TRUE(waitUntil([&] { return timedOut.load(); }));
  {
    // A wait that lost its limit would hold the pool's end for ever.
    std::lock_guard<std::mutex> lock(mutex);
    never.notify_all();
  }
  EXPECT_TRUE(pool.removeAllJobs(true, 20000));
}

TEST(PoolThreadWait, OtherThreadsWaitsKeepTheirTimeLimit) {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_EQ(never.wait_for(lock, std::chrono::milliseconds(500)), std::cv_status::timeout);
}

}  // namespace
