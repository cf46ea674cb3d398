/*
 * Checks that cloud replies are read into the right fields, and that cloud requests reach the
 * helper with the right body. The first tests feed literal JSON to parseCloudResponse through a
 * small parse helper and compare the CorvalenHelperResult, so they need no server or files. The
 * CloudRoutesTest ones go through requestCloudJSON to a stub server on loopback, which answers
 * from the fixture and records what arrived. There the home folder, the base URL and the token
 * file are set up in that order before a request is sent. Tests steer the stub through one flag
 * that decides whether its health reply proves the token.
 */
#include "plugin/cloud/CloudReplies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>

#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/testing/HealthProof.h"
#include "plugin/testing/StubHelperServer.h"

namespace {

using pelmo_testing::StubHelperServer;
using pelmo_testing::StubReply;
using pelmo_testing::StubRequest;

// The body as fetchJSON hands it on: parsed JSON, void for anything else.
CorvalenHelperResult parse(const char* body, int status) {
  // Text that is not JSON parses to a void var here, which is how the plain-text 404 and the empty
  // body reach the "not an object" branch.
  return parseCloudResponse(juce::JSON::parse(juce::String::fromUTF8(body)), status);
}

// How every cloud reply becomes ok, state and the sentence the producer sees.
TEST(CloudRepliesTest, OutcomeAndMessage) {
  // The state is held as its number, so inserting an enumerator in the middle of CloudState fails
  // these rows. They pin "linked" to 0, "synced" to 4, "sync_incomplete" to 12, and a missing or
  // unrecognised name to 26.
  struct Case {
    const char* name;
    const char* body;
    int status;
    bool ok;
    const char* stateName;
    int state;
    const char* message;
  };
  // The message is the trimmed "message", else the trimmed "error", else a fixed sentence chosen
  // by ok. "  Upload paused  " therefore becomes "Upload paused" although an error stands beside
  // it, while an empty message with " boom " gives "boom". An unknown state such as "Synced" keeps
  // its name as sent but reads as 26, because names match by case.
  const Case cases[] = {
      {"ok", R"({"ok":true,"state":"synced","message":"Synced 3 snapshots"})", 200, true, "synced", 4,
       "Synced 3 snapshots"},
      {"ok without message", R"({"ok":true,"state":"linked"})", 200, true, "linked", 0, "Cloud status loaded"},
      {"ok refused by status", R"({"ok":true,"state":"synced"})", 500, false, "synced", 4, "Cloud request failed"},
      {"error with 200", R"({"error":"project is not linked"})", 200, false, "", 26, "project is not linked"},
      {"500 {}", "{}", 500, false, "", 26, "Cloud request failed"},
      {"plain-text 404", "404 page not found", 404, false, "", 26, "Pelmo is unavailable"},
      {"array body", R"([{"ok":true}])", 200, false, "", 26, "Pelmo is unavailable"},
      {"nothing received", "", 0, false, "", 26, "Pelmo is unavailable"},
      {"state differs in case", R"({"ok":true,"state":"Synced"})", 200, true, "Synced", 26, "Cloud status loaded"},
      {"permission error", R"({"error":"open /a/.tamsel: Operation not permitted"})", 400, false, "", 26,
       "Reselect the project folder."},
      {"message wins over error", R"({"message":"  Upload paused  ","error":"boom","state":"sync_incomplete"})", 409,
       false, "sync_incomplete", 12, "Upload paused"},
      {"blank message falls to error", R"({"message":"","error":" boom "})", 400, false, "", 26, "boom"},
      // "error" words the message only; whether it succeeded is "ok" and the status.
      {"error beside ok", R"({"ok":true,"state":"synced","error":"late warning"})", 200, true, "synced", 4,
       "late warning"},
      {"ok that is not a boolean", R"({"ok":"true","state":"synced"})", 200, false, "synced", 4,
       "Cloud request failed"},
      {"message that is an object", R"({"ok":false,"message":{"text":"x"}})", 400, false, "", 26,
       "Cloud request failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.body, c.status);
    EXPECT_EQ(result.ok, c.ok);
    // The status is passed through unchanged even when the body could not be read, so callers can
    // tell a 404 from a reply that never came.
    EXPECT_EQ(result.httpStatus, c.status);
    EXPECT_EQ(result.cloudStateName, c.stateName);
    EXPECT_EQ(static_cast<int>(result.cloudState), c.state);
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(CloudRepliesTest, AReplyThatIsNotAnObjectCarriesNothingElse) {
  // A void var stands for a body that could not be parsed. The fields must keep their defaults, so
  // callers may look at them without checking ok first.
  const auto result = parseCloudResponse(juce::var(), 502);
  EXPECT_FALSE(result.hasRemote);
  EXPECT_FALSE(result.progress.present);
  EXPECT_TRUE(result.projects.isEmpty());
  EXPECT_TRUE(result.warning.isEmpty());
}

TEST(CloudRepliesTest, TextsFlagsAndCountsOfAFailedReplyAreStillRead) {
  const auto result = parse(R"({"ok":false,"state":"diverged","warning":"Both sides changed",
      "errorDetails":"ref mismatch","suggestedParent":"/Users/a/Music","showProjectUrl":true,
      "syncedCheckpoints":7.9,"downloadedObjects":"12","targetProjectRoot":"/Users/a/Music/Song",
      "idea":{"id":"idea-0123456789abcdef","name":"Dub","projectRoot":"/Users/a/Music/Song - Dub","current":true}})",
                            409);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.cloudState, CloudState::diverged);
  EXPECT_EQ(result.warning, "Both sides changed");
  EXPECT_EQ(result.errorDetails, "ref mismatch");
  EXPECT_EQ(result.suggestedParent, "/Users/a/Music");
  EXPECT_TRUE(result.showProjectUrl);
  // A fraction is cut, not rounded, so 7.9 gives 7. On the next line a count sent as the text "12"
  // is still read as 12.
  EXPECT_EQ(result.syncedCheckpoints, 7);
  EXPECT_EQ(result.downloadedObjects, 12);
  // The reply's "targetProjectRoot" lands in projectRoot, a different name on each side.
  EXPECT_EQ(result.projectRoot, "/Users/a/Music/Song");
  EXPECT_EQ(result.idea.id, "idea-0123456789abcdef");
  EXPECT_EQ(result.idea.name, "Dub");
  EXPECT_EQ(result.idea.projectRoot, "/Users/a/Music/Song - Dub");
  EXPECT_TRUE(result.idea.current);
  // With neither "message" nor "error" in the reply the fixed failure sentence is used; "warning"
  // and "errorDetails" do not stand in for it.
  EXPECT_EQ(result.message, "Cloud request failed");

  // An idea that is not an object is ignored, and the rest of the reply is still read.
  EXPECT_TRUE(parse(R"({"ok":true,"idea":["main"]})", 200).idea.id.isEmpty());
}

// "remote", else "project"; long keys win in a link, and the URL falls back to the link's.
TEST(CloudRepliesTest, RemoteFromLinkOrProjectSummary) {
  // These are the expectations for the link part of a reply. The bodies mostly leave out "ok",
  // since the link is read whether or not the operation succeeded.
  struct Case {
    const char* name;
    const char* body;
    bool hasRemote;
    const char* projectId;
    const char* slug;
    const char* projectName;
    const char* projectUrl;
  };
  // Only a project identifier makes hasRemote true: the row with just a slug fills projectSlug yet
  // stays without a remote. A "remote" that is not an object counts as absent, so "project" is
  // used instead and gives p7.
  const Case cases[] = {
      {"link record",
       R"({"remote":{"projectId":"p1","ownerUsername":"ann","projectSlug":"song","projectName":"Song",
           "projectUrl":"https://pelmo.example/ann/song","visibility":"private"}})",
       true, "p1", "song", "Song", "https://pelmo.example/ann/song"},
      {"project summary only", R"({"project":{"id":"p2","slug":"beat","name":"Beat"}})", true, "p2", "beat", "Beat",
       ""},
      {"long keys win", R"({"remote":{"projectId":"p3","id":"x","projectSlug":"a","slug":"b","projectName":"A","name":"B"}})",
       true, "p3", "a", "A", ""},
      {"remote wins over project", R"({"remote":{"projectId":"p4"},"project":{"id":"p5"}})", true, "p4", "", "", ""},
      {"remote not an object", R"({"remote":"p6","project":{"id":"p7"}})", true, "p7", "", "", ""},
      {"remote without id", R"({"remote":{"projectSlug":"song"}})", false, "", "song", "", ""},
      {"own URL wins", R"({"projectUrl":"https://a/1","remote":{"projectId":"p8","projectUrl":"https://a/2"}})", true,
       "p8", "", "", "https://a/1"},
      {"no link", R"({"ok":true})", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.body, 200);
    EXPECT_EQ(result.hasRemote, c.hasRemote);
    EXPECT_EQ(result.remote.projectId, c.projectId);
    EXPECT_EQ(result.remote.projectSlug, c.slug);
    EXPECT_EQ(result.remote.projectName, c.projectName);
    EXPECT_EQ(result.projectUrl, c.projectUrl);
  }
  // The owner and visibility have no column in the table, so the first row is parsed again to
  // check them.
  const auto full = parse(cases[0].body, 200);
  EXPECT_EQ(full.remote.ownerUsername, "ann");
  EXPECT_EQ(full.remote.visibility, "private");

  // A value set beforehand shows that null leaves the remote alone; a fresh result could not tell
  // that from clearing it.
  CorvalenHelperResult untouched;
  untouched.remote.projectId = "kept";
  fillCloudRemote(untouched, nullptr);
  EXPECT_EQ(untouched.remote.projectId, "kept");
}

