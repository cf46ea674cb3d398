// Alternate publication on small generated stores: the plan, its refusals, the application run
// again after each interruption, and the record.
#include "internal/store/cloud/cloud_alternate_publish.h"
#include "internal/store/cloud/cloud_alternate_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/store/checkpoint.h"
#include "internal/store/cloud_compare.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/init.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/current_idea.h"
#include "internal/store/records/refs.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;

std::string fileText(const std::string& path) {
  base::Result<std::string> bytes = readFileBytes(path);
  return bytes.ok() ? *bytes : std::string();
}

class CloudAlternatePublishTest : public ::testing::Test {
 protected:
  CloudAlternatePublishTest() {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    fs::create_directories(project_);
    EXPECT_FALSE(Init(project_));
  }
  ~CloudAlternatePublishTest() override {
    unsetenv("PELMO_OBJECT_CACHE_DIR");
    unsetenv("PELMO_OBJECT_LIBRARY_DIR");
  }
  std::string save(const std::string& bytes, const std::string& file = "a.wav") {
    testing_support::writeFile(project_ + "/" + file, bytes);
    base::Result<Commit> c = SaveCheckpointWithAuthor(project_, "note " + bytes, "", "");
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c->ID : "";
  }
  // The cloud holds main at H; A, B and C were saved on top of it here.
  void historyOnTopOfCloud() {
    h_ = save("h");
    a_ = save("a");
    b_ = save("b", "b.wav");
    c_ = save("c");
  }
  base::Result<CloudAlternatePublishPlan> prepare(const std::string& name = "Night Drive") {
    return PrepareCloudAlternatePublish(project_, name, {{"main", h_, ""}}, {});
  }
  std::string ref(const std::string& idea) { return *readRef(project_, idea); }

  testing_support::TempDir dir_;
  std::string project_ = (dir_ / "Song").string();
  std::string h_, a_, b_, c_;
};

TEST_F(CloudAlternatePublishTest, ThreeLocalCheckpointsAreRewrittenAsANewIdea) {
  historyOnTopOfCloud();
  base::Result<CloudAlternatePublishPlan> plan = prepare();
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  ASSERT_EQ(plan->Checkpoints.size(), 3u);
  EXPECT_EQ(plan->SourceRefName, "main");
  EXPECT_EQ(plan->SourceBaseID, h_);
  EXPECT_EQ(plan->SourceHeadID, c_);
  EXPECT_FALSE(plan->LineageID.empty());
  EXPECT_TRUE(mintedIdeaID(plan->NewIdea.ID));
  EXPECT_EQ(plan->NewIdea.Name, "Night Drive");

  std::vector<Commit> rewritten;
  for (const CloudCheckpoint& checkpoint : plan->Checkpoints) {
    base::Result<Commit> stored = LoadCommit(project_, checkpoint.ID);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->IdeaID, plan->NewIdea.ID);
    EXPECT_EQ(*commitID(*stored), stored->ID) << "the id hashes the rewritten record";
    rewritten.push_back(*stored);
  }
  EXPECT_EQ(rewritten[0].ParentIDs, std::vector<std::string>{h_}) << "the shared base is kept";
  EXPECT_EQ(rewritten[1].ParentIDs, std::vector<std::string>{rewritten[0].ID});
  EXPECT_EQ(rewritten[2].ParentIDs, std::vector<std::string>{rewritten[1].ID});
  EXPECT_EQ(rewritten[0].Message, "note a");
  EXPECT_EQ(plan->AlternateHeadID, rewritten[2].ID);
  EXPECT_EQ(plan->NewIdea.HeadID, rewritten[2].ID);
  ASSERT_EQ(plan->Refs.size(), 2u);
  for (const CloudRef& r : plan->Refs) {
    EXPECT_EQ(r.HeadID, r.Name == "main" ? h_ : plan->AlternateHeadID) << r.Name;
  }
  // Originals untouched, and nothing local moved yet.
  for (const std::string& id : {a_, b_, c_}) EXPECT_EQ(LoadCommit(project_, id)->IdeaID, "main");
  EXPECT_EQ(ref("main"), c_);
  EXPECT_EQ(ref(plan->NewIdea.ID), "");
  // Objects: each once, by kind, then id; the rewritten checkpoints among them.
  for (size_t i = 1; i < plan->Objects.size(); i++) {
    const CloudObject& x = plan->Objects[i - 1];
    const CloudObject& y = plan->Objects[i];
    EXPECT_TRUE(x.Kind < y.Kind || (x.Kind == y.Kind && x.ID < y.ID)) << x.ID << " " << y.ID;
  }
  size_t checkpointObjects = 0;
  for (const CloudObject& o : plan->Objects) checkpointObjects += o.Kind == "checkpoint";
  EXPECT_EQ(checkpointObjects, 3u);

  // A second preparation picks another idea id, and so other checkpoint ids.
  base::Result<CloudAlternatePublishPlan> again = prepare();
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->NewIdea.ID, plan->NewIdea.ID);
  EXPECT_NE(again->AlternateHeadID, plan->AlternateHeadID);
}

