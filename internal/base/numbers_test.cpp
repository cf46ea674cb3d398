/*
 * Table-driven checks of parseDouble and parseInt64, which take a whole text or return an empty
 * optional. Accepted texts are compared with exact values, refused ones only for the absence of a
 * value. One test changes the process-wide numeric locale for the length of a single call, so code
 * running beside it in the same process would see that change.
 */
#include "internal/base/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "internal/testing/missing_tool.h"

namespace base {
namespace {

TEST(ParseDouble, AcceptsFloatLiterals) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"0", 0},          {"1", 1},         {"-0.5", -0.5},      {"+2", 2},
      {".5", 0.5},       {"5.", 5},        {"1e-7", 1e-7},      {"2E+3", 2000},
      {"0x1.8p1", 3},    {"0X10P-4", 1},   {"-0x.8p0", -0.5},   {"0123", 123},
      {"1e-400", 0},     {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"0.1", 0.1},      {"120.00000762939453", 120.00000762939453},
  };
  for (const auto& c : cases) {
    auto v = parseDouble(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    // Exact equality is intended: a result one rounding step off would fail, at the smallest
    // subnormal 4.9e-324 as well as at the largest double.
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // -0.0 == 0.0 holds, so the table's comparison could not notice a lost sign.
  EXPECT_TRUE(std::signbit(*parseDouble("-0")));
}

TEST(ParseDouble, RefusesEverythingElse) {
  // In "0x1e3" the e counts as a hex digit, so the mantissa is 1e3 and the required p exponent is
  // missing.
  const char* bad[] = {"", " 1", "1 ", "+", "-", ".", "e5", "1e", "1e+", "1.2.3", "1_000", "0x1.8", "0x", "0xp1",
                       "0x1p", "1p3", "0x1e3", "NaN", "nan", "-Inf", "inf", "+Infinity", "INFINITY", "1e999",
                       "-1e400", "0x1p1024", "1,5", "١", "--1", "+-1", "1f", "0b1"};
  for (const char* text : bad) EXPECT_FALSE(parseDouble(text).has_value()) << text;
}

TEST(ParseDouble, IgnoresTheProcessLocale) {
  // A locale with a decimal comma must not change how stored values read.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the string it returned before, hence the copy.
  const std::string saved = old ? old : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    TAMSEL_SKIP_WITHOUT_TOOL("no German locale installed (scripts/install-deps.sh generates de_DE.UTF-8)");
  }
  auto v = parseDouble("1.5");
  // Restored before the assertions, because a failing ASSERT_TRUE returns at once and would leave
  // the German locale set for later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 1.5);
}

TEST(ParseInt64, WholeDecimalText) {
  EXPECT_EQ(parseInt64("0"), 0);
  EXPECT_EQ(parseInt64("+42"), 42);
  EXPECT_EQ(parseInt64("-0012"), -12);
  EXPECT_EQ(parseInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parseInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  const char* bad[] = {"", "-", "+", "9223372036854775808", "-9223372036854775809", " 1", "1 ", "1.0", "0x10",
                       "1_000", "+-1", "1e3"};
  for (const char* text : bad) EXPECT_FALSE(parseInt64(text).has_value()) << text;
}

}  // namespace
}  // namespace base
