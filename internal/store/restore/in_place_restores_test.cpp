#include "internal/store/restore/in_place_restores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
  std::thread waiter([&] {
    EXPECT_FALSE(WaitForInPlaceRestores(Context()));
    returned = true;
  });
  first();
  first();  // a second run of a done operation lowers the count only once
  std::this_thread::sleep_for(100ms);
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
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    context.cancel();
  });
  base::Error err = WaitForInPlaceRestores(context);
  canceller.join();
  EXPECT_TRUE(err.is(kContextCanceled));
  done();
}

}  // namespace
}  // namespace store
