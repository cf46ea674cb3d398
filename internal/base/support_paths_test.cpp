#include "internal/base/support_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The environment variables a case sets, put back as they were when it ends.
class SavedEnvironment {
 public:
  SavedEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved_) setOrUnset(name, value);
  }

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "TMPDIR"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A folder made before Pelmo kept its folder private (mode 0755) holds the token as a new one
// does: it is made private, and a new one is made so. A folder the user chose for the log or the
// token (by naming a file in it) is theirs: it is never changed, whatever its mode, even when it
// is the home folder or /.
TEST(SupportPathsTest, OnlyPelmosOwnFolderIsMadePrivate) {
  struct Case {
    const char* name;
    const char* folder;  // inside the case's temporary folder
    mode_t mode;
    mode_t after;
  } cases[] = {
      {"the support folder", "config/Pelmo", 0755, 0700},
      {"the default log folder", "state/Pelmo", 0750, 0700},
      {"a folder chosen for the log", "chosen", 0755, 0755},
      {"a folder chosen for the token", "home/tokens", 0711, 0711},
      {"the home folder", "home", 0755, 0755},
  };
  for (const Case& c : cases) {
    SavedEnvironment saved;
    testing_support::TempDir dir;
    apply({(dir / "home").string(), (dir / "config").string(), (dir / "state").string(), std::nullopt});
    const auto folder = dir / c.folder;
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(makePerUserFolder(folder), "") << c.name;
    EXPECT_EQ(modeOf(folder), c.after) << c.name;
  }
  SavedEnvironment saved;
  testing_support::TempDir dir;
  const auto fresh = dir / "state/deeper/Pelmo";
  EXPECT_EQ(makePerUserFolder(fresh), "");
  EXPECT_EQ(modeOf(fresh), 0700u);
}

// A place inside a folder others can change is refused before anything of it is made: no folder
// is left behind there, however deep the missing part.
TEST(SupportPathsTest, PlaceInsideAFolderOthersCanChangeIsRefusedBeforeItIsMade) {
  for (const char* missing : {"Pelmo", "config/Pelmo", "a/b/c/Pelmo"}) {
    testing_support::TempDir dir;
    const auto open = dir / "open";
    std::filesystem::create_directories(open);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string made = makePerUserFolder(open / missing);
    EXPECT_NE(made.find("which other users can change"), std::string::npos) << missing << ": " << made;
    EXPECT_TRUE(std::filesystem::is_empty(open)) << missing << ": something was made before the refusal";
  }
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
