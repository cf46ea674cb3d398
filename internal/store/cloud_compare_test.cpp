// Link and pull verdicts on small generated stores, one table per judgment.
#include "internal/store/cloud_compare.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/store/checkpoint.h"
#include "internal/store/init.h"
#include "internal/store/records/refs.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

// Well-formed but matching no checkpoint saved here: it plays a cloud head this folder has never
// pulled.
const std::string kUnknown = "sha256:" + std::string(64, 'e');

class CloudCompareTest : public ::testing::Test {
 protected:
  // The home, cache and library variables are pointed into the temporary folder before Init runs,
  // so the store work of a test stays inside it.
  CloudCompareTest() {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    std::filesystem::create_directories(project_);
    EXPECT_FALSE(Init(project_));
  }
  ~CloudCompareTest() override {
    unsetenv("PELMO_OBJECT_CACHE_DIR");
    unsetenv("PELMO_OBJECT_LIBRARY_DIR");
  }
  // Overwrites the same a.wav each time, so calls with different bytes make successive checkpoints
  // on main. A failed save is recorded as a test failure and yields "", and the test goes on.
  std::string save(const std::string& bytes) {
    testing_support::writeFile(project_ + "/a.wav", bytes);
    base::Result<Commit> c = SaveCheckpointWithAuthor(project_, "note", "", "");
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c->ID : "";
  }
  // An empty head leaves Refs empty, which is how these tests describe a cloud project without
  // history.
  CloudProjectSummary cloud(const std::string& head, const std::string& lineage = "", const std::string& name = "main") {
    CloudProjectSummary p;
    p.LineageID = lineage;
    if (!head.empty()) p.Refs = {{name, head, ""}};
    return p;
  }
  // Must stay declared before project_, whose initializer builds its path from it.
  testing_support::TempDir dir_;
  std::string project_ = (dir_ / "Song").string();
};

