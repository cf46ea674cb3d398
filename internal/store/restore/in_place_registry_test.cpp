/*
 * Exercises the process-wide count through overlapping restores and a cancelled wait; each test
 * runs every operation it began, since a count left above zero would carry into the next test.
 */
#include "internal/store/restore/in_place_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace store {
namespace {

TEST(InPlaceRegistry, TheWaiterReturnsWhenTheLastOverlappingRestoreEnds) {
  EXPECT_FALSE(InPlaceRestoreActive());
  EXPECT_FALSE(WaitForInPlaceRestores(Context()));
  auto first = beginInPlaceRestore();
  auto second = beginInPlaceRestore();
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_FALSE(WaitForInPlaceRestores(Context()));
    returned = true;
  });
  first();
  first();  // a second run counts nothing
  // Time for a wrong return to show: two began and one was counted off, so the count is 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(InPlaceRestoreActive());
  EXPECT_FALSE(returned);
  second();
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(InPlaceRestoreActive());
}

TEST(InPlaceRegistry, AnEndedContextStopsTheWait) {
  auto done = beginInPlaceRestore();
  Context ctx = Context::WithCancel();
  // Cancelled before the wait starts, so the error comes back without a sleep.
  ctx.cancel();
  base::Error err = WaitForInPlaceRestores(ctx);
  EXPECT_TRUE(err.is(kContextCanceled));
  done();
}

}  // namespace
}  // namespace store