TEST(CloudRepliesTest, ProjectListKeepsOrderAndDropsWhatHasNoId) {
  // Five entries go in and three come out: the plain string and the entry without an identifier
  // are dropped, and the others keep their order. The last entry carries both spellings of its
  // keys to show which one wins.
  const auto result = parse(R"({"ok":true,"projects":[
      "p0",
      {"name":"No id"},
      {"id":"p1","ownerUsername":"ann","slug":"song","name":"Song","projectUrl":"https://a/song",
       "localProjectRoot":"/Users/a/Song","visibility":"private"},
      {"projectId":"p2","projectSlug":"beat","projectName":"Beat"},
      {"id":"p3","projectId":"ignored","slug":"","projectSlug":"tune"}]})",
                            200);
  // This is fatal because the lines below index the list and would otherwise compare entries that
  // are not there.
  ASSERT_EQ(result.projects.size(), 3);
  const auto& song = result.projects[0];
  EXPECT_EQ(song.projectId, "p1");
  EXPECT_EQ(song.ownerUsername, "ann");
  EXPECT_EQ(song.projectSlug, "song");
  EXPECT_EQ(song.projectName, "Song");
  EXPECT_EQ(song.projectUrl, "https://a/song");
  EXPECT_EQ(song.localProjectRoot, "/Users/a/Song");
  EXPECT_EQ(song.visibility, "private");
  EXPECT_EQ(result.projects[1].projectId, "p2");
  EXPECT_EQ(result.projects[1].projectSlug, "beat");
  EXPECT_EQ(result.projects[1].projectName, "Beat");
  EXPECT_EQ(result.projects[2].projectId, "p3") << "the short key wins in a list";
  // An empty short key does not win: "slug" is "" here, so "projectSlug" supplies "tune".
  EXPECT_EQ(result.projects[2].projectSlug, "tune");
  EXPECT_EQ(result.message, "Cloud status loaded");

  // A single project object in place of the array is not taken as a list of one.
  EXPECT_TRUE(parse(R"({"ok":true,"projects":{"id":"p1"}})", 200).projects.isEmpty());
}

