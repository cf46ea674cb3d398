#include "cmd/tamsel/helper/cloud/sync/incremental.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "tools/fake_cloud_service/cloud_test_actions.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/init.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

const std::string kLocalHead = "sha256:" + std::string(64, 'a');

// A service answering each action through the test's function; every request is kept.
struct ScriptedService {
  std::vector<base::json::Value> requests;
  std::function<base::Error(const base::json::Value&, base::json::Value&)> answer;
  // The callback captures this, so the object must stay where it was built.
  FunctionCloudActions actions{[this](const store::Context&, const base::json::Value& request, base::json::Value& reply) {
    requests.push_back(request);
    return answer(requests.back(), reply);
  }};
  size_t count(const std::string& action) const {
    size_t n = 0;
    // Each comparison adds 0 or 1.
    for (const auto& r : requests) n += r["action"] == action;
    return n;
  }
};

struct CloudIncrementalTest : ::testing::Test {
  testing_support::TempDir dir;
  std::string root = (dir / "Song").string();
  std::set<std::string> confirmedSeen;
  // Declared after confirmedSeen, which its hook writes to, so it is destroyed before it.
  std::unique_ptr<ScopedCloudSyncStore> seam;
  store::CloudRemote remote;
  ScriptedService service;

  void SetUp() override {
    // Points the home, cache and library directories into the temporary directory before the store
    // is first used.
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir / "library").c_str(), 1);
    fs::create_directories(root);
    ASSERT_FALSE(store::Init(root));
    // Gives the folder one idea with a head. Without it the build would return before negotiating.
    base::Error applied = store::ApplyCloudRefs(root, {{"main", kLocalHead, ""}});
    ASSERT_FALSE(applied) << applied.message();
    cloudSyncStore s;
    // Returns a fixed snapshot whatever is confirmed, so the tests look at the set passed in and
    // not at the snapshot's contents.
    s.buildSince = [this](const store::Context&, const std::string&, const std::set<std::string>& confirmed) {
      confirmedSeen = confirmed;
      cloudSyncSnapshot snapshot;
      snapshot.refs = {{"main", kLocalHead, ""}};
      return base::Result<cloudSyncSnapshot>(snapshot);
    };
    seam = std::make_unique<ScopedCloudSyncStore>(s);
    remote.ProjectID = "proj-1";
  }
};

TEST_F(CloudIncrementalTest, NegotiationPagesAndFollowsRemoteHeads) {
  // 599 synced refs and the folder's own head make 600 heads.
  for (int i = 0; i < 599; i++) remote.LastSyncedRefs.push_back({"r" + std::to_string(i), "cp-" + std::to_string(1000 + i), ""});
  service.answer = [](const base::json::Value& request, base::json::Value& out) {
    out["metadataVersion"] = 1;
    // Confirms every id it is asked about.
    out["knownCheckpointIds"] = request["checkpointIds"];
    out["remoteRefs"] = base::json::Value::array();
    // The cloud's head is named in the first reply only, and joins the end of the list: 601 ids go
    // out as 256, 256 and 89.
    if (request.contains("repairScan")) out["remoteRefs"].push_back({{"name", "main"}, {"headId", "cp-cloud"}});
    return base::Error();
  };
  auto snapshot = buildNegotiatedCloudSnapshot(store::Context(), root, remote);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  ASSERT_EQ(service.requests.size(), 3u);
  EXPECT_EQ(service.requests[0]["checkpointIds"].size(), 256u);
  EXPECT_EQ(service.requests[1]["checkpointIds"].size(), 256u);
  EXPECT_EQ(service.requests[2]["checkpointIds"].size(), 89u) << "600 heads and the cloud's own";
  EXPECT_TRUE(service.requests[0].contains("repairScan"));
  EXPECT_EQ(service.requests[0]["repairScan"].dump(), R"({"status":"repair_needed","cursor":null})");
  EXPECT_FALSE(service.requests[1].contains("repairScan"));
  EXPECT_EQ(confirmedSeen.size(), 601u);
  EXPECT_EQ(confirmedSeen.count("cp-cloud"), 1u);
}

TEST_F(CloudIncrementalTest, UnsupportedServiceBuildsTheWholeSnapshot) {
  service.answer = [](const base::json::Value&, base::json::Value& out) {
    out["ok"] = false;
    out["error"] = "unsupported_action";
    // Claims a known checkpoint in the refusal, to show that it is not taken as confirmed.
    out["knownCheckpointIds"] = {kLocalHead};
    return base::Error::New("unsupported_action");
  };
  auto snapshot = buildNegotiatedCloudSnapshot(store::Context(), root, remote);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  EXPECT_TRUE(confirmedSeen.empty());
  EXPECT_EQ(service.count("listSyncRepairs"), 0u);

  // Any other error must end the build and reach the caller, not fall back to a full upload.
  service.answer = [](const base::json::Value&, base::json::Value&) {
    return base::Error::New("cloud is down");
  };
  EXPECT_EQ(buildNegotiatedCloudSnapshot(store::Context(), root, remote).error().message(), "cloud is down");
}

TEST_F(CloudIncrementalTest, RepairScanStopsOnARepeatedCursorAndAfterFourPages) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> cursors;  // the service's cursor per page
    size_t requests;
    std::string status;
    std::string cursor;
  };
  // In the second case the fourth page's cursor, c4, is kept for the next sync and c5 is never
  // asked for. In the last case the first request ends "repair_needed", so the remaining three
  // walk "deleted" up to d3.
  const Case cases[] = {
      {"repeated cursor", {"c1", "c1"}, 2, "repair_needed", ""},
      {"four pages", {"c1", "c2", "c3", "c4", "c5"}, 4, "repair_needed", "c4"},
      {"end of both lists", {std::nullopt, std::nullopt}, 2, "repair_needed", ""},
      {"end of the first list", {std::nullopt, "d1", "d2", "d3"}, 4, "deleted", "d3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.requests.clear();
    // Each case starts from the beginning of "repair_needed", not where the previous one stopped.
    remote.RepairScanStatus.clear();
    remote.RepairScanCursor.clear();
    size_t page = 0;
    service.answer = [&](const base::json::Value& request, base::json::Value& out) {
      if (request["action"] == "negotiateSync") {
        out["metadataVersion"] = 1;
        // Announces the repair protocol without a page or a pending flag, which selects the paged
        // scan.
        out["repairProtocolVersion"] = 1;
        return base::Error();
      }
      // No objects are reported, so only the cursors and the request limit can end the scan.
      out["repairObjects"] = base::json::Value::array();
      // Past the end of the list the last cursor is repeated.
      const auto& cursor = c.cursors[std::min(page++, c.cursors.size() - 1)];
      out["repairCursor"] = cursor ? base::json::Value(*cursor) : base::json::Value();
      return base::Error();
    };
    ASSERT_TRUE(buildNegotiatedCloudSnapshot(store::Context(), root, remote).ok());
    EXPECT_EQ(service.count("listSyncRepairs"), c.requests);
    EXPECT_EQ(remote.RepairScanStatus, c.status);
    EXPECT_EQ(remote.RepairScanCursor, c.cursor);
  }
}

}  // namespace
}  // namespace tamsel
