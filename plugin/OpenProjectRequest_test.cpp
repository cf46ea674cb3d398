/*
 * Drives openAbletonProject against a loopback stub and checks both directions: the exact body
 * that is posted, and the result made from each kind of reply. The fixture sets the home folders,
 * the token file and the base URL before each test. Its stub proves the token on /health and
 * answers other paths with `next`, which a test sets before it calls the client. The last test
 * uses no fixture and calls an address where nothing listens.
 */
#include <gtest/gtest.h>

#include "plugin/HelperClient.h"
#include "plugin/HelperTransport.h"
#include "plugin/testing/StubHelperServer.h"

namespace {

using pelmo_testing::StubHelperServer;
using pelmo_testing::StubReply;
using pelmo_testing::StubRequest;

const std::string token(64, 'e');

// A helper that proves its token on /health and answers the open-project route with `next`.
class OpenProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.createDirectory());
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv("XDG_CONFIG_HOME", home.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    // Asked for only after the variables are set, so that a path derived from them falls inside
    // the temporary folder.
    const auto file = corvalenHelperTokenFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(juce::String(token)));
    corvalenTesting::setHelperBaseURL(server.baseURL());
  }
  void TearDown() override {
    // The override is process-wide, so it is cleared before the stub it points at goes away.
    corvalenTesting::setHelperBaseURL({});
    home.deleteRecursively();
  }

  // Leaves out the health requests, so that counts and indexes cover the open-project calls alone.
  std::vector<StubRequest> openRequests() {
    std::vector<StubRequest> out;
    for (auto& request : server.requests()) {
      if (request.target == "/ableton/open-project") out.push_back(request);
    }
    return out;
  }

  juce::File home = juce::File::createTempFile("open-project");
  // The handler reads `next` under this lock, and the table test holds it while it swaps the
  // reply.
  std::mutex mutex;
  StubReply next;
  // Declared last and so destroyed first: the handler uses `mutex` and `next`, which must outlive
  // the server.
  StubHelperServer server{[this](const StubRequest& request) {
    if (request.target.rfind("/health", 0) == 0) {
      StubReply health{200, R"({"ok":true,"helperApiVersion":"0.21.0-beta.1"})"};
      health.headers = pelmo_testing::healthProofHeaders(request, token);
      return health;
    }
    std::lock_guard<std::mutex> lock(mutex);
    return next;
  }};
};

TEST_F(OpenProjectTest, BodyIsCompactInKeyOrderWithEmptyTextsSent) {
  next = {202, R"({"ok":true,"targetProjectRoot":"/a/Song - Idea Project","message":"Opening project"})"};
  CorvalenHelperClient::openAbletonProject("/a/Song", "/a/Song - Idea Project", "idea-1");
  CorvalenHelperClient::openAbletonProject("", "/a/Other Project", "");
  // One name with a two-byte UTF-8 letter, quotes, a backslash and U+0007. The letter must pass
  // unchanged, while the others need escapes.
  CorvalenHelperClient::openAbletonProject(juce::String::fromUTF8("/a/Caf\xc3\xa9 \"Q\"\\\x07"), "/t", "i");
  const auto requests = openRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/ableton/open-project");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"currentProjectRoot":"/a/Song","targetProjectRoot":"/a/Song - Idea Project","idea":"idea-1"})");
  EXPECT_EQ(requests[1].body, R"({"currentProjectRoot":"","targetProjectRoot":"/a/Other Project","idea":""})");
  // Quotes, backslashes and control characters escaped so any JSON reader takes the body.
  EXPECT_EQ(requests[2].body,
            "{\"currentProjectRoot\":\"/a/Caf\xc3\xa9 \\\"Q\\\"\\\\\\u0007\",\"targetProjectRoot\":\"/t\",\"idea\":\"i\"}");
  // Reading the body back must give the original text, which shows that the escapes are reversible
  // as well as spelled as expected.
  EXPECT_EQ(juce::JSON::parse(juce::String::fromUTF8(requests[2].body.c_str()))["currentProjectRoot"].toString(),
            juce::String::fromUTF8("/a/Caf\xc3\xa9 \"Q\"\\\x07"));
}

TEST_F(OpenProjectTest, RepliesReadByTheTable) {
  struct Case {
    StubReply reply;
    bool ok;
    const char* message;
    const char* projectRoot;
  };
  // A success without "message" gets the default text, and an error text comes back trimmed. An
  // empty object has neither "ok" nor "error" and fails with the general message. The last two
  // replies are not JSON, so the status alone decides between an outdated helper (404) and an
  // unavailable one (500).
  const Case cases[] = {
      {{202, R"({"ok":true,"targetProjectRoot":"/a/B Project"})"}, true, "Opening project", "/a/B Project"},
      {{202, R"({"ok":true,"targetProjectRoot":"/a/B Project","message":"Opening soon"})"}, true, "Opening soon",
       "/a/B Project"},
      {{400, R"({"error":"open /x: Operation Not Permitted"})"}, false, "Reselect the project folder.", ""},
      {{400, R"({"error":" targetProjectRoot is required "})"}, false, "targetProjectRoot is required", ""},
      {{500, R"({})"}, false, "Helper request failed", ""},
      {{404, "404 page not found", "text/plain"}, false,
       "Pelmo helper is out of sync. Reopen Ableton or reinstall Pelmo.", ""},
      {{500, "<html></html>", "text/html"}, false, "Pelmo is unavailable", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    {
      std::lock_guard<std::mutex> lock(mutex);
      next = c.reply;
    }
    const auto result = CorvalenHelperClient::openAbletonProject("/a/Song", "/a/B Project", "idea-1");
    EXPECT_EQ(result.ok, c.ok);
    // The status is passed on for failures too, whichever branch made the result.
    EXPECT_EQ(result.httpStatus, c.reply.status);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.projectRoot, c.projectRoot);
  }
}

TEST(OpenProjectNoHelperTest, NothingListeningIsUnavailable) {
  corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");
  const auto result = CorvalenHelperClient::openAbletonProject("", "/a/B Project", "");
  // Restored before the checks, so the dead address does not reach later tests.
  corvalenTesting::setHelperBaseURL({});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.httpStatus, 0);
  EXPECT_EQ(result.message, "Pelmo is unavailable");
}

}  // namespace
