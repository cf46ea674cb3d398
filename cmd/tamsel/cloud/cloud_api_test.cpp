// The cloud action client against the fake cloud service over https on loopback: token choice
// and renewal, the second attempt after a refused token, reply failures, cancellation, the
// renewal's own deadline, and the project address.
#include "cmd/tamsel/cloud/cloud_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/account/memory_credentials.h"
#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_reply.h"
#include "cmd/tamsel/cloud/cloud_upload.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/http/one_shot.h"
#include "internal/testing/address_sanitizer.h"
#include "internal/testing/bounded_run.h"
#include "internal/testing/refusing_port.h"
#include "internal/testing/temp_dir.h"
#include "tools/fake_cloud_service/fake_cloud_service.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

int64_t millisFromNow(std::chrono::milliseconds d) {
  return unixMillis(std::chrono::system_clock::now() + d);
}

class CloudAPITest : public ::testing::Test {
 protected:
  CloudAPITest() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      setenv(name, dir_.path().c_str(), 1);
    }
    setenv("PELMO_APP_URL", service_.origin().c_str(), 1);
    accountStatusCache::clear();
    {
      std::lock_guard<std::mutex> lock(accountCredentialMu());
      ++accountGeneration();  // forget what an earlier test remembered
    }
    credentials_.stored = service_.issueCredential();
    service_.on("listProjects", [](const FakeCloudService::Call&) {
      return FakeCloudService::json(200, R"({"ok":true,"projects":[{"id":"p1","slug":"song","name":"Song"}]})");
    });
  }
  ~CloudAPITest() override {
    unsetenv("PELMO_APP_URL");
    setCloudTokenRenewalDeadlineForTests(60s);
  }

  base::Error list(pluginCloudResponse* reply, const store::Context& ctx = {}) {
    return postPluginCloud(ctx, cloudActionRequest("listProjects"), reply);
  }

  testing_support::TempDir dir_;
  FakeCloudService service_{FakeCloudService::Options{}};
  MemoryCredentials credentials_;
  ScopedCredentialStore scoped_{credentials_};
};

TEST_F(CloudAPITest, TokenIsRenewedOnlyWhenItExpiresWithinThirtySeconds) {
  // The account clock stands still, so a slow request cannot move a case across the line.
  base::FakeClock clock(base::systemClock().now());
  ScopedAccountClock scopedClock(clock);
  struct Case {
    const char* name;
    std::chrono::milliseconds left;  // 0: no expiry
    bool renewed;
  };
  const Case cases[] = {
      {"no expiry", 0ms, true},
      {"29 s left", 29s, true},
      {"31 s left", 31s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    accountCredential credential = service_.issueCredential();
    credential.accessTokenExpiresAt = c.left.count() == 0 ? 0 : unixMillis(clock.now() + c.left);
    credentials_.stored = credential;
    {
      std::lock_guard<std::mutex> lock(accountCredentialMu());
      ++accountGeneration();
    }
    const int before = service_.renewals();
    pluginCloudResponse reply;
    ASSERT_FALSE(list(&reply)) << "listProjects failed";
    EXPECT_EQ(service_.renewals() - before, c.renewed ? 1 : 0);
    const std::string sent = service_.calls().back().token;
    EXPECT_EQ(sent == credential.accessToken, !c.renewed);
    ASSERT_EQ(reply.Projects.size(), 1u);
    EXPECT_EQ(reply.Projects[0].Slug, "song");
  }
}

// Each account check past the status cache asks the service; the keyring is written only when
// the credential changed, not to move its time stamp.
TEST_F(CloudAPITest, AnUnchangedAccountIsNotWrittenBackOnEveryCheck) {
  ASSERT_TRUE(requireCloudAccount(store::Context()).ok());
  const int saved = credentials_.saves;
  EXPECT_LE(saved, 1);
  for (int i = 0; i < 2; ++i) {
    accountStatusCache::clear();
    base::Result<accountStatusResponse> again = requireCloudAccount(store::Context());
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(again->state, "connected");
  }
  EXPECT_EQ(credentials_.saves, saved);
}

TEST_F(CloudAPITest, ThreadsFindingOneExpiredTokenRenewItOnce) {
  credentials_.stored->accessTokenExpiresAt = millisFromNow(5s);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      pluginCloudResponse reply;
      if (list(&reply)) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(service_.renewals(), 1);
}

TEST_F(CloudAPITest, RefusedTokenIsRenewedAndTheActionSentOnceMore) {
  service_.revokeAccessTokens();
  pluginCloudResponse reply;
  ASSERT_FALSE(list(&reply));
  EXPECT_EQ(service_.renewals(), 1);
  ASSERT_EQ(service_.count("listProjects"), 2);
  EXPECT_NE(service_.calls()[0].token, service_.calls()[1].token);
  EXPECT_EQ(credentials_.stored->accessToken, service_.calls()[1].token);
}

TEST_F(CloudAPITest, SecondRefusalEndsWithTheActionsFailureAndOnlyItsReply) {
  service_.script("listProjects",
                  {FakeCloudService::json(401, R"({"ok":false,"message":"first","uploadSessionId":"s1"})"),
                   FakeCloudService::json(401, R"({"ok":false,"message":"Token refused.","errorCode":"auth_expired"})")});
  pluginCloudResponse reply;
  base::Error err = list(&reply);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "Token refused.");
  EXPECT_TRUE(isCloudSignInFailure(err));
  auto info = findAccountHTTPError(err);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->statusCode, 401);
  EXPECT_EQ(info->errorCode, "auth_expired");
  EXPECT_EQ(reply.UploadSessionID, "");
  EXPECT_EQ(reply.Message, "Token refused.");
  EXPECT_EQ(service_.count("listProjects"), 2);
}

