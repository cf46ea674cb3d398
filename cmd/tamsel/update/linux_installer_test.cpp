#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "cmd/tamsel/update/update_installer.h"
#include "internal/testing/release_package.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

class LinuxInstallerTest : public ::testing::Test {
 protected:
  LinuxInstallerTest() {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    testing_support::writeFile(package(), testing_support::tarGzArchive({{"Pelmo.vst3/Contents/version.txt", '0', "new"}}));
  }
  ~LinuxInstallerTest() override { unsetenv("HOME"); }

  fs::path package() const { return dir_ / "Pelmo.tar.gz"; }
  fs::path vst3() const { return dir_ / "home" / ".vst3"; }
  base::Error install(const store::Context& context = {}) {
    return linuxUpdateInstaller().installPackage(context, package().string());
  }
  std::vector<std::string> vst3Entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(vst3())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing_support::TempDir dir_;
};

TEST_F(LinuxInstallerTest, CancelledInstallKeepsTheOldBundle) {
  testing_support::writeFile(vst3() / "Pelmo.vst3/Contents/version.txt", "old");
  store::Context context = store::Context::WithCancel();
  context.cancel();
  EXPECT_TRUE(install(context).is(store::kContextCanceled));
  EXPECT_EQ(testing_support::readFile(vst3() / "Pelmo.vst3/Contents/version.txt"), "old");
  EXPECT_EQ(vst3Entries(), std::vector<std::string>{"Pelmo.vst3"});
}

TEST_F(LinuxInstallerTest, LinkedBundleIsNotReplaced) {
  // A producer (or a developer) who links the bundle from elsewhere keeps it: the update does not
  // write through the link nor replace it.
  testing_support::writeFile(dir_ / "elsewhere/Pelmo.vst3/Contents/version.txt", "mine");
  fs::create_directories(vst3());
  fs::create_directory_symlink(dir_ / "elsewhere/Pelmo.vst3", vst3() / "Pelmo.vst3");
  base::Error err = install();
  EXPECT_EQ(err.message(), "Could not install the Pelmo update: " + (vst3() / "Pelmo.vst3").string() + " is not a folder.");
  EXPECT_TRUE(fs::is_symlink(vst3() / "Pelmo.vst3"));
  EXPECT_EQ(testing_support::readFile(dir_ / "elsewhere/Pelmo.vst3/Contents/version.txt"), "mine");
}

// What an install killed at each of its steps leaves in the plug-in folder, and what the next
// start leaves of it: at most one Pelmo bundle, whole, and nothing a host's deep scan could take
// for a second one.
TEST_F(LinuxInstallerTest, TheNextStartLeavesOneWholeBundleAfterAKillAtAnyStep) {
  const std::string staging = ".Pelmo.vst3.update-Ab12Cd";
  struct Case {
    const char* step;
    std::map<std::string, std::string> files;  // under ~/.vst3
    const char* bundle;                        // the version left in Pelmo.vst3; nullptr: none
  };
  const std::vector<Case> cases = {
      {"staging folder made", {{"Pelmo.vst3/v", "old"}, {staging + "/", ""}}, "old"},
      {"unpacking", {{"Pelmo.vst3/v", "old"}, {staging + "/Pelmo.vst3/Contents/a", "new"}}, "old"},
      {"unpacking a first install", {{staging + "/Pelmo.vst3/Contents/a", "new"}}, nullptr},
      {"swapped, old bundle not yet removed", {{"Pelmo.vst3/v", "new"}, {staging + "/Pelmo.vst3/v", "old"}}, "new"},
      {"old bundle half removed", {{"Pelmo.vst3/v", "new"}, {staging + "/Pelmo.vst3/Contents/a", "old"}}, "new"},
      // A file system without the exchange: the old bundle is moved aside, then the new one in.
      {"old bundle moved aside", {{staging + "/previous/v", "old"}, {staging + "/Pelmo.vst3/v", "new"}}, "old"},
      {"new bundle moved in", {{"Pelmo.vst3/v", "new"}, {staging + "/previous/v", "old"}}, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove_all(vst3());
    fs::create_directories(vst3());
    for (const auto& [path, text] : c.files) {
      if (path.ends_with("/")) {
        fs::create_directories(vst3() / path);
      } else {
        testing_support::writeFile(vst3() / path, text);
      }
    }
    linuxUpdateInstaller().removeInterruptedInstalls();
    if (c.bundle == nullptr) {
      EXPECT_EQ(vst3Entries(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(vst3Entries(), std::vector<std::string>{"Pelmo.vst3"});
      EXPECT_EQ(testing_support::readFile(vst3() / "Pelmo.vst3/v"), c.bundle);
    }
  }
}

TEST_F(LinuxInstallerTest, TheFolderOfARunningInstallIsKept) {
  // An install holds its staging folder's lock while it runs: neither the helper's start in
  // another process nor another install's sweep takes its folder away.
  testing_support::writeFile(vst3() / ".Pelmo.vst3.update-running/Pelmo.vst3/x", "x");
  testing_support::writeFile(vst3() / ".Pelmo.vst3.update-killed/Pelmo.vst3/x", "x");
  int lock = ::open((vst3() / ".Pelmo.vst3.update-running").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  ASSERT_FALSE(install());
  EXPECT_EQ(testing_support::readFile(vst3() / "Pelmo.vst3/Contents/version.txt"), "new");
  EXPECT_EQ(vst3Entries(), (std::vector<std::string>{".Pelmo.vst3.update-running", "Pelmo.vst3"}));
  linuxUpdateInstaller().removeInterruptedInstalls();
  EXPECT_EQ(vst3Entries(), (std::vector<std::string>{".Pelmo.vst3.update-running", "Pelmo.vst3"}));
  ::close(lock);
  linuxUpdateInstaller().removeInterruptedInstalls();
  EXPECT_EQ(vst3Entries(), std::vector<std::string>{"Pelmo.vst3"});
}

TEST_F(LinuxInstallerTest, AFailedInstallLeavesNoStagingFolder) {
  testing_support::writeFile(vst3() / "Pelmo.vst3/Contents/version.txt", "old");
  testing_support::writeFile(package(), testing_support::tarGzArchive({{"Pelmo.vst3/Contents/a", '0', "a"},
                                                                        {"Pelmo.vst3/../escaped", '0', "x"}}));
  EXPECT_TRUE(install());
  EXPECT_EQ(testing_support::readFile(vst3() / "Pelmo.vst3/Contents/version.txt"), "old");
  EXPECT_EQ(vst3Entries(), std::vector<std::string>{"Pelmo.vst3"});
}

}  // namespace
}  // namespace tamsel
