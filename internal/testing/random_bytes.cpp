#include "internal/testing/random_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

namespace testing_support {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = gen();
    std::memcpy(out.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return out;
}

}  // namespace testing_support
