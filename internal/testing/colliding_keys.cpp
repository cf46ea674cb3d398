/*
 * Builds the object by counting n upward and spelling each n as a base-62 key; in colliding mode,
 * keys whose hash falls outside the wanted range are passed over until enough are found.
 */
#include "internal/testing/colliding_keys.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace testing_support {

namespace {

// The n-th key in base 62, without leading zeros: short and distinct.
size_t writeKey(uint64_t n, char* out) {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  char reversed[16];
  size_t length = 0;
  do {
    reversed[length++] = kDigits[n % kDigits.size()];
    n /= kDigits.size();
  } while (n != 0);
  for (size_t i = 0; i < length; ++i) out[i] = reversed[length - 1 - i];
  return length;
}

}  // namespace

std::string jsonObjectOfKeys(size_t count, bool colliding) {
  std::string text = "{";
  // A five-character key takes ten bytes with its quotes, ":0" and comma.
  text.reserve(count * 10 + 2);
  char key[16];
  size_t found = 0;
  for (uint64_t n = 0; found < count; ++n) {
    const std::string_view k(key, writeKey(n, key));
    // Keeps about one key in 256 (4096 of 1048576 values).
    if (colliding && (std::hash<std::string_view>{}(k) & 0xFFFFF) >= 0x1000) continue;
    if (found++ != 0) text += ',';
    text += '"';
    text += k;
    text += "\":0";
  }
  return text + "}";
}

}  // namespace testing_support
