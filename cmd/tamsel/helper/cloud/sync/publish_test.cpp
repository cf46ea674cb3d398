// Publishing as alternate against the fake cloud service over https and a real S3-compatible
// server on loopback, with generated projects: the publication, a lost completion reply finished
// by the next call (or by a sync) without uploading again, and the recovery rules as a table.
#include "cmd/tamsel/helper/cloud/state/pending_alternate.h"
#include "cmd/tamsel/helper/cloud/sync/publish.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/account/memory_credentials.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/pull/pull.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "cmd/tamsel/helper/cloud/sync/alternate_recovery.h"
#include "cmd/tamsel/helper/cloud/sync/sync.h"
#include "cmd/tamsel/helper/routes/idea_routes.h"
#include "internal/store/cloud/cloud_alternate_record.h"
#include "internal/testing/missing_tool.h"
#include "tools/fake_cloud_service/cloud_test_actions.h"
#include "tools/fake_cloud_service/fake_sync_service.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "internal/base/quote.h"
#include "internal/store/checkpoint.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/records/current_idea.h"
#include "internal/store/init.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/status.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/s3_server.h"
#include "internal/testing/temp_dir.h"
#include "tools/fake_cloud_service/fake_cloud_history.h"
#include "tools/fake_cloud_service/fake_cloud_service.h"
#include "internal/store/ideas/workspace.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProject = "proj_1";

class CloudPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::s3ServerProgram().empty()) TAMSEL_SKIP_WITHOUT_TOOL("s3rver is not installed");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      setenv(name, (dir_ / "home").c_str(), 1);
    }
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    setCloudRetryUnitForTests(5ms);
    ASSERT_FALSE(server_.start((dir_ / "s3").string(), "pelmo"));
    FakeCloudService::Options options;
    options.storageAddress = "127.0.0.1:" + std::to_string(server_.port());
    service_ = std::make_unique<FakeCloudService>(options);
    uploads_ = service_->serveSyncActions();
    // The project's status comes from the same fake: its refs and the checkpoints completed.
    service_->on("projectStatus", [sync = uploads_](const FakeCloudService::Call& call) {
      base::json::Value reply = base::json::Value::object();
      if (base::Error err = sync->answer()(store::Context(), call.request, reply)) {
        return FakeCloudService::failure(500, err.message());
      }
      return FakeCloudService::Reply{200, reply.dump()};
    });
    setenv("PELMO_APP_URL", service_->origin().c_str(), 1);
    accountStatusCache::clear();
    {
      std::lock_guard<std::mutex> lock(accountCredentialMu());
      ++accountGeneration();
    }
    credentials_.stored = service_->issueCredential();
    scoped_ = std::make_unique<ScopedCredentialStore>(credentials_);

    // A project synced once (H), then two snapshots saved here only.
    fs::create_directories(root_);
    testing_support::writeFile(root_ + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
    testing_support::writeFile(root_ + "/kick.wav", std::string(64 * 1024, 'k'));
    ASSERT_FALSE(store::Init(root_));
    h_ = save("first");
    store::CloudRemote remote;
    remote.ProjectID = kProject;
    remote.OwnerUsername = "producer";
    remote.ProjectSlug = "song";
    ASSERT_FALSE(store::SaveCloudRemote(root_, remote));
    cloudOperationOutcome synced = sync();
    ASSERT_FALSE(synced.failure) << synced.failure->err.message();
    ASSERT_EQ(synced.reply.state, "synced");
    testing_support::writeFile(root_ + "/snare.wav", std::string(32 * 1024, 's'));
    save("second");
    testing_support::writeFile(root_ + "/Song.als", testing_support::SetBuilder().tempo("128").gzip());
    local_ = save("third");
  }
  void TearDown() override {
    setCloudRetryUnitForTests(250ms);
    unsetenv("PELMO_APP_URL");
  }

  std::string save(const std::string& note) {
    base::Result<store::Commit> c = store::SaveCheckpointWithAuthor(root_, note, "", "");
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c->ID : "";
  }
  template <class F>
  cloudOperationOutcome registered(F&& run) {
    auto operation = beginHelperOwnedCloudSync(root_);
    EXPECT_TRUE(operation.ok());
    cloudOperationOutcome outcome = run(operation->context, operation->record->projectRoot);
    operation->end();
    return outcome;
  }
  cloudOperationOutcome sync() {
    return registered([](const store::Context& ctx, const std::string& root) { return syncCloudProject(ctx, root); });
  }
  cloudOperationOutcome publish(const std::string& name) {
    return registered([&](const store::Context& ctx, const std::string& root) { return publishCloudAlternate(ctx, root, name); });
  }
  std::string cloudHead(const std::string& name) {
    for (const auto& ref : uploads_->refs(kProject)) {
      if (ref["name"] == name) return ref.value("headId", "");
    }
    return "";
  }
  std::optional<store::CloudAlternatePublication> record() {
    base::Result<std::optional<store::CloudAlternatePublication>> loaded = store::LoadCloudAlternatePublication(root_);
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : std::nullopt;
  }
  // The answer of a finished publication, and the store as it leaves it.
  void expectPublished(const cloudOperationOutcome& outcome) {
    ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
    EXPECT_EQ(outcome.status, 200);
    EXPECT_TRUE(outcome.reply.ok);
    EXPECT_EQ(outcome.reply.state, "synced");
    EXPECT_EQ(outcome.reply.message, "Published alternate idea.");
    EXPECT_EQ(outcome.reply.syncedCheckpoints, 2);
    std::optional<store::CloudAlternatePublication> done = record();
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->Published);
    EXPECT_TRUE(done->Completed);
    const std::string idea = done->Plan->NewIdea.ID;
    EXPECT_NE(outcome.reply.ideaJSON.find(idea), std::string::npos) << outcome.reply.ideaJSON;
    EXPECT_EQ(*store::readRef(root_, "main"), h_) << "the source idea is back at the cloud's head";
    EXPECT_EQ(*store::readRef(root_, idea), done->Plan->AlternateHeadID);
    EXPECT_EQ(store::loadIdeaConfig(root_)->Current, idea);
    EXPECT_EQ(cloudHead("main"), h_);
    EXPECT_EQ(cloudHead(idea), done->Plan->AlternateHeadID);
    EXPECT_FALSE(fs::exists(store::syncJournalPath(root_)));
    ASSERT_TRUE(outcome.reply.remote.has_value());
    EXPECT_FALSE(outcome.reply.remote->LastSyncAt.empty());
  }

  // Another computer's sync moves the cloud's main from H to a checkpoint X on top of it; returns X.
  std::string otherComputerMovesMain() {
    const std::string x = "sha256:" + std::string(64, 'a');
    base::json::Value checkpoint = base::json::Value::object();
    checkpoint["id"] = x;
    checkpoint["parentIds"] = base::json::Value::array({h_});
    checkpoint["createdAt"] = "2026-05-12T10:15:30Z";
    checkpoint["files"] = 0;
    checkpoint["abletonSets"] = 0;
    base::json::Value ref = base::json::Value::object();
    ref["name"] = "main";
    ref["headId"] = x;
    base::json::Value main = ref;
    main["headId"] = h_;
    base::json::Value otherComputer = base::json::Value::object();
    otherComputer["action"] = "completeSync";
    otherComputer["projectId"] = kProject;
    otherComputer["uploadSessionId"] = "sess-other-computer";
    otherComputer["checkpoints"] = base::json::Value::array({checkpoint});
    otherComputer["expectedRefs"] = base::json::Value::array({main});
    otherComputer["refs"] = base::json::Value::array({ref});
    otherComputer["uploadedObjects"] = base::json::Value::array();
    base::json::Value ignored;
    EXPECT_FALSE(uploads_->answer()(store::Context(), otherComputer, ignored));
    return x;
  }

  // The pull's plan as the status's: the refs and the checkpoints the cloud holds.
  void servePullPlanAsStatus() {
    service_->on("planPull", [sync = uploads_](const FakeCloudService::Call& call) {
      base::json::Value request = call.request;
      request["action"] = "projectStatus";
      base::json::Value reply = base::json::Value::object();
      if (base::Error err = sync->answer()(store::Context(), request, reply)) {
        return FakeCloudService::failure(500, err.message());
      }
      return FakeCloudService::Reply{200, reply.dump()};
    });
  }

  testing_support::TempDir dir_;
  testing_support::S3Server server_;
  std::unique_ptr<FakeCloudService> service_;
  std::shared_ptr<FakeSyncService> uploads_;
  MemoryCredentials credentials_;
  std::unique_ptr<ScopedCredentialStore> scoped_;
  std::string root_ = (dir_ / "Song Project").string();
  std::string h_;
  std::string local_;
};