TEST_F(CloudCompareTest, LinkVerdicts) {
  // Before any checkpoint.
  EXPECT_EQ(CompareCloudProject(project_, cloud(""), {})->Status, "first_push");
  // The foreign lineage does not give "incompatible" here: a folder without checkpoints gets the
  // verdict for existing cloud history instead.
  EXPECT_EQ(CompareCloudProject(project_, cloud(kUnknown, "plm_lineage_other"), {})->Status, "remote_has_history");
  const std::string a = save("1");
  const std::string b = save("2");
  // Read back from a verdict after the saves, so the cases below can offer a cloud project of this
  // folder's own lineage.
  const std::string lineage = CompareCloudProject(project_, cloud(""), {})->LocalLineageID;
  // The cloud's history of a head never pulled here: on top of b, or on top of a (beside b).
  auto onTop = [](const std::string& parent) {
    CloudCheckpoint c;
    c.ID = kUnknown;
    c.ParentIDs = std::vector<std::string>{parent};
    return std::vector<CloudCheckpoint>{c};
  };
  struct Case {
    const char* name;
    CloudProjectSummary project;
    std::vector<CloudCheckpoint> history;
    std::string status;
    std::string action;
  };
  // The folder's main is at b, whose parent is a. Cloud head a is therefore an ancestor
  // (local_ahead), while kUnknown needs a parent list to be placed: on top of b it is newer,
  // beside b it has diverged, and with no list it also counts as diverged. The first row shows
  // that an empty cloud outweighs a different lineage.
  const Case cases[] = {
      {"empty cloud with another lineage", cloud("", "plm_lineage_other"), {}, "first_push", ""},
      {"another lineage", cloud(a, "plm_lineage_other"), {}, "incompatible", "create_new_project"},
      {"no shared idea", cloud(a, lineage, "idea-0123456789abcdef"), {}, "safe", ""},
      {"local ahead", cloud(a, lineage), {}, "local_ahead", ""},
      {"equal", cloud(b, lineage), {}, "safe", ""},
      {"cloud head never pulled, history unknown", cloud(kUnknown, lineage), {}, "diverged", "review_history"},
      // A folder simply behind is told to pull, as the cloud status and the pull tell it.
      {"cloud head never pulled, on top of the local head", cloud(kUnknown, lineage), onTop(b), "remote_newer",
       "pull_cloud"},
      {"cloud head never pulled, beside the local head", cloud(kUnknown, lineage), onTop(a), "diverged",
       "review_history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<CloudLinkSafety> v = CompareCloudProject(project_, c.project, c.history);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(v->Status, c.status);
    EXPECT_EQ(v->RecommendedAction, c.action);
  }
  // The verdict for this project is "safe", so only the message tells the user about the idea
  // missing here.
  EXPECT_EQ(CompareCloudProject(project_, cloud(a, lineage, "idea-0123456789abcdef"), {})->Message,
            "Cloud project has alternate ideas that are not in this local project yet.");
  // With main moved back to a, checkpoint b is still in the local records, so the cloud head b is
  // recognised as newer without any cloud checkpoints being passed.
  ASSERT_FALSE(writeRef(project_, "main", a));
  EXPECT_EQ(CompareCloudProject(project_, cloud(b, lineage), {})->Status, "remote_newer");
}

TEST_F(CloudCompareTest, PullVerdictsAndTargets) {
  // An empty cloud is "cloud_empty" for a pull, where linking the same project says "first_push".
  EXPECT_EQ(CompareCloudPull(project_, cloud(""), {})->Status, "cloud_empty");
  EXPECT_EQ(CompareCloudPull(project_, cloud(kUnknown), {})->Status, "remote_has_history");
  const std::string a = save("1");
  const std::string lineage = CompareCloudPull(project_, cloud(""), {})->LocalLineageID;
  // A child of a that is known only through the cloud's list, not through local records.
  CloudCheckpoint newer;
  newer.ID = kUnknown;
  newer.ParentIDs = std::vector<std::string>{a};
  struct Case {
    const char* name;
    CloudProjectSummary project;
    std::vector<CloudCheckpoint> checkpoints;
    std::string status;
    std::string message;
  };
  // The head kUnknown gets two verdicts: with newer in the list its parent a is the local head, so
  // it can be pulled; with an empty list nothing connects the two and they count as diverged. An
  // idea name absent from the folder is ready to pull without any parent list.
  const Case cases[] = {
      {"cloud empty", cloud(""), {}, "cloud_empty", "No cloud snapshots yet."},
      {"another lineage", cloud(a, "plm_lineage_other"), {}, "incompatible", "This cloud project appears to be a different DAW project."},
      {"up to date", cloud(a, lineage), {}, "safe", "Cloud history is up to date."},
      {"newer through cloud parents", cloud(kUnknown, lineage), {newer}, "remote_newer", "Cloud has newer snapshots ready to pull."},
      {"unrelated head", cloud(kUnknown, lineage), {}, "diverged", "Local and cloud checkpoints both changed from the last shared point."},
      {"cloud-only idea", cloud(kUnknown, lineage, "idea-0123456789abcdef"), {}, "remote_newer", "Cloud has alternate ideas ready to pull."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<CloudLinkSafety> v = CompareCloudPull(project_, c.project, c.checkpoints);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(v->Status, c.status);
    EXPECT_EQ(v->Message, c.message);
  }
  base::Result<std::vector<CloudRef>> targets = CloudPullTargetRefs(project_, cloud(kUnknown).Refs, {newer});
  ASSERT_TRUE(targets.ok());
  ASSERT_EQ(targets->size(), 1u);
  EXPECT_TRUE(CloudPullTargetRefs(project_, cloud(a).Refs, {})->empty()) << "already here with its payload";

  base::Result<CloudRefStatus> refs = CompareCloudRefs(project_, cloud(kUnknown).Refs, {newer});
  ASSERT_TRUE(refs.ok());
  // kUnknown descends from the local head a, so just the cloud side has something new.
  EXPECT_TRUE(refs->RemoteHasNew);
  EXPECT_FALSE(refs->LocalHasNew);
  EXPECT_FALSE(refs->Diverged);

  // The project and history that gave "remote_newer" above now give "uncheckpointed_changes":
  // unsaved edits take precedence over the pull. This step comes last because the folder stays
  // edited.
  testing_support::writeFile(project_ + "/a.wav", "edited");
  base::Result<CloudLinkSafety> dirty = CompareCloudPull(project_, cloud(kUnknown, lineage), {newer});
  ASSERT_TRUE(dirty.ok());
  EXPECT_EQ(dirty->Status, "uncheckpointed_changes");
  EXPECT_TRUE(dirty->HasUncheckpointedChanges);
}

}  // namespace
}  // namespace store
