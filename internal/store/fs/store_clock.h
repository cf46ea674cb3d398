// The store's clock: the time stamped into records (config.json's createdAt and the like). The
// store's operations take no clock argument, so tests replace this one.
#pragma once

#include "internal/base/clock.h"

namespace store {

// The current time of the store's clock (the system clock unless a test set another).
base::TimePoint storeNow();
// Sets the clock for tests; nullptr restores the system clock. The clock must outlive its use.
void setStoreClock(const base::Clock* clock);

}  // namespace store
