#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "cmd/tamsel/update/linux_installer.h"
#include "internal/store/restore/fault_points.h"
#include "internal/testing/release_package.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

class LinuxInstallerTest : public ::testing::Test {
 protected:
  LinuxInstallerTest() {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "home" / ".config").c_str(), 1);
    testing_support::writeFile(package(), testing_support::tarGzArchive({{"Pelmo.vst3/Contents/version.txt", '0', "new"}}));
  }
  ~LinuxInstallerTest() override {
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
  }

  fs::path package() const { return dir_ / "Pelmo.tar.gz"; }
  fs::path vst3() const { return dir_ / "home" / ".vst3"; }
  base::Error install(const store::Context& context = {}) {
    return linuxUpdateInstaller().installPackage(context, package().string(), "0.22.0");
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

// What an install killed at each of its steps leaves in the plug-in folder, where a host scans
// (a DAW reopened after a crash scans before any helper starts): nothing but the installed bundle
// named like one, and that one whole. The question the window asks after a lost install (which
// version is in place, the interrupted one's leftovers put right first) then names the bundle in
// place, and one whole bundle is left. With and without the exchange of two names in one step.
TEST_F(LinuxInstallerTest, AKillAtAnyStepLeavesOneWholeBundleAndTheInstalledVersionIsKnown) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "a build without fault points";
  testing_support::writeFile(package(), testing_support::tarGzArchive({{"Pelmo.vst3/Contents/v", '0', "new"},
                                                                        {"Pelmo.vst3/Contents/x86_64-linux/Pelmo.so", '0', "so"}}));
  struct Case {
    const char* point;
    bool exchange;
    bool newInPlace;     // the new bundle is in place once the step is done
    bool bundleMissing;  // no bundle in place until the next sweep (no exchange, between renames)
  };
  const std::vector<Case> cases = {
      {"install:staging-made", true, false, false}, {"install:unpacked", true, false, false},
      {"install:recorded", true, false, false},     {"install:swapped", true, true, false},
      {"install:old-removed", true, true, false},   {"install:unpacked", false, false, false},
      {"install:recorded", false, false, false},    {"install:moved-aside", false, false, true},
      {"install:swapped", false, true, false},      {"install:old-removed", false, true, false},
  };
  // Every path under ~/.vst3 a scanner takes for a bundle.
  auto namedLikeABundle = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(vst3())) {
      if (e.path().filename().string().ends_with(".vst3")) out.push_back(fs::relative(e.path(), vst3()).string());
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + (c.exchange ? "" : " without the exchange"));
    fs::remove_all(dir_ / "home");
    testing_support::writeFile(vst3() / "Pelmo.vst3/Contents/v", "old");
    std::optional<ScopedSwapWithoutExchangeForTests> noExchange;
    if (!c.exchange) noExchange.emplace();
    // The install runs in a child killed at the step, as the helper is.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      store::setRestoreFaultHook([point = std::string(c.point)](std::string_view reached) {
        if (reached == point) ::kill(::getpid(), SIGKILL);
        return base::Error();
      });
      (void)linuxUpdateInstaller().installPackage({}, package().string(), "0.22.0");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the install was killed at its step";

    EXPECT_EQ(namedLikeABundle(),
              c.bundleMissing ? std::vector<std::string>{} : std::vector<std::string>{"Pelmo.vst3"});
    linuxUpdateInstaller().removeInterruptedInstalls();
    EXPECT_EQ(vst3Entries(), std::vector<std::string>{"Pelmo.vst3"});
    EXPECT_EQ(testing_support::readFile(vst3() / "Pelmo.vst3/Contents/v"), c.newInPlace ? "new" : "old");
    EXPECT_EQ(linuxUpdateInstaller().installedVersion(), c.newInPlace ? "0.22.0" : "");
  }
}

// Staging folders of earlier helpers held a bundle named like one: the sweep takes them as well.
TEST_F(LinuxInstallerTest, TheNextStartRemovesWhatAnEarlierHelperLeft) {
  const std::string staging = ".Pelmo.vst3.update-Ab12Cd";
  struct Case {
    const char* step;
    std::map<std::string, std::string> files;  // under ~/.vst3
    const char* bundle;                        // the version left in Pelmo.vst3; nullptr: none
  };
  const std::vector<Case> cases = {
      {"staging folder made", {{"Pelmo.vst3/v", "old"}, {staging + "/", ""}}, "old"},
      {"unpacking a first install", {{staging + "/Pelmo.vst3/Contents/a", "new"}}, nullptr},
      {"old bundle half removed", {{"Pelmo.vst3/v", "new"}, {staging + "/Pelmo.vst3/Contents/a", "old"}}, "new"},
      {"old bundle moved aside", {{staging + "/previous/v", "old"}, {staging + "/Pelmo.vst3/v", "new"}}, "old"},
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

// The installed version is told only for the bundle the install put in place.
TEST_F(LinuxInstallerTest, TheInstalledVersionIsThatOfTheBundleInPlace) {
  testing_support::writeFile(vst3() / "Pelmo.vst3/Contents/version.txt", "old");
  EXPECT_EQ(linuxUpdateInstaller().installedVersion(), "");
  ASSERT_FALSE(install());
  EXPECT_EQ(linuxUpdateInstaller().installedVersion(), "0.22.0");
  // The producer puts another bundle there by hand.
  fs::rename(vst3() / "Pelmo.vst3", dir_ / "kept");
  testing_support::writeFile(vst3() / "Pelmo.vst3/Contents/version.txt", "mine");
  EXPECT_EQ(linuxUpdateInstaller().installedVersion(), "");
}

// A plug-in folder this user cannot write is found before anything is downloaded.
TEST_F(LinuxInstallerTest, AFolderThatCannotBeWrittenIsFoundFirst) {
  testing_support::writeFile(vst3() / "Pelmo.vst3/Contents/version.txt", "old");
  EXPECT_FALSE(linuxUpdateInstaller().checkDestination());
  // The administrator writes anywhere: the check runs as another user, in a child.
  for (fs::path p = vst3(); p != dir_.path().parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  ::chmod(vst3().c_str(), 0555);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    const std::string message = linuxUpdateInstaller().checkDestination().message();
    (void)!::write(pipeFds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(vst3().c_str(), 0755);
  EXPECT_EQ(message, "Could not install the Pelmo update: Pelmo cannot write in the plug-in folder " + vst3().string() +
                         " (Permission denied).");
  EXPECT_EQ(vst3Entries(), std::vector<std::string>{"Pelmo.vst3"});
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