TEST(CloudRepliesTest, JournalBecomesProgress) {
  EXPECT_FALSE(parse(R"({"ok":true})", 200).progress.present);
  EXPECT_FALSE(parse(R"({"ok":true,"journal":[1]})", 200).progress.present);

  // An empty journal object still counts as progress, with zero counts, unlike a missing journal
  // or an array. Code that divides by stageTotal must therefore allow for 0 even when present is
  // true.
  const auto empty = parse(R"({"ok":true,"journal":{}})", 200).progress;
  EXPECT_TRUE(empty.present);
  EXPECT_EQ(empty.stageTotal, 0);
  EXPECT_EQ(empty.totalBytes, 0);

  // The counts differ from field to field, 3 and 9 for the stage against 30 and 90 for the
  // objects, so two swapped fields would show. The byte counts exceed 32 bits, and the fraction in
  // 10737418240.7 is dropped.
  const auto progress = parse(R"({"ok":true,"state":"syncing","journal":{"stage":"uploading",
      "direction":"push","currentObjectName":"Drums.wav","stageDetail":"3 of 9 objects",
      "stageCompleted":3,"stageTotal":9,"completedObjects":30,"totalObjects":90,"retryCount":1,
      "planAttempt":2,"resumeAttempt":4,"completedBytes":5368709120,"totalBytes":10737418240.7}})",
                              200)
                            .progress;
  EXPECT_TRUE(progress.present);
  EXPECT_EQ(progress.stage, "uploading");
  EXPECT_EQ(progress.direction, "push");
  EXPECT_EQ(progress.currentObjectName, "Drums.wav");
  EXPECT_EQ(progress.stageDetail, "3 of 9 objects");
  EXPECT_EQ(progress.stageCompleted, 3);
  EXPECT_EQ(progress.stageTotal, 9);
  EXPECT_EQ(progress.completedObjects, 30);
  EXPECT_EQ(progress.totalObjects, 90);
  EXPECT_EQ(progress.retryCount, 1);
  EXPECT_EQ(progress.planAttempt, 2);
  EXPECT_EQ(progress.resumeAttempt, 4);
  EXPECT_EQ(progress.completedBytes, 5368709120LL);
  EXPECT_EQ(progress.totalBytes, 10737418240LL);
}

