// The update check reads the release manifest itself over https (here a loopback service with
// the test's own certificate authority) and asks the helper only when that fails; the install
// runs in the helper, and after it the window only offers the DAW restart.
#include "plugin/flows/UpdateFlow.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/testing/test_certificates.h"
#include "internal/testing/tls_relay.h"
#include "plugin/flows/ReleaseManifest.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FakeFlowHost.h"
#include "plugin/testing/FlowFixture.h"

using pelmo_testing::probe;

namespace {

using pelmo_testing::StubReply;
using pelmo_testing::StubRequest;

// Each table row is compared with the installed version 0.21.0-beta.1; the two pairs after the
// loop need a different installed version.
TEST(ReleaseOrderTest, WhichReleaseIsNewer) {
  struct Case {
    const char* latest;
    bool newer;
  };
  // Pre-release parts are compared one by one. With an equal start the longer list wins, so
  // beta.1.1 is newer than beta.1 and plain beta is older. A leading v and a missing third number
  // are accepted (v0.22), while four numbers or a letter among them make the text no version,
  // which is never newer.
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
  // Ten must beat nine as a number; compared as text, "10" would sort before "9".
  EXPECT_TRUE(corvalenReleaseIsNewer("0.21.0-beta.10", "0.21.0-beta.9"));
  // Both numbers have twenty digits and exceed an unsigned 64-bit integer (about 1.8e19), yet the
  // one with the smaller last digit must not count as newer.
  EXPECT_FALSE(corvalenReleaseIsNewer("0.21.0-beta.99999999999999999998", "0.21.0-beta.99999999999999999999"));
}

// Puts two sources behind the check: a manifest served by `web` and reached over https through
// `relay`, and the helper's status route. Tests change `manifestReply` or the address to make the
// first source fail.
class UpdateFlowTest : public pelmo_testing::FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    // The values are recorded before setManifestAddress overwrites them. An unset variable is kept
    // as nullopt, which tells it apart from one set to empty text.
    for (const char* name : {"PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", "NEXT_PUBLIC_PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL"}) {
      const char* value = std::getenv(name);
      savedEnvironment.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    // The relay presents a certificate from the test authority, so the https fetch succeeds only
    // once that authority is accepted.
    corvalenTesting::setLoopbackCAFile(testing_support::processTestCAFile());
    setManifestAddress("https://" + relay.address() + "/releases/latest-macos-arm64.json");
    // The helper names 0.21.0-beta.1 and the manifest 0.22.0, so the version in a result shows
    // which of them answered.
    route("/updates/status", {200, R"({"ok":true,"state":"up_to_date","updateAvailable":false,"latestVersion":"0.21.0-beta.1","message":"Pelmo is up to date."})"});
  }
  // The override is process-wide, so it is taken back before another test runs.
  void TearDown() override { corvalenTesting::setLoopbackCAFile({}); }

  static void setManifestAddress(const std::string& url, const char* fallback = nullptr) {
    ::setenv("PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", url.c_str(), 1);
    // Without a fallback the second variable is removed, so that neither the machine's own value
    // nor one from an earlier case can supply a manifest.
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

  // Declaration order matters from here on: the handler of `web` uses the reply and the mutex, and
  // `relay` needs the port of `web`. Destruction runs in reverse, so the servers go before the
  // data they read.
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
  // A first variable holding only spaces counts as unset and the second is used. The plain http
  // row points straight at `web`, which would serve a good manifest, so it is the scheme alone
  // that sends the check to the helper.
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
    // Reply and address are reset for each row, since the previous row's setUp may have changed
    // either.
    manifestReply = {200, manifestFor("0.22.0")};
    setManifestAddress(httpsAddress);
    c.setUp();
    // Requests accumulate over the rows, so each row is judged by the difference: 0 when the
    // manifest sufficed, 1 when the helper was asked.
    const auto before = sent("/updates/status").size();
    const auto result = corvalenCheckForUpdate("0.21.0-beta.1");
    EXPECT_TRUE(result.ok) << c.name << ": " << result.message;
    EXPECT_EQ(result.latestVersion, c.latest) << c.name;
    EXPECT_EQ(sent("/updates/status").size() - before, c.helperAsked ? 1u : 0u) << c.name;
    if (!c.helperAsked) {
      EXPECT_TRUE(result.updateAvailable) << c.name;
      EXPECT_EQ(result.updateState, "update_available");
      // The result carries the download page, not the artifactUrl that the manifest names.
      EXPECT_EQ(result.downloadUrl, "https://pelmo.app/download");
    }
  }
  const auto asked = sent("/updates/status");
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked[0].target.find("installedVersion=0.21.0-beta.1"), std::string::npos) << asked[0].target;
}

