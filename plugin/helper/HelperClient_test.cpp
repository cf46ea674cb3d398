// The typed client against canned helper replies: a stub helper on a loopback port answers the
// health check with the token's proof (unless a test makes it a squatter) and each route with
// what the test's table says.
#include "plugin/helper/HelperClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "internal/base/hmac_sha256.h"
#include "plugin/flows/EditorPollRequests.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/testing/HealthProof.h"
#include "plugin/testing/StubHelperServer.h"
#include "plugin/testing/WaitUntil.h"

namespace {

using pelmo_testing::StubHelperServer;
using pelmo_testing::StubReply;
using pelmo_testing::StubRequest;

const std::string token(64, 'd');

class HelperClientTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(home.createDirectory());
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv("XDG_CONFIG_HOME", home.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    corvalenTesting::setHelperBaseURL(server.baseURL());
    const auto file = corvalenHelperTokenFile();  // the moved address's file
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(juce::String(token)));
  }
  void TearDown() override {
    corvalenTesting::setHelperBaseURL({});
    home.deleteRecursively();
  }

  // What the stub answers on every path but /health.
  void answer(StubReply reply) {
    std::lock_guard<std::mutex> lock(mutex);
    routeReply = std::move(reply);
  }

  // A squatter answers health like the helper, but without the proof.
  void actAsSquatter(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    squatter = value;
  }
  // A squatter for the next `checks` health checks only.
  void actAsSquatterFor(int checks) {
    std::lock_guard<std::mutex> lock(mutex);
    squatterChecks = checks;
  }

  void answerHealthWith(int status) {
    std::lock_guard<std::mutex> lock(mutex);
    healthStatus = status;
  }
  // The next `checks` health checks are answered only once the client gave up on them.
  void answerHealthLateFor(int checks) {
    std::lock_guard<std::mutex> lock(mutex);
    lateChecks = checks;
  }

  // An alternate idea's folder whose store cannot be read: the ideas fallback has nothing.
  juce::String unreadableIdeaFolder() {
    const auto folder = home.getChildFile("Lost - Idea Project");
    folder.getChildFile(".tamsel").createDirectory();
    folder.getChildFile(".tamsel/repository.json").replaceWithText(R"({"storeRoot":"/nowhere/.tamsel"})");
    return folder.getFullPathName();
  }

  StubReply handle(const StubRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    if (request.target.rfind("/health", 0) == 0) {
      StubReply health{healthStatus, R"({"ok":true,"version":"0.21.0-beta.1","helperApiVersion":"0.21.0-beta.1"})"};
      const bool unproven = squatter || squatterChecks > 0;
      if (squatterChecks > 0) --squatterChecks;
      if (!unproven) health.extraHeaders = pelmo_testing::healthProofHeader(request, token);
      health.heldUntilClientLeaves = lateChecks > 0;
      if (lateChecks > 0) --lateChecks;
      return health;
    }
    return routeReply;
  }

  // The requests that reached the stub other than health checks.
  std::vector<StubRequest> routeRequests() {
    std::vector<StubRequest> out;
    for (auto& request : server.requests()) {
      if (request.target.rfind("/health", 0) != 0) out.push_back(request);
    }
    return out;
  }

  int healthChecks() {
    int count = 0;
    for (auto& request : server.requests()) count += request.target.rfind("/health", 0) == 0 ? 1 : 0;
    return count;
  }

  // Query parameters of a request target, decoded, in order.
  static juce::StringPairArray query(const StubRequest& request) {
    const juce::URL url(juce::String("http://127.0.0.1") + juce::String(request.target));
    juce::StringPairArray pairs;
    for (int i = 0; i < url.getParameterNames().size(); ++i) {
      pairs.set(url.getParameterNames()[i], url.getParameterValues()[i]);
    }
    return pairs;
  }

  juce::File home = juce::File::createTempFile("helper-client");
  std::mutex mutex;
  StubReply routeReply;
  int healthStatus = 200;
  bool squatter = false;
  int squatterChecks = 0;
  int lateChecks = 0;
  StubHelperServer server{[this](const StubRequest& request) { return handle(request); }};
};

