// The sanitized build checks the test programs' own units for undefined behaviour too: an inline
// or template function of a library's header that a test unit compiles may be the copy the
// linker keeps for the library's callers as well.
#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

#if defined(__SANITIZE_ADDRESS__)
int addInTestUnit(int a, int b) { return a + b; }

TEST(SanitizedBuildDeathTest, TestUnitsReportUndefinedBehaviour) {
  volatile int largest = std::numeric_limits<int>::max();
  EXPECT_DEATH((void)addInTestUnit(largest, 1), "signed integer overflow");
}
#endif

}  // namespace
}  // namespace base