// Numbers from outside the plug-in never overflow a field: out-of-range counts clamp.
TEST(CloudRepliesTest, OutOfRangeNumbersClamp) {
  // 4294967296 is 2 to the power 32, which a plain narrowing to 32 bits would turn into 0.
  // Clamping gives the nearest limit instead, 2147483647, and the negative twin gives the lowest
  // int.
  const auto progress = parse(R"({"journal":{"stageTotal":4294967296,"stageCompleted":-4294967296,
      "retryCount":1e300,"completedBytes":-1e300,"totalBytes":"12","planAttempt":{"n":1}}})",
                              200)
                            .progress;
  EXPECT_EQ(progress.stageTotal, 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(progress.stageCompleted, -2147483647 - 1);
  EXPECT_EQ(progress.retryCount, 2147483647);
  EXPECT_EQ(progress.completedBytes, std::numeric_limits<int64_t>::min());
  // Unlike downloadedObjects earlier, a byte count sent as text is not converted: "12" reads as 0.
  // The object given for planAttempt also reads as 0.
  EXPECT_EQ(progress.totalBytes, 0);
  EXPECT_EQ(progress.planAttempt, 0);
}

TEST(CloudRepliesTest, StateNamesRoundTrip) {
  // Both directions run over the same table, so a duplicated name or value fails, since a lookup
  // could then return the wrong one of the pair.
  for (const auto& entry : cloudStateNames) {
    EXPECT_EQ(corvalenStateDetail::stateName(cloudStateNames, entry.value), entry.name);
    EXPECT_EQ(corvalenStateDetail::parseState(cloudStateNames, entry.name), entry.value);
  }
  // The loop cannot notice an entry missing from the table, so these names are checked outright.
  // notSet has no name, which keeps it apart from the states a reply can carry.
  EXPECT_EQ(corvalenStateDetail::stateName(cloudStateNames, CloudState::unlinked), "unlinked");
  EXPECT_EQ(corvalenStateDetail::stateName(cloudStateNames, CloudState::checking), "checking");
  EXPECT_EQ(corvalenStateDetail::stateName(cloudStateNames, CloudState::error), "error");
  EXPECT_TRUE(corvalenStateDetail::stateName(cloudStateNames, CloudState::notSet).isEmpty());
}

