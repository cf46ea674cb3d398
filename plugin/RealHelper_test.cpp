// The plug-in's launch, lifecycle and transport against the real `tamsel helper`, started the way
// the plug-in starts it (on a free loopback port instead of the fixed one). Each test takes a few
// seconds: the sanitizer build of the helper starts slowly and drains before it exits.
#include "plugin/testing/RealHelperFixture.h"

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

}  // namespace