TEST_F(CloudAPITest, RenewalFailures) {
  // Renewal refused by the service: the action's own 401 is the answer.
  service_.revokeAccessTokens();
  service_.rejectRenewals(true);
  pluginCloudResponse reply;
  base::Error refused = list(&reply);
  ASSERT_TRUE(refused);
  EXPECT_EQ(findAccountHTTPError(refused)->statusCode, 401);
  EXPECT_EQ(refused.message(), "Sign in again.");

  // No credential at all: a 401 asking to connect the account, nothing sent.
  credentials_.stored.reset();
  {
    std::lock_guard<std::mutex> lock(accountCredentialMu());
    ++accountGeneration();
  }
  const int sent = service_.count("listProjects");
  base::Error missing = list(&reply);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.message(), "Connect your Pelmo account before syncing.");
  EXPECT_EQ(findAccountHTTPError(missing)->errorCode, "auth_expired");
  EXPECT_EQ(service_.count("listProjects"), sent);
}

TEST_F(CloudAPITest, RenewalThatCannotReachTheServiceKeepsBothFailures) {
  service_.revokeAccessTokens();
  // The token endpoint hangs until the service stops: the renewal's own deadline (300 ms) ends
  // the wait, well before the account client's 15 s limit would (10 s leaves room for a loaded
  // machine).
  setCloudTokenRenewalDeadlineForTests(300ms);
  service_.delayRenewals(60s);
  pluginCloudResponse reply;
  const auto start = std::chrono::steady_clock::now();
  base::Error err = list(&reply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(kCloudTokenRenewalError));
  EXPECT_FALSE(isCloudSignInFailure(err)) << "out of reach is not signed out";
  // The refused attempt stays visible below the renewal failure.
  EXPECT_TRUE(isUnauthorizedError(err));
  // The producer reads a sentence, not the token endpoint's address.
  EXPECT_EQ(err.message(), "The connection to the cloud timed out. Check your internet connection, then try again.");
}

// A renewal that cannot reach the service reads as the connection's sentence, without the token
// endpoint's address or libcurl's words.
TEST_F(CloudAPITest, RenewalRefusedByTheNetworkIsASentence) {
  accountCredential expired = *credentials_.stored;
  expired.accessTokenExpiresAt = 1;
  credentials_.stored = expired;
  {
    std::lock_guard<std::mutex> lock(accountCredentialMu());
    ++accountGeneration();
  }
  testing_support::RefusingPort refusing;
  setenv("PELMO_APP_URL", refusing.origin().c_str(), 1);
  pluginCloudResponse reply;
  base::Error err = list(&reply);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(kCloudTokenRenewalError));
  EXPECT_EQ(err.message(), "Pelmo couldn't connect to the cloud. Check your internet connection, then try again.");
}

