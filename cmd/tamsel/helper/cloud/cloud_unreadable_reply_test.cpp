// A reply of the cloud service that the helper cannot read (broken JSON, more refs than any
// project holds, an empty body, a gateway's HTML page) reaches the producer as one sentence on
// every route, with one status; the reader's own words go to the helper's log, and the reply's
// bytes go there quoted, never raw.
#include <gtest/gtest.h>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/helper/cloud/cloud_operations.h"
#include "cmd/tamsel/helper/cloud/cloud_status_cache.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "internal/store/cloud/cloud_records.h"

namespace tamsel {
namespace {

class CloudUnreadableReplyTest : public CloudRouteTest {
 protected:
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
      {"broken JSON", 200, R"({"ok":true,"project":{"id":})", "json: parse error"},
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
// on every route as the sentence that route gives for that status.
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
      {"project list", handleCloudProjects, "GET", "", {}, nullptr, gone},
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

}  // namespace
}  // namespace tamsel