TEST(CloudRepliesTest, SyncBodyIsCompactJSON) {
  EXPECT_EQ(makeSyncCloudProjectPayload(juce::String::fromUTF8("/Users/a/Caf\xc3\xa9 \"Song\" Project")),
            juce::String::fromUTF8("{\"projectRoot\":\"/Users/a/Caf\xc3\xa9 \\\"Song\\\" Project\"}"));
  // An empty folder is still sent as an empty string; the key is not left out.
  EXPECT_EQ(makeSyncCloudProjectPayload({}), "{\"projectRoot\":\"\"}");
}

// The requests on the wire, against a loopback stand-in for the helper that proves it holds the
// run's token (unless a test makes it a squatter on the helper's port).
class CloudRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.getFile().createDirectory());
    ::setenv("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    ::setenv("XDG_CONFIG_HOME", home.getFile().getChildFile("config").getFullPathName().toRawUTF8(), 1);
    // This has to precede the token file lookup, because the file's location depends on the
    // address in force. Written the other way round, the token would go to a file that the client
    // does not read for this server.
    corvalenTesting::setHelperBaseURL(server.baseURL());
    const auto file = corvalenHelperTokenFile();  // the moved address's file
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(juce::String(token)));
  }
  void TearDown() override {
    // The address outlives the fixture, while the server it names does not, so it must not stay
    // set for the next test.
    corvalenTesting::setHelperBaseURL({});
    home.getFile().deleteRecursively();
  }

  StubReply answer(const StubRequest& request) {
    // Comparing only the start of the target lets a health check with a query string match too.
    if (request.target.rfind("/health", 0) == 0) {
      StubReply health{200, R"({"ok":true,"helperApiVersion":"0.21.0-beta.1"})"};
      // The proof is made from this very request together with the token, so it cannot be a fixed
      // header. A squatter sends the same healthy body without it.
      if (!squatter) health.extraHeaders = pelmo_testing::healthProofHeader(request, token);
      return health;
    }
    if (request.target == "/cloud/sync") return {200, R"({"ok":true,"state":"synced","syncedCheckpoints":2})"};
    if (request.target == "/cloud/sync/cancel") return {200, R"({"ok":true,"state":"sync_cancelled"})"};
    if (request.target == "/cloud/projects/link") {
      return {409, R"({"ok":false,"state":"incompatible","message":"This cloud project was made in FL Studio."})"};
    }
    // Other routes, such as /cloud/publish-alternate, fall through to plain text, which the reader
    // must report as unavailable rather than parse.
    return {404, "404 page not found", "text/plain"};
  }

  // The requests that reached the stub other than health checks.
  std::vector<StubRequest> routeRequests() {
    // Health checks are left out because how many are sent depends on how long an earlier proof
    // still holds; the tests count only the cloud routes.
    std::vector<StubRequest> out;
    for (auto& request : server.requests()) {
      if (request.target.rfind("/health", 0) != 0) out.push_back(request);
    }
    return out;
  }

  const std::string token = std::string(64, 'c');
  // Atomic because a test changes it while the server may be answering a request.
  std::atomic<bool> squatter{false};
  juce::TemporaryFile home;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the token
  // and the flag that the callback reads exist for as long as the server runs.
  StubHelperServer server{[this](const StubRequest& r) { return answer(r); }};
};