// What the route writes for an outcome, and what cloud status answers right after it.
struct Answered {
  std::string state;
  std::string message;
  std::string details;
};
Answered answered(const cloudOperationOutcome& outcome) {
  if (!outcome.failure) return {outcome.reply.state, outcome.reply.message, outcome.reply.errorDetails};
  cloudUploadFailureReply mapped = cloudUploadFailure(*outcome.failure, outcome.status);
  return {mapped.reply.state, mapped.reply.message, mapped.reply.errorDetails};
}
std::string statusStateAfter(const std::string& root) {
  cloudStatusPlanCache::beginMutation();  // the status asks the service afresh, as after a POST
  cloudStatusPlanCache::endMutation();
  RouteAnswer status = callRoute(handleCloudStatus, "GET", "", {{"projectRoot", root}});
  return status.body.value("state", "");
}

TEST_F(CloudPublishTest, LocalSnapshotsArePublishedAsANewIdea) {
  const int plansBefore = service_->count("planSync");
  cloudOperationOutcome outcome = publish("Night Drive");
  expectPublished(outcome);
  EXPECT_GE(outcome.reply.uploadedObjects, 3) << "two checkpoint records and the new files";
  EXPECT_EQ(service_->count("planSync"), plansBefore + 1);
  const std::optional<store::CloudAlternatePublication> done = record();
  for (const store::CloudCheckpoint& checkpoint : done->Plan->Checkpoints) {
    EXPECT_EQ(uploads_->knownCheckpoints(kProject).count(checkpoint.ID), 1u);
    EXPECT_EQ(uploads_->storedObjects().count(checkpoint.ID), 1u) << "the rewritten record went up";
  }
  std::string lastPlan;
  for (const FakeCloudService::Call& call : service_->calls()) {
    if (call.action == "planSync") lastPlan = call.body;
  }
  EXPECT_EQ(lastPlan.find("regionHint"), std::string::npos) << lastPlan;
  EXPECT_NE(lastPlan.find(done->Plan->AlternateHeadID), std::string::npos) << "the rewritten checkpoints are planned";

  // The same name again, with the refs as the finish left them: the same answer, nothing sent up.
  const int completions = service_->count("completeSync");
  cloudOperationOutcome again = publish("Night Drive");
  expectPublished(again);
  EXPECT_EQ(again.reply.uploadedObjects, 0);
  EXPECT_EQ(service_->count("completeSync"), completions);
}

