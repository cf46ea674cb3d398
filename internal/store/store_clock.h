// Time and secure randomness of the store, behind one seam so tests can fix the clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "internal/base/error.h"

namespace store {

using SystemTime = std::chrono::system_clock::time_point;

// The current time (the test clock when one is set).
SystemTime storeNow();
// Replaces the clock for tests; nullptr restores the system clock.
void setStoreClockForTest(std::function<SystemTime()> clock);

// UTC, RFC 3339, whole seconds: 2026-05-11T09:30:00Z.
std::string formatRFC3339(SystemTime t);
// UTC, RFC 3339 with up to nine fraction digits, trailing zeros dropped.
std::string formatRFC3339Nano(SystemTime t);

// Fills buffer from the operating system's cryptographically secure source.
base::Error secureRandomBytes(void* buffer, size_t size);
// Replaces the secure source for tests (e.g. to make it fail); nullptr restores it.
void setSecureRandomForTest(std::function<base::Error(void*, size_t)> source);

// Lower-case hexadecimal digits of bytes, high nibble first.
std::string hexBytes(const void* data, size_t size);

}  // namespace store
