#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// n bytes that do not compress, the same for the same seed.
std::string randomBytes(size_t n, unsigned seed);

}  // namespace testing_support