TEST_F(CloudAPITest, CancelledRequestGivesCloudSyncCanceled) {
  // The answer comes once the test is done with it (or after a minute): only the cancel ends the
  // request, however late it comes on a loaded machine.
  auto release = std::make_shared<OneShot>();
  struct ReleaseAtEnd {
    std::shared_ptr<OneShot> shot;
    ~ReleaseAtEnd() { shot->fire(); }
  } releaseAtEnd{release};
  auto received = std::make_shared<OneShot>();
  service_.on("planPull", [release, received](const FakeCloudService::Call&) {
    received->fire();
    release->waitFor(60s);
    return FakeCloudService::Reply{};
  });
  store::Context ctx = store::Context::WithCancel();
  // Cancelled while the service holds the request.
  std::thread canceller([&] {
    EXPECT_TRUE(received->waitFor(60s));
    ctx.cancel();
  });
  base::Error err = postPluginCloud(ctx, cloudActionRequest("planPull"), nullptr);
  canceller.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(kCloudSyncCanceled));
  EXPECT_EQ(err.message(), "cloud sync canceled");
}

TEST_F(CloudAPITest, ReplyFailures) {
  struct Case {
    const char* name;
    FakeCloudService::Reply reply;
    std::string message;
    int httpStatus;  // 0: no account error in the chain
  };
  const Case cases[] = {
      {"ok false, no text", {200, R"({"ok":false})"}, "cloud request failed", 0},
      {"ok false, both texts", {200, R"({"ok":false,"error":"code_x","message":"Nope."})"}, "Nope.", 0},
      {"ok false, error only", {200, R"({"ok":false,"error":"code_x"})"}, "code_x", 0},
      {"409 with message", {409, R"({"message":"Changed.","errorCode":"cloud_history_changed","requestId":"abc","uploadSessionId":"s9"})"},
       "Changed.", 409},
      // A reply without a JSON object is no sentence for the producer: its status stays in the chain.
      {"500 without body", {500, ""}, kCloudReplyUnreadable, 500},
      {"502 page of a gateway", {502, "<html><title>502 Bad Gateway</title></html>"}, kCloudReplyUnreadable, 502},
      {"200 without body", {200, ""}, kCloudReplyUnreadable, 0},
      // A refusal without a sentence of the service's own reads as its status's; a request that
      // names no project hears nothing of one.
      {"500 with a code only", {500, R"({"ok":false,"error":"internal_error"})"},
       "The cloud couldn't answer right now. Try again in a moment.", 500},
      {"404 page", {404, "<html><title>404 Not Found</title></html>"},
       "The cloud couldn't find what Pelmo asked for. Try again in a moment; if it keeps happening, update Pelmo.", 404},
      {"410 with a text as its error", {410, R"({"ok":false,"error":"upload session not found"})"},
       "upload session not found", 410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.script("getProject", {c.reply});
    pluginCloudResponse reply;
    base::Error err = postPluginCloud({}, cloudActionRequest("getProject"), &reply);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.message);
    auto info = findAccountHTTPError(err);
    EXPECT_EQ(info ? info->statusCode : 0, c.httpStatus);
    if (c.httpStatus == 409) {
      EXPECT_EQ(info->errorCode, "cloud_history_changed");
      EXPECT_EQ(info->requestID, "abc");
      EXPECT_EQ(reply.UploadSessionID, "s9");
    }
    EXPECT_FALSE(isCloudSignInFailure(err));
  }
  service_.script("getProject", {FakeCloudService::json(200, "{not json")});
  base::Error err = postPluginCloud({}, cloudActionRequest("getProject"), nullptr);
  EXPECT_FALSE(err) << "without a reply record the body is not read";
  service_.script("getProject", {FakeCloudService::json(200, "{not json")});
  pluginCloudResponse reply;
  err = postPluginCloud({}, cloudActionRequest("getProject"), &reply);
  ASSERT_TRUE(err);
  // The producer's sentence, whatever the reader found; its words stay in the chain for the log.
  EXPECT_EQ(err.message(), kCloudReplyUnreadable);
  EXPECT_TRUE(err.is(kServiceReplyUnreadable));
  EXPECT_EQ(err.cause().message().rfind("decode /api/plugin/cloud response: ", 0), 0u) << err.cause().message();
}