// The cloud's main moved on to X (known here only from the cloud's history) while A and B were
// saved here on top of H: the two are published from H, the cloud's main stays at X, and here
// main goes back to H, the last checkpoint both hold.
TEST_F(CloudAlternatePublishTest, DivergedSnapshotsArePublishedFromWhereTheLinesParted) {
  h_ = save("h");
  a_ = save("a");
  b_ = save("b", "b.wav");
  const std::string x = "sha256:" + std::string(64, 'd');
  CloudCheckpoint cloudOnly;
  cloudOnly.ID = x;
  cloudOnly.ParentIDs = std::vector<std::string>{h_};
  base::Result<CloudAlternatePublishPlan> plan =
      PrepareCloudAlternatePublish(project_, "Night Drive", {{"main", x, ""}}, {cloudOnly});
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  ASSERT_EQ(plan->Checkpoints.size(), 2u);
  EXPECT_EQ(plan->Checkpoints[0].ParentIDs, std::vector<std::string>{h_});
  EXPECT_EQ(plan->SourceBaseID, x) << "what the cloud must still hold";
  EXPECT_EQ(cloudAlternateLocalBase(*plan), h_);
  ASSERT_EQ(plan->Refs.size(), 2u);
  for (const CloudRef& ref : plan->Refs) {
    EXPECT_EQ(ref.HeadID, ref.Name == "main" ? x : plan->AlternateHeadID) << ref.Name;
  }

  base::Result<Idea> idea = ApplyCloudAlternatePublish(project_, *plan);
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  EXPECT_EQ(ref("main"), h_) << "a checkpoint this folder holds";
  EXPECT_EQ(ref(idea->ID), plan->AlternateHeadID);
  base::Result<std::optional<Idea>> completed = CompletedCloudAlternateIdea(project_, *plan);
  ASSERT_TRUE(completed.ok() && completed->has_value());

  // Lines that share nothing cannot be published from anywhere.
  CloudCheckpoint unrelated;
  unrelated.ID = "sha256:" + std::string(64, 'e');
  base::Result<CloudAlternatePublishPlan> apart =
      PrepareCloudAlternatePublish(project_, "Verse", {{"main", unrelated.ID, ""}, {idea->ID, unrelated.ID, ""}}, {unrelated});
  ASSERT_FALSE(apart.ok());
  EXPECT_EQ(apart.error().message(), "local snapshots are not based on the latest synced checkpoint");
}

