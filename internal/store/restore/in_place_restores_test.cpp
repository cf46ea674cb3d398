/*
 * Checks that a wait returns at once on a zero count, outlasts overlapping restores and ends with
 * its context. Where the waiter must already be sleeping, its thread id goes to waitUntilAsleep,
 * so the tests need no fixed delay. Each test brings the process-wide count back to zero, which
 * the first one expects.
 */
#include "internal/store/restore/in_place_restores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/testing/blocked_thread.h"

namespace store {
namespace {

using namespace std::chrono_literals;

TEST(InPlaceRestoresTest, WaitReturnsAtOnceWhenNoneRuns) {
  EXPECT_FALSE(InPlaceRestoreActive());
  EXPECT_FALSE(WaitForInPlaceRestores(Context()));
}

TEST(InPlaceRestoresTest, OverlappingRestoresKeepTheWaiterWaiting) {
  auto first = beginInPlaceRestore();
  auto second = beginInPlaceRestore();
  std::atomic<bool> returned{false};
  std::atomic<pid_t> waiting{0};
  std::thread waiter([&] {
    waiting = testing_support::currentThreadId();
    EXPECT_FALSE(WaitForInPlaceRestores(Context()));
    returned = true;
  });
  first();
  first();  // a second run of a done operation lowers the count only once
  while (waiting.load() == 0) std::this_thread::yield();
  // The count is 1 here; had the repeated call lowered it again, it would be 0 and the waiter
  // would return.
  EXPECT_TRUE(testing_support::waitUntilAsleep(waiting.load())) << "the wait never waited";
  EXPECT_TRUE(InPlaceRestoreActive());
  EXPECT_FALSE(returned);
  second();
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(InPlaceRestoreActive());
}

TEST(InPlaceRestoresTest, WaitEndsWithTheContext) {
  auto done = beginInPlaceRestore();
  Context context = Context::WithCancel();
  // Cancelled while the wait sleeps, however late a busy machine gets there.
  const pid_t waiter = testing_support::currentThreadId();
  std::thread canceller([&] {
    EXPECT_TRUE(testing_support::waitUntilAsleep(waiter));
    context.cancel();
  });
  // The restore is still counted, so only the cancelled context can end this wait.
  base::Error err = WaitForInPlaceRestores(context);
  canceller.join();
  EXPECT_TRUE(err.is(kContextCanceled));
  done();
}

}  // namespace
}  // namespace store
