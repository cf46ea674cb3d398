/*
 * Checks random bytes, their hex form and the CPU count, with the real sources and with scoped
 * replacements. A replacement lasts until its object is destroyed, so the nested blocks fix the
 * order in which earlier values return.
 */
#include "internal/base/random.h"

#include <gtest/gtest.h>

#include "internal/base/cpu.h"

namespace base {
namespace {

TEST(Random, SystemSourceGivesDistinctBytes) {
  auto a = secureRandomBytes(32);
  auto b = secureRandomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte draws match by chance with probability 2^-256, so equality means a
  // broken source.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(secureRandomBytes(0)->size(), 0u);
  auto hex = randomHex(32);
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(hex->size(), 64u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Random, SourceCanBeReplacedAndFail) {
  {
    ScopedRandomSource fixed([](size_t n) -> Result<std::string> { return std::string(n, '\x01'); });
    EXPECT_EQ(*randomHex(3), "010101");
    {
      ScopedRandomSource broken([](size_t) -> Result<std::string> { return Error::New("no entropy"); });
      EXPECT_EQ(randomHex(8).error().message(), "no entropy");
    }
    EXPECT_EQ(*randomHex(1), "01");  // the outer replacement is back
    ScopedRandomSource shortRead([](size_t) -> Result<std::string> { return std::string("x"); });
    // The source succeeds but gives one byte where four were asked: a short read must surface as
    // an error.
    EXPECT_FALSE(secureRandomBytes(4).ok());
  }
  EXPECT_NE(*randomHex(16), *randomHex(16));  // the system source again
}

TEST(Cpu, CountCanBePinned) {
  // Read before pinning, since the value depends on the machine.
  const int real = cpuCount();
  EXPECT_GE(real, 1);
  {
    ScopedCpuCount two(2);
    EXPECT_EQ(cpuCount(), 2);
    {
      ScopedCpuCount one(1);
      EXPECT_EQ(cpuCount(), 1);
    }
    EXPECT_EQ(cpuCount(), 2);
  }
  EXPECT_EQ(cpuCount(), real);
}

}  // namespace
}  // namespace base