// The rows every route shares: failures of the reply rule.
struct FailureCase {
  StubReply reply;
  int status;
  const char* message;
};
const FailureCase failureCases[] = {
    {{200, R"({"error":"project folder is missing"})"}, 200, "project folder is missing"},
    {{400, R"({"error":"open /Music/Song: operation not permitted"})"}, 400, "Reselect the project folder."},
    {{400, R"({"error":"  "})"}, 400, ""},
    {{500, "{}"}, 500, "Helper request failed"},
    {{200, R"([{"shortId":"abc"}])"}, 200, "Pelmo is unavailable"},
    {{404, "404 page not found\n", "text/plain; charset=utf-8"}, 404, "Pelmo is unavailable"},
    {{200, "<html>", "text/html"}, 200, "Pelmo is unavailable"},
};

template <typename Call>
void expectFailures(HelperClientTest& test, Call call) {
  for (const auto& c : failureCases) {
    test.answer(c.reply);
    const CorvalenHelperResult result = call();
    EXPECT_FALSE(result.ok) << c.reply.body;
    EXPECT_EQ(result.httpStatus, c.status) << c.reply.body;
    EXPECT_EQ(result.message, juce::String(c.message)) << c.reply.body;
    EXPECT_TRUE(result.shortId.isEmpty() && result.fileChanges.isEmpty() && result.checkpoints.isEmpty())
        << "a failure carries no partial data: " << c.reply.body;
  }
}

TEST_F(HelperClientTest, SaveCheckpoint) {
  struct Case {
    const char* body;
    const char* message;
    const char* shortId;
    const char* sourceDaw;
  };
  const Case cases[] = {
      {R"({"id":"sha256:00","shortId":"1a2b3c4d","message":"note","sourceDaw":"ableton","files":3})", "Saved snapshot 1a2b3c4d",
       "1a2b3c4d", "ableton"},
      {R"({"shortId":"","sourceDaw":"fl-studio"})", "", "", "fl-studio"},
      {R"({"id":"sha256:00"})", "", "", ""},
  };
  auto& revision = corvalenHelperReadRevision();
  for (const auto& c : cases) {
    answer({200, c.body});
    const auto before = revision.load();
    const auto result = CorvalenHelperClient::saveCheckpoint(" /Music/Song ", juce::String::fromUTF8("Verse \"2\" – é"));
    EXPECT_EQ(revision.load(), before + 2) << "a checkpoint changes what later polls read";
    EXPECT_TRUE(result.ok) << c.body;
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(result.message, juce::String(c.message)) << c.body;
    EXPECT_EQ(result.shortId, juce::String(c.shortId)) << c.body;
    EXPECT_EQ(result.sourceDaw, juce::String(c.sourceDaw)) << c.body;
  }
  auto sent = routeRequests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/checkpoint");
  EXPECT_EQ(sent.headers["content-type"], "application/json");
  EXPECT_EQ(sent.headers["x-pelmo-helper-token"], token);
  EXPECT_EQ(sent.body, "{\"projectRoot\":\" /Music/Song \",\"message\":\"Verse \\\"2\\\" \xe2\x80\x93 \xc3\xa9\"}");

  expectFailures(*this, [] { return CorvalenHelperClient::saveCheckpoint("/Music/Song", "note"); });
}