// Another computer moved the cloud's main on to X (on top of H) while second and third were saved
// here: the two are published as the new idea beside the cloud's newer main, which stays at X, and
// here main goes back to H, the last checkpoint both sides hold.
TEST_F(CloudPublishTest, ADivergedFolderPublishesItsSnapshotsBesideTheCloudsNewerMain) {
  const std::string x = otherComputerMovesMain();
  ASSERT_EQ(cloudHead("main"), x);

  cloudOperationOutcome outcome = publish("Night Drive");
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.status, 200);
  // The answer says what status says next: the cloud's main is newer.
  EXPECT_EQ(outcome.reply.message, "Published alternate idea. Cloud snapshots are ready.");
  EXPECT_EQ(outcome.reply.state, "remote_newer");
  EXPECT_EQ(statusStateAfter(root_), "remote_newer");
  EXPECT_EQ(outcome.reply.syncedCheckpoints, 2);
  std::optional<store::CloudAlternatePublication> done = record();
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->Completed);
  EXPECT_EQ(done->Plan->SourceBaseID, x);
  EXPECT_EQ(cloudHead("main"), x) << "the other computer's snapshot stays the cloud's main";
  EXPECT_EQ(cloudHead(done->Plan->NewIdea.ID), done->Plan->AlternateHeadID);
  EXPECT_EQ(*store::readRef(root_, "main"), h_) << "a checkpoint this folder holds";
  EXPECT_EQ(*store::readRef(root_, done->Plan->NewIdea.ID), done->Plan->AlternateHeadID);
  base::Result<store::Commit> head = store::LoadCommit(root_, done->Plan->AlternateHeadID);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->Message, "third");
}

// A publication stopped (as by a killed helper) once its record is written, while it stages its
// metadata or while it applies the idea here, is finished by the next sync, which never takes the
// diverged folder for a plain sync.
class CloudPublishStoppedTest : public CloudPublishTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CloudPublishStoppedTest, TheNextSyncFinishesIt) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "a build without fault points";
  const std::string x = otherComputerMovesMain();
  const std::string point = GetParam();
  store::setRestoreFaultHook([point](std::string_view reached) -> base::Error {
    return reached == point ? base::Error::New("stopped here") : base::Error();
  });
  cloudOperationOutcome stopped = publish("Night Drive");
  store::setRestoreFaultHook({});
  ASSERT_TRUE(stopped.failure);
  ASSERT_TRUE(record().has_value()) << "what the next sync finishes";

  cloudOperationOutcome finished = sync();
  ASSERT_FALSE(finished.failure) << finished.failure->err.message();
  EXPECT_EQ(finished.status, 200) << finished.reply.state << ": " << finished.reply.message;
  EXPECT_EQ(finished.reply.message.rfind("Published alternate idea.", 0), 0u) << finished.reply.message;
  EXPECT_EQ(finished.reply.state, "remote_newer") << "the cloud's main is newer";
  EXPECT_EQ(statusStateAfter(root_), finished.reply.state);
  std::optional<store::CloudAlternatePublication> done = record();
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->Completed);
  EXPECT_EQ(cloudHead(done->Plan->NewIdea.ID), done->Plan->AlternateHeadID);
  EXPECT_EQ(cloudHead("main"), x);
  EXPECT_EQ(*store::readRef(root_, "main"), h_);
  EXPECT_EQ(*store::readRef(root_, done->Plan->NewIdea.ID), done->Plan->AlternateHeadID);
  EXPECT_FALSE(fs::exists(store::syncJournalPath(root_)));
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, CloudPublishStoppedTest,
                         ::testing::Values("cloud-publish:metadata-staged", "cloud-publish:local-idea-applied"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).find("metadata") != std::string::npos ? "MetadataStaged"
                                                                                               : "LocalIdeaApplied";
                         });

// A publication stopped at each of its steps as a killed helper leaves it (what it wrote stays:
// its journal, its record, the idea applied here), then the folder switched back to main through
// the window's route, a take saved there and synced: the sync finishes the publication under the
// name the producer chose, every snapshot reaches the cloud, no answer sends the producer to
// support, and the answer's state is the one cloud status gives right after.
class CloudPublishKilledThenSwitchedTest : public CloudPublishTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Every checkpoint note reachable from the cloud's heads, read from this folder's records.
  std::set<std::string> notesInTheCloud() {
    std::set<std::string> notes;
    std::vector<std::string> queue;
    for (const auto& ref : uploads_->refs(kProject)) queue.push_back(ref.value("headId", ""));
    std::set<std::string> seen;
    while (!queue.empty()) {
      const std::string id = queue.back();
      queue.pop_back();
      if (id.empty() || !seen.insert(id).second) continue;
      base::Result<store::Commit> checkpoint = store::LoadCommit(root_, id);
      if (!checkpoint.ok()) continue;
      notes.insert(checkpoint->Message);
      queue.insert(queue.end(), checkpoint->ParentIDs.begin(), checkpoint->ParentIDs.end());
    }
    return notes;
  }
  std::string cloudIdeaNamed(const std::string& name) {
    for (const auto& ref : uploads_->refs(kProject)) {
      if (ref.value("displayName", "") == name) return ref.value("name", "");
    }
    return "";
  }
  // Stops the publication at the point; the journal stays as a kill leaves it.
  void stopPublication(const std::string& point, const std::string& name) {
    std::string journal;
    store::setRestoreFaultHook([&](std::string_view reached) -> base::Error {
      if (reached != point) return {};
      if (fs::exists(store::syncJournalPath(root_))) journal = testing_support::readFile(store::syncJournalPath(root_));
      return base::Error::New("stopped here");
    });
    cloudOperationOutcome stopped = publish(name);
    store::setRestoreFaultHook({});
    ASSERT_TRUE(stopped.failure) << point;
    if (!journal.empty() && !fs::exists(store::syncJournalPath(root_))) {
      testing_support::writeFile(store::syncJournalPath(root_), journal);
    }
  }
};