// Walks one window through four installs in turn: failed, lost, nothing newer, installed. Each
// round depends on the offer the previous one left.
TEST_F(UpdateFlowTest, CheckThenInstallThenOnlyTheRestart) {
  auto& window = openOnline("/Songs/Demo");
  window.updateFlow.check();
  jobs.complete();
  EXPECT_TRUE(window.updateFlow.available());
  EXPECT_EQ(window.updateFlow.latestVersion(), "0.22.0");
  ASSERT_TRUE(window.updateButton.isVisible());
  EXPECT_EQ(window.updateButton.getTooltip(), "Install Pelmo 0.22.0");

  // A failed install keeps the offer.
  route("/updates/install", {200, R"({"ok":false,"state":"install_failed","message":"Could not start the Pelmo update."})"});
  window.buttonClicked(&window.updateButton);
  // The job is still queued here, so the progress texts can be seen before jobs.complete() brings
  // the outcome.
  EXPECT_EQ(window.flashLine.text(), "Installing Pelmo update...");
  EXPECT_EQ(window.updateButton.getButtonText(), "Installing update...");
  jobs.complete();
  EXPECT_EQ(window.flashLine.text(), "Could not start the Pelmo update.");
  EXPECT_EQ(probe(window).flashSummary(), "Could not install the Pelmo update.");
  EXPECT_TRUE(window.updateFlow.available());

  // The helper went away while it installed: the producer is told what happened, not that
  // Pelmo is starting, and the offer stays.
  route("/updates/install", {.closedWithoutReply = true});
  window.buttonClicked(&window.updateButton);
  jobs.complete();
  // The status route still gives the up_to_date reply from SetUp. Any state other than
  // restart_required means the helper did look, hence "Nothing was changed."
  EXPECT_EQ(window.flashLine.text(), "The Pelmo update was interrupted. Nothing was changed.");
  EXPECT_EQ(probe(window).flashSummary(), "Could not install the Pelmo update.");
  EXPECT_TRUE(window.updateFlow.available());

  // Nothing newer after all: the helper's message, cut to 90 characters.
  const std::string longText(120, 'u');
  route("/updates/install", {200, R"({"ok":true,"state":"up_to_date","updateAvailable":false,"message":")" + longText + "\"}"});
  window.buttonClicked(&window.updateButton);
  jobs.complete();
  EXPECT_EQ(window.flashLine.text(), juce::String(longText.substr(0, 90)));
  EXPECT_FALSE(window.updateFlow.available());

  // The previous answer withdrew the offer, and a click without one installs nothing.
  window.updateFlow.check();  // the release is offered again
  jobs.complete();
  ASSERT_TRUE(window.updateFlow.available());
  route("/updates/install", {200, R"({"ok":true,"state":"restart_required","latestVersion":"0.22.0","message":"Installed."})"});
  window.buttonClicked(&window.updateButton);
  jobs.complete();
  EXPECT_EQ(window.flashLine.text(), "Restart your DAW for the updated version.");
  EXPECT_TRUE(window.updateFlow.restartRequired());
  EXPECT_EQ(window.updateButton.getButtonText(), "Restart DAW");
  const auto installs = sent("/updates/install");
  // Four clicks, four requests: the install whose reply was lost is counted too and was not sent a
  // second time.
  ASSERT_EQ(installs.size(), 4u);
  EXPECT_EQ(installs[0].headers.at("x-pelmo-plugin"), "rytysa-mqrfsbj");
  EXPECT_EQ(juce::JSON::parse(juce::String(installs[0].body))["installedVersion"].toString(), "0.21.0-beta.1");

  window.updateFlow.check();
  EXPECT_EQ(jobs.size(), 0u) << "no check once a restart is required";
}