TEST_F(HelperClientTest, GetStatus) {
  answer({200, R"({"latestId":"sha256:ab","shortLatestId":"ab","sourceDaw":"ableton",
      "fileChanges":["Song.als",{"path":"Song.als","change":"modified","oldSize":1.9,"newSize":"20"}],
      "semanticChanges":["Bass: volume up",""],
      "semanticChangeDetails":[{"text":" Bass: volume up ","trackName":"Bass","trackNumber":2},{"text":" "}],
      "parseErrors":["Broken.als: unexpected end of file"],"notices":["Samples is a Pelmo project of its own."]})"});
  const auto result = CorvalenHelperClient::getStatus("/Music/My Song & Co");
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.latestId, "sha256:ab");
  EXPECT_EQ(result.shortLatestId, "ab");
  EXPECT_EQ(result.sourceDaw, "ableton");
  ASSERT_EQ(result.fileChanges.size(), 1);
  EXPECT_EQ(result.fileChanges[0].oldSize, 1);
  EXPECT_EQ(result.fileChanges[0].newSize, 0);
  EXPECT_EQ(result.semanticChanges, juce::StringArray({"Bass: volume up", ""}));
  ASSERT_EQ(result.semanticChangeDetails.size(), 1);
  EXPECT_EQ(result.semanticChangeDetails[0].trackNumber, 2);
  EXPECT_EQ(result.parseErrors, juce::StringArray({"Broken.als: unexpected end of file"}));
  EXPECT_EQ(result.notices, juce::StringArray({"Samples is a Pelmo project of its own."}));
  EXPECT_TRUE(result.message.isEmpty());

  const auto sent = routeRequests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(query(sent)["projectRoot"], "/Music/My Song & Co");
  EXPECT_EQ(query(sent).size(), 1);

  // An empty reply is a clean project.
  answer({200, "{}"});
  const auto clean = CorvalenHelperClient::getStatus("/Music/Song");
  EXPECT_TRUE(clean.ok);
  EXPECT_TRUE(clean.fileChanges.isEmpty() && clean.latestId.isEmpty());

  expectFailures(*this, [] { return CorvalenHelperClient::getStatus("/Music/Song"); });
}

TEST_F(HelperClientTest, GetHistory) {
  answer({200, R"({"checkpoints":[
      {"id":"sha256:01","shortId":"01","message":"Second","createdAt":"2026-12-13T20:00:00Z","files":"12",
       "fileChanges":[{"path":"a.wav","change":"added"}],"semanticChanges":["Tempo changed"],
       "semanticChangeDetails":[{"text":"Tempo changed","automation":{"p":1}}],"parseErrors":[]},
      "not a checkpoint",
      {"id":"","message":"","files":2.7}]})"});
  struct Case {
    bool summary;
    const char* checkpointId;
    const char* sentQuery;
    bool changesLoaded;
  };
  const Case cases[] = {
      {true, "", "projectRoot=/Music/Song summary=true", false},
      {true, "sha256:01", "projectRoot=/Music/Song checkpointId=sha256:01", true},
      {false, "", "projectRoot=/Music/Song", true},
      {false, "sha256:01", "projectRoot=/Music/Song checkpointId=sha256:01", true},
  };
  for (const auto& c : cases) {
    const auto result = CorvalenHelperClient::getHistory("/Music/Song", c.summary, c.checkpointId);
    ASSERT_TRUE(result.ok) << result.message;
    const auto sent = query(routeRequests().back());
    juce::StringArray pairs;
    for (const auto& key : sent.getAllKeys()) pairs.add(key + "=" + sent[key]);
    EXPECT_EQ(pairs.joinIntoString(" "), c.sentQuery);
    ASSERT_EQ(result.checkpoints.size(), 2);
    for (const auto& entry : result.checkpoints) EXPECT_EQ(entry.changesLoaded, c.changesLoaded) << c.sentQuery;
  }
  const auto result = CorvalenHelperClient::getHistory("/Music/Song", false, {});
  const auto& first = result.checkpoints[0];
  EXPECT_EQ(first.id, "sha256:01");
  EXPECT_EQ(first.shortId, "01");
  EXPECT_EQ(first.message, "Second");
  EXPECT_EQ(first.createdAt, "2026-12-13T20:00:00Z");
  EXPECT_EQ(first.files, 12);
  ASSERT_EQ(first.fileChanges.size(), 1);
  EXPECT_EQ(first.fileChanges[0].change, "added");
  EXPECT_EQ(first.semanticChanges, juce::StringArray({"Tempo changed"}));
  ASSERT_EQ(first.semanticChangeDetails.size(), 1);
  EXPECT_TRUE(first.semanticChangeDetails[0].automation.isObject());
  EXPECT_TRUE(first.parseErrors.isEmpty());
  EXPECT_EQ(result.checkpoints[1].files, 2) << "an entry without an identifier is kept";

  answer({200, R"({"checkpoints":{"id":"x"}})"});
  const auto notList = CorvalenHelperClient::getHistory("/Music/Song", true, {});
  EXPECT_TRUE(notList.ok);
  EXPECT_TRUE(notList.checkpoints.isEmpty());

  expectFailures(*this, [] { return CorvalenHelperClient::getHistory("/Music/Song", true, {}); });
}

