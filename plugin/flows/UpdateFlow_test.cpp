// The update check reads the release manifest itself over https (here a loopback service with
// the test's own certificate authority) and asks the helper only when that fails; the install
// runs in the helper, and after it the window only offers the DAW restart.
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/testing/test_certificates.h"
#include "internal/testing/tls_relay.h"
#include "plugin/flows/ReleaseManifest.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/testing/FlowFixture.h"

namespace {

using pelmo_testing::StubReply;
using pelmo_testing::StubRequest;

TEST(ReleaseOrderTest, WhichReleaseIsNewer) {
  struct Case {
    const char* latest;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.0", true},
      {"0.21.0", true},
      {"0.21.0-beta.1", false},
      {"0.21.0-beta.2", true},
      {"0.21.0-beta", false},
      {"v0.22", true},
      {"0.22.0+build.7", true},
      {"0.21.0-beta.1.1", true},
      {"0.20.9", false},
      {"1.2.3.4", false},
      {"1.x.0", false},
      {"4294967296.0.0", false},  // a part too large for the stored number is no version
      {"0.21.0-beta.99999999999999999999", true},  // numeric identifiers of any length
      {"0.21.0-beta.0001", false},
      {"0.21.0-beta.x", true},  // a word ranks above a number
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corvalenReleaseIsNewer(c.latest, "0.21.0-beta.1"), c.newer) << c.latest;
  }
  EXPECT_TRUE(corvalenReleaseIsNewer("0.21.0-beta.10", "0.21.0-beta.9"));
  EXPECT_FALSE(corvalenReleaseIsNewer("0.21.0-beta.99999999999999999998", "0.21.0-beta.99999999999999999999"));
}

class UpdateFlowTest : public pelmo_testing::FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    for (const char* name : {"PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", "NEXT_PUBLIC_PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL"}) {
      const char* value = std::getenv(name);
      savedEnvironment.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    corvalenTesting::setLoopbackCAFile(testing_support::processTestCAFile());
    setManifestAddress("https://" + relay.address() + "/releases/latest-macos-arm64.json");
    route("/updates/status", {200, R"({"ok":true,"state":"up_to_date","updateAvailable":false,"latestVersion":"0.21.0-beta.1","message":"Pelmo is up to date."})"});
  }
  void TearDown() override { corvalenTesting::setLoopbackCAFile({}); }

  static void setManifestAddress(const std::string& url, const char* fallback = nullptr) {
    ::setenv("PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", url.c_str(), 1);
    if (fallback != nullptr) {
      ::setenv("NEXT_PUBLIC_PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", fallback, 1);
    } else {
      ::unsetenv("NEXT_PUBLIC_PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL");
    }
  }

  std::string manifestFor(const std::string& version) const {
    return R"({"product":"Pelmo","version":")" + version +
           R"(","artifactUrl":"https://example.invalid/Pelmo.tar.gz","sha256":"00","signature":"c2ln","platform":"linux"})";
  }

  StubReply manifestReply{200, manifestFor("0.22.0")};
  std::mutex manifestMutex;
  pelmo_testing::StubHelperServer web{[this](const StubRequest&) {
    std::lock_guard<std::mutex> lock(manifestMutex);
    return manifestReply;
  }};
  testing_support::TlsRelay relay{"127.0.0.1:" + std::to_string(web.port), testing_support::processTestCertificates()};
};

