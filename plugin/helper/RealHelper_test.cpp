// The plug-in's launch, lifecycle and transport against the real `tamsel helper`, started the way
// the plug-in starts it (on a free loopback port instead of the fixed one). Each test takes a few
// seconds: the sanitizer build of the helper starts slowly and drains before it exits.
#include "plugin/testing/RealHelperFixture.h"

#include "internal/base/support_paths.h"
#include "plugin/account/AccountSession.h"
#include "plugin/testing/MessageLoop.h"
#include "plugin/testing/StubHelperServer.h"

namespace {

using RealHelperTest = pelmo_testing::RealHelperFixture;

TEST_F(RealHelperTest, LaunchedHelperAnswersWithItsToken) {
  launchThroughLifecycle();
  const auto health = CorvalenHelperClient::checkHealth();
  EXPECT_TRUE(health.ok) << health.message;
  EXPECT_EQ(health.helperApiVersion, "0.21.0-beta.1");

  const auto project = root.getChildFile("Song Project");
  ASSERT_TRUE(project.createDirectory());
  const auto statusURL = juce::URL(corvalenHelperBaseURL() + "/status").withParameter("projectRoot", project.getFullPathName());
  int httpStatus = 0;
  auto reply = fetchJSON(statusURL, "GET", {}, 15000, httpStatus, false);
  EXPECT_NE(httpStatus, 401);
  EXPECT_TRUE(reply.isObject());

  // Without the token file the helper refuses the request.
  const auto token = corvalenHelperTokenFile();
  ASSERT_TRUE(token.existsAsFile());
  const auto moved = token.getSiblingFile("helper-token.away");
  ASSERT_TRUE(token.moveFileTo(moved));
  reply = fetchJSON(statusURL, "GET", {}, 5000, httpStatus, false);
  EXPECT_EQ(httpStatus, 401);
  EXPECT_TRUE(reply.isObject()) << "a refusal is a JSON error object";
  ASSERT_TRUE(moved.moveFileTo(token));

  // A checkpoint is a state-changing request: the read revision moves twice.
  auto& revision = corvalenHelperReadRevision();
  const auto before = revision.load();
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", project.getFullPathName());
  body->setProperty("message", "First groove");
  reply = fetchJSON(juce::URL(corvalenHelperBaseURL() + "/checkpoint").withPOSTData(juce::JSON::toString(juce::var(body.get()), true)),
                    "POST", "Content-Type: application/json\r\n", 60000, httpStatus, false);
  EXPECT_EQ(revision.load(), before + 2);
  EXPECT_TRUE(reply.isObject());
  EXPECT_NE(httpStatus, 401);
}

TEST_F(RealHelperTest, ARestartedHelpersNewTokenIsUsedAtOnce) {
  launchThroughLifecycle();
  const auto firstToken = corvalenHelperTokenFile().loadFileAsString();
  const int before = status("/ideas?projectRoot=/nonexistent");
  EXPECT_GT(before, 0);
  EXPECT_NE(before, 401);
  stopHelper();
  EXPECT_EQ(CorvalenHelperClient::checkHealth().httpStatus, 0);

  corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");
  launchThroughLifecycle();
  EXPECT_NE(corvalenHelperTokenFile().loadFileAsString(), firstToken);
  EXPECT_EQ(status("/ideas?projectRoot=/nonexistent"), before) << "the new token was sent";
}

// A helper that cannot answer for a while (every core of the machine busy: here it is stopped)
// still holds its port. The window's health check gets no answer in time, yet the lifecycle
// starts no helper beside it, which could only fail with "address already in use", and counts no
// attempt; once the helper answers again the window is online.
TEST_F(RealHelperTest, ASlowHelperIsNeverLaunchedOver) {
  launchThroughLifecycle();
  int launches = 0;
  CorvalenHelperLifecycle lifecycle([] { return CorvalenHelperClient::checkHealth(); },
                                    [&](const juce::File&) { return ++launches > 0; }, [] { return 0.0; },
                                    [] { return corvalenHelperPortHeld(); });
  std::lock_guard<std::mutex> lock(lifecycle.mutex);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto late = lifecycle.ensureLocked(helper);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.httpStatus, 0);
  EXPECT_EQ(late.message, "Pelmo helper is busy and did not answer in time.");
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(lifecycle.attempts, 0);
  CorvalenHelperResult online;
  EXPECT_TRUE(pelmo_testing::waitUntil(
      [&] {
        online = lifecycle.ensureLocked(helper);
        return online.ok;
      },
      60000))
      << online.message;
  EXPECT_EQ(launches, 0);
}