TEST_F(HelperClientTest, GetIdeas) {
  // A main project whose store has an ideas file, so the fallback has something to say.
  const auto song = home.getChildFile("Song");
  const auto alternate = home.getChildFile("Song - Idea Project");
  ASSERT_TRUE(song.getChildFile(".tamsel").createDirectory());
  const auto ideasFile = song.getChildFile(".tamsel/ideas.json");
  ASSERT_TRUE(ideasFile.replaceWithText(R"({"current":"main","ideas":[{"id":"main","name":"Main"},{"id":"idea-1","name":"Local"}]})"));
  const auto songPath = song.getFullPathName();
  const auto altPath = alternate.getFullPathName();
  const juce::String reply = R"({"projectRoot":")" + songPath + R"(","ideas":[{"id":"main","name":"Main","current":true},)" +
                             R"({"id":"idea-2","name":"Chorus","projectRoot":")" + altPath + R"("},{"id":"","name":"x"}]})";
  struct Case {
    StubReply reply;
    bool ideasFileExists;
    bool ok;
    const char* message;
    juce::String ideas;  // id, * when current, @folder
  };
  const juce::String local = "main*@" + songPath + " idea-1@";
  const Case cases[] = {
      {{200, reply.toStdString()}, true, true, "", "main*@" + songPath + " idea-2@" + altPath},
      {{200, R"({"projectRoot":"x","ideas":[]})"}, true, true, "Loaded ideas locally", local},
      {{200, R"({"projectRoot":"x","ideas":[]})"}, false, true, "Loaded ideas locally", "main*@" + songPath},
      {{404, "404 page not found\n", "text/plain"}, true, true, "Loaded ideas locally", local},
      {{400, R"({"error":"not a project: operation not permitted"})"}, true, true, "Loaded ideas locally", local},
      {{500, "{}"}, true, true, "Loaded ideas locally", local},
  };
  for (const auto& c : cases) {
    if (c.ideasFileExists) {
      ASSERT_TRUE(ideasFile.replaceWithText(R"({"ideas":[{"id":"idea-1","name":"Local"}]})"));
    } else {
      ASSERT_TRUE(ideasFile.deleteFile());
    }
    answer(c.reply);
    const auto result = CorvalenHelperClient::getIdeas(songPath);
    EXPECT_EQ(result.ok, c.ok) << c.reply.body;
    EXPECT_EQ(result.message, juce::String(c.message)) << c.reply.body;
    juce::StringArray parts;
    for (const auto& idea : result.ideas) parts.add(idea.id + (idea.current ? "*" : "") + "@" + idea.projectRoot);
    EXPECT_EQ(parts.joinIntoString(" "), c.ideas) << c.reply.body;
  }

  // From an alternate idea's folder whose store cannot be read, the helper's failure stands.
  ASSERT_TRUE(alternate.getChildFile(".tamsel").createDirectory());
  ASSERT_TRUE(alternate.getChildFile(".tamsel/repository.json").replaceWithText(R"({"storeRoot":"/nowhere/.tamsel"})"));
  struct Failure {
    StubReply reply;
    const char* message;
  };
  const Failure failures[] = {
      {{404, "404 page not found\n", "text/plain"}, "Pelmo helper is out of sync. Reopen Ableton or reinstall Pelmo."},
      {{200, "[]"}, "Pelmo is unavailable"},
      {{400, R"({"error":"not a project: operation not permitted"})"}, "Reselect the project folder."},
      {{500, "{}"}, "Helper request failed"},
  };
  for (const auto& f : failures) {
    answer(f.reply);
    const auto result = CorvalenHelperClient::getIdeas(altPath);
    EXPECT_FALSE(result.ok) << f.reply.body;
    EXPECT_EQ(result.httpStatus, f.reply.status) << f.reply.body;
    EXPECT_EQ(result.message, juce::String(f.message)) << f.reply.body;
  }
}

