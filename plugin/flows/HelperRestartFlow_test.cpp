// The helper restart cycle against a stand-in helper of another API version: replaced and
// reconnected, still outdated after two restarts, busy (never stopped, asked again), and silent
// with a launch that fails.
#include "plugin/flows/HelperRestartFlow.h"

#include <gtest/gtest.h>

#include "plugin/helper/HelperLifecycle.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FakeFlowHost.h"
#include "plugin/testing/FlowFixture.h"

using pelmo_testing::probe;

namespace {

using pelmo_testing::StubReply;

const char* const outOfSync = "Pelmo helper is out of sync.";
const char* const busyText = "Pelmo is finishing a sync and will restart when it is done.";

class HelperRestartFlowTest : public pelmo_testing::FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    // No test may start a real helper: the shared lifecycle launches through this stand-in.
    auto& lifecycle = CorvalenHelperLifecycle::shared();
    std::lock_guard<std::mutex> lock(lifecycle.mutex);
    savedLaunch = lifecycle.launch;
    lifecycle.launch = [this](const juce::File&) {
      ++launches;
      return false;
    };
    lifecycle.attempts = 0;
    lifecycle.nextAllowedMs = 0;
  }
  void TearDown() override {
    auto& lifecycle = CorvalenHelperLifecycle::shared();
    std::lock_guard<std::mutex> lock(lifecycle.mutex);
    lifecycle.launch = savedLaunch;
    lifecycle.attempts = 0;
    lifecycle.nextAllowedMs = 0;
  }

  static CorvalenHelperResult outdated() {
    CorvalenHelperResult result;
    result.httpStatus = 200;
    result.message = outOfSync;
    return result;
  }

  // Runs held jobs until the restart job is done (its completion may queue other requests).
  void completeRestart() {
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (jobs.jobs[i].lane == CorvalenHelperWorkQueue::Lane::control) return jobs.complete(i);
    }
    FAIL() << "no restart job";
  }

  CorvalenHelperLifecycle::Launch savedLaunch;
  std::atomic<int> launches{0};
};

TEST_F(HelperRestartFlowTest, AReplacedHelperReconnects) {
  auto& window = openOnline("/Songs/Demo");
  offerUpdate(window, "0.22.0");
  route("/helper/shutdown", {200, R"({"ok":true,"message":"Pelmo helper is restarting."})"});
  healthApiVersion = "0.20.0";
  probe(window).updateHelperStatus(outdated());
  EXPECT_EQ(window.flashLine.text(), "Reconnecting Pelmo helper...");
  EXPECT_FALSE(window.helperStatus.online());
  EXPECT_TRUE(probe(window).helperRestartFlow().inFlight());
  window.healthPoll.request();
  EXPECT_FALSE(window.healthPoll.inFlight) << "no health poll while the helper restarts";

  healthApiVersion = "0.21.0-beta.1";  // the new helper answers
  completeRestart();
  EXPECT_EQ(window.flashLine.text(), "Pelmo helper reconnected.");
  EXPECT_TRUE(window.helperStatus.online());
  EXPECT_EQ(probe(window).helperRestartFlow().attempts(), 0);
  EXPECT_FALSE(window.updateFlow.available()) << "the next update check repeats";
  const auto shutdowns = sent("/helper/shutdown");
  ASSERT_EQ(shutdowns.size(), 1u);
  EXPECT_EQ(shutdowns[0].headers.at("x-pelmo-plugin"), "helper-restart");
  EXPECT_EQ(launches.load(), 0) << "a helper that answered was never replaced by force";
}

// Two restarts, then the window gives up: the update offer goes (the next check repeats it) and
// the producer is sent back to the window's DAW; a healthy answer later reconnects.
TEST_F(HelperRestartFlowTest, AHelperStillOutdatedAfterTwoRestartsGivesUp) {
  auto& window = openOnline("/Songs/Demo");
  offerUpdate(window, "0.22.0");
  route("/helper/shutdown", {404, "404 page not found", "text/plain"});  // predates the route
  healthApiVersion = "0.20.0";
  probe(window).updateHelperStatus(outdated());
  EXPECT_EQ(window.flashLine.text(), "Reconnecting Pelmo helper...");
  EXPECT_EQ(probe(window).helperRestartFlow().attempts(), 1);
  probe(window).updateHelperStatus(outdated());
  EXPECT_EQ(probe(window).helperRestartFlow().attempts(), 1) << "nothing changes while a restart runs";
  completeRestart();
  EXPECT_EQ(probe(window).helperRestartFlow().attempts(), 2) << "the second restart started";
  completeRestart();
  EXPECT_EQ(window.flashLine.text(), "Pelmo helper is out of sync. Reopen Ableton or reinstall Pelmo.");
  EXPECT_FALSE(probe(window).helperRestartFlow().inFlight());
  EXPECT_FALSE(window.updateFlow.available());
  EXPECT_EQ(sent("/helper/shutdown").size(), 2u);
  EXPECT_EQ(launches.load(), 0) << "a helper that keeps answering is never stopped";
  probe(window).updateHelperStatus(outdated());
  EXPECT_FALSE(probe(window).helperRestartFlow().inFlight()) << "no third restart";
  EXPECT_EQ(probe(window).helperRestartFlow().attempts(), 2);

  // A window on an FL Studio project sends its producer back to FL Studio.
  processor.projectFolder = "/Songs/Night Beat";
  processor.rememberProjectDAW("fl-studio");
  probe(window).updateHelperStatus(outdated());
  EXPECT_EQ(window.flashLine.text(), "Pelmo helper is out of sync. Reopen FL Studio or reinstall Pelmo.");
  processor.projectFolder = "/Songs/Demo";

  CorvalenHelperResult healthy;
  healthy.ok = true;
  healthy.httpStatus = 200;
  probe(window).updateHelperStatus(healthy);
  EXPECT_EQ(window.flashLine.text(), "Pelmo helper reconnected.");
  EXPECT_EQ(probe(window).helperRestartFlow().attempts(), 0);
  EXPECT_TRUE(window.helperStatus.online());
}