TEST_F(CloudAlternatePublishTest, PreparationRefusals) {
  base::Result<CloudAlternatePublishPlan> none = PrepareCloudAlternatePublish(project_, "Idea", {}, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "save a snapshot before publishing an alternate idea");
  historyOnTopOfCloud();
  const std::string kUnknown = "sha256:" + std::string(64, 'e');
  struct Case {
    const char* name;
    std::string ideaName;
    std::vector<CloudRef> refs;
    std::string message;
  };
  const Case cases[] = {
      {"blank name", " \t", {{"main", h_, ""}}, "alternate idea name is required"},
      {"name of a local idea", "main", {{"main", h_, ""}}, "idea \"main\" already exists"},
      {"idea unknown to the cloud", "Verse", {{"idea-0011223344556677", h_, ""}}, "sync this idea before publishing local snapshots as an alternate"},
      {"nothing new", "Verse", {{"main", c_, ""}}, "there are no local snapshots to publish as an alternate"},
      {"cloud name in another case", "night drive", {{"main", h_, ""}, {"idea-0011223344556677", kUnknown, "Night Drive"}}, "cloud already has an alternate idea named \"night drive\""},
      {"cloud head unknown here", "Verse", {{"main", kUnknown, ""}}, "local snapshots are not based on the latest synced checkpoint"},
  };
  for (const Case& c : cases) {
    base::Result<CloudAlternatePublishPlan> plan = PrepareCloudAlternatePublish(project_, c.ideaName, c.refs, {});
    ASSERT_FALSE(plan.ok()) << c.name;
    EXPECT_EQ(plan.error().message(), c.message) << c.name;
  }
  // A cloud ref with a blank head does not hold the name.
  EXPECT_TRUE(PrepareCloudAlternatePublish(project_, "Night Drive", {{"main", h_, ""}, {"idea-0011223344556677", "", "Night Drive"}}, {}).ok());
}

TEST_F(CloudAlternatePublishTest, TheApplicationCompletesWhateverAnInterruptionLeft) {
  historyOnTopOfCloud();
  base::Result<CloudAlternatePublishPlan> plan = prepare();
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_FALSE(CompletedCloudAlternateIdea(project_, *plan)->has_value());

  base::Result<Idea> idea = ApplyCloudAlternatePublish(project_, *plan);
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  EXPECT_EQ(idea->ID, plan->NewIdea.ID);
  EXPECT_EQ(idea->HeadID, plan->AlternateHeadID);
  EXPECT_EQ(ref("main"), h_);
  EXPECT_EQ(ref(idea->ID), plan->AlternateHeadID);
  EXPECT_EQ(loadIdeaConfig(project_)->Current, idea->ID);
  // The folder holds the published files: it shows the new idea, with nothing unsaved.
  EXPECT_EQ(loadWorkspaceConfig(project_)->Current, idea->ID);
  EXPECT_EQ(*currentIdeaID(project_), idea->ID) << "the main project's folder shows the published idea";
  EXPECT_FALSE(*HasUncheckpointedChanges(project_));
  const std::string ideas = fileText(ideaConfigPath(project_));
  EXPECT_EQ(ideas.find('\n'), ideas.size() - 1) << "compact: " << ideas;
  base::Result<std::optional<Idea>> completed = CompletedCloudAlternateIdea(project_, *plan);
  ASSERT_TRUE(completed.ok() && completed->has_value());
  EXPECT_EQ((*completed)->ID, idea->ID);

  // Run again: nothing is written, the same idea comes back.
  const auto ideasTime = fs::last_write_time(ideaConfigPath(project_));
  const auto workspaceTime = fs::last_write_time(workspaceConfigPath(project_));
  base::Result<Idea> again = ApplyCloudAlternatePublish(project_, *plan);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->ID, idea->ID);
  EXPECT_EQ(fs::last_write_time(ideaConfigPath(project_)), ideasTime);
  EXPECT_EQ(fs::last_write_time(workspaceConfigPath(project_)), workspaceTime);

  // Stopped after the ideas file was written: refs and workspace as before.
  ASSERT_FALSE(compareAndSwapRef(project_, "main", h_, c_));
  ASSERT_TRUE(fs::remove(fs::path(repositoryRoot(project_)) / "refs" / idea->ID));
  EXPECT_FALSE(CompletedCloudAlternateIdea(project_, *plan)->has_value());
  base::Result<Idea> finished = ApplyCloudAlternatePublish(project_, *plan);
  ASSERT_TRUE(finished.ok()) << finished.error().message();
  EXPECT_EQ(ref("main"), h_);
  EXPECT_EQ(ref(idea->ID), plan->AlternateHeadID);
  EXPECT_EQ(fs::last_write_time(ideaConfigPath(project_)), ideasTime) << "the entry was already there";

  // A snapshot saved on the new idea once the folder showed it stays on top when the application
  // runs again (an interrupted finish).
  const std::string d = save("d");
  ASSERT_EQ(ref(idea->ID), d);
  base::Result<Idea> kept = ApplyCloudAlternatePublish(project_, *plan);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->HeadID, d);
  EXPECT_EQ(ref(idea->ID), d);
  EXPECT_EQ(ref("main"), h_);
}