TEST_F(HelperClientTest, SquatterWithoutTheProofGetsNoNotesOrPaths) {
  actAsSquatter(true);
  answer({200, R"({"shortId":"1a2b3c4d"})"});
  const auto before = corvalenHelperReadRevision().load();
  const CorvalenHelperResult results[] = {
      CorvalenHelperClient::saveCheckpoint("/Music/Secret Song", "private note"),
      CorvalenHelperClient::getStatus("/Music/Secret Song"),
      CorvalenHelperClient::getHistory("/Music/Secret Song", true, {}),
      CorvalenHelperClient::getIdeas(unreadableIdeaFolder()),
  };
  for (const auto& result : results) {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.httpStatus, 0) << "nothing was asked of it";
    EXPECT_TRUE(result.message.startsWith("Pelmo helper could not be verified. ")) << result.message;
    EXPECT_TRUE(result.message.contains("Pelmo will try again")) << result.message;
  }
  EXPECT_TRUE(routeRequests().empty());
  EXPECT_EQ(healthChecks(), 1) << "an unproven answer is not asked for again until later";
  // The ideas still come from the store's own files, which asks nothing of the helper.
  const auto local = CorvalenHelperClient::getIdeas("/Music/Secret Song");
  EXPECT_TRUE(local.ok);
  EXPECT_EQ(local.message, "Loaded ideas locally");
  EXPECT_EQ(corvalenHelperReadRevision().load(), before);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.target.find("Secret"), std::string::npos);
    EXPECT_EQ(request.headers.count("x-pelmo-helper-token"), 0u) << "health never hands out the token";
  }
  int status = -1;
  EXPECT_FALSE(CorvalenHelperClient::helperIsProven(status));
  EXPECT_EQ(status, 200);

  // Once it proves the token (after the pause), requests go through; a proof is reused for a
  // second at most.
  actAsSquatter(false);
  corvalenTesting::setHelperBaseURL(server.baseURL());
  EXPECT_TRUE(CorvalenHelperClient::saveCheckpoint("/Music/Song", "note").ok);
  const int checks = healthChecks();
  EXPECT_TRUE(CorvalenHelperClient::getStatus("/Music/Song").ok);
  EXPECT_LE(healthChecks(), checks + 1);
}

// The helper ended and another program took its port: the token file still holds the ended
// helper's token, which that helper proved. Once the proof's second has passed, no request of the
// window carries the token (nor reaches the program at all where it goes through the client), and
// nothing it answers is believed.
TEST_F(HelperClientTest, AProgramThatTookThePortNeverReceivesTheToken) {
  int status = 0;
  ASSERT_TRUE(CorvalenHelperClient::helperIsProven(status));
  answer({200, R"({"ok":true,"updateAvailable":true,"latestVersion":"9.9.9","updateState":"update_available"})"});
  actAsSquatter(true);
  corvalenTesting::advanceHelperClientClockMs(1500);

  const auto update = corvalenRequestUpdateStatus("0.21.0");
  EXPECT_FALSE(update.ok);
  EXPECT_FALSE(update.updateAvailable);
  EXPECT_TRUE(update.message.startsWith("Pelmo helper could not be verified. ")) << update.message;
  // A caller of the transport itself still sends no token to it.
  int direct = 0;
  fetchJSON(juce::URL(corvalenHelperBaseURL() + "/detect-project"), "GET", {}, 2000, direct, false);
  ASSERT_EQ(routeRequests().size(), 1u);
  EXPECT_EQ(routeRequests()[0].target, "/detect-project");
  // The restart does not ask the program to stop; the helper it starts proves itself.
  const auto restart = corvalenRequestHelperRestart([&] {
    actAsSquatter(false);
    return true;
  });
  EXPECT_TRUE(restart.ok) << restart.message;
  EXPECT_EQ(routeRequests().size(), 1u) << routeRequests().back().target;
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.headers.count("x-pelmo-helper-token"), 0u) << request.method << " " << request.target;
  }
}