TEST_P(CloudPublishKilledThenSwitchedTest, TheSyncFinishesItAndEveryTakeReachesTheCloud) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "a build without fault points";
  stopPublication(GetParam(), "Night Drive");
  RouteAnswer switched =
      callRoute(handleSwitchIdea, "POST", R"({"projectRoot":)" + base::quote(root_) + R"(,"idea":"main"})");
  ASSERT_EQ(switched.status, 200) << switched.text;
  testing_support::writeFile(root_ + "/take.wav", std::string(20 * 1024, 't'));
  save("take after the stop");

  cloudOperationOutcome synced = sync();
  const Answered answer = answered(synced);
  EXPECT_FALSE(synced.failure) << answer.message;
  EXPECT_EQ(answer.message.find("support"), std::string::npos) << answer.message;
  EXPECT_EQ(answer.details.find("support"), std::string::npos) << answer.details;
  EXPECT_EQ(answer.state, "synced") << answer.message;
  EXPECT_EQ(statusStateAfter(root_), answer.state);

  const std::string idea = cloudIdeaNamed("Night Drive");
  ASSERT_FALSE(idea.empty()) << "the chosen name survives: " << uploads_->refs(kProject).dump();
  EXPECT_EQ(cloudHead("main"), *store::readRef(root_, "main"));
  EXPECT_EQ(cloudHead(idea), *store::readRef(root_, idea));
  const std::set<std::string> notes = notesInTheCloud();
  for (const char* note : {"first", "second", "third", "take after the stop"}) {
    EXPECT_EQ(notes.count(note), 1u) << note;
  }
  base::Result<store::Status> local = store::GetStatus(root_);
  ASSERT_TRUE(local.ok());
  EXPECT_TRUE(local->FileChanges.empty()) << "the folder shows the snapshot it holds";
  EXPECT_FALSE(fs::exists(store::syncJournalPath(root_)));
  EXPECT_FALSE(*pendingCloudAlternate(root_));
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, CloudPublishKilledThenSwitchedTest,
                         ::testing::Values("cloud-publish:uploaded", "cloud-publish:metadata-staged",
                                           "cloud-publish:cloud-accepted", "cloud-publish:local-idea-applied"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param + std::string_view("cloud-publish:").size(); *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// A publication killed once the cloud took it, or once it applied the idea here, while another
// computer moved the cloud's main on; the producer saves a take and syncs. The sync finishes the
// publication and sends the take (the cloud's newer main stays as it is, for a pull), and its
// answer says both, in the state status gives right after it.
class CloudPublishKilledThenSavedTest : public CloudPublishKilledThenSwitchedTest {};

TEST_P(CloudPublishKilledThenSavedTest, TheFinishingSyncSendsTheTake) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "a build without fault points";
  const std::string x = otherComputerMovesMain();
  stopPublication(GetParam(), "Night Drive");
  testing_support::writeFile(root_ + "/take.wav", std::string(20 * 1024, 't'));
  save("take after the kill");

  cloudOperationOutcome synced = sync();
  const Answered answer = answered(synced);
  ASSERT_FALSE(synced.failure) << answer.message;
  EXPECT_EQ(synced.status, 200);
  EXPECT_EQ(answer.state, statusStateAfter(root_)) << answer.message;
  EXPECT_EQ(answer.state, "remote_newer") << "the other computer's main is still to pull";
  EXPECT_EQ(answer.message.rfind("Published alternate idea. Synced the snapshots saved since.", 0), 0u)
      << answer.message;
  const std::string idea = cloudIdeaNamed("Night Drive");
  ASSERT_FALSE(idea.empty()) << uploads_->refs(kProject).dump();
  EXPECT_EQ(cloudHead(idea), *store::readRef(root_, idea)) << "the take went up on the new idea";
  EXPECT_EQ(notesInTheCloud().count("take after the kill"), 1u);
  EXPECT_EQ(cloudHead("main"), x) << "the cloud's newer main is left as it is";
  EXPECT_EQ(*store::readRef(root_, "main"), h_);
  EXPECT_FALSE(fs::exists(store::syncJournalPath(root_)));
  EXPECT_FALSE(*pendingCloudAlternate(root_));

  // Nothing is left to send: the next sync moves nothing and asks for the cloud's main first.
  cloudOperationOutcome again = sync();
  EXPECT_EQ(again.status, 409) << answered(again).message;
  EXPECT_EQ(cloudHead("main"), x);
  EXPECT_EQ(cloudHead(idea), *store::readRef(root_, idea));
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, CloudPublishKilledThenSavedTest,
                         ::testing::Values("cloud-publish:cloud-accepted", "cloud-publish:local-idea-applied"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).find("accepted") != std::string::npos ? "CloudAccepted"
                                                                                              : "LocalIdeaApplied";
                         });