TEST_F(CloudAPITest, FinalizationSendsTheBatchAndNothingWhenEmpty) {
  ASSERT_FALSE(finalizeUploadedCloudObjectBatch({}, {}, {}));
  EXPECT_EQ(service_.count("finalizeUploadedObjects"), 0);
  cloudUploadFinalizationOptions options{"/tmp/x", "p1", "s1", "plm_lineage_1", {{"main", "", ""}}, {}};
  pluginCloudObject object{"sha256:" + std::string(64, 'a'), "blob", 3, "objects/a", "", "", "", {}};
  ASSERT_FALSE(finalizeUploadedCloudObjectBatch({}, options, {object}));
  ASSERT_EQ(service_.count("finalizeUploadedObjects"), 1);
  const std::string body = service_.calls().back().body;
  EXPECT_EQ(body.find("/tmp/x"), std::string::npos);
  EXPECT_NE(body.find(R"("uploadSessionId":"s1")"), std::string::npos);
  EXPECT_EQ(service_.finalized().count(object.ID), 1u);
}

// The batch's reply is not read: a body the helper cannot use does not undo a batch the service
// took. A refusal or a cancel is a finalization failure that keeps its cause.
TEST_F(CloudAPITest, FinalizationFailsOnlyOnARefusalOrACancel) {
  cloudUploadFinalizationOptions options{"", "p1", "s1", "plm_lineage_1", {}, {}};
  pluginCloudObject object{"sha256:" + std::string(64, 'b'), "blob", 3, "objects/b", "", "", "", {}};
  struct Case {
    const char* name;
    FakeCloudService::Reply reply;
    int refusedWith;  // 0: taken
  };
  const Case cases[] = {
      {"unreadable body", {200, "{not json"}, 0},
      {"ok false", {200, R"({"ok":false,"error":"code_x"})"}, 0},
      {"session expired", {409, R"({"message":"Expired.","errorCode":"upload_session_expired"})"}, 409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.script("finalizeUploadedObjects", {c.reply});
    base::Error err = finalizeUploadedCloudObjectBatch({}, options, {object});
    if (c.refusedWith == 0) {
      EXPECT_FALSE(err) << err.message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.is(kCloudUploadFinalizationError));
    std::optional<accountHTTPErrorInfo> info = findAccountHTTPError(err);
    EXPECT_EQ(info ? info->statusCode : 0, c.refusedWith);
  }
  const int sent = service_.count("finalizeUploadedObjects");
  store::Context ctx = store::Context::WithCancel();
  ctx.cancel();
  base::Error err = finalizeUploadedCloudObjectBatch(ctx, options, {object});
  EXPECT_TRUE(err.is(kCloudUploadFinalizationError));
  EXPECT_TRUE(err.is(kCloudSyncCanceled));
  EXPECT_EQ(service_.count("finalizeUploadedObjects"), sent) << "a cancelled batch is not sent";
}

// A reply carrying more refs or checkpoints than any project holds is refused before it is
// read; the largest accepted reply decodes.
TEST(CloudReplyBounds, RefsAndCheckpointsPastTheirBoundsAreRefused) {
  auto listOf = [](size_t n, const std::string& item) {
    std::string out = "[";
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]";
  };
  const std::string ref = R"({"name":"main","headId":"sha256:)" + std::string(64, 'a') + R"("})";
  // A checkpoint as the service sends one: ids and a time in full. (Records may take only a few
  // times their text, so a list of near-empty ones is refused sooner than its count says.)
  const std::string id = "sha256:" + std::string(64, 'c');
  const std::string checkpoint =
      R"({"id":")" + id + R"(","parentIds":[")" + id + R"("],"createdAt":"2026-01-02T03:04:05Z"})";
  struct Case {
    std::string name;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"refs at the bound", R"({"refs":)" + listOf(kCloudReplyMaxRefs, ref) + "}", true},
      {"refs past it", R"({"refs":)" + listOf(kCloudReplyMaxRefs + 1, ref) + "}", false},
      {"remote refs past it", R"({"remoteRefs":)" + listOf(kCloudReplyMaxRefs + 1, ref) + "}", false},
      {"project refs past it", R"({"project":{"refs":)" + listOf(kCloudReplyMaxRefs + 1, ref) + "}}", false},
      {"checkpoints at the bound", R"({"checkpoints":)" + listOf(kCloudReplyMaxCheckpoints, checkpoint) + "}", true},
      {"checkpoints past it", R"({"checkpoints":)" + listOf(kCloudReplyMaxCheckpoints + 1, checkpoint) + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pluginCloudResponse reply;
    base::Error err = base::json::decode(*base::json::parse(c.body), reply);
    EXPECT_EQ(!err, c.ok) << err.message();
    // The helper reads replies from their text, with the same bounds and words.
    pluginCloudResponse streamed;
    cloudReplyRead read = readCloudReply(200, "200 OK", c.body, size_t(64) << 20, &streamed);
    EXPECT_EQ(!read.decodeError, c.ok) << read.decodeError.message();
    if (!c.ok) {
      EXPECT_TRUE(read.decodeError.is(base::json::kTooLarge)) << read.decodeError.message();
      EXPECT_EQ(read.decodeError.message().rfind("Pelmo cloud sent more", 0), 0u) << read.decodeError.message();
    }
  }
  // The service's reply is refused while it is read: one cut off right after the first entry
  // past a bound is refused for its size, not for its broken end, so the rest of a reply of
  // 100,000 refs is never built in memory.
  for (const Case& c : cases) {
    if (c.ok) continue;
    SCOPED_TRACE(c.name);
    const std::string cut = c.body.substr(0, c.body.rfind(']'));
    base::json::Value value;
    accountCall call = readServiceReply("/api/plugin/cloud", 200, "200 OK", cut, &value, cloudReplyListLimits());
    ASSERT_TRUE(call.error);
    EXPECT_NE(call.error.message().find("Pelmo cloud sent more"), std::string::npos) << call.error.message();
    EXPECT_TRUE(call.error.is(base::json::kTooLarge)) << call.error.message();
  }
}