// A program that answers health without the proof is told apart from the helper: the user reads
// what holds the port and what to do, and it is left alone until the pause ends, so our polls
// neither keep it busy nor keep a helper of another run from ending idle.
TEST_F(HelperClientTest, AnUnprovenHelperIsExplainedAndAskedAgainOnlyLater) {
  actAsSquatter(true);
  const auto first = CorvalenHelperClient::checkHealth();
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.httpStatus, 200);
  // The stub listens in this test process, so the holder is known.
  EXPECT_TRUE(first.message.contains("(process " + juce::String(::getpid()) + ")")) << first.message;
  EXPECT_TRUE(first.message.contains("port " + juce::String(juce::URL(server.baseURL()).getPort()))) << first.message;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CorvalenHelperClient::checkHealth().message, first.message);
  EXPECT_FALSE(CorvalenHelperClient::getStatus("/Music/Song").ok);
  EXPECT_EQ(healthChecks(), 1);
  // The client's clock is driven: the first pause is 30 s.
  corvalenTesting::advanceHelperClientClockMs(29000);
  EXPECT_FALSE(CorvalenHelperClient::checkHealth().ok);
  EXPECT_EQ(healthChecks(), 1) << "asked again before the pause ended";
  corvalenTesting::advanceHelperClientClockMs(1500);
  EXPECT_FALSE(CorvalenHelperClient::checkHealth().ok);
  EXPECT_EQ(healthChecks(), 2) << "asked again once the pause ended";
  // The pause doubles: the next ask comes 60 s later.
  corvalenTesting::advanceHelperClientClockMs(59000);
  CorvalenHelperClient::checkHealth();
  EXPECT_EQ(healthChecks(), 2);
  actAsSquatter(false);
  corvalenTesting::advanceHelperClientClockMs(1500);
  EXPECT_TRUE(CorvalenHelperClient::checkHealth().ok) << "a helper that proves the token is taken at once";
  EXPECT_EQ(healthChecks(), 3);
}

// Any other program on the port, such as a web server answering its 404 page, fails the proof
// too: it is named and left alone until the pause ends, its own words never shown.
TEST_F(HelperClientTest, AnAnswerThatIsNoHelpersNamesThePortHolder) {
  StubHelperServer web([](const StubRequest&) {
    return StubReply{404, "<html><body>Error response: File not found</body></html>", "text/html"};
  });
  corvalenTesting::setHelperBaseURL(web.baseURL());
  const auto health = CorvalenHelperClient::checkHealth();
  EXPECT_FALSE(health.ok);
  EXPECT_EQ(health.httpStatus, 404);
  EXPECT_TRUE(health.message.startsWith("Pelmo helper could not be verified. ")) << health.message;
  EXPECT_TRUE(health.message.contains("(process " + juce::String(::getpid()) + ")")) << health.message;
  const auto status = CorvalenHelperClient::getStatus("/Music/Song");
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.message, health.message);
  EXPECT_EQ(CorvalenHelperClient::checkHealth().message, health.message);
  EXPECT_EQ(web.requests().size(), 1u) << "not asked again until the pause ends";
}

// The health check claims the token without handing it out: the helper serves it before
// strangers at its door, and a program that took the port learns nothing that proves it.
TEST_F(HelperClientTest, TheHealthCheckClaimsTheTokenWithoutSendingIt) {
  ASSERT_TRUE(CorvalenHelperClient::checkHealth().ok);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto headers = requests[0].headers;
  const auto nonce = headers["x-pelmo-health-nonce"];
  EXPECT_EQ(nonce.size(), 64u);
  EXPECT_EQ(headers["x-pelmo-health-claim"], base::hmacSha256Hex(token, "claim:" + nonce));
  EXPECT_NE(headers["x-pelmo-health-claim"], base::hmacSha256Hex(token, nonce)) << "the claim is not the proof";
  EXPECT_EQ(headers.count("x-pelmo-helper-token"), 0u);

  // Without a token to claim, the check claims nothing.
  ASSERT_TRUE(corvalenHelperTokenFile().deleteFile());
  CorvalenHelperClient::checkHealth();
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].headers.count("x-pelmo-health-claim"), 0u);
}

