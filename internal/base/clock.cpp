/*
 * Turns clock instants into RFC 3339 texts and back with its own integer calendar arithmetic, so
 * no time zone setting or locale plays a part. Formatting splits an instant into floored seconds
 * and nanoseconds, then into days and the rest of the day. Parsing eats the text from the front,
 * checks the ranges, and only then turns the date into days and applies the offset. The settable
 * clock guards its one time value with a mutex.
 */
#include "internal/base/clock.h"

#include <cstdio>

namespace base {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Days since 1970-01-01 -> civil date, and back (proleptic Gregorian calendar).
struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Shifts day 0 to 0000-03-01, so a leap day ends its year, and works in eras of 400 years (146097
// days). For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives January 1; January and
// February belong to the next civil year, so 1969 becomes 1970.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

// Inverse of civilFromDays, with the same March-based year: January and February count as months
// 10 and 11 of the year before. It checks nothing, so the date must already be valid.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Division in C++ truncates toward zero; this takes one off when the signs differ and a remainder
// is left, so -1 / 86400 gives day -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Whole seconds (rounded down) and the nanoseconds past them.
void split(TimePoint t, int64_t& secs, int64_t& nanos) {
  const int64_t total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  secs = floorDiv(total, 1000000000);
  // Never negative, thanks to the floor: 1 ns before 1970 is second -1 plus 999999999 ns.
  nanos = total - secs * 1000000000;
}

std::string formatSeconds(int64_t secs) {
  const int64_t days = floorDiv(secs, 86400);
  const int64_t rest = secs - days * 86400;
  const Civil c = civilFromDays(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(c.year), c.month,
                c.day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buf;
}

// Advances the text only on success, though `out` may hold a partial number after a failure.
bool readDigits(std::string_view& text, size_t n, int64_t& out) {
  if (text.size() < n) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  text.remove_prefix(n);
  return true;
}

bool expect(std::string_view& text, char c) {
  if (text.empty() || text[0] != c) return false;
  text.remove_prefix(1);
  return true;
}

// The month must be 1 to 12, as it indexes the table.
unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

TimePoint FakeClock::now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

void FakeClock::set(TimePoint t) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = t;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ += duration_cast<TimePoint::duration>(d);
}

std::string formatRFC3339(TimePoint t) {
  int64_t secs = 0, nanos = 0;
  split(t, secs, nanos);
  return formatSeconds(secs) + "Z";
}

std::string formatRFC3339Nano(TimePoint t) {
  int64_t secs = 0, nanos = 0;
  split(t, secs, nanos);
  std::string out = formatSeconds(secs);
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    // Stops before the dot, since a non-zero count has a non-zero digit: ".120000000" becomes
    // ".12".
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

Result<TimePoint> parseRFC3339(std::string_view input) {
  const Error bad = Error::New("parsing time \"" + std::string(input) + "\": not an RFC 3339 time");
  std::string_view text = input;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readDigits(text, 4, year) || !expect(text, '-') || !readDigits(text, 2, month) || !expect(text, '-') ||
      !readDigits(text, 2, day) || !expect(text, 'T') || !readDigits(text, 2, hour) || !expect(text, ':') ||
      !readDigits(text, 2, minute) || !expect(text, ':') || !readDigits(text, 2, second)) {
    return bad;
  }
  // The month is tested before daysInMonth uses it. A leap second (60) is refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59) {
    return bad;
  }
  int64_t nanos = 0;
  if (!text.empty() && text[0] == '.') {
    text.remove_prefix(1);
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
      // Digits past the ninth are skipped but still counted, so they are cut, not rounded.
      if (n < 9) nanos = nanos * 10 + (text[n] - '0');
      ++n;
    }
    if (n == 0) return bad;
    // Scales a short fraction to nanoseconds: ".5" gives 5, then eight zeros.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
    text.remove_prefix(n);
  }
  int64_t offset = 0;
  if (expect(text, 'Z')) {
    offset = 0;
  } else if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    const int64_t sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
    int64_t oh = 0, om = 0;
    if (!readDigits(text, 2, oh) || !expect(text, ':') || !readDigits(text, 2, om) || oh > 23 || om > 59) return bad;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad;
  }
  if (!text.empty()) return bad;
  // Local time minus its offset is UTC: 12:00+02:00 is 10:00Z.
  const int64_t secs = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                       hour * 3600 + minute * 60 + second - offset;
  return TimePoint(duration_cast<TimePoint::duration>(seconds(secs) + nanoseconds(nanos)));
}

TimePoint fromUnixSeconds(int64_t secs) { return TimePoint(duration_cast<TimePoint::duration>(seconds(secs))); }

}  // namespace base
