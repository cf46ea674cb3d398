// Time as a seam: code that stamps records or waits for time-outs takes a Clock, so tests can
// set the time instead of sleeping. Also the RFC 3339 texts that records store.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace base {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

// The real time.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
};
// One shared instance, for defaults.
const Clock& systemClock();

// A clock that stands still until a test sets or advances it; safe to share between threads.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{}) : now_(start) {}
  TimePoint now() const override;
  void set(TimePoint t);
  void advance(std::chrono::nanoseconds d);

 private:
  mutable std::mutex mu_;
  TimePoint now_;
};

// "2006-01-02T15:04:05Z": UTC, whole seconds (the fraction is dropped, not rounded).
std::string formatRFC3339(TimePoint t);
// "2006-01-02T15:04:05.123456789Z": UTC with the fraction of a second, trailing zeros of the
// fraction removed (no fraction at all on a whole second).
std::string formatRFC3339Nano(TimePoint t);
// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; anything else is an error.
Result<TimePoint> parseRFC3339(std::string_view text);

// The time whole seconds after 1970-01-01 UTC.
TimePoint fromUnixSeconds(int64_t seconds);

}  // namespace base