// Each reply of a pull, a sync and a publication in the shapes that once disagreed with status:
// cloud status asked right after answers the reply's state, and the reply's sentence does not
// claim another.
TEST_F(CloudPublishTest, EveryReplyTellsTheStateStatusGivesRightAfterIt) {
  servePullPlanAsStatus();
  auto pull = [&] { return pullCloudProject(store::Context::WithCancel(), root_, cloudPullOptions{}); };
  struct Case {
    const char* name;
    std::function<cloudOperationOutcome()> run;
    std::string state;
    std::string message;  // its beginning
  };
  const Case cases[] = {
      {"a pull with local snapshots to sync", pull, "local_ahead",
       "Nothing new in Pelmo. Your local snapshots are ahead."},
      {"a publication", [&] { return publish("Night Drive"); }, "synced", "Published alternate idea."},
      {"a pull right after the publication", pull, "synced",
       "Nothing new in Pelmo. This project folder has the cloud's latest snapshots."},
      {"a publication with nothing new", [&] { return publish("Verse"); }, "synced", ""},
      {"a publication after a sync was cut off while it published its metadata",
       [&] {
         store::CloudSyncJournal cut;
         cut.ID = "sync-20260512T101530.123456789Z";
         cut.ProjectID = kProject;
         cut.Direction = "upload";
         cut.Stage = "publishing_metadata";
         EXPECT_FALSE(store::SaveCloudSyncJournal(root_, cut));
         return publish("Verse");
       },
       "sync_incomplete", ""},
      {"the sync that finishes the cut-off one", [&] { return sync(); }, "synced", "Synced checkpoints to Pelmo."},
      {"a pull after a save", [&] {
         testing_support::writeFile(root_ + "/hat.wav", std::string(16 * 1024, 'h'));
         save("fourth");
         return pull();
       }, "local_ahead", "Nothing new in Pelmo. Your local snapshots are ahead."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cloudOperationOutcome outcome = c.run();
    const Answered answer = answered(outcome);
    EXPECT_EQ(answer.state, c.state) << answer.message;
    EXPECT_EQ(statusStateAfter(root_), answer.state) << answer.message;
    EXPECT_EQ(answer.message.rfind(c.message, 0), 0u) << answer.message;
  }
}

// An idea of the same name made here while the publication waited: both are kept, the published
// one under the next free name, and the answer says so. A pull meanwhile is refused in the state
// status gives, so the window offers the sync that finishes the publication.
TEST_F(CloudPublishTest, ANameTakenHereMeanwhileKeepsBothIdeasAndSaysSo) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "a build without fault points";
  store::setRestoreFaultHook([](std::string_view reached) -> base::Error {
    return reached == "cloud-publish:cloud-accepted" ? base::Error::New("stopped here") : base::Error();
  });
  ASSERT_TRUE(publish("Night Drive").failure);
  store::setRestoreFaultHook({});
  cloudOperationOutcome refused = pullCloudProject(store::Context::WithCancel(), root_, cloudPullOptions{});
  ASSERT_FALSE(refused.failure) << refused.failure->err.message();
  EXPECT_EQ(refused.status, 409);
  EXPECT_FALSE(refused.reply.ok);
  EXPECT_EQ(refused.reply.state, "sync_incomplete");
  EXPECT_EQ(refused.reply.message, "Finish the interrupted alternate upload first. Try syncing again.");
  EXPECT_EQ(statusStateAfter(root_), refused.reply.state);
  const std::string made = "idea-0123456789abcdef";
  ASSERT_FALSE(store::updateIdeaConfig(root_, [&](store::ideaConfig& config) -> base::Result<bool> {
    config.Ideas.push_back(store::ideaMetadata{made, "night drive", ""});
    return true;
  }));

  cloudOperationOutcome synced = sync();
  ASSERT_FALSE(synced.failure) << answered(synced).message;
  EXPECT_NE(synced.reply.message.find("\"Night Drive\""), std::string::npos) << synced.reply.message;
  EXPECT_NE(synced.reply.message.find("\"Night Drive 2\""), std::string::npos) << synced.reply.message;
  EXPECT_EQ(synced.reply.state, statusStateAfter(root_));
  const store::CloudAlternatePublishPlan plan = *record()->Plan;
  EXPECT_TRUE(record()->Completed);
  EXPECT_EQ(store::ideaByID(root_, plan.NewIdea.ID)->Name, "Night Drive 2");
  EXPECT_EQ(store::ideaByID(root_, made)->Name, "night drive");
  EXPECT_EQ(*store::readRef(root_, plan.NewIdea.ID), plan.AlternateHeadID);
}

// A name another computer's idea holds in the cloud is refused before anything goes up, in the
// state cloud status gives (the cloud has an idea this computer lacks).
TEST_F(CloudPublishTest, ANameTheCloudHoldsIsRefusedInTheStateStatusGives) {
  base::json::Value other = base::json::Value::object();
  other["action"] = "completeSync";
  other["projectId"] = kProject;
  other["uploadSessionId"] = "sess-other-idea";
  other["checkpoints"] = base::json::Value::array();
  base::json::Value main = base::json::Value::object();
  main["name"] = "main";
  main["headId"] = h_;
  base::json::Value idea = base::json::Value::object();
  idea["name"] = "idea-00000000000000aa";
  idea["headId"] = h_;
  idea["displayName"] = "Night Drive";
  other["expectedRefs"] = base::json::Value::array({main});
  other["refs"] = base::json::Value::array({main, idea});
  other["uploadedObjects"] = base::json::Value::array();
  base::json::Value ignored;
  ASSERT_FALSE(uploads_->answer()(store::Context(), other, ignored));

  cloudOperationOutcome refused = publish("Night Drive");
  ASSERT_TRUE(refused.failure);
  const Answered answer = answered(refused);
  EXPECT_EQ(answer.message.rfind("An alternate idea already uses that name.", 0), 0u) << answer.message;
  EXPECT_EQ(answer.state, "remote_newer");
  EXPECT_EQ(statusStateAfter(root_), answer.state);
}

