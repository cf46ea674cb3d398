// A reply of the cloud service that the helper cannot read (broken JSON, more refs than any
// project holds, an empty body, a gateway's HTML page) reaches the producer as one sentence on
// every route, with one status; the reader's own words go to the helper's log, and the reply's
// bytes go there quoted, never raw. So does every other way the connection or the service can
// fail: refused, reset, timed out, or a refusal with or without the service's own sentence.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>

#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_http.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/operations.h"
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"
#include "cmd/tamsel/helper/routes/account_routes.h"
#include "cmd/tamsel/web/http_client.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "internal/base/clock.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/testing/fault_proxy.h"
#include "internal/testing/refusing_port.h"

namespace tamsel {
namespace {

class CloudLinkedSongTest : public CloudRouteTest {
 protected:
  using CloudRouteTest::CloudRouteTest;
  // A folder linked to the cloud project "p1".
  std::string linkedSong() {
    service_->addProject(cloudProject("p1", "song"));
    const std::string root = project("Song", true);
    store::CloudRemote remote;
    remote.ProjectID = "p1";
    remote.OwnerUsername = "producer";
    remote.ProjectSlug = "song";
    EXPECT_FALSE(store::SaveCloudRemote(root, remote));
    return root;
  }
};
using CloudUnreadableReplyTest = CloudLinkedSongTest;

std::string tooManyRefs() {
  std::string refs;
  for (size_t i = 0; i <= kCloudReplyMaxRefs; ++i) {
    refs += (i ? "," : "") + std::string(R"({"name":"main","headId":"sha256:)") + std::string(64, 'a') + "\"}";
  }
  return R"({"ok":true,"remoteRefs":[)" + refs + "]}";
}

TEST_F(CloudUnreadableReplyTest, EveryRouteSaysItInOneSentence) {
  const std::string root = linkedSong();
  const std::string parent = (dir_ / "opened").string();
  std::filesystem::create_directories(parent);

  struct Reply {
    const char* name;
    int status;
    std::string body;
    const char* logged;  // what the reader found, in the log only
  };
  const std::string gatewayPage =
      "<html>\x1b[2J<head><title>502 Bad Gateway</title></head>\r\n<body>nginx</body></html>\n";
  const Reply replies[] = {
      {"broken JSON", 200, R"({"ok":true,"project":{"id":})", "json: syntax error at byte 27"},
      {"too many refs", 200, tooManyRefs(), "more ideas than one project can hold"},
      {"empty body", 200, "", "HTTP status 200, 0 bytes"},
      {"gateway page", 502, gatewayPage, "502 Bad Gateway"},
  };
  struct Route {
    const char* name;
    HelperRouteFunc handler;
    const char* method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> query;
    int status;
    const char* state;  // the state the reply names, or nullptr for an error reply
  };
  const Route routes[] = {
      {"project list", handleCloudProjects, "GET", "", {}, 502, nullptr},
      {"status", handleCloudStatus, "GET", "", {{"projectRoot", root}}, 200, "linked_refresh_failed"},
      {"open", handleCloudOpenProject, "POST", R"({"projectId":"p1","parentFolder":")" + parent + R"("})", {}, 502,
       nullptr},
      {"pull", handleCloudPull, "POST", R"({"projectRoot":")" + root + R"("})", {}, 502, nullptr},
      {"sync", handleCloudSync, "POST", R"({"projectRoot":")" + root + R"("})", {}, 502, "sync_incomplete"},
  };
  for (const Reply& reply : replies) {
    for (const char* action : {"listProjects", "projectStatus", "getProject", "planPull", "negotiateSync"}) {
      service_->on(action, [status = reply.status, body = reply.body](const FakeCloudService::Call&) {
        return FakeCloudService::json(status, body);
      });
    }
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(reply.name) + ", " + route.name);
      cloudStatusPlanCache::beginMutation();  // each call asks the service afresh
      cloudStatusPlanCache::endMutation();
      testing::internal::CaptureStderr();
      Answer a = call(route.handler, route.method, route.body, route.query);
      const std::string log = testing::internal::GetCapturedStderr();
      ASSERT_FALSE(store::ClearCloudSyncJournal(root));  // a failed sync's journal would answer the next status
      EXPECT_EQ(a.status, route.status) << a.text;
      const std::string said = text(a.body, route.state ? "message" : "error");
      EXPECT_EQ(said.rfind("Pelmo could not read the cloud's answer.", 0), 0u) << a.text;
      EXPECT_EQ(a.text.find(reply.logged), std::string::npos) << a.text;
      EXPECT_EQ(a.text.find("decode"), std::string::npos) << a.text;
      EXPECT_NE(log.find(reply.logged), std::string::npos) << log;
      EXPECT_EQ(a.text.find("cloud request failed"), std::string::npos) << a.text;
      EXPECT_EQ(log.find('\x1b'), std::string::npos) << "the reply's bytes are quoted in the log";
      EXPECT_EQ(log.find("\r"), std::string::npos) << log;
      if (route.state) {
        EXPECT_EQ(text(a.body, "state"), route.state);
      }
      if (std::string(route.name) == "status") {
        EXPECT_EQ(said, kCloudReplyUnreadable);
      }
      if (std::string(route.name) == "sync") {
        EXPECT_NE(text(a.body, "errorDetails").find("HTTP status: 502"), std::string::npos) << a.text;
        EXPECT_NE(log.find("cloud upload failed"), std::string::npos) << log;
      }
    }
  }
}

