/*
 * Checks that time points and RFC 3339 text convert both ways, and that a clock set by hand moves
 * only as told. The table formats each instant with and without its fraction, then parses the
 * longer form back, so formatter and parser are held to each other. The later tests cover zone
 * offsets, refused text and a clock advanced from a second thread.
 */
#include "internal/base/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Clock, FormatsRFC3339) {
  struct Case {
    int64_t nanos;
    const char* whole;
    const char* nano;
  };
  // The -1 row pins rounding towards the past: one nanosecond before the epoch lies in the second
  // 23:59:59, with a fraction of .999999999, and must not be cut to 00:00:00.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {1136214245000000000, "2006-01-02T15:04:05Z", "2006-01-02T15:04:05Z"},
      {1136214245123456789, "2006-01-02T15:04:05Z", "2006-01-02T15:04:05.123456789Z"},
      {1136214245100000000, "2006-01-02T15:04:05Z", "2006-01-02T15:04:05.1Z"},
      {951782400999999999, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00.999999999Z"},  // leap day, no rounding up
      {-1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999999Z"},
      {4102444800000000000, "2100-01-01T00:00:00Z", "2100-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const TimePoint t{std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(c.nanos))};
    EXPECT_EQ(formatRFC3339(t), c.whole);
    EXPECT_EQ(formatRFC3339Nano(t), c.nano);
    // Only the form with the fraction can give back the same instant; the whole form has dropped
    // it.
    auto back = parseRFC3339(c.nano);
    ASSERT_TRUE(back.ok()) << c.nano;
    EXPECT_EQ(*back, t) << c.nano;
  }
}

TEST(Clock, ParsesOffsetsAndRefusesBadTimes) {
  // The offset is taken away to reach UTC: 15:04:05 less 7 hours is 08:04:05, and 23:30 less
  // -01:30 runs into the next day.
  EXPECT_EQ(formatRFC3339(*parseRFC3339("2006-01-02T15:04:05+07:00")), "2006-01-02T08:04:05Z");
  EXPECT_EQ(formatRFC3339(*parseRFC3339("2006-01-02T23:30:00-01:30")), "2006-01-03T01:00:00Z");
  EXPECT_EQ(*parseRFC3339("1970-01-01T00:00:01.5Z"), fromUnixSeconds(1) + 500ms);
  const char* bad[] = {"", "2006-01-02", "2006-01-02T15:04:05", "2006-01-02 15:04:05Z", "2006-13-02T15:04:05Z",
                       "2006-02-29T15:04:05Z", "2006-01-02T24:00:00Z", "2006-01-02T15:04:05.Z",
                       "2006-01-02T15:04:05Zx", "2006-01-02T15:04:05+0700", "06-01-02T15:04:05Z"};
  for (const char* text : bad) EXPECT_FALSE(parseRFC3339(text).ok()) << text;
}

TEST(Clock, FakeClockIsSetByTests) {
  FakeClock clock(fromUnixSeconds(100));
  EXPECT_EQ(clock.now(), fromUnixSeconds(100));
  clock.advance(90s);
  // The join ends the second advance before now() is read, so 100 + 90 + 10 gives exactly 200.
  std::thread([&] { clock.advance(10s); }).join();
  EXPECT_EQ(clock.now(), fromUnixSeconds(200));
  clock.set(fromUnixSeconds(5));
  EXPECT_EQ(formatRFC3339(clock.now()), "1970-01-01T00:00:05Z");
  const Clock& real = systemClock();
  EXPECT_GT(real.now(), fromUnixSeconds(1700000000));
}

}  // namespace
}  // namespace base
