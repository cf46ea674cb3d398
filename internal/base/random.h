// Secure random bytes (tokens, identifiers, temporary names) behind a seam, so tests can make
// them predictable and can simulate a failing random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "internal/base/error.h"

namespace base {

// n bytes from the system's secure random source (getrandom), or its error.
Result<std::string> secureRandomBytes(size_t n);
// n random bytes as 2n lower-case hex digits.
Result<std::string> randomHex(size_t n);

using RandomSource = std::function<Result<std::string>(size_t n)>;

// Replaces the random source of secureRandomBytes (and the helpers above) for the life of the
// object; the previous source comes back when it ends. For tests only.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource previous_;
};

}  // namespace base