// Snapshots saved on the source idea while the publication went up (D, then E) are carried onto
// the new idea on top of its published head, rewritten as the published ones were: the folder,
// which holds E, shows the new idea with nothing unsaved, and the source idea goes back to H. An
// application stopped after the new idea's ref moved carries them again to the same ids.
TEST_F(CloudAlternatePublishTest, SnapshotsSavedOnTheSourceIdeaMeanwhileAreCarriedOntoTheNewIdea) {
  historyOnTopOfCloud();
  base::Result<CloudAlternatePublishPlan> plan = prepare();
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  const std::string d = save("d");
  const std::string e = save("e", "e.wav");

  base::Result<Idea> idea = ApplyCloudAlternatePublish(project_, *plan);
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  EXPECT_EQ(ref("main"), h_);
  const std::string head = ref(idea->ID);
  EXPECT_EQ(idea->HeadID, head);
  base::Result<Commit> carriedE = LoadCommit(project_, head);
  ASSERT_TRUE(carriedE.ok()) << carriedE.error().message();
  EXPECT_EQ(carriedE->IdeaID, idea->ID);
  EXPECT_EQ(carriedE->Message, "note e");
  ASSERT_EQ(carriedE->ParentIDs.size(), 1u);
  base::Result<Commit> carriedD = LoadCommit(project_, carriedE->ParentIDs.front());
  ASSERT_TRUE(carriedD.ok()) << carriedD.error().message();
  EXPECT_EQ(carriedD->Message, "note d");
  EXPECT_EQ(carriedD->ParentIDs, std::vector<std::string>{plan->AlternateHeadID});
  EXPECT_TRUE(LoadCommit(project_, d).ok()) << "the originals stay in the store";
  EXPECT_EQ(*currentIdeaID(project_), idea->ID);
  EXPECT_FALSE(*HasUncheckpointedChanges(project_)) << "the folder holds the carried head";

  // Stopped after the new idea's ref moved: the source idea still leads to E.
  ASSERT_FALSE(compareAndSwapRef(project_, "main", h_, e));
  base::Result<Idea> again = ApplyCloudAlternatePublish(project_, *plan);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(ref(idea->ID), head);
  EXPECT_EQ(ref("main"), h_);
}

// Whatever the folder did while the publication waited to be applied, the application finishes
// and every snapshot stays on a ref: the producer switched back to the source idea and saved on
// it (after an application that was stopped before it answered).
TEST_F(CloudAlternatePublishTest, SavesOnTheSourceIdeaAfterASwitchBackStayThere) {
  historyOnTopOfCloud();
  base::Result<CloudAlternatePublishPlan> plan = prepare();
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(ApplyCloudAlternatePublish(project_, std::nullopt).error().message(), "alternate publish plan is required");
  ASSERT_TRUE(ApplyCloudAlternatePublish(project_, *plan).ok());
  ASSERT_TRUE(SwitchIdea(project_, "main").ok());
  const std::string take = save("take", "take.wav");
  ASSERT_EQ(ref("main"), take);

  base::Result<Idea> idea = ApplyCloudAlternatePublish(project_, *plan);
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  EXPECT_EQ(idea->HeadID, plan->AlternateHeadID);
  EXPECT_EQ(ref("main"), take) << "the take stays on main";
  EXPECT_EQ(*currentIdeaID(project_), "main") << "the folder stays where the producer put it";
  EXPECT_FALSE(*HasUncheckpointedChanges(project_));
}