// A text of about `bytes` bytes: open, then item as often as fits (comma-separated), then close.
std::string replyOf(size_t bytes, const std::string& open, const std::string& item, const std::string& close) {
  std::string out = open;
  out.reserve(bytes + item.size() + close.size());
  for (bool first = true; out.size() + item.size() + close.size() < bytes; first = false) {
    if (!first) out += ',';
    out += item;
  }
  return out + close;
}

// What a reply costs the helper is a few times its size, whatever its shape, as a success and as
// a refusal: a tree of its text took 19 to 30 bytes a byte (64 MiB: up to 3.4 GB), and a refusal
// copied the tree once more. Each reply is read in a child process whose peak memory is measured.
// A suite of its own: its children read megabytes each, and the suite runner schedules it by its cost.
class CloudReplyCostTest : public CloudAPITest {};

TEST_F(CloudReplyCostTest, RepliesCostAFewTimesTheirSizeWhateverTheirShape) {
  constexpr size_t kBytes = size_t(4) << 20;
#ifdef TAMSEL_ASAN
  // AddressSanitizer puts a redzone around every block and keeps freed ones a while: a reply
  // read into many small records takes about half as much again. The old tree's 19 to 30 bytes
  // a byte stay far above either bound.
  constexpr size_t kBytesPerReplyByte = 12;
#else
  constexpr size_t kBytesPerReplyByte = 6;
#endif
  const std::string id = "sha256:" + std::string(64, 'c');
  const std::string checkpoint = R"({"id":")" + id + R"(","ideaId":"main","parentIds":[")" + id +
                                 R"("],"createdAt":"2026-01-02T03:04:05Z","message":"Mix notes","sourceDaw":"ableton",)"
                                 R"("files":12,"abletonSets":1,"objectIds":[")" + id + R"(",")" + id + R"("]})";
  const std::string project = R"({"id":"p1","ownerUsername":"mara","slug":"song","name":"Song","visibility":"private"})";
  struct Case {
    const char* name;
    const char* action;
    std::string body;
    bool readable;  // as a success
  };
  const Case cases[] = {
      {"a history of checkpoints", "listCheckpointAncestry", replyOf(kBytes, R"({"ok":true,"checkpoints":[)", checkpoint, "]}"), true},
      {"nested empty lists", "listCheckpointAncestry", "{\"frontier\":" + std::string(kBytes / 2, '[') + std::string(kBytes / 2, ']') + "}", false},
      {"empty objects", "planPull", replyOf(kBytes, R"({"ok":true,"downloadObjects":[)", "{}", "]}"), false},
      {"empty texts", "negotiateSync", replyOf(kBytes, R"({"ok":true,"knownCheckpointIds":[)", R"("")", "]}"), false},
      {"empty lists", "planPull", replyOf(kBytes, "[", "[]", "]"), false},
      {"one long text", "planPull", R"({"ok":true,"message":")" + std::string(kBytes, 'a') + R"("})", true},
      {"a project list past its own limit", "listProjects", replyOf(5 * kBytes, R"({"ok":true,"projects":[)", project, "]}"), false},
  };
  for (const Case& c : cases) {
    for (int status : {200, 409}) {
      SCOPED_TRACE(std::string(c.name) + ", status " + std::to_string(status));
      service_.script(c.action, {FakeCloudService::json(status, c.body)});
      const testing_support::BoundedOutcome outcome = testing_support::runBounded(
          [&] {
            pluginCloudResponse reply;
            base::Error err = postPluginCloud({}, cloudActionRequest(c.action), &reply);
            return err ? err.message() : std::string("read");
          },
          120);
      ASSERT_TRUE(outcome.finished) << outcome.failure;
      // A refusal never reads as a success; a success reads when its records fit.
      EXPECT_EQ(outcome.result == "read", status == 200 && c.readable) << outcome.result;
      const size_t size = std::min(c.body.size(), kBytes);
      std::printf("%-36s %d: %5.1f MiB reply, %6.1f MiB peak growth\n", c.name, status, double(c.body.size()) / (1 << 20),
                  double(outcome.peakGrowthBytes) / (1 << 20));
      EXPECT_LE(outcome.peakGrowthBytes, kBytesPerReplyByte * size + (size_t(8) << 20))
          << c.body.size() << " bytes of reply";
    }
  }
}