// A helper that answers one health check late (every core busy, a flood at its door) holds its
// port: it is slow, not gone. The check asks once more, each time within its 700 ms, the window
// stays online, and the lifecycle starts no helper beside it, which could only fail with
// "address already in use".
TEST_F(HelperClientTest, OneLateHealthAnswerKeepsTheWindowOnlineAndLaunchesNothing) {
  const juce::TemporaryFile helper;
  ASSERT_TRUE(helper.getFile().replaceWithText("tamsel"));
  int launches = 0;
  CorvalenHelperLifecycle lifecycle([] { return CorvalenHelperClient::checkHealth(); },
                                    [&](const juce::File&) { return ++launches > 0; }, [] { return 0.0; },
                                    [] { return corvalenHelperPortHeld(); });
  answerHealthLateFor(1);
  std::lock_guard<std::mutex> lock(lifecycle.mutex);
  const auto result = lifecycle.ensureLocked(helper.getFile());
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(healthChecks(), 2);
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(lifecycle.attempts, 0);

  // A request that needs a fresh proof meets the same patience.
  corvalenTesting::advanceHelperClientClockMs(2000);
  answerHealthLateFor(1);
  EXPECT_EQ(CorvalenHelperClient::getStatus("/Music/Song").message, juce::String()) << "not refused";
  EXPECT_EQ(routeRequests().size(), 1u) << "the request reached the helper";
}

TEST_F(HelperClientTest, HelperDownMeansUnavailable) {
  corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");
  const CorvalenHelperResult results[] = {
      CorvalenHelperClient::saveCheckpoint("/Music/Song", "note"),
      CorvalenHelperClient::getStatus("/Music/Song"),
      CorvalenHelperClient::getHistory("/Music/Song", false, "sha256:01"),
      CorvalenHelperClient::getIdeas(unreadableIdeaFolder()),
  };
  for (const auto& result : results) {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.httpStatus, 0);
    EXPECT_EQ(result.message, "Pelmo is unavailable");
  }
}

// These take about three seconds each: the wait between checks is the behaviour under test.
TEST_F(HelperClientTest, WaitForHealthMakesTwelveChecksThenGivesUp) {
  answerHealthWith(503);
  const auto start = std::chrono::steady_clock::now();
  const auto result = CorvalenHelperClient::waitForHelperHealth();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.httpStatus, 503);
  EXPECT_EQ(result.message, "Helper request failed");
  EXPECT_EQ(healthChecks(), 12);
  EXPECT_GE(elapsed, std::chrono::milliseconds(12 * 250));
  // Giving up at all is the behaviour here (the lower bound is the pauses'); the upper bound
  // leaves a loaded machine its margin.
  EXPECT_LT(elapsed, std::chrono::seconds(60));
}

TEST_F(HelperClientTest, WaitForHealthReturnsTheFirstSuccess) {
  actAsSquatterFor(2);
  const auto result = CorvalenHelperClient::waitForHelperHealth();
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Helper online");
  EXPECT_EQ(healthChecks(), 3);
}

TEST_F(HelperClientTest, WaitForHealthEndsWhenItsJobIsStopped) {
  answerHealthWith(503);
  struct WaitJob : juce::ThreadPoolJob {
    explicit WaitJob(bool stopFirst = false) : juce::ThreadPoolJob("wait"), stopFirst(stopFirst) {}
    JobStatus runJob() override {
      if (stopFirst) signalJobShouldExit();
      result = CorvalenHelperClient::waitForHelperHealth();
      return jobHasFinished;
    }
    bool stopFirst;
    CorvalenHelperResult result;
  };
  juce::ThreadPool pool(1);
  WaitJob job;
  pool.addJob(&job, false);
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return healthChecks() > 0; })) << "the wait never checked";
  const auto stopAt = std::chrono::steady_clock::now();
  const int checksAtStop = healthChecks();
  job.signalJobShouldExit();
  ASSERT_TRUE(pool.waitForJobToFinish(&job, 20000));
  EXPECT_LE(healthChecks(), checksAtStop + 1) << "at most the check running at the stop";
  // The check count above tells a wait that went on; this bound only keeps a loaded machine's
  // margin below the minute a wait through all its checks and time-outs could take.
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(30));
  EXPECT_FALSE(job.result.ok);
  EXPECT_LT(healthChecks(), 12);

  // Asked to stop before its first check: nothing is checked.
  WaitJob early(true);
  const int before = healthChecks();
  pool.addJob(&early, false);
  ASSERT_TRUE(pool.waitForJobToFinish(&early, 20000));
  EXPECT_EQ(healthChecks(), before);
  EXPECT_EQ(early.result.httpStatus, 0);
  EXPECT_TRUE(early.result.message.isEmpty());
}