// A publication stopped once the idea was applied here leaves the folder showing the new idea,
// and the producer saves on it (a new take, or a save with nothing new). The next sync finishes
// the publication with what the cloud holds, keeps that save on top and sends it as the idea's
// next snapshot: nothing is left for support to finish.
class CloudPublishSavedAfterStopTest : public CloudPublishTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CloudPublishSavedAfterStopTest, TheNextSyncFinishesItAndSendsTheSave) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "a build without fault points";
  store::setRestoreFaultHook([](std::string_view reached) -> base::Error {
    return reached == "cloud-publish:local-idea-applied" ? base::Error::New("stopped here") : base::Error();
  });
  cloudOperationOutcome stopped = publish("Night Drive");
  store::setRestoreFaultHook({});
  ASSERT_TRUE(stopped.failure);
  const store::CloudAlternatePublishPlan plan = *record()->Plan;
  const std::string idea = plan.NewIdea.ID;
  ASSERT_EQ(*store::currentIdeaID(root_), idea) << "the folder already shows the new idea";

  if (GetParam()) testing_support::writeFile(root_ + "/vocal.wav", std::string(24 * 1024, 'v'));
  const std::string next = save("after the stop");
  ASSERT_NE(next, plan.AlternateHeadID);
  ASSERT_EQ(*store::readRef(root_, idea), next);

  cloudOperationOutcome synced = sync();
  ASSERT_FALSE(synced.failure) << synced.failure->err.message();
  EXPECT_EQ(synced.status, 200) << synced.reply.state << ": " << synced.reply.message;
  EXPECT_EQ(synced.reply.state, "synced");
  std::optional<store::CloudAlternatePublication> done = record();
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->Completed);
  EXPECT_EQ(*store::readRef(root_, idea), next) << "the save stays on top";
  EXPECT_EQ(*store::readRef(root_, "main"), h_);
  EXPECT_EQ(cloudHead(idea), next) << "the save went up as the idea's next snapshot";
  EXPECT_EQ(cloudHead("main"), h_);
  EXPECT_FALSE(fs::exists(store::syncJournalPath(root_)));
  RouteAnswer cloudStatus = callRoute(handleCloudStatus, "GET", "", {{"projectRoot", root_}});
  EXPECT_NE(cloudStatus.text.find("\"state\":\"synced\""), std::string::npos) << cloudStatus.text;

  cloudOperationOutcome again = sync();
  ASSERT_FALSE(again.failure) << again.failure->err.message();
  EXPECT_EQ(again.reply.state, "synced");
  EXPECT_EQ(cloudHead(idea), next);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutANewTake, CloudPublishSavedAfterStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "NewTake" : "NothingNew";
                         });

// A snapshot the producer saves while the publication goes up (on the idea the folder still
// shows) is carried onto the new idea, on top of the published head: the publication finishes,
// and the next sync sends that snapshot as the idea's next one.
TEST_F(CloudPublishTest, ASnapshotSavedWhileThePublicationGoesUpEndsOnTopOfTheNewIdea) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "a build without fault points";
  store::setRestoreFaultHook([this](std::string_view reached) -> base::Error {
    if (reached == "cloud-publish:metadata-staged") {
      testing_support::writeFile(root_ + "/vocal.wav", std::string(24 * 1024, 'v'));
      save("saved meanwhile");
    }
    return {};
  });
  cloudOperationOutcome published = publish("Night Drive");
  store::setRestoreFaultHook({});
  ASSERT_FALSE(published.failure) << published.failure->err.message();
  // The snapshot saved meanwhile is not in the cloud yet, as status says next.
  EXPECT_EQ(published.reply.message, "Published alternate idea. Local snapshots are ready to sync.");
  EXPECT_EQ(published.reply.state, "local_ahead");
  EXPECT_EQ(statusStateAfter(root_), "local_ahead");
  const store::CloudAlternatePublishPlan plan = *record()->Plan;
  const std::string idea = plan.NewIdea.ID;
  const std::string head = *store::readRef(root_, idea);
  base::Result<store::Commit> carried = store::LoadCommit(root_, head);
  ASSERT_TRUE(carried.ok()) << carried.error().message();
  EXPECT_EQ(carried->Message, "saved meanwhile");
  EXPECT_EQ(carried->ParentIDs, std::vector<std::string>{plan.AlternateHeadID});
  EXPECT_EQ(*store::readRef(root_, "main"), h_);
  EXPECT_EQ(*store::currentIdeaID(root_), idea);
  EXPECT_TRUE(store::GetStatus(root_)->FileChanges.empty());

  cloudOperationOutcome synced = sync();
  ASSERT_FALSE(synced.failure) << synced.failure->err.message();
  EXPECT_EQ(synced.reply.state, "synced");
  EXPECT_EQ(cloudHead(idea), head);
  EXPECT_EQ(cloudHead("main"), h_);
}

// After a publication the folder holds what the new idea saved: it shows that idea with nothing
// unsaved, and the cloud status, a sync and a pull all find it up to date, so whatever the window
// offers next works. The producer's next snapshot goes onto the new idea and syncs.
TEST_F(CloudPublishTest, AfterAPublicationStatusSyncAndPullAgreeTheFolderIsUpToDate) {
  expectPublished(publish("Night Drive"));
  const std::string idea = record()->Plan->NewIdea.ID;
  EXPECT_EQ(*store::currentIdeaID(root_), idea);
  base::Result<store::Status> local = store::GetStatus(root_);
  ASSERT_TRUE(local.ok()) << local.error().message();
  EXPECT_TRUE(local->FileChanges.empty()) << "the published files are saved, in the new idea";

  RouteAnswer cloudStatus = callRoute(handleCloudStatus, "GET", "", {{"projectRoot", root_}});
  EXPECT_EQ(cloudStatus.status, 200);
  EXPECT_NE(cloudStatus.text.find("\"state\":\"synced\""), std::string::npos) << cloudStatus.text;

  cloudOperationOutcome synced = sync();
  ASSERT_FALSE(synced.failure) << synced.failure->err.message();
  EXPECT_EQ(synced.status, 200);
  EXPECT_EQ(synced.reply.state, "synced");

  servePullPlanAsStatus();
  cloudOperationOutcome pulled = pullCloudProject(store::Context::WithCancel(), root_, cloudPullOptions{});
  ASSERT_FALSE(pulled.failure) << pulled.failure->err.message();
  EXPECT_EQ(pulled.status, 200) << pulled.reply.state << ": " << pulled.reply.message;
  EXPECT_TRUE(pulled.reply.ok);

  testing_support::writeFile(root_ + "/hat.wav", std::string(16 * 1024, 'h'));
  const std::string next = save("fourth");
  EXPECT_EQ(*store::readRef(root_, idea), next);
  EXPECT_EQ(*store::readRef(root_, "main"), h_);
  synced = sync();
  ASSERT_FALSE(synced.failure) << synced.failure->err.message();
  EXPECT_EQ(synced.reply.state, "synced");
  EXPECT_EQ(cloudHead(idea), next);
  EXPECT_EQ(cloudHead("main"), h_);
}