TEST_F(HelperRestartFlowTest, ABusyHelperIsAskedAgainAndNeverStopped) {
  auto& window = openOnline("/Songs/Demo");
  route("/helper/shutdown", {409, std::string(R"({"ok":false,"busy":true,"message":")") + busyText + "\"}"});
  healthApiVersion = "0.20.0";
  for (int round = 0; round < 2; ++round) {
    probe(window).updateHelperStatus(outdated());
    const auto revision = window.flashLine.revision();
    const auto healthChecks = server.requests().size() - server.routeRequests().size();
    completeRestart();
    EXPECT_EQ(window.flashLine.text(), busyText) << round;
    if (round == 1) {
      EXPECT_EQ(window.flashLine.revision(), revision) << "the notice is not flashed again";
    }
    EXPECT_EQ(probe(window).helperRestartFlow().attempts(), 0) << "a busy refusal does not count";
    // The request to stop goes only to a helper proven within the last second: one health check
    // may come before it, none after.
    EXPECT_LE(server.requests().size() - server.routeRequests().size(), healthChecks + 1)
        << "no pause, no health wait, no launch after a busy refusal";
  }
  EXPECT_EQ(sent("/helper/shutdown").size(), 2u);
  EXPECT_EQ(launches.load(), 0);
}

TEST_F(HelperRestartFlowTest, ASilentHelperIsReplacedAndAFailedLaunchIsReported) {
  auto& window = openOnline("/Songs/Demo");
  corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");  // the old helper is gone
  probe(window).updateHelperStatus(outdated());
  completeRestart();
  EXPECT_EQ(launches.load(), 1) << "launched once nothing answered several checks";
  EXPECT_FALSE(window.helperStatus.online());
  EXPECT_FALSE(probe(window).helperRestartFlow().inFlight());
  EXPECT_NE(window.flashLine.text(), "Pelmo helper reconnected.");
}

// The restart job holds nothing of the window or its processor: closed before the job runs, the
// helper is still replaced, and nothing is applied.
TEST_F(HelperRestartFlowTest, ARestartOutlivesTheWindowThatAskedForIt) {
  auto& window = openOnline("/Songs/Demo");
  corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");
  probe(window).updateHelperStatus(outdated());
  editor.reset();
  completeRestart();
  EXPECT_EQ(launches.load(), 1);
}

// The restart flow alone: one shared restart poll, a busy refusal that neither counts nor
// repeats its notice, and the new helper's answer handed to the window after "Reconnecting".
TEST(HelperRestartFlowAloneTest, BusyRefusalsDoNotCountAndTheNewHelperAnswers) {
  pelmo_testing::FakeFlowHost host;
  CorvalenHelperRestartFlow flow{host};
  std::vector<juce::String> answers;
  const auto start = [&] {
    flow.start([] { return false; }, [&](const CorvalenHelperResult& r) { answers.push_back(r.message); });
  };
  CorvalenHelperResult busy;
  busy.busy = true;
  busy.message = busyText;

  start();
  EXPECT_TRUE(flow.inFlight());
  EXPECT_EQ(flow.attempts(), 1);
  EXPECT_EQ(host.pollKeys, std::vector<juce::String>{"helper-restart"});
  EXPECT_EQ(host.lastFlash(), "Reconnecting Pelmo helper...");
  EXPECT_GE(host.stateChanges, 1) << "the controls follow the helper going away";
  host.answer(busy);
  EXPECT_FALSE(flow.inFlight());
  EXPECT_EQ(flow.attempts(), 0);
  EXPECT_EQ(host.lastFlash(), busyText);
  EXPECT_TRUE(flow.mismatchNotified());

  const auto flashes = host.flashes.size();
  start();
  EXPECT_EQ(host.flashes.size(), flashes) << "no \"Reconnecting\" over the busy notice";
  host.answer(busy);
  EXPECT_EQ(host.flashes.size(), flashes) << "the same notice is not flashed again";
  EXPECT_TRUE(answers.empty()) << "a refusal is no health answer";

  start();
  CorvalenHelperResult healthy;
  healthy.ok = true;
  healthy.message = "ok";
  host.answer(healthy);
  EXPECT_EQ(host.lastFlash(), "Reconnecting Pelmo helper...") << "the notice gives way once the helper restarts";
  EXPECT_FALSE(flow.mismatchNotified());
  EXPECT_EQ(answers, std::vector<juce::String>{"ok"});
  EXPECT_EQ(flow.attempts(), 1) << "the window resets the count on a healthy answer";
  flow.helperHealthy();
  EXPECT_EQ(flow.attempts(), 0);
}

}  // namespace
