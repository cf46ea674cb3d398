/*
 * Holds one process-wide clock pointer, read atomically on each call; null selects the system
 * clock.
 */
#include "internal/store/fs/store_clock.h"

#include <atomic>

namespace store {

namespace {
std::atomic<const base::Clock*> currentClock{nullptr};
}  // namespace

base::TimePoint storeNow() {
  const base::Clock* clock = currentClock.load();
  return clock != nullptr ? clock->now() : base::systemClock().now();
}

void setStoreClock(const base::Clock* clock) { currentClock.store(clock); }

}  // namespace store
