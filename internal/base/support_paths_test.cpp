#include "internal/base/support_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace base {
namespace {

struct Environment {
  std::optional<std::string> home, xdgConfig, xdgState, tmpdir;
};

void setOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

void apply(const Environment& env) {
  setOrUnset("HOME", env.home);
  setOrUnset("XDG_CONFIG_HOME", env.xdgConfig);
  setOrUnset("XDG_STATE_HOME", env.xdgState);
  setOrUnset("TMPDIR", env.tmpdir);
}

TEST(SupportPathsTest, SupportFileFollowsTheFolderRules) {
  struct Case {
    Environment env;
    std::string expected;
  } cases[] = {
      {{"/h", "/x/config", std::nullopt, std::nullopt}, "/x/config/Pelmo/helper-token"},
      {{"/h", std::nullopt, std::nullopt, std::nullopt}, "/h/.config/Pelmo/helper-token"},
      {{"/h", "", std::nullopt, std::nullopt}, "/h/.config/Pelmo/helper-token"},
      {{"/h", "relative", std::nullopt, std::nullopt}, "/h/.config/Pelmo/helper-token"},
      {{"/h/", std::nullopt, std::nullopt, std::nullopt}, "/h/.config/Pelmo/helper-token"},
  };
  for (const Case& c : cases) {
    apply(c.env);
    EXPECT_EQ(pelmoSupportFilePath("helper-token"), c.expected);
  }
}

TEST(SupportPathsTest, HelperLogFollowsTheStateFolderRules) {
  struct Case {
    Environment env;
    std::string expected;
  } cases[] = {
      {{"/h", std::nullopt, "/x/state", std::nullopt}, "/x/state/Pelmo/helper.log"},
      {{"/h", std::nullopt, std::nullopt, std::nullopt}, "/h/.local/state/Pelmo/helper.log"},
      {{"/h", std::nullopt, "relative", std::nullopt}, "/h/.local/state/Pelmo/helper.log"},
  };
  for (const Case& c : cases) {
    apply(c.env);
    EXPECT_EQ(defaultHelperLogPath(), c.expected);
  }
}

}  // namespace
}  // namespace base