// A refusal that comes as a server's page instead of the service's JSON ("404 Not Found") reads
// on every route as the sentence that route gives for that status; the project list, which asks
// for no project, does not call one gone.
TEST_F(CloudUnreadableReplyTest, ARefusalWithoutJSONReadsAsItsStatusSentence) {
  const std::string root = linkedSong();
  const std::string parent = (dir_ / "opened").string();
  std::filesystem::create_directories(parent);
  for (const char* action : {"listProjects", "projectStatus", "getProject", "planPull", "negotiateSync"}) {
    service_->on(action, [](const FakeCloudService::Call&) {
      return FakeCloudService::Reply{404, "<html><head><title>404 Not Found</title></head></html>\n"};
    });
  }
  const char* gone = "This cloud project is no longer available to your account.";
  struct Route {
    const char* name;
    HelperRouteFunc handler;
    const char* method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> query;
    const char* state;  // nullptr: an error reply
    std::string said;
  };
  const Route routes[] = {
      {"project list", handleCloudProjects, "GET", "", {}, nullptr,
       "The cloud couldn't find what Pelmo asked for. Try again in a moment; if it keeps happening, update Pelmo."},
      {"status", handleCloudStatus, "GET", "", {{"projectRoot", root}}, "remote_missing",
       "The linked cloud project is no longer available. Choose or create a remote project to keep syncing."},
      {"open", handleCloudOpenProject, "POST", R"({"projectId":"p1","parentFolder":")" + parent + R"("})", {}, nullptr,
       gone},
      {"pull", handleCloudPull, "POST", R"({"projectRoot":")" + root + R"("})", {}, nullptr, gone},
      {"sync", handleCloudSync, "POST", R"({"projectRoot":")" + root + R"("})", {}, "sync_incomplete", gone},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    cloudStatusPlanCache::beginMutation();
    cloudStatusPlanCache::endMutation();
    Answer a = call(route.handler, route.method, route.body, route.query);
    ASSERT_FALSE(store::ClearCloudSyncJournal(root));
    const std::string said = text(a.body, route.state ? "message" : "error");
    EXPECT_EQ(said.rfind(route.said, 0), 0u) << a.text;
    EXPECT_EQ(a.text.find("404 Not Found"), std::string::npos) << a.text;
    if (route.state) {
      EXPECT_EQ(text(a.body, "state"), route.state) << a.text;
    }
  }
}


