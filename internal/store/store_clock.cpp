/*
 * Supplies the current time and random bytes, and turns times and bytes into text. Time and
 * randomness each look first at a replaceable function held in a slot, and go to the operating
 * system when that slot is empty. One mutex guards both slots; the formatting functions share no
 * state.
 */
#include "internal/store/store_clock.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace store {

namespace {
// Held while a replacement function runs, so that function must not call back into anything that
// takes this lock: the mutex is not recursive.
std::mutex seamMu;
std::function<SystemTime()>& clockSlot() {
  static std::function<SystemTime()> clock;
  return clock;
}
std::function<base::Error(void*, size_t)>& randomSlot() {
  static std::function<base::Error(void*, size_t)> source;
  return source;
}

std::string formatWithFraction(SystemTime t, bool fraction) {
  auto since = t.time_since_epoch();
  // Floor, not truncation, keeps the remainder non-negative before 1970: -0.25 s gives -1 s and
  // 750000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buffer;
  if (fraction && nanos > 0) {
    char digits[32];
    // Padding to nine digits keeps the place value: 5000000 ns becomes "005000000", then ".005"
    // once the zeros are trimmed.
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(nanos));
    std::string frac = digits;
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  out += "Z";
  return out;
}
}  // namespace

SystemTime storeNow() {
  {
    std::lock_guard<std::mutex> lock(seamMu);
    if (clockSlot()) return clockSlot()();
  }
  return std::chrono::system_clock::now();
}

void setStoreClockForTest(std::function<SystemTime()> clock) {
  std::lock_guard<std::mutex> lock(seamMu);
  clockSlot() = std::move(clock);
}

std::string formatRFC3339(SystemTime t) { return formatWithFraction(t, false); }
std::string formatRFC3339Nano(SystemTime t) { return formatWithFraction(t, true); }

base::Error secureRandomBytes(void* buffer, size_t size) {
  {
    std::lock_guard<std::mutex> lock(seamMu);
    if (randomSlot()) return randomSlot()(buffer, size);
  }
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
#ifdef __APPLE__
    // getentropy fails for requests above 256 bytes, so larger buffers are filled in pieces.
    size_t chunk = std::min<size_t>(size - done, 256);
    if (getentropy(out + done, chunk) != 0) return base::Error::FromErrno(errno, "read", "random source");
    done += chunk;
#else
    // May return fewer bytes than asked; the loop goes on from done.
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "read", "random source");
    }
    done += static_cast<size_t>(n);
#endif
  }
  return {};
}

void setSecureRandomForTest(std::function<base::Error(void*, size_t)> source) {
  std::lock_guard<std::mutex> lock(seamMu);
  randomSlot() = std::move(source);
}

std::string hexBytes(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // Unsigned bytes keep the index within 0 to 15: 0xa7 gives "a", then "7".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace store