// An install whose answer was lost (its helper killed at any step) is told as the helper, asked
// again, finds the plug-in folder: the new release in place needs a restart; the old one means
// nothing changed; with no answer at all the producer is not told either.
TEST_F(UpdateFlowTest, ALostInstallIsToldAsTheHelperFindsIt) {
  auto& window = openOnline("/Songs/Demo");
  window.updateFlow.check();
  jobs.complete();
  ASSERT_TRUE(window.updateFlow.available());
  // Every install in this test loses its reply; only the status reply differs from row to row.
  route("/updates/install", {.closedWithoutReply = true});
  struct Case {
    const char* name;
    StubReply status;
    const char* flash;
    bool restart;
  };
  // In the second row ok is false, but the state is filled in, so the helper's word still counts;
  // only a reply without a state gives the "could not check" text. The restart row must stay last,
  // because it ends the offer that the other rows' clicks rely on.
  const Case cases[] = {
      {"old bundle in place",
       {200, R"({"ok":true,"state":"update_available","updateAvailable":true,"latestVersion":"0.22.0","message":"A Pelmo update is available."})"},
       "The Pelmo update was interrupted. Nothing was changed.", false},
      {"manifest out of reach, old bundle in place",
       {200, R"({"ok":false,"state":"unavailable","updateAvailable":false,"message":"Could not check for Pelmo updates."})"},
       "The Pelmo update was interrupted. Nothing was changed.", false},
      {"no answer", {.closedWithoutReply = true},
       "The Pelmo update was interrupted, and Pelmo could not check whether it was installed. Reopen your DAW to load "
       "the installed version.",
       false},
      {"new bundle in place",
       {200, R"({"ok":true,"state":"restart_required","updateAvailable":false,"installedVersion":"0.21.0-beta.1","latestVersion":"0.22.0","message":"Restart your DAW for the updated version."})"},
       "Restart your DAW for the updated version.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    route("/updates/status", c.status);
    const auto asked = sent("/updates/status").size();
    window.buttonClicked(&window.updateButton);
    jobs.complete();
    EXPECT_EQ(sent("/updates/status").size(), asked + 1) << "the helper is asked before anything is said";
    EXPECT_EQ(window.flashLine.text(), c.flash);
    EXPECT_EQ(window.updateFlow.restartRequired(), c.restart);
    EXPECT_EQ(window.updateFlow.available(), !c.restart) << "the offer stays unless the release is in place";
  }
  EXPECT_EQ(window.updateButton.getButtonText(), "Restart DAW");
  EXPECT_EQ(window.updateFlow.latestVersion(), "0.22.0");
}

// The update flow alone: what a check learns, when it asks, and what each install outcome leaves.
TEST(UpdateFlowAloneTest, ChecksOfferAndInstallsOutcomes) {
  // The fake host keeps each job until answer() supplies its result, so the outcomes are set here
  // without a helper or a manifest.
  pelmo_testing::FakeFlowHost host;
  CorvalenUpdateFlow flow{host};
  EXPECT_FALSE(flow.click()) << "nothing offered: the click does nothing";
  EXPECT_TRUE(host.flashes.empty());

  flow.check();
  flow.check();
  ASSERT_EQ(host.jobs.size(), 1u) << "one check at a time";
  CorvalenHelperResult offer;
  offer.ok = true;
  offer.updateAvailable = true;
  offer.latestVersion = "0.22.0";
  host.answer(offer);
  EXPECT_TRUE(flow.available());
  EXPECT_EQ(flow.downloadUrl(), corvalenReleaseDownloadPage()) << "no address given: the download page";
  EXPECT_EQ(host.stateChanges, 1);

  // The 240th tick asks again.
  for (int i = 0; i < 239; ++i) flow.tick();
  // The counter is compared before it is raised: the 239th call sees 238 and does nothing, the
  // 240th sees 239 and checks.
  EXPECT_TRUE(host.jobs.empty());
  flow.tick();
  ASSERT_EQ(host.jobs.size(), 1u);
  // Answered so that no check is pending when the table starts; otherwise the first check() there
  // would be ignored.
  host.answer(offer);

  struct Case {
    const char* name;
    bool ok;
    const char* state;
    bool stillAvailable;
    const char* message;
    const char* flash;
    const char* summary;
    bool restart;
  };
  // A refusal leaves the offer untouched, while an ok reply without a restart takes over its
  // updateAvailable. The installed row comes last, since no check can renew the offer after it.
  const Case cases[] = {
      {"refused", false, "", true, "Could not start the Pelmo update.", "Could not start the Pelmo update.",
       "Could not install the Pelmo update.", false},
      {"nothing newer", true, "up_to_date", false, "Pelmo is up to date.", "Pelmo is up to date.", "", false},
      {"installed", true, "restart_required", false, "", "Restart your DAW for the updated version.", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flow.check();  // the release is offered again
    host.answer(offer);
    ASSERT_TRUE(flow.click());
    EXPECT_TRUE(flow.installInFlight());
    EXPECT_EQ(host.lastFlash(), "Installing Pelmo update...");
    // click() alone already marks the install as running, so a check is held off even before
    // install() is called.
    flow.check();
    EXPECT_TRUE(host.jobs.empty()) << "no check while an install runs";
    flow.install(juce::File("/opt/pelmo/tamsel"), "0.21.0-beta.1");
    CorvalenHelperResult outcome;
    outcome.ok = c.ok;
    outcome.updateState = c.state;
    outcome.updateAvailable = c.stillAvailable;
    outcome.message = c.message;
    // Differs from the offered 0.22.0, so the final latestVersion shows that the install's answer
    // replaced the one from the check.
    if (c.restart) outcome.latestVersion = "0.22.1";
    host.answer(outcome);
    EXPECT_FALSE(flow.installInFlight());
    EXPECT_EQ(host.lastFlash(), c.flash);
    EXPECT_EQ(host.flashes.back().summary, c.summary);
    EXPECT_EQ(flow.available(), c.stillAvailable);
    EXPECT_EQ(flow.restartRequired(), c.restart);
  }
  EXPECT_EQ(flow.latestVersion(), "0.22.1");
  flow.check();
  // 300 ticks go past the 240 at which a check would otherwise be due.
  for (int i = 0; i < 300; ++i) flow.tick();
  EXPECT_TRUE(host.jobs.empty()) << "after an install only the DAW restart is offered";
}

}  // namespace