// The service behind a loopback proxy that fails the cloud's actions each way, with the account
// connected and its check answered from memory, so that only the cloud's actions meet the fault.
class CloudFailureTableTest : public CloudLinkedSongTest {
 protected:
  CloudFailureTableTest() : CloudLinkedSongTest(false) {
    FakeCloudService::Options options;
    options.https = false;
    useService(options);
    const std::string origin = service_->origin();
    proxy_ = std::make_unique<testing_support::FaultProxy>("127.0.0.1",
                                                           std::stoi(origin.substr(origin.rfind(':') + 1)));
    setenv("PELMO_APP_URL", proxy_->origin().c_str(), 1);
    accountStatusResponse connected;
    connected.ok = true;
    connected.state = "connected";
    connected.account.username = "producer";
    accountStatusCache::set(credentials_.stored->accessToken, connected);
  }

  base::FakeClock clock_{std::chrono::system_clock::now()};
  ScopedAccountClock scopedClock_{clock_};
  std::unique_ptr<testing_support::FaultProxy> proxy_;
};

TEST_F(CloudFailureTableTest, EveryFailureOnEveryRouteIsASentence) {
  setCloudRetryUnitForTests(std::chrono::milliseconds(1));
  const std::string root = linkedSong();
  const std::string other = project("Other", true);
  const std::string parent = (dir_ / "opened").string();
  std::filesystem::create_directories(parent);
  // The history of the cloud's "main" is asked for when its head is not the folder's.
  service_->on("projectStatus", [](const FakeCloudService::Call&) {
    return FakeCloudService::json(
        200, R"({"ok":true,"historyProtocolVersion":1,"project":{"id":"p1","ownerUsername":"producer","slug":"song"},)"
             R"("remoteRefs":[{"name":"main","headId":"sha256:)" + std::string(64, 'e') + R"("}]})");
  });

  using testing_support::ProxyFault;
  auto status = [](int code, std::string body) {
    ProxyFault fault;
    fault.kind = ProxyFault::Kind::kStatus;
    fault.status = code;
    fault.body = std::move(body);
    return fault;
  };
  ProxyFault reset;
  reset.kind = ProxyFault::Kind::kReset;
  ProxyFault stall;
  stall.kind = ProxyFault::Kind::kStallBeforeHeaders;
  stall.stall = std::chrono::minutes(5);  // ended by the watchdog below; the proxy's end ends it
  struct Failure {
    const char* name;
    ProxyFault fault;
    bool refused = false;  // the service's port refuses connections instead
    const char* said;      // in what every route says
    const char* saidWithoutProject = nullptr;  // instead, where no project was asked for
    bool cancelSettles = false;  // the cancel takes the refusal for a session already gone
  };
  const Failure failures[] = {
      {"reset", reset, false, "Pelmo couldn't connect to the cloud."},
      {"refused", {}, true, "Pelmo couldn't connect to the cloud."},
      {"timeout", stall, false, "timed out."},
      {"HTML 404", status(404, "<html><head><title>404 Not Found</title></head></html>\n"), false,
       "no longer available", "The cloud couldn't find what Pelmo asked for.", true},
      {"HTML 500", status(500, "<html><title>500 Internal Server Error</title></html>"), false,
       "Pelmo could not read the cloud's answer."},
      {"JSON 503 with a sentence",
       status(503, R"({"ok":false,"message":"The cloud is being serviced. Try again in a few minutes."})"), false,
       "The cloud is being serviced. Try again in a few minutes."},
      {"JSON 409 with a sentence",
       status(409, R"({"ok":false,"message":"Another computer is changing this project right now.","errorCode":"project_busy"})"),
       false, "Another computer is changing this project right now."},
      {"JSON 400 with a code only", status(400, R"({"ok":false,"error":"bad_request"})"), false,
       "The cloud refused this request.", nullptr, true},
      {"empty 200", status(200, ""), false, "Pelmo could not read the cloud's answer."},
      {"empty 502", status(502, ""), false, "Pelmo could not read the cloud's answer."},
  };
  struct Route {
    const char* name;
    HelperRouteFunc handler;
    const char* method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> query;
    bool namesProject = true;
    const char* failingAction = nullptr;  // only this action fails; nullptr: every one
  };
  const std::string song = R"({"projectRoot":")" + root + R"("})";
  const Route routes[] = {
      {"list", handleCloudProjects, "GET", "", {}, false},
      {"create", handleCloudCreateProject, "POST", R"({"projectRoot":")" + other + R"(","name":"Other"})", {}, false},
      {"link", handleCloudLinkProject, "POST", R"({"projectRoot":")" + other + R"(","projectId":"p1"})", {}},
      {"status", handleCloudStatus, "GET", "", {{"projectRoot", root}}},
      {"open", handleCloudOpenProject, "POST", R"({"projectId":"p1","parentFolder":")" + parent + R"("})", {}},
      {"pull", handleCloudPull, "POST", song, {}},
      {"sync", handleCloudSync, "POST", song, {}},
      {"publish", handleCloudPublishAlternate, "POST", R"({"projectRoot":")" + root + R"(","name":"Night Drive"})", {}},
      {"history", handleCloudStatus, "GET", "", {{"projectRoot", root}}, true, "listCheckpointAncestry"},
      {"cancel", handleCloudSyncCancel, "POST", song, {}},
  };
  // What the producer never reads: the service's address, libcurl's or the HTTP library's words,
  // a server's page, the reader's words, and a call to support for what the cloud explained.
  const char* never[] = {"127.0.0.1", "http", "/api/plugin", "Recv failure", "reset by peer", "Connection refused",
                         "Couldn't connect to server", "Failed to connect", "Timeout was reached", "idle timeout",
                         "Empty reply", "<html", "Not Found", "Internal Server Error", "Bad Gateway", "Scripted",
                         "decode", "cloud request failed", "bad_request", "support"};

  const CloudHTTPClient impatient(CloudHTTPLimits{.headers = std::chrono::milliseconds(300)});
  for (const Failure& failure : failures) {
    testing_support::RefusingPort refusing;
    if (failure.refused) setenv("PELMO_APP_URL", refusing.origin().c_str(), 1);
    std::optional<ScopedCloudHTTPClient> scopedClient;
    if (failure.fault.kind == ProxyFault::Kind::kStallBeforeHeaders) scopedClient.emplace(impatient);
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(failure.name) + ", " + route.name);
      ProxyFault fault = failure.fault;
      fault.contains = route.failingAction ? route.failingAction : "/api/plugin/cloud";
      proxy_->setStandingFault(fault);
      ASSERT_FALSE(store::ClearCloudSyncJournal(root));  // a failed sync's journal would answer the next status
      if (std::string(route.name) == "cancel") {
        // A sync that failed with its upload session open at the service.
        store::CloudSyncJournal journal;
        journal.ID = "sync-20260101T000000.000000000Z";
        journal.ProjectID = "p1";
        journal.Direction = "upload";
        journal.UploadSessionID = "sess-1";
        journal.FailureMessage = "Couldn't upload your snapshots.";
        ASSERT_FALSE(store::SaveCloudSyncJournal(root, journal));
      }
      cloudStatusPlanCache::beginMutation();  // each call asks the service afresh
      cloudStatusPlanCache::endMutation();
      Answer a = call(route.handler, route.method, route.body, route.query);
      std::string said = text(a.body, "message");
      if (said.empty()) said = text(a.body, "error");
      ASSERT_FALSE(said.empty()) << a.text;
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(said.front())) && said.back() == '.') << said;
      for (const char* key : {"message", "error", "errorDetails", "warning"}) {
        for (const char* word : never) EXPECT_EQ(text(a.body, key).find(word), std::string::npos) << key << ": " << said;
      }
      if (failure.cancelSettles && std::string(route.name) == "cancel") continue;
      const char* expected = !route.namesProject && failure.saidWithoutProject ? failure.saidWithoutProject : failure.said;
      EXPECT_NE(said.find(expected), std::string::npos) << a.text;
      if (!route.namesProject) {
        EXPECT_EQ(said.find("cloud project"), std::string::npos) << "no project was asked for: " << said;
      }
    }
    setenv("PELMO_APP_URL", proxy_->origin().c_str(), 1);
  }
  proxy_->setStandingFault({});
  setCloudRetryUnitForTests(std::chrono::milliseconds(250));
}