TEST_F(HelperClientTest, OpenProjectBodyIsCompactInKeyOrderWithEmptyTextsSent) {
  answer({202, R"({"ok":true,"targetProjectRoot":"/a/Song - Idea Project","message":"Opening project"})"});
  CorvalenHelperClient::openAbletonProject("/a/Song", "/a/Song - Idea Project", "idea-1");
  CorvalenHelperClient::openAbletonProject("", "/a/Other Project", "");
  const auto folder = juce::String::fromUTF8("/a/Caf\xc3\xa9 \"Q\"\\\x07");
  CorvalenHelperClient::openAbletonProject(folder, "/t", "i");
  CorvalenHelperClient::openAbletonProject("/a/Song", "/t", "i", "4f9c");
  const auto requests = routeRequests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/ableton/open-project");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"currentProjectRoot":"/a/Song","targetProjectRoot":"/a/Song - Idea Project","idea":"idea-1"})");
  EXPECT_EQ(requests[1].body, R"({"currentProjectRoot":"","targetProjectRoot":"/a/Other Project","idea":""})");
  // Any folder name reaches the helper as valid JSON.
  EXPECT_EQ(juce::JSON::parse(juce::String::fromUTF8(requests[2].body.c_str()))["currentProjectRoot"].toString(), folder);
  EXPECT_EQ(requests[3].body, R"({"currentProjectRoot":"/a/Song","targetProjectRoot":"/t","idea":"i","pluginInstance":"4f9c"})");
}

TEST_F(HelperClientTest, OpenProjectRepliesReadByTheTable) {
  struct Case {
    StubReply reply;
    bool ok;
    const char* message;
    const char* projectRoot;
  };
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
    answer(c.reply);
    const auto result = CorvalenHelperClient::openAbletonProject("/a/Song", "/a/B Project", "idea-1");
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.httpStatus, c.reply.status);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.projectRoot, c.projectRoot);
  }
}

// A linked folder whose cloud status failed keeps its saved link; the helper's own words are
// shown, ours only when it gave none or did not answer.
TEST_F(HelperClientTest, AFailedCloudStatusKeepsTheSavedLinkAndTheHelpersMessage) {
  const auto project = home.getChildFile("Linked Song");
  ASSERT_TRUE(project.getChildFile(".tamsel").createDirectory());
  ASSERT_TRUE(project.getChildFile(".tamsel/remote.json")
                  .replaceWithText(R"({"projectId":"p9","ownerUsername":"sam","projectSlug":"beat"})"));
  const juce::String ours = "Could not refresh remote status. Your saved connection is still selected.";
  struct Case {
    StubReply reply;
    juce::String message;
  } cases[] = {
      {{502, R"({"ok":false,"message":"Pelmo cloud is down for maintenance."})"}, "Pelmo cloud is down for maintenance."},
      {{400, R"({"error":"the cloud status needs a project folder"})"}, "the cloud status needs a project folder"},
      {{500, "{}"}, ours},
      {{404, "404 page not found\n", "text/plain; charset=utf-8"}, ours},
  };
  auto expectLinked = [&](const CorvalenHelperResult& result, const juce::String& message, const std::string& why) {
    EXPECT_FALSE(result.ok) << why;
    EXPECT_EQ(result.cloudStateName, "linked_refresh_failed") << why;
    EXPECT_EQ(result.remote.projectId, "p9") << why;
    EXPECT_EQ(result.message, message) << why;
  };
  for (const auto& c : cases) {
    answer(c.reply);
    expectLinked(corvalenRequestCloudStatus(project.getFullPathName()), c.message, c.reply.body);
  }
  corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");
  expectLinked(corvalenRequestCloudStatus(project.getFullPathName()), ours, "no helper");
}

TEST_F(HelperClientTest, OpenProjectGoesOnlyToAProvenHelper) {
  actAsSquatter(true);
  answer({202, R"({"ok":true,"targetProjectRoot":"/a/B Project"})"});
  const auto result = CorvalenHelperClient::openAbletonProject("/a/Song", "/a/B Project", "");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(routeRequests().empty()) << "no folder is sent to a program that cannot prove the token";
}

}  // namespace