TEST_F(CloudPublishTest, ALostCompletionReplyIsFinishedByTheNextCallWithoutUploadingAgain) {
  uploads_->loseCompletionReplies(1);
  cloudOperationOutcome lost = publish("Night Drive");
  ASSERT_TRUE(lost.failure);
  EXPECT_EQ(lost.status, 409);
  std::optional<store::CloudAlternatePublication> pending = record();
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(pending->Published);
  EXPECT_TRUE(fs::exists(store::syncJournalPath(root_))) << "kept for recovery";
  EXPECT_EQ(*store::readRef(root_, "main"), local_) << "nothing applied locally yet";

  // Another name is refused while the publication is pending.
  cloudOperationOutcome other = publish("Verse");
  ASSERT_TRUE(other.failure);
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.failure->recoveryConflict, "Finish the interrupted alternate upload first. Try syncing again.");

  const int plans = service_->count("planSync");
  const int completions = service_->count("completeSync");
  const size_t stored = uploads_->storedObjects().size();
  cloudOperationOutcome finished = publish("Night Drive");
  expectPublished(finished);
  EXPECT_EQ(finished.reply.uploadedObjects, 0);
  EXPECT_EQ(service_->count("planSync"), plans) << "no second upload";
  EXPECT_EQ(service_->count("completeSync"), completions);
  EXPECT_EQ(uploads_->storedObjects().size(), stored);
}

TEST_F(CloudPublishTest, ASyncHandsOverToAPendingPublication) {
  uploads_->loseCompletionReplies(1);
  ASSERT_TRUE(publish("Night Drive").failure);
  const int plans = service_->count("planSync");
  cloudOperationOutcome synced = sync();
  expectPublished(synced);
  EXPECT_EQ(service_->count("planSync"), plans);
  EXPECT_EQ(service_->count("negotiateSync"), 1) << "only the first sync negotiated";
}

TEST_F(CloudPublishTest, TheCloudMovingDuringPlanningEndsThePublication) {
  const std::string moved = "sha256:" + std::string(64, 'c');
  service_->script("planSync", {FakeCloudService::json(200, R"({"ok":true,"uploadSessionId":"sess-moved","batchedSyncVersion":1,)"
                                                            R"("remoteRefs":[{"name":"main","headId":")" + moved + R"("}]})")});
  cloudOperationOutcome outcome = publish("Night Drive");
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.status, 409);
  EXPECT_EQ(outcome.reply.state, "remote_newer");
  EXPECT_EQ(outcome.reply.message, "Cloud changed while publishing. Get latest, then try again.");
  EXPECT_EQ(outcome.reply.recommendedAction, "pull_cloud");
  EXPECT_FALSE(fs::exists(store::syncJournalPath(root_)));
  EXPECT_FALSE(record().has_value());
  EXPECT_EQ(*store::readRef(root_, "main"), local_) << "nothing changed locally";
  bool cancelled = false;
  for (const FakeCloudService::Call& call : service_->calls()) {
    cancelled = cancelled || (call.action == "cancelSync" && call.body.find("sess-moved") != std::string::npos);
  }
  EXPECT_TRUE(cancelled) << "the service's session is cancelled";
  EXPECT_EQ(service_->count("completeSync"), 1) << "only the first sync completed";
}