TEST_F(UpdateFlowTest, TheManifestAnswersFirstAndTheHelperOnlyWhenItFails) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    bool helperAsked;
    const char* latest;
  };
  const auto httpsAddress = "https://" + relay.address() + "/releases/latest-macos-arm64.json";
  const Case cases[] = {
      {"manifest", [] {}, false, "0.22.0"},
      {"blank first variable", [&] { setManifestAddress("   ", httpsAddress.c_str()); }, false, "0.22.0"},
      {"not found", [this] { manifestReply = {404, R"({"error":"missing"})"}; }, true, "0.21.0-beta.1"},
      {"no version", [this] { manifestReply = {200, R"({"product":"Pelmo"})"}; }, true, "0.21.0-beta.1"},
      {"not an object", [this] { manifestReply = {200, R"(["0.22.0"])"}; }, true, "0.21.0-beta.1"},
      {"plain http", [this] { setManifestAddress("http://127.0.0.1:" + std::to_string(web.port) + "/m.json"); },
       true, "0.21.0-beta.1"},
  };
  for (const auto& c : cases) {
    manifestReply = {200, manifestFor("0.22.0")};
    setManifestAddress(httpsAddress);
    c.setUp();
    const auto before = sent("/updates/status").size();
    const auto result = corvalenCheckForUpdate("0.21.0-beta.1");
    EXPECT_TRUE(result.ok) << c.name << ": " << result.message;
    EXPECT_EQ(result.latestVersion, c.latest) << c.name;
    EXPECT_EQ(sent("/updates/status").size() - before, c.helperAsked ? 1u : 0u) << c.name;
    if (!c.helperAsked) {
      EXPECT_TRUE(result.updateAvailable) << c.name;
      EXPECT_EQ(result.updateState, "update_available");
      EXPECT_EQ(result.downloadUrl, "https://pelmo.app/download");
    }
  }
  const auto asked = sent("/updates/status");
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked[0].target.find("installedVersion=0.21.0-beta.1"), std::string::npos) << asked[0].target;
}

TEST_F(UpdateFlowTest, CheckThenInstallThenOnlyTheRestart) {
  auto& window = openOnline("/Songs/Demo");
  window.requestUpdateStatus();
  jobs.complete();
  EXPECT_TRUE(window.updateAvailable);
  EXPECT_EQ(window.latestVersion, "0.22.0");
  ASSERT_TRUE(window.updateButton.isVisible());
  EXPECT_EQ(window.updateButton.getTooltip(), "Install Pelmo 0.22.0");

  // A failed install keeps the offer.
  route("/updates/install", {200, R"({"ok":false,"state":"install_failed","message":"Could not start the Pelmo update."})"});
  window.buttonClicked(&window.updateButton);
  EXPECT_EQ(window.flashLabel.getText(), "Installing Pelmo update...");
  EXPECT_EQ(window.updateButton.getButtonText(), "Installing update...");
  jobs.complete();
  EXPECT_EQ(window.flashLabel.getText(), "Could not start the Pelmo update.");
  EXPECT_EQ(window.flashSummary, "Could not install the Pelmo update.");
  EXPECT_TRUE(window.updateAvailable);

  // Nothing newer after all: the helper's message, cut to 90 characters.
  const std::string longText(120, 'u');
  route("/updates/install", {200, R"({"ok":true,"state":"up_to_date","updateAvailable":false,"message":")" + longText + "\"}"});
  window.buttonClicked(&window.updateButton);
  jobs.complete();
  EXPECT_EQ(window.flashLabel.getText(), juce::String(longText.substr(0, 90)));
  EXPECT_FALSE(window.updateAvailable);

  window.updateAvailable = true;
  route("/updates/install", {200, R"({"ok":true,"state":"restart_required","latestVersion":"0.22.0","message":"Installed."})"});
  window.buttonClicked(&window.updateButton);
  jobs.complete();
  EXPECT_EQ(window.flashLabel.getText(), "Restart your DAW for the updated version.");
  EXPECT_TRUE(window.updateRestartRequired);
  EXPECT_EQ(window.updateButton.getButtonText(), "Restart DAW");
  const auto installs = sent("/updates/install");
  ASSERT_EQ(installs.size(), 3u);
  EXPECT_EQ(installs[0].headers.at("x-pelmo-plugin"), "rytysa-mqrfsbj");
  EXPECT_EQ(juce::JSON::parse(juce::String(installs[0].body))["installedVersion"].toString(), "0.21.0-beta.1");

  window.requestUpdateStatus();
  EXPECT_EQ(jobs.size(), 0u) << "no check once a restart is required";
}

}  // namespace