TEST(CloudProjectURL, AddressTable) {
  setenv("PELMO_APP_URL", "https://pelmo.test/app/", 1);
  struct Case {
    const char* name;
    pluginCloudProject project;
    std::string want;
  };
  auto project = [](std::string url, std::string owner, std::string slug) {
    pluginCloudProject p;
    p.ProjectURL = std::move(url);
    p.OwnerUsername = std::move(owner);
    p.Slug = std::move(slug);
    return p;
  };
  const Case cases[] = {
      {"own https address wins", project(" https://cdn.test/p ", "@mara", "song"), "https://cdn.test/p"},
      {"at-sign dropped", project("", " @mara ", "song"), "https://pelmo.test/app/mara/song"},
      {"no slug", project("", "mara", " "), ""},
      {"plain http elsewhere refused", project("http://evil.test/p", "mara", "song"), "https://pelmo.test/app/mara/song"},
      {"script address refused", project("javascript:alert(1)", "mara", "song"), "https://pelmo.test/app/mara/song"},
      {"path characters encoded", project("", "mara", "my song"), "https://pelmo.test/app/mara/my%20song"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cloudProjectURL(c.project), c.want);
  }
  setenv("PELMO_APP_URL", "http://127.0.0.1:4000", 1);
  EXPECT_EQ(cloudProjectURL(project("http://127.0.0.1:4000/mara/song", "", "")), "http://127.0.0.1:4000/mara/song");
  EXPECT_EQ(cloudProjectURL(project("http://127.0.0.1:40001/x", "", "")), "");
  unsetenv("PELMO_APP_URL");

  unsetenv("PELMO_CLOUD_REGION_HINT");
  EXPECT_EQ(cloudRegionHint(), "");
  setenv("PELMO_CLOUD_REGION_HINT", "  eu-west \t", 1);
  EXPECT_EQ(cloudRegionHint(), "eu-west");
  unsetenv("PELMO_CLOUD_REGION_HINT");
}

}  // namespace
}  // namespace tamsel
