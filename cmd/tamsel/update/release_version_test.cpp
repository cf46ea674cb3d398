#include "cmd/tamsel/update/release_version.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

TEST(ReleaseVersionTest, Order) {
  struct Case {
    const char* latest;
    const char* installed;
    bool newer;
  };
  const Case cases[] = {
      {"0.21.0", "0.21.0-beta.1", true},
      {"v0.21.0-beta.10", "0.21.0-beta.9", true},  // numeric identifiers compare by value
      {"0.21.0-beta.1", "0.21.0-alpha.3", true},
      {"0.21.0-beta", "0.21.0-1", true},  // a word is above a number
      {"0.21.0-beta.1.1", "0.21.0-beta.1", true},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"0.21.0-beta.01", "0.21.0-beta.1", false},
      {"  v0.22.0 ", "0.21.0-beta.1", true},
      {"0.22.0+build.9", "0.22.0", false},  // build metadata is ignored
      {"0.20.9", "0.21.0-beta.1", false},
      {"10.0.0", "9.99.99", true},
      {"1.2.3.4", "0.1.0", false},  // not a version: never offered
      {"0.22.0", "banana", false},
      {"V1.0.0", "0.1.0", false},  // only a lower-case "v" is removed
      {"v", "0.1.0", false},
      {"", "0.1.0", false},
      {"1..2", "0.1.0", false},
      {"1.2.3-", "0.1.0", true},  // an empty pre-release part is no pre-release
      {"1.2.3-beta..1", "0.1.0", false},
      {"99999999999999999999.0.0", "0.1.0", false},  // does not fit 64 bits
      {"-1.0.0", "0.1.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(releaseVersionIsNewer(c.latest, c.installed), c.newer) << c.latest << " over " << c.installed;
  }
}

TEST(ReleaseVersionTest, ParsedParts) {
  auto v = parseReleaseVersion(" v1.2-rc.3+abc ");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1);
  EXPECT_EQ(v->minor, 2);
  EXPECT_EQ(v->patch, 0);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "3"}));
  EXPECT_EQ(comparePrereleaseIdentifier("9", "10"), -1);
  EXPECT_EQ(comparePrereleaseIdentifier("b", "a"), 1);
  EXPECT_EQ(numericPrereleaseIdentifier("9223372036854775808"), std::nullopt);
  EXPECT_EQ(numericPrereleaseIdentifier("9223372036854775807"), INT64_MAX);
}

}  // namespace
}  // namespace tamsel
