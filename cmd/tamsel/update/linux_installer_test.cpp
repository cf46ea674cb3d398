#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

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

TEST_F(LinuxInstallerTest, StaleStagingFoldersAreSwept) {
  // Left by an install that died: a host scanning the folder deeply would find a second bundle.
  testing_support::writeFile(vst3() / ".Pelmo.vst3.update-old/Pelmo.vst3/x", "x");
  fs::last_write_time(vst3() / ".Pelmo.vst3.update-old", fs::file_time_type::clock::now() - std::chrono::hours(2));
  testing_support::writeFile(vst3() / ".Pelmo.vst3.update-young/Pelmo.vst3/x", "x");  // an install running now
  ASSERT_FALSE(install());
  EXPECT_EQ(testing_support::readFile(vst3() / "Pelmo.vst3/Contents/version.txt"), "new");
  EXPECT_EQ(vst3Entries(), (std::vector<std::string>{".Pelmo.vst3.update-young", "Pelmo.vst3"}));
}

}  // namespace
}  // namespace tamsel