// The recovery's decisions, with the cloud's answers given by the table.
TEST_F(CloudPublishTest, RecoveryRules) {
  base::Result<store::CloudAlternatePublishPlan> plan =
      store::PrepareCloudAlternatePublish(root_, "Night Drive", {{"main", h_, ""}}, {});
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  const std::string other = "sha256:" + std::string(64, 'f');
  const std::string firstRewritten = plan->Checkpoints.front().ID;
  struct Case {
    const char* name;
    std::string project;  // of the record
    std::string callName;
    bool published;
    std::vector<store::CloudRef> cloudRefs;
    std::vector<std::string> cloudCheckpoints;
    bool handled;
    int status;
    std::string message;  // the conflict's sentence or the failure's text
    bool recordKept;
  };
  const std::string idea = plan->NewIdea.ID;
  const Case cases[] = {
      {"another project", "proj_other", "Night Drive", false, {}, {}, true, 409, "Reconnect the original cloud project, then retry the alternate upload.", true},
      {"another idea name", kProject, "Verse", false, {}, {}, true, 409, "Finish the interrupted alternate upload first. Try syncing again.", true},
      {"never seen by the cloud", kProject, "night drive", false, {{"main", h_, ""}}, {h_}, false, 0, "", false},
      {"another computer took the name", kProject, "Night Drive", false, {{"main", h_, ""}, {idea, other, ""}}, {h_}, true, 409, "another computer published an alternate idea with this name first", false},
      {"idea elsewhere, base unknown", kProject, "Night Drive", false, {{"main", h_, ""}, {idea, other, ""}}, {}, true, 409, "another computer published an alternate idea with this name first", false},
      // The cloud took it, and its idea has moved on or gone since: this computer finishes.
      {"published, idea missing in the cloud", kProject, "Night Drive", true, {{"main", h_, ""}}, {h_}, true, 200, "", true},
      {"idea elsewhere, own checkpoint present", kProject, "Night Drive", false, {{"main", h_, ""}, {idea, other, ""}}, {h_, firstRewritten}, true, 200, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FunctionCloudActions actions([&](const store::Context&, const base::json::Value& request, base::json::Value& reply) {
      EXPECT_EQ(request["action"], "projectStatus");
      reply["remoteRefs"] = *base::json::parse(*base::json::marshal(c.cloudRefs));
      reply["checkpoints"] = base::json::Value::array();
      for (const std::string& id : c.cloudCheckpoints) reply["checkpoints"].push_back({{"id", id}, {"createdAt", ""}, {"files", 0}, {"abletonSets", 0}});
      return base::Error();
    });
    store::CloudAlternatePublication pending;
    pending.ProjectID = c.project;
    pending.UploadSessionID = "sess-9";
    pending.Plan = *plan;
    pending.Published = c.published;
    ASSERT_FALSE(store::SaveCloudAlternatePublication(root_, pending));
    store::CloudSyncJournal journal;
    journal.ID = "publish-x";
    journal.UploadSessionID = "sess-9";
    ASSERT_FALSE(store::SaveCloudSyncJournal(root_, journal));
    store::CloudRemote link;
    link.ProjectID = kProject;

    cloudAlternateRecovery recovery = recoverCloudAlternate(store::Context(), root_, c.callName, link);
    EXPECT_EQ(recovery.handled, c.handled);
    const bool finished = c.status == 200;
    if (c.handled && finished) {
      ASSERT_FALSE(recovery.outcome.failure) << recovery.outcome.failure->err.message();
      EXPECT_EQ(recovery.outcome.reply.message.rfind("Published alternate idea.", 0), 0u) << recovery.outcome.reply.message;
      EXPECT_EQ(*store::readRef(root_, idea), plan->AlternateHeadID);
      EXPECT_TRUE(record()->Completed);
    } else if (c.handled) {
      EXPECT_EQ(recovery.outcome.status, c.status);
      ASSERT_TRUE(recovery.outcome.failure);
      EXPECT_EQ(recovery.outcome.failure->err.message(), c.message);
    }
    EXPECT_EQ(record().has_value(), c.recordKept);
    const bool nameTaken = c.message == "another computer published an alternate idea with this name first";
    EXPECT_EQ(fs::exists(store::syncJournalPath(root_)), !nameTaken && !finished)
        << "the journal goes with a taken name and with the finish";
  }
}

// A service of the paged history names the asked checkpoints it holds ("presentCheckpointIds")
// instead of listing them; the recovery must still see that the cloud holds the base and none of
// the publication's checkpoints, so another computer's idea of the same name releases the record
// instead of blocking every later sync.
TEST_F(CloudPublishTest, RecoveryReadsWhichCheckpointsAPagedHistoryServiceHolds) {
  base::Result<store::CloudAlternatePublishPlan> plan =
      store::PrepareCloudAlternatePublish(root_, "Night Drive", {{"main", h_, ""}}, {});
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  pluginCloudProject project;
  project.ID = kProject;
  FakeCloudHistory history(*service_, project);
  store::CloudCheckpoint held;
  held.ID = h_;
  FakeCloudService::Call completed;
  completed.action = "completeSync";
  completed.request = base::json::Value::object();
  completed.request["projectId"] = kProject;
  completed.request["checkpoints"] = *base::json::parse(*base::json::marshal(std::vector<store::CloudCheckpoint>{held}));
  history.recordSync(completed);
  const std::string other = "sha256:" + std::string(64, 'f');
  history.setRefs({{"main", h_, ""}, {plan->NewIdea.ID, other, ""}});
  store::CloudAlternatePublication pending;
  pending.ProjectID = kProject;
  pending.UploadSessionID = "sess-9";
  pending.Plan = *plan;
  ASSERT_FALSE(store::SaveCloudAlternatePublication(root_, pending));
  store::CloudRemote link;
  link.ProjectID = kProject;

  cloudAlternateRecovery recovery = recoverCloudAlternate(store::Context(), root_, "Night Drive", link);
  EXPECT_TRUE(recovery.handled);
  EXPECT_EQ(recovery.outcome.status, 409);
  ASSERT_TRUE(recovery.outcome.failure);
  EXPECT_EQ(recovery.outcome.failure->err.message(), "another computer published an alternate idea with this name first");
  EXPECT_FALSE(record().has_value()) << "released: the next sync starts afresh";
  base::json::Value asked;
  for (const FakeCloudService::Call& call : service_->calls()) {
    if (call.action == "projectStatus") asked = call.request;
  }
  EXPECT_EQ(asked["history"], "refs");
  EXPECT_EQ(asked["historyProtocolVersion"], 1);
  ASSERT_TRUE(asked["checkpointIds"].is_array());
  EXPECT_EQ(asked["checkpointIds"][0], h_) << "the base first";
}

class PublishRouteTest : public HelperFixture {
 protected:
  void SetUp() override { start(); }
};

TEST_F(PublishRouteTest, RefusalsBeforeAndAfterRegistering) {
  const std::string unlinked = (dir_ / "Unlinked").string();
  fs::create_directories(unlinked);
  ASSERT_FALSE(store::Init(unlinked));
  const std::string folder = base::quote(unlinked);
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {"no folder", R"({"name":"Verse"})", 400, "{\"error\":\"projectRoot is required\"}\n"},
      {"blank name", R"({"projectRoot":)" + folder + R"(,"name":" \t"})", 400, "{\"error\":\"alternate idea name is required\"}\n"},
      {"no cloud link", R"({"projectRoot":)" + folder + R"(,"name":"Verse"})", 400,
       R"({"ok":false,"state":"unlinked","message":"This project isn't connected to the cloud yet.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::HttpReply reply = post("/cloud/publish-alternate", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.substr(0, c.reply.size()), c.reply);
  }
}

}  // namespace
}  // namespace tamsel