TEST_F(CloudRoutesTest, PostsCarryTheBodyAsJSON) {
  auto& revision = corvalenHelperReadRevision();
  // The counter is shared beyond this test, so the check at the end compares with this starting
  // value and not with a fixed number.
  const auto before = revision.load();
  const juce::String folder = juce::String::fromUTF8("/Users/a/Caf\xc3\xa9 Song Project");

  auto result = requestCloudJSON("POST", "/cloud/sync", makeSyncCloudProjectPayload(folder), 300000);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.cloudState, CloudState::synced);
  EXPECT_EQ(result.syncedCheckpoints, 2);

  result = requestCloudJSON("POST", "/cloud/projects/link",
                            makeLinkCloudProjectPayload(folder, {}, "ann", "song", true), 30000);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.httpStatus, 409);
  // A 409 still delivers its state and message, which the caller needs to explain the refusal.
  EXPECT_EQ(result.cloudState, CloudState::incompatible);
  EXPECT_EQ(result.message, "This cloud project was made in FL Studio.");

  const auto requests = routeRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/cloud/sync");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, "{\"projectRoot\":\"/Users/a/Caf\xc3\xa9 Song Project\"}");
  EXPECT_EQ(requests[1].target, "/cloud/projects/link");
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
  // The empty projectId is sent as "" and the keys keep this order, since the whole body is
  // compared as text.
  EXPECT_EQ(requests[1].body,
            "{\"projectRoot\":\"/Users/a/Caf\xc3\xa9 Song Project\",\"projectId\":\"\",\"ownerUsername\":\"ann\","
            "\"projectSlug\":\"song\",\"confirmIncompatible\":true}");
  EXPECT_EQ(revision.load(), before + 4) << "both are state-changing requests";
}

TEST_F(CloudRoutesTest, ASquatterAnUnservedRouteAndNoHelper) {
  // A program on the helper's port that cannot prove the token learns no project folder. (A
  // proof holds for a second, so the squatter answers from the start.)
  squatter = true;
  // The body names a project folder, so the empty request list checked below shows that it was
  // never sent.
  auto result = requestCloudJSON("POST", "/cloud/projects/link",
                                 makeLinkCloudProjectPayload("/Users/a/Secret Song", "p1", "ann", "song", false), 30000);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.message.startsWith("Pelmo helper could not be verified. ")) << result.message;
  EXPECT_EQ(static_cast<int>(result.cloudState), 26);
  EXPECT_TRUE(routeRequests().empty());

  // The unproven answer is remembered for a while; the address set afresh starts anew.
  squatter = false;
  corvalenTesting::setHelperBaseURL(server.baseURL());
  // The proof now succeeds and the request gets through, so this failure comes from the route's
  // 404 and no longer from verification.
  result = requestCloudJSON("POST", "/cloud/publish-alternate", "{}", 5000);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.httpStatus, 404);
  EXPECT_EQ(result.message, "Pelmo is unavailable");

  corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");
  result = requestCloudJSON("POST", "/cloud/sync/cancel", makeSyncCloudProjectPayload("/a"), 2000);
  EXPECT_FALSE(result.ok);
  // Status 0 with ok false is what corvalenCloudReplyLost takes as a lost reply. The 404 above
  // shows the same message but counts as answered, so only the status tells them apart.
  EXPECT_EQ(result.httpStatus, 0);
  EXPECT_EQ(result.message, "Pelmo is unavailable");
  EXPECT_EQ(static_cast<int>(result.cloudState), 26);
}

}  // namespace
