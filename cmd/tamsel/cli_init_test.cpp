/*
 * Checks the init command through the in-process command line: it creates the .tamsel store in a
 * project folder, can be repeated, falls back to the working folder and refuses a path that is not
 * a folder. Each test works in its own temporary folder, with the per-user folders moved there
 * too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tamsel/cli.h"
#include "cmd/tamsel/testing/cli_test_run.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

using cli_test::Outcome;
using cli_test::runCli;

// Keeps the per-user folders of the store inside the test's own temporary folder.
class CliInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "xdg-cache").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
  }

  testing_support::TempDir dir_;
};

TEST_F(CliInitTest, CreatesTheStoreAndCanRunAgain) {
  const std::filesystem::path project = dir_ / "Song Project";
  std::filesystem::create_directories(project);
  // The second pass meets the store made by the first: it must succeed as well, and only the
  // message differs.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Outcome o = runCli({"init", project.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, run == 0 ? "Initialized checkpoint storage.\n" : "Checkpoint storage is already initialized.\n");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(project / ".tamsel" / "config.json"));
  }
}

TEST_F(CliInitTest, WithoutAFolderUsesTheWorkingFolder) {
  const std::filesystem::path project = dir_ / "here";
  std::filesystem::create_directories(project);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(project);
  Outcome o = runCli({"init"});
  // The working folder is shared by the whole process, so it is put back before any check and
  // before the temporary folder goes away.
  std::filesystem::current_path(before);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(std::filesystem::is_directory(project / ".tamsel"));
}

TEST_F(CliInitTest, FailsForWhatIsNotAFolder) {
  testing_support::writeFile(dir_ / "song.als", "x");
  for (const char* name : {"song.als", "missing"}) {
    SCOPED_TRACE(name);
    Outcome o = runCli({"init", (dir_ / name).string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("error: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(name), std::string::npos) << o.err;
  }
  // Init adds a store to an existing folder; it must not create the project folder itself.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace tamsel