// The source idea moved somewhere that does not follow the planned head, and the folder shows a
// third idea: both stay, and the new idea gets the published head.
TEST_F(CloudAlternatePublishTest, ASourceMovedElsewhereAndAThirdIdeaShownStay) {
  historyOnTopOfCloud();
  base::Result<CloudAlternatePublishPlan> plan = prepare();
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  ASSERT_FALSE(compareAndSwapRef(project_, "main", c_, a_));
  const std::string third = "idea-00112233aabbccdd";
  ASSERT_FALSE(updateIdeaConfig(project_, [&](ideaConfig& config) -> base::Result<bool> {
    config.Ideas.push_back({third, "Verse", ""});
    return true;
  }));
  ASSERT_FALSE(writeRef(project_, third, b_));
  ASSERT_FALSE(writeWorkspaceCurrent(project_, third));

  base::Result<Idea> idea = ApplyCloudAlternatePublish(project_, *plan);
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  EXPECT_EQ(ref("main"), a_);
  EXPECT_EQ(ref(plan->NewIdea.ID), plan->AlternateHeadID);
  EXPECT_NE(loadWorkspaceConfig(project_)->Current, plan->NewIdea.ID) << "the folder is not moved to it";

  // Without a workspace record the idea the folder shows stands in for it.
  fs::remove(workspaceConfigPath(project_));
  EXPECT_TRUE(ApplyCloudAlternatePublish(project_, *plan).ok());
}

// An idea of the same name made here meanwhile keeps its name; the published one takes the next
// free one, and counts as applied under it.
TEST_F(CloudAlternatePublishTest, ANameTakenHereMeanwhileGivesTheNextFreeName) {
  historyOnTopOfCloud();
  base::Result<CloudAlternatePublishPlan> plan = prepare();
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  ASSERT_FALSE(updateIdeaConfig(project_, [](ideaConfig& config) -> base::Result<bool> {
    config.Ideas.push_back({"idea-00112233aabbccdd", "night drive", ""});
    return true;
  }));
  base::Result<Idea> idea = ApplyCloudAlternatePublish(project_, *plan);
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  EXPECT_EQ(idea->Name, "Night Drive 2");
  EXPECT_EQ(ideaByID(project_, "idea-00112233aabbccdd")->Name, "night drive");
  EXPECT_EQ(ref("main"), h_);
  base::Result<std::optional<Idea>> completed = CompletedCloudAlternateIdea(project_, *plan);
  ASSERT_TRUE(completed.ok() && completed->has_value());
  EXPECT_EQ((*completed)->Name, "Night Drive 2");
}

TEST_F(CloudAlternatePublishTest, TheRecordIsCompactAndChecked) {
  EXPECT_FALSE(LoadCloudAlternatePublication(project_)->has_value());
  EXPECT_FALSE(ClearCloudAlternatePublication(project_)) << "a missing record is success";
  historyOnTopOfCloud();
  CloudAlternatePublication record;
  record.ProjectID = "proj-1";
  record.UploadSessionID = "sess-1";
  record.Plan = *prepare();
  record.FinalRefs = record.Plan->Refs;
  ASSERT_FALSE(SaveCloudAlternatePublication(project_, record));
  const std::string path = cloudAlternatePublicationPath(project_);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = fileText(path);
  EXPECT_EQ(text.rfind("{\"projectId\":\"proj-1\",\"uploadSessionId\":\"sess-1\",\"plan\":{\"lineageId\":", 0), 0u) << text;
  EXPECT_NE(text.find(",\"published\":false,\"completed\":false}\n"), std::string::npos);
  base::Result<std::optional<CloudAlternatePublication>> loaded = LoadCloudAlternatePublication(project_);
  ASSERT_TRUE(loaded.ok() && loaded->has_value()) << (loaded.ok() ? "" : loaded.error().message());
  EXPECT_EQ((*loaded)->Plan->AlternateHeadID, record.Plan->AlternateHeadID);
  EXPECT_EQ((*loaded)->Plan->Objects.size(), record.Plan->Objects.size());

  for (const char* broken : {R"({"projectId":"p","uploadSessionId":"s","plan":null,"finalRefs":null,"published":false,"completed":false})",
                             R"({"projectId":"","uploadSessionId":"s","plan":{"idea":{"id":"idea-1"},"alternateHeadId":"x"}})",
                             R"({"projectId":"p","uploadSessionId":"s","plan":{"idea":{"id":"idea-1"},"alternateHeadId":""}})"}) {
    testing_support::writeFile(path, broken);
    base::Result<std::optional<CloudAlternatePublication>> bad = LoadCloudAlternatePublication(project_);
    ASSERT_FALSE(bad.ok()) << broken;
    EXPECT_EQ(bad.error().message(), "alternate recovery record is incomplete");
  }
  ASSERT_FALSE(ClearCloudAlternatePublication(project_));
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace store
