#include "internal/base/support_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "internal/testing/temp_dir.h"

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

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A folder made before Pelmo kept its folder private (mode 0755) holds the token as a new one
// does: it is made private, and a new one is made so.
TEST(SupportPathsTest, PerUserFolderIsMadePrivate) {
  testing_support::TempDir dir;
  const auto existing = dir / "config/Pelmo";
  std::filesystem::create_directories(existing);
  ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
  EXPECT_EQ(makePerUserFolder(existing), "");
  EXPECT_EQ(modeOf(existing), 0700u);
  const auto fresh = dir / "state/deeper/Pelmo";
  EXPECT_EQ(makePerUserFolder(fresh), "");
  EXPECT_EQ(modeOf(fresh), 0700u);
}

// A folder above the per-user folder in which others may rename entries lets another user swap
// the folder for one of theirs; a sticky one (as /tmp) does not.
TEST(SupportPathsTest, PerUserFolderInsideAFolderOthersCanChangeIsRefused) {
  struct Case {
    const char* name;
    mode_t config;  // the configuration folder (XDG_CONFIG_HOME)
    mode_t above;   // the folder above it
    bool refused;
  } cases[] = {
      {"configuration folder writable by all", 0777, 0700, true},
      {"a folder higher up writable by all", 0700, 0777, true},
      {"sticky, as /tmp", 01777, 0700, false},
      {"private", 0700, 0755, false},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    const auto above = dir / "above";
    const auto config = above / "config";
    const auto pelmo = config / "Pelmo";
    std::filesystem::create_directories(pelmo);
    ASSERT_EQ(::chmod(pelmo.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(config.c_str(), c.config), 0);
    ASSERT_EQ(::chmod(above.c_str(), c.above), 0);
    const std::string problem = perUserProblem(pelmo, true);
    const std::string made = makePerUserFolder(pelmo);
    if (c.refused) {
      EXPECT_NE(problem.find("which other users can change"), std::string::npos) << c.name << ": " << problem;
      EXPECT_NE(made.find("which other users can change"), std::string::npos) << c.name << ": " << made;
    } else {
      EXPECT_EQ(problem, "") << c.name;
      EXPECT_EQ(made, "") << c.name;
    }
  }
}

}  // namespace
}  // namespace base
