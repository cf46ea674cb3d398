// The keychain seam against a real Secret Service: gnome-keyring-daemon on a private session bus
// made by dbus-run-session, with HOME and XDG_* in a temporary folder, so the user's own keyring
// and session are never touched. The test program runs itself again inside the session (the bus
// address exists only there); the run takes a second or two for the bus and the daemon.
// Skipped, with the reason, where the tools are missing or the daemon cannot start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/account/keychain_tool.h"
#include "cmd/tamsel/platform/process.h"
#include "internal/base/unicode.h"
#include "internal/testing/missing_tool.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDbusRunSession = "/usr/bin/dbus-run-session";
constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";
constexpr const char* kSecretTool = "/usr/bin/secret-tool";
// Set in the copy of this program that runs inside the private session.
constexpr const char* kInsideSession = "TAMSEL_TEST_INSIDE_KEYRING_SESSION";

store::Context within(std::chrono::seconds limit) {
  return store::Context::WithDeadline(std::chrono::steady_clock::now() + limit);
}

// Starts the daemon with a fresh login keyring, unlocked by the password on its input, and waits
// until the Secret Service answers a lookup. Empty when ready, else why not.
std::string startKeyring() {
  auto daemon = platform::runProgram(kKeyringDaemon, {"--daemonize", "--unlock", "--components=secrets"},
                                     "tamsel-test-keyring", within(20s));
  if (daemon.error) return std::string(kKeyringDaemon) + ": " + daemon.error.message() + ": " + daemon.output;
  std::string last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto probe = platform::runProgram(kSecretTool, {"lookup", "service", "tamsel-probe", "account", "probe"}, {},
                                      within(10s));
    // A lookup that finds nothing exits 1 without a word: the service is there.
    if (probe.exitStatus == 0 || (probe.exitStatus == 1 && base::trimSpace(probe.output).empty())) return {};
    last = probe.error.message() + ": " + probe.output;
    std::this_thread::sleep_for(100ms);
  }
  return "the Secret Service did not answer: " + last;
}

void exerciseRealKeychain() {
  KeychainTool& tool = keychainTool();
  const std::string service = "Pelmo Helper Account";
  EXPECT_TRUE(tool.find(service, "default").error().is(kKeychainItemNotFound));
  EXPECT_TRUE(tool.remove(service, "default").is(kKeychainItemNotFound));

  const std::string secret = R"({"accessToken":"a b","note":"\"quoted\" \\ Ünïcødé ♪"})";
  ASSERT_FALSE(tool.add(service, "default", secret));
  ASSERT_FALSE(tool.add(service, "other", "second item"));
  EXPECT_EQ(tool.find(service, "default").value(), secret);
  ASSERT_FALSE(tool.add(service, "default", "replaced"));
  EXPECT_EQ(tool.find(service, "default").value(), "replaced");
  ASSERT_FALSE(tool.remove(service, "default"));
  EXPECT_TRUE(tool.find(service, "default").error().is(kKeychainItemNotFound));
  EXPECT_EQ(tool.find(service, "other").value(), "second item") << "only the named item is removed";

  keychainCredentialStore credentials(service, "default");
  EXPECT_TRUE(credentials.Load().error().is(kAccountCredentialsNotFound));
  accountCredential c;
  c.accessToken = "access";
  c.refreshToken = "refresh";
  c.accessTokenExpiresAt = 1700000000000;
  c.account.username = "mara";
  ASSERT_FALSE(credentials.Save(c));
  auto loaded = credentials.Load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->refreshToken, "refresh");
  EXPECT_EQ(loaded->account.username, "mara");
  EXPECT_FALSE(credentials.Delete());
  EXPECT_FALSE(credentials.Delete()) << "deleting what is not there succeeds";
  EXPECT_TRUE(credentials.Load().error().is(kAccountCredentialsNotFound));

  keychainDeviceIdentityStore device("Pelmo Helper Device", "installation");
  auto first = device.LoadOrCreate();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_FALSE(first->empty());
  EXPECT_EQ(device.LoadOrCreate().value(), *first) << "the identity is made once and kept";
}

TEST(KeychainIntegrationTest, RealSecretServiceOnAPrivateSessionBus) {
  if (getenv(kInsideSession) != nullptr) {
    std::string notReady = startKeyring();
    if (!notReady.empty()) TAMSEL_SKIP_WITHOUT_TOOL("gnome-keyring-daemon cannot serve here: " << notReady);
    exerciseRealKeychain();
    return;
  }

  for (const char* tool : {kDbusRunSession, kKeyringDaemon, kSecretTool}) {
    if (::access(tool, X_OK) != 0) TAMSEL_SKIP_WITHOUT_TOOL(tool << " is not installed (packages dbus, gnome-keyring, libsecret-tools)");
  }
  testing_support::TempDir dir;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    std::filesystem::create_directories(dir / name);
    setenv(name, (dir / name).c_str(), 1);
  }
  ::chmod((dir / "XDG_RUNTIME_DIR").c_str(), 0700);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv(kInsideSession, "1", 1);
  char self[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  auto run = platform::runProgram(kDbusRunSession, {"--", self, filter}, {}, within(120s));
  unsetenv(kInsideSession);

  if (run.output.find("[==========] Running") == std::string::npos) {
    TAMSEL_SKIP_WITHOUT_TOOL("dbus-run-session could not start a session bus: " << run.error.message() << ": " << run.output);
  }
  if (run.output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << run.output;
  EXPECT_FALSE(run.error) << run.error.message() << "\n" << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << "the test ran in the session:\n" << run.output;
}

// The real tool on a desktop without a keyring: no session bus to reach (and no display to start
// one for). Before anyone signs in that is "signed out", not a failure, and nothing leaks the
// tool's own words.
TEST(KeychainIntegrationTest, NoSessionBusReadsAsNothingStored) {
  if (::access(kSecretTool, X_OK) != 0) TAMSEL_SKIP_WITHOUT_TOOL(kSecretTool << " is not installed (package libsecret-tools)");
  testing_support::TempDir dir;
  const std::string bus = "unix:path=" + (dir / "no-bus").string();
  const char* savedDisplay = getenv("DISPLAY");
  const std::string display = savedDisplay != nullptr ? savedDisplay : "";
  const char* savedBus = getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string previousBus = savedBus != nullptr ? savedBus : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  unsetenv("DISPLAY");

  auto found = keychainTool().find("Pelmo Helper Account", "default");
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(found.error().is(kKeychainUnavailable)) << found.error().message();
  keychainCredentialStore store("Pelmo Helper Account", "default");
  EXPECT_TRUE(store.Load().error().is(kAccountCredentialsNotFound));
  EXPECT_FALSE(store.Delete());
  const auto saved = store.Save(accountCredential{});
  EXPECT_EQ(saved.message(),
            "Pelmo could not save your sign-in in the system keyring: this computer has no keyring service running.");

  if (savedBus != nullptr) {
    setenv("DBUS_SESSION_BUS_ADDRESS", previousBus.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (savedDisplay != nullptr) setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace tamsel