// A helper a test starts on a port of its own writes that port's token file and leaves the
// plug-in's alone: in the producer's home (a test host's run there) that one is the producer's.
TEST_F(RealHelperTest, AHelperOnATestsPortLeavesThePluginsTokenAlone) {
  launchThroughLifecycle();
  const juce::File pluginsToken(juce::String::fromUTF8(base::pelmoSupportFilePath("helper-token").c_str()));
  EXPECT_FALSE(pluginsToken.exists());
  EXPECT_EQ(corvalenHelperTokenFile().getFileName(),
            "helper-token-127.0.0.1-" + juce::String(juce::URL(corvalenHelperBaseURL()).getPort()));
  EXPECT_TRUE(CorvalenHelperClient::checkHealth().ok);
}

// A token file another program replaced leaves the window unable to verify the helper only until
// the helper writes its own again: the window is back online without the helper ending.
TEST_F(RealHelperTest, AStaleTokenFileDoesNotLeaveTheWindowOffline) {
  ::setenv("TAMSEL_HELPER_TIMINGS", "idleCheck=200ms", 1);
  launchThroughLifecycle();
  ::unsetenv("TAMSEL_HELPER_TIMINGS");
  ASSERT_TRUE(corvalenHelperTokenFile().replaceWithText(juce::String(std::string(64, 'a'))));
  CorvalenHelperResult health;
  EXPECT_TRUE(pelmo_testing::waitUntil(
      [&] {
        health = CorvalenHelperClient::checkHealth();
        return health.ok;
      },
      60000))
      << health.message;
  EXPECT_NE(corvalenHelperTokenFile().loadFileAsString(), juce::String(std::string(64, 'a')));
}

TEST_F(RealHelperTest, AccountSessionAnswersFromTheDisplayFileThenFromTheHelper) {
  // The web service stand-in on loopback: the helper's account flows may call it, nothing leaves
  // the machine.
  pelmo_testing::StubHelperServer service([](const pelmo_testing::StubRequest&) {
    return pelmo_testing::StubReply{404, R"({"error":"not_found"})"};
  });
  ::setenv("PELMO_APP_URL", service.baseURL().c_str(), 1);
  juce::ScopedJuceInitialiser_GUI gui;
  const juce::File display(juce::String::fromUTF8(base::pelmoSupportFilePath("account-display.json").c_str()));
  ASSERT_TRUE(display.getParentDirectory().createDirectory());
  ASSERT_TRUE(display.replaceWithText("{\"schemaVersion\":1,\"appUrl\":\"" + juce::String(service.baseURL()) +
                                      "\",\"state\":\"remembered\",\"account\":{\"displayName\":\"Ada\",\"username\":\"ada\"}}"));
  auto session = std::make_shared<CorvalenAccountSession>(display);
  session->readDisplay();
  EXPECT_EQ(session->snapshot().accountStateName, "remembered") << "the first answer, before any helper runs";
  EXPECT_EQ(session->snapshot().displayName, "Ada");

  launchThroughLifecycle();
  int status = 0;
  const auto direct = fetchJSON(juce::URL(corvalenHelperBaseURL() + "/account/status"), "GET", {}, 60000, status, true);
  ASSERT_EQ(status, 200) << juce::JSON::toString(direct);
  const auto helperState = direct["state"].toString();
  session->refresh(false);
  ASSERT_TRUE(pelmo_testing::pumpUntil([&] { return !session->isRequestInFlight(); }, 60000));
  const auto& answered = session->snapshot();
  EXPECT_NE(answered.accountStateName, "remembered");
  EXPECT_NE(answered.accountStateName, "offline") << answered.message;
  // The helper's answer, or the definitive state it wrote into the display file meanwhile.
  EXPECT_TRUE(answered.accountStateName == helperState ||
              answered.accountStateName == displayState(display.loadFileAsString()).accountStateName)
      << answered.accountStateName << " vs " << helperState;

  CorvalenHelperResult signedOut;
  ASSERT_TRUE(session->signOut([&](const CorvalenHelperResult& result) { signedOut = result; }));
  EXPECT_EQ(session->snapshot().accountStateName, "signing_out");
  ASSERT_TRUE(pelmo_testing::pumpUntil([&] { return signedOut.accountStateName.isNotEmpty(); }, 60000));
  if (signedOut.accountStateName == "signed_out") {
    EXPECT_EQ(signedOut.message, "Signed out of Pelmo.");
    EXPECT_EQ(displayState(display.loadFileAsString()).accountStateName, "signed_out");
  } else {
    // Without a keychain service the helper cannot delete the credential and says so.
    EXPECT_EQ(signedOut.accountStateName, "error") << signedOut.message;
  }
  session->shutdown(true);
  ::unsetenv("PELMO_APP_URL");
}

}  // namespace