// A service that stalls with the process's own client (no shortened limits): the project list
// answers the time-out's sentence before the window stops waiting for it.
TEST_F(CloudFailureTableTest, AStalledServiceIsAnsweredBeforeTheWindowGivesUp) {
  testing_support::ProxyFault stall;
  stall.kind = testing_support::ProxyFault::Kind::kStallBeforeHeaders;
  stall.stall = std::chrono::minutes(5);
  stall.contains = "/api/plugin/cloud";
  proxy_->setStandingFault(stall);
  const auto started = std::chrono::steady_clock::now();
  Answer a = call(handleCloudProjects, "GET", "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the window waits 10 s";
  EXPECT_EQ(a.status, 504) << a.text;
  EXPECT_EQ(text(a.body, "error").rfind("The connection to the cloud timed out.", 0), 0u) << a.text;
  proxy_->setStandingFault({});
}

// The account behind the cloud fails each way while the helper holds no fresh access token (it
// renews before any cloud action) or while the account's own status cannot be fetched: out of
// reach is never signed out. Every route tells the connection's, the time limit's or the
// service's sentence with their status (502, 504), none asks to sign in, and none shows an
// address or a library's words. Only a refused credential asks to sign in.
TEST_F(CloudFailureTableTest, AnAccountOutOfReachIsNeverARequestToSignIn) {
  setCloudRetryUnitForTests(std::chrono::milliseconds(1));
  const std::string root = linkedSong();
  const std::string other = project("Other", true);
  const std::string parent = (dir_ / "opened").string();
  std::filesystem::create_directories(parent);
  const HttpClient impatient({.timeout = std::chrono::milliseconds(300), .maxRedirects = 10});
  ScopedAccountHTTPClientForTests scopedAccountClient(impatient);

  using testing_support::ProxyFault;
  ProxyFault reset;
  reset.kind = ProxyFault::Kind::kReset;
  ProxyFault stall;
  stall.kind = ProxyFault::Kind::kStallBeforeHeaders;
  stall.stall = std::chrono::minutes(5);
  ProxyFault gateway;
  gateway.kind = ProxyFault::Kind::kStatus;
  gateway.status = 500;
  gateway.body = "<html><title>500 Internal Server Error</title></html>";
  ProxyFault refusedToken;
  refusedToken.kind = ProxyFault::Kind::kStatus;
  refusedToken.status = 401;
  refusedToken.body = R"({"ok":false,"error":"invalid_grant"})";
  const char* connection = "Pelmo couldn't connect to the cloud.";
  struct Failure {
    const char* name;
    ProxyFault fault;
    const char* endpoint;  // the account endpoint that meets the fault
    bool expired;          // the helper holds no fresh access token
    bool refused;          // the service's port refuses connections instead
    int status;            // of the routes that answer an error
    const char* account;   // in the account status's message
    const char* cloud;     // in what the cloud routes say
  };
  const Failure failures[] = {
      {"service down with a fresh helper", {}, "", true, true, 502, "unreachable", connection},
      {"status reset", reset, "/api/plugin/status", false, false, 502, "unreachable", connection},
      {"status time-out", stall, "/api/plugin/status", false, false, 504, "did not answer in time", "timed out"},
      {"renewal reset", reset, "/api/plugin/token", true, false, 502, "unreachable", connection},
      {"renewal time-out", stall, "/api/plugin/token", true, false, 504, "did not answer in time", "timed out"},
      {"renewal HTML 500", gateway, "/api/plugin/token", true, false, 502, "couldn't answer right now",
       "couldn't answer right now"},
      // Last: the refusal leaves the account expired, which later checks would go on reading.
      {"refused credential", refusedToken, "/api/plugin/token", true, false, 401, "", "Sign in to Pelmo again"},
  };
  struct Route {
    const char* name;
    HelperRouteFunc handler;
    const char* method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> query;
    bool stateReply;  // answers 200 with a state, its failure in "message"
  };
  const std::string song = R"({"projectRoot":")" + root + R"("})";
  const Route routes[] = {
      {"account status", handleAccountStatus, "GET", "", {}, true},
      {"list", handleCloudProjects, "GET", "", {}, false},
      {"create", handleCloudCreateProject, "POST", R"({"projectRoot":")" + other + R"(","name":"Other"})", {}, false},
      {"link", handleCloudLinkProject, "POST", R"({"projectRoot":")" + other + R"(","projectId":"p1"})", {}, false},
      {"status", handleCloudStatus, "GET", "", {{"projectRoot", root}}, true},
      {"sync", handleCloudSync, "POST", song, {}, false},
      {"pull", handleCloudPull, "POST", song, {}, false},
      {"open", handleCloudOpenProject, "POST", R"({"projectId":"p1","parentFolder":")" + parent + R"("})", {}, false},
      {"publish", handleCloudPublishAlternate, "POST", R"({"projectRoot":")" + root + R"(","name":"Night Drive"})", {},
       false},
  };
  const char* never[] = {"127.0.0.1", "http", "/api/plugin", "Recv failure", "reset by peer", "Connection refused",
                         "Couldn't connect to server", "Operation timed out", "milliseconds", "Internal Server Error",
                         "<html", "needs refreshing"};
  for (const Failure& failure : failures) {
    testing_support::RefusingPort refusing;
    if (failure.refused) setenv("PELMO_APP_URL", refusing.origin().c_str(), 1);
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(failure.name) + ", " + route.name);
      ProxyFault fault = failure.fault;
      fault.contains = failure.endpoint;
      proxy_->setStandingFault(fault);
      credentials_.stored->accessTokenExpiresAt =
          failure.expired ? 0 : unixMillis(clock_.now()) + int64_t{3600} * 1000;
      forgetAccount();
      ASSERT_FALSE(store::ClearCloudSyncJournal(root));
      cloudStatusPlanCache::beginMutation();
      cloudStatusPlanCache::endMutation();
      const auto started = std::chrono::steady_clock::now();
      Answer a = call(route.handler, route.method, route.body, route.query);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "within the window's wait";
      std::string said = text(a.body, "message");
      if (said.empty()) said = text(a.body, "error");
      for (const char* key : {"message", "error", "warning"}) {
        for (const char* word : never) {
          if (failure.status == 401 && std::string(word) == "needs refreshing") continue;  // the upload's sign-in words
          EXPECT_EQ(text(a.body, key).find(word), std::string::npos) << key << ": " << said;
        }
      }
      if (std::string(route.name) == "account status") {
        EXPECT_EQ(a.status, 200);
        if (failure.status == 401) {
          EXPECT_EQ(text(a.body, "state"), "auth_expired") << a.text;
          continue;
        }
        EXPECT_EQ(text(a.body, "state"), "offline") << a.text;
        EXPECT_NE(said.find(failure.account), std::string::npos) << a.text;
        continue;
      }
      EXPECT_EQ(a.status, route.stateReply ? 200 : failure.status) << a.text;
      EXPECT_NE(said.find(failure.cloud), std::string::npos) << a.text;
      if (failure.status != 401) {
        EXPECT_EQ(said.find("Sign in"), std::string::npos) << a.text;
      }
    }
    setenv("PELMO_APP_URL", proxy_->origin().c_str(), 1);
  }
  proxy_->setStandingFault({});
  setCloudRetryUnitForTests(std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace tamsel
