// The pull against the fake cloud service over https on loopback and a real S3-compatible
// server, with generated projects: folder A publishes its history, folder B (linked to the same
// cloud project) pulls it.
#include "cmd/tamsel/helper/cloud/pull/pull.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>

#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/account/memory_credentials.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/cancel.h"
#include "cmd/tamsel/helper/cloud/pull/open.h"
#include "cmd/tamsel/helper/cloud/pull/pull_plan.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/fetch.h"
#include "cmd/tamsel/helper/cloud/shared/history.h"
#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"
#include "cmd/tamsel/helper/cloud/state/interrupted_pull.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "cmd/tamsel/helper/cloud/sync/publish.h"
#include "cmd/tamsel/helper/cloud/sync/sync.h"
#include "cmd/tamsel/helper/routes/snapshot_routes.h"
#include "internal/store/records/commit_json.h"
#include "internal/testing/missing_tool.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "tools/fake_cloud_service/cloud_test_actions.h"
#include "tools/fake_cloud_service/fake_sync_service.h"
#include "cmd/tamsel/platform/opener.h"
#include "cmd/tamsel/project/handoff.h"
#include "cmd/tamsel/project/open_document.h"
#include "internal/base/sha256.h"
#include "internal/store/checkpoint.h"
#include "internal/store/cloud_compare.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/objects/objects.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/records/config.h"
#include "internal/store/init.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/restore/idea_workspaces.h"
#include "internal/store/status.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/fake_object_storage.h"
#include "internal/testing/flp_builder.h"
#include "internal/testing/project_files.h"
#include "internal/testing/random_bytes.h"
#include "internal/testing/s3_server.h"
#include "internal/testing/syscall_counts.h"
#include "internal/testing/temp_dir.h"
#include "tools/fake_cloud_service/fake_cloud_history.h"
#include "tools/fake_cloud_service/fake_cloud_service.h"
#include "internal/store/records/current_idea.h"
#include "internal/store/cloud/cloud_resolver.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::randomBytes;

// The DAW's opener: records what it was asked to open, whether the pull had answered by then,
// or fails to start (known beforehand, or only when started).
class RecordingOpener final : public platform::Opener {
 public:
  base::Error openURL(const std::string&) override { return {}; }
  base::Error openDocument(const std::string& path) override {
    std::unique_lock<std::mutex> lock(mu);
    // Asked to, the opener waits for the answer (bounded): an open started on its own task
    // after the answer sees it whatever the machine's speed; one made before the pull answers
    // holds the pull, and the wait ends unanswered.
    if (waitForAnswer) answer.wait_for(lock, 20s, [&] { return answered.load(); });
    opened.push_back(path);
    openedAfterAnswer.push_back(answered.load());
    if (fail || failToStart) return base::Error::New("no application is registered for this document");
    return {};
  }
  base::Error checkDocumentOpener(const std::string&) override {
    if (fail) return base::Error::New("no application is registered for this document");
    return {};
  }
  std::vector<std::string> openedDocuments() {
    EXPECT_TRUE(waitForAbletonProjectOpens(5s));
    std::lock_guard<std::mutex> lock(mu);
    return opened;
  }
  std::mutex mu;
  std::vector<std::string> opened;
  void giveAnswer() {
    std::lock_guard<std::mutex> lock(mu);
    answered = true;
    answer.notify_all();
  }
  std::vector<bool> openedAfterAnswer;
  std::atomic<bool> answered{false};
  bool waitForAnswer = false;
  std::condition_variable answer;
  bool fail = false;
  bool failToStart = false;
};


class CloudPullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::s3ServerProgram().empty()) TAMSEL_SKIP_WITHOUT_TOOL("s3rver is not installed");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      fs::create_directories(dir_ / name);
      setenv(name, (dir_ / name).c_str(), 1);
    }
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    setCloudRetryUnitForTests(5ms);
    setCloudPullOpenDelayForTests(0ms);
    clearCloudCheckpointCacheForTests();
    ASSERT_FALSE(server_.start((dir_ / "s3").string(), "pelmo"));
    FakeCloudService::Options options;
    options.storageAddress = "127.0.0.1:" + std::to_string(server_.port());
    service_ = std::make_unique<FakeCloudService>(options);
    setenv("PELMO_APP_URL", service_->origin().c_str(), 1);
    accountStatusCache::clear();
    {
      std::lock_guard<std::mutex> lock(accountCredentialMu());
      ++accountGeneration();
    }
    credentials_.stored = service_->issueCredential();
    pluginCloudProject project;
    project.ID = "proj_1";
    project.OwnerUsername = "producer";
    project.Slug = "song";
    project.Name = "Song";
    project.Visibility = "private";
    history_ = std::make_unique<FakeCloudHistory>(*service_, project, historyOptions());

    a_ = (dir_ / "Studio" / "Song Project").string();
    b_ = (dir_ / "Laptop" / "Song Project").string();
    fs::create_directories(a_);
    fs::create_directories(b_);
    testing_support::writeFile(a_ + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
    testing_support::writeFile(a_ + "/Samples/kick.wav", randomBytes(96 * 1024, 1));
    ASSERT_TRUE(store::SaveCheckpointWithAuthor(a_, "first", "", "").ok());
    ASSERT_FALSE(history_->publish(a_));
    ASSERT_FALSE(store::Init(b_));
    store::CloudRemote remote;
    remote.ProjectID = "proj_1";
    remote.OwnerUsername = "producer";
    remote.ProjectSlug = "song";
    remote.ProjectName = "Song";
    remote.Visibility = "private";
    ASSERT_FALSE(store::SaveCloudRemote(b_, remote));
  }
  void TearDown() override {
    // The opener the pull started last must be done before the fake opener goes.
    EXPECT_TRUE(waitForAbletonProjectOpens(5s));
    unsetenv("PELMO_APP_URL");
    setCloudRetryUnitForTests(250ms);
    setCloudPullOpenDelayForTests(700ms);
  }
  virtual FakeCloudHistory::Options historyOptions() { return {}; }

  cloudOperationOutcome pull(cloudPullOptions options = openHere()) {
    return pullCloudProject(store::Context::WithCancel(), b_, options);
  }
  static cloudPullOptions openHere() {
    cloudPullOptions options;
    options.openAfterPull = true;
    return options;
  }
  // A new checkpoint in folder A with the tempo and one more sample, published.
  std::string editAndPublish(const std::string& tempo, unsigned seed) {
    testing_support::writeFile(a_ + "/Song.als", testing_support::SetBuilder().tempo(tempo).gzip());
    testing_support::writeFile(a_ + "/Samples/snare-" + tempo + ".wav", randomBytes(48 * 1024, seed));
    base::Result<store::Commit> saved = store::SaveCheckpointWithAuthor(a_, "tempo " + tempo, "", "");
    EXPECT_TRUE(saved.ok());
    EXPECT_FALSE(history_->publish(a_));
    return saved.ok() ? saved->ID : std::string();
  }
  std::string head(const std::string& root) {
    base::Result<std::string> ref = store::readRef(root, "main");
    return ref.ok() ? *ref : std::string();
  }
  bool journalExists() { return fs::exists(store::syncJournalPath(b_)); }
  // For tests that stop a pull again and again: B pulled (its head returned), A published tempo
  // 133 (in `next`), and B's folder kept aside so that `resetLaptop` puts it back before each try.
  std::string pullThenPublishNext(std::string& next) {
    EXPECT_FALSE(pull().failure);
    const std::string old = head(b_);
    next = editAndPublish("133", 31);
    fs::copy(b_, laptopTemplate(), fs::copy_options::recursive);
    return old;
  }
  void resetLaptop() {
    fs::remove_all(b_);
    fs::copy(laptopTemplate(), b_, fs::copy_options::recursive);
  }
  std::string laptopTemplate() const { return (dir_ / "Laptop" / "template").string(); }
  // The service's sync actions answered, the cloud's history following what they completed, and
  // folder A linked to the project as B is.
  std::shared_ptr<FakeSyncService> serveSyncs() {
    std::shared_ptr<FakeSyncService> uploads =
        service_->serveSyncActions([this](const FakeCloudService::Call& call) { history_->recordSync(call); });
    store::CloudRemote remote;
    remote.ProjectID = "proj_1";
    EXPECT_FALSE(store::SaveCloudRemote(a_, remote));
    return uploads;
  }
  // An upload of the folder as its route runs it: registered, and the status plan the routes
  // keep dropped after it.
  template <class Operation>
  cloudOperationOutcome upload(const std::string& root, Operation&& operation) {
    auto registered = beginHelperOwnedCloudSync(root);
    EXPECT_TRUE(registered.ok());
    cloudOperationOutcome outcome = operation(registered->context, registered->record->projectRoot);
    registered->end();
    cloudStatusPlanCache::beginMutation();
    cloudStatusPlanCache::endMutation();
    return outcome;
  }
  cloudOperationOutcome sync(const std::string& root) { return upload(root, syncCloudProject); }
  std::string cloudState(const std::string& root) {
    RouteAnswer answer = callRoute(handleCloudStatus, "GET", "", {{"projectRoot", root}});
    EXPECT_EQ(answer.status, 200);
    return answer.body.contains("state") ? answer.body["state"].get<std::string>() : answer.text;
  }

  testing_support::TempDir dir_;
  testing_support::S3Server server_;
  std::unique_ptr<FakeCloudService> service_;
  std::unique_ptr<FakeCloudHistory> history_;
  MemoryCredentials credentials_;
  ScopedCredentialStore scopedCredentials_{credentials_};
  RecordingOpener opener_;
  platform::ScopedOpener scopedOpener_{opener_};
  std::string a_;
  std::string b_;
};

TEST_F(CloudPullTest, NewerCloudHeadsArriveByteForByteAndAPullWithNothingNewChangesNothing) {
  cloudOperationOutcome outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.status, 200);
  EXPECT_TRUE(outcome.reply.ok);
  EXPECT_EQ(outcome.reply.state, "synced");
  EXPECT_EQ(outcome.reply.message, "Opening pulled cloud project.");
  EXPECT_EQ(outcome.reply.pulledCheckpoints, 1);
  EXPECT_GT(outcome.reply.downloadedObjects, 2);
  EXPECT_EQ(outcome.reply.targetSetPath, (fs::path(b_) / "Song.als").string());
  EXPECT_EQ(testing_support::projectFiles(b_), testing_support::projectFiles(a_));
  EXPECT_EQ(head(b_), head(a_));
  ASSERT_TRUE(outcome.reply.remote.has_value());
  EXPECT_FALSE(outcome.reply.remote->LastSyncAt.empty());
  // B took the cloud's lineage, and its link says so too.
  EXPECT_EQ(*store::EnsureProjectLineageID(b_), *store::EnsureProjectLineageID(a_));
  EXPECT_EQ(outcome.reply.remote->LineageID, *store::EnsureProjectLineageID(b_));
  EXPECT_FALSE(journalExists());
  ASSERT_EQ(opener_.openedDocuments(), std::vector<std::string>{(fs::path(b_) / "Song.als").string()});
  abletonProjectHandoff handoff;
  ASSERT_TRUE(readAbletonProjectHandoff(handoff));
  EXPECT_EQ(handoff.targetProjectRoot, b_);
  EXPECT_EQ(handoff.idea, "main");

  // A newer head in the cloud: only what B lacks comes down, and B is A again.
  const std::string second = editAndPublish("128", 2);
  outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.reply.state, "synced");
  EXPECT_EQ(outcome.reply.pulledCheckpoints, 2);
  EXPECT_EQ(head(b_), second);
  EXPECT_EQ(testing_support::projectFiles(b_), testing_support::projectFiles(a_));
  EXPECT_LT(service_->count("listCheckpointAncestry"), 4) << "the held first checkpoint stops the walk";

  // Nothing new: nothing is written or opened, and the folder, equal to the cloud, is not called ahead.
  outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_TRUE(outcome.reply.ok);
  EXPECT_EQ(outcome.reply.state, "synced");
  EXPECT_EQ(outcome.reply.message, "Nothing new in Pelmo. This project folder has the cloud's latest snapshots.");
  EXPECT_EQ(outcome.reply.downloadedObjects, 0);
  EXPECT_TRUE(outcome.reply.targetSetPath.empty());
  EXPECT_EQ(opener_.openedDocuments().size(), 2u);
  EXPECT_FALSE(journalExists());
}

// A pull resolves its folder once: its steps reach the folder and its store through what that
// found, and never make the folder absolute or look its store up again. Counted through the route,
// as the window asks, on a pull that brings a new checkpoint and writes it over the folder. What
// is left is the pull's own work on the folder (its listings, the status's scan, the rewrite) and
// the operation's registration: 11 checks of the folder and 3 of its store, where a lookup at
// every step made 121 and 43.
TEST_F(CloudPullTest, APullLooksItsFolderUpOnce) {
  ASSERT_FALSE(pull().failure);
  // The folder as the window names it, and through a link to its parent: the steps work on the
  // real folder, which is then the one resolved for them.
  const std::string linked = (dir_ / "Link").string();
  fs::create_directory_symlink(dir_ / "Laptop", linked);
  for (const std::string& given : {b_, linked + "/Song Project"}) {
    SCOPED_TRACE(given);
    editAndPublish(given == b_ ? "128" : "129", given == b_ ? 2 : 3);
    testing_support::SyscallCounter counter({b_, b_ + "/.tamsel"});
    RouteAnswer answer =
        callRoute(handleCloudPull, "POST", R"({"projectRoot":")" + given + R"(","openAfterPull":true})");
    ASSERT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body["state"], "synced") << answer.text;
    const testing_support::SyscallCounts folder = counter.onPath(0), store = counter.onPath(1);
    EXPECT_LE(folder.metadata(), 12) << "the folder: " << folder.describe();
    EXPECT_LE(store.metadata(), 4) << "its store: " << store.describe();
    EXPECT_EQ(head(b_), head(a_));
  }
}

// The round trip: what the sync of folder A uploads is what a fresh folder linked to the same
// cloud project pulls, byte for byte.
TEST_F(CloudPullTest, WhatASyncUploadsAFreshLinkedFolderPullsByteForByte) {
  store::CloudRemote remote;
  remote.ProjectID = "proj_1";
  ASSERT_FALSE(store::SaveCloudRemote(a_, remote));
  const std::string storage = "127.0.0.1:" + std::to_string(server_.port());
  testing_support::FakeObjectStorage objects("http://" + storage, storage);
  FakeSyncService uploads(objects);
  auto sync = [&] {
    FunctionCloudActions actions(uploads.answer());
    auto operation = beginHelperOwnedCloudSync(a_);
    EXPECT_TRUE(operation.ok());
    cloudOperationOutcome outcome = syncCloudProject(operation->context, operation->record->projectRoot);
    operation->end();
    ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
    EXPECT_EQ(outcome.reply.state, "synced");
  };
  sync();
  testing_support::writeFile(a_ + "/Song.als", testing_support::SetBuilder().tempo("97").gzip());
  testing_support::writeFile(a_ + "/Samples/pad.wav", randomBytes(200 * 1024, 9));
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(a_, "slower", "", "").ok());
  sync();
  ASSERT_FALSE(history_->publish(a_, false)) << "the cloud's history, with the objects the sync stored";

  cloudOperationOutcome outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.reply.state, "synced");
  EXPECT_EQ(outcome.reply.pulledCheckpoints, 2);
  EXPECT_EQ(head(b_), head(a_));
  EXPECT_EQ(testing_support::projectFiles(b_), testing_support::projectFiles(a_));
}

// A folder simply behind (the other computer synced a snapshot on top of the one this folder
// holds) hears one verdict from the cloud status, the sync and the pull: the cloud is newer, get
// it. The sync places the cloud's head it never pulled with the cloud's history, not as diverged.
TEST_F(CloudPullTest, AFolderSimplyBehindIsToldToPullByStatusSyncAndPullAlike) {
  ASSERT_NE(serveSyncs(), nullptr);
  cloudOperationOutcome first = sync(a_);
  ASSERT_FALSE(first.failure) << first.failure->err.message();
  ASSERT_FALSE(pull().failure);
  ASSERT_EQ(head(b_), head(a_));
  testing_support::writeFile(a_ + "/Song.als", testing_support::SetBuilder().tempo("97").gzip());
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(a_, "slower", "", "").ok());
  cloudOperationOutcome second = sync(a_);
  ASSERT_FALSE(second.failure) << second.failure->err.message();
  cloudStatusPlanCache::beginMutation();  // what the routes of a sync and a pull do
  cloudStatusPlanCache::endMutation();

  EXPECT_EQ(cloudState(b_), "remote_newer");
  cloudOperationOutcome refused = sync(b_);
  ASSERT_FALSE(refused.failure) << refused.failure->err.message();
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.reply.state, "remote_newer") << refused.reply.message;
  EXPECT_EQ(refused.reply.recommendedAction, "pull_cloud");
  EXPECT_FALSE(journalExists());

  cloudOperationOutcome pulled = pull();
  ASSERT_FALSE(pulled.failure) << pulled.failure->err.message();
  EXPECT_EQ(pulled.reply.state, "synced");
  EXPECT_EQ(head(b_), head(a_));
  cloudStatusPlanCache::beginMutation();  // what the routes of a sync and a pull do
  cloudStatusPlanCache::endMutation();
  EXPECT_EQ(cloudState(b_), "synced");
  cloudOperationOutcome upToDate = sync(b_);
  ASSERT_FALSE(upToDate.failure) << upToDate.failure->err.message();
  EXPECT_EQ(upToDate.reply.state, "synced");
}

// Two computers of one project: one publishes its work as an alternate idea after its sync was
// refused as diverged, the other saves and syncs on top. The service moves only the refs a sync
// names, so the cloud keeps the idea, and each computer's status offers the other's work. Run
// with either folder publishing.
class CloudTwoComputersTest : public CloudPullTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CloudTwoComputersTest, AnIdeaOneComputerPublishedStaysWhenTheOtherSyncs) {
  std::shared_ptr<FakeSyncService> uploads = serveSyncs();
  ASSERT_NE(uploads, nullptr);
  auto saveIn = [](const std::string& root, const std::string& name, unsigned seed) {
    testing_support::writeFile(root + "/Samples/" + name + ".wav", randomBytes(24 * 1024, seed));
    ASSERT_TRUE(store::SaveCheckpointWithAuthor(root, name, "", "").ok());
  };
  ASSERT_FALSE(sync(a_).failure);
  ASSERT_FALSE(pull().failure);
  const std::string publisher = GetParam() ? b_ : a_;
  const std::string other = GetParam() ? a_ : b_;

  saveIn(other, "other-1", 11);
  cloudOperationOutcome first = sync(other);
  ASSERT_FALSE(first.failure) << first.failure->err.message();
  saveIn(publisher, "publisher-1", 12);
  cloudOperationOutcome refused = sync(publisher);
  ASSERT_FALSE(refused.failure) << refused.failure->err.message();
  ASSERT_EQ(refused.reply.state, "diverged") << refused.reply.message;
  cloudOperationOutcome published = upload(publisher, [](const store::Context& ctx, const std::string& root) {
    return publishCloudAlternate(ctx, root, "Other take");
  });
  ASSERT_FALSE(published.failure) << published.failure->err.message();
  ASSERT_EQ(published.status, 200) << published.reply.message;
  EXPECT_EQ(cloudState(other), "remote_newer");

  saveIn(other, "other-2", 13);
  cloudOperationOutcome second = sync(other);
  ASSERT_FALSE(second.failure) << second.failure->err.message();
  EXPECT_TRUE(second.reply.ok);
  EXPECT_EQ(second.reply.state, "remote_newer") << "the cloud holds the idea this computer lacks";
  EXPECT_EQ(second.reply.recommendedAction, "pull_cloud");
  std::vector<std::string> names;
  for (const store::CloudRef& ref : history_->refs()) names.push_back(store::cloudRefIdeaName(ref));
  EXPECT_EQ(names.size(), 2u) << "main and the idea stay in the cloud";
  EXPECT_NE(std::find(names.begin(), names.end(), "Other take"), names.end());
  EXPECT_EQ(uploads->refs("proj_1").size(), 2u);
  // The sync's own account of the cloud: main where it moved it, the idea where it was.
  base::json::Value project = *base::json::parse(second.reply.projectJSON);
  ASSERT_EQ(project["refs"].size(), 2u) << second.reply.projectJSON;
  for (const auto& ref : project["refs"]) {
    if (ref["name"] == "main") {
      EXPECT_EQ(ref["headId"], head(other)) << second.reply.projectJSON;
    }
  }

  // Each computer is offered the other's work: the idea here, the newer main there.
  EXPECT_EQ(cloudState(other), "remote_newer");
  EXPECT_EQ(cloudState(publisher), "remote_newer");
}

INSTANTIATE_TEST_SUITE_P(EitherComputerPublishes, CloudTwoComputersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LaptopPublishes" : "StudioPublishes";
                         });

// The pull the status offers while this folder's own line is ahead of the cloud's: the other
// computer published an idea, or moved main while this folder works on its own published idea.
// The pull brings the cloud's ideas and refs and never writes the cloud's older head of the
// folder's idea over the take saved here (a new sample, a changed one); status says both sides
// have new work, the sync refused meanwhile does not ask to save the work as an idea it already
// is, and the sync after the pull goes through. The window's own request opens after the pull.
struct AheadOfTheCloudCase {
  const char* name;
  bool laptopWorksOnItsOwnIdea;  // else the studio publishes an idea of its own
};

class CloudPullAheadTest : public CloudPullTest, public ::testing::WithParamInterface<AheadOfTheCloudCase> {};

TEST_P(CloudPullAheadTest, APullNeverWritesTheCloudsOlderHeadOverTheFoldersOwnTake) {
  ASSERT_NE(serveSyncs(), nullptr);
  ASSERT_FALSE(sync(a_).failure);
  ASSERT_FALSE(pull().failure);
  auto saveIn = [](const std::string& root, const std::string& name, unsigned seed) {
    testing_support::writeFile(root + "/Samples/" + name + ".wav", randomBytes(24 * 1024, seed));
    ASSERT_TRUE(store::SaveCheckpointWithAuthor(root, name, "", "").ok());
  };
  auto publish = [&](const std::string& root, const char* idea) {
    cloudOperationOutcome published = upload(root, [idea](const store::Context& ctx, const std::string& folder) {
      return publishCloudAlternate(ctx, folder, idea);
    });
    ASSERT_FALSE(published.failure) << published.failure->err.message();
    ASSERT_EQ(published.status, 200) << published.reply.message;
  };
  if (GetParam().laptopWorksOnItsOwnIdea) {
    saveIn(b_, "laptop-1", 21);
    publish(b_, "Laptop take");
  }
  // B's take, saved and not synced: a new sample and a changed one.
  testing_support::writeFile(b_ + "/b2-vocal.wav", randomBytes(32 * 1024, 22));
  testing_support::writeFile(b_ + "/Samples/kick.wav", randomBytes(96 * 1024, 23));
  base::Result<store::Commit> take = store::SaveCheckpointWithAuthor(b_, "b2 vocal", "", "");
  ASSERT_TRUE(take.ok());
  saveIn(a_, "studio-1", 24);
  if (GetParam().laptopWorksOnItsOwnIdea) {
    cloudOperationOutcome moved = sync(a_);
    ASSERT_FALSE(moved.failure) << moved.failure->err.message();
    ASSERT_TRUE(moved.reply.ok) << moved.reply.message;
  } else {
    publish(a_, "Studio take");
  }
  const auto takeFiles = testing_support::projectFiles(b_);
  base::Result<store::Idea> idea = store::CurrentIdea(b_);
  ASSERT_TRUE(idea.ok());

  RouteAnswer offered = callRoute(handleCloudStatus, "GET", "", {{"projectRoot", b_}});
  EXPECT_EQ(offered.body["state"], "remote_newer") << offered.text;
  EXPECT_EQ(offered.body["message"],
            "Your local snapshots are ahead, and the cloud has new snapshots of another idea. Pull them, then sync.");
  if (GetParam().laptopWorksOnItsOwnIdea) {
    cloudOperationOutcome refused = sync(b_);
    ASSERT_FALSE(refused.failure) << refused.failure->err.message();
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.reply.message.find("alternate idea"), std::string::npos) << refused.reply.message;
  }

  cloudOperationOutcome pulled = pull();
  cloudStatusPlanCache::beginMutation();  // what the route of a pull does
  cloudStatusPlanCache::endMutation();
  ASSERT_FALSE(pulled.failure) << pulled.failure->err.message();
  EXPECT_EQ(pulled.status, 200);
  EXPECT_TRUE(pulled.reply.ok);
  EXPECT_EQ(pulled.reply.state, "local_ahead") << pulled.reply.message;
  EXPECT_TRUE(pulled.reply.targetSetPath.empty()) << "the DAW keeps the set it has open";
  EXPECT_EQ(testing_support::projectFiles(b_), takeFiles);
  base::Result<store::Idea> after = store::CurrentIdea(b_);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->ID, idea->ID);
  EXPECT_EQ(after->HeadID, take->ID);
  base::Result<bool> changed = store::HasUncheckpointedChanges(b_);
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(*changed) << "nothing for a save to record";
  if (GetParam().laptopWorksOnItsOwnIdea) {
    EXPECT_EQ(head(b_), head(a_)) << "main moved on to the studio's head";
  } else {
    base::Result<std::vector<store::Idea>> ideas = store::ListIdeas(b_);
    ASSERT_TRUE(ideas.ok());
    EXPECT_NE(std::find_if(ideas->begin(), ideas->end(), [](const store::Idea& i) { return i.Name == "Studio take"; }),
              ideas->end());
  }
  EXPECT_EQ(cloudState(b_), pulled.reply.state);

  cloudOperationOutcome synced = sync(b_);
  ASSERT_FALSE(synced.failure) << synced.failure->err.message();
  EXPECT_EQ(synced.status, 200) << synced.reply.message;
  EXPECT_EQ(synced.reply.state, "synced") << synced.reply.message;
  EXPECT_EQ(cloudState(b_), "synced");
  EXPECT_EQ(testing_support::projectFiles(b_), takeFiles);
}

INSTANTIATE_TEST_SUITE_P(EitherSide, CloudPullAheadTest,
                         ::testing::Values(AheadOfTheCloudCase{"StudioPublishesAnIdea", false},
                                           AheadOfTheCloudCase{"StudioMovesMainUnderTheLaptopsIdea", true}),
                         [](const ::testing::TestParamInfo<AheadOfTheCloudCase>& info) { return info.param.name; });

TEST_F(CloudPullTest, ADivergedPullKeepsTheLocalHeadAsABackupIdea) {
  ASSERT_FALSE(pull().failure);
  // Both sides go on from the shared first checkpoint.
  testing_support::writeFile(b_ + "/Samples/laptop-only.wav", randomBytes(16 * 1024, 7));
  base::Result<store::Commit> local = store::SaveCheckpointWithAuthor(b_, "on the laptop", "", "");
  ASSERT_TRUE(local.ok());
  const std::string cloud = editAndPublish("131", 8);

  cloudPullOptions noOpen;
  cloudOperationOutcome refused = pull(noOpen);
  ASSERT_FALSE(refused.failure) << refused.failure->err.message();
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.reply.state, "diverged");
  EXPECT_EQ(head(b_), local->ID);
  EXPECT_FALSE(journalExists());

  cloudOperationOutcome outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.reply.state, "local_ahead");
  EXPECT_EQ(head(b_), cloud);
  EXPECT_EQ(testing_support::projectFiles(b_), testing_support::projectFiles(a_));
  EXPECT_NE(outcome.reply.warning.find("\"Main (local before pull)\""), std::string::npos) << outcome.reply.warning;
  base::Result<std::vector<store::Idea>> ideas = store::ListIdeas(b_);
  ASSERT_TRUE(ideas.ok());
  auto backup = std::find_if(ideas->begin(), ideas->end(), [](const store::Idea& i) { return i.Name == "Main (local before pull)"; });
  ASSERT_NE(backup, ideas->end());
  EXPECT_EQ(backup->HeadID, local->ID) << "the laptop's snapshot stays reachable";
}

// The laptop's producer works in FL Studio: the cloud's Live project is converted into the
// folder. The pull says so and what stayed behind; what it wrote is the folder's baseline, so the
// folder reads clean and the next pull is not refused.
TEST_F(CloudPullTest, APullIntoAnFLStudioFolderSaysItConvertedAndReadsClean) {
  ASSERT_FALSE(pull().failure);
  fs::remove(b_ + "/Song.als");
  testing_support::writeFile(b_ + "/Beat.flp", testing_support::FlpBuilder().dwordEvent(156, 140000).build());
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(b_, "in FL Studio", "", "").ok());
  editAndPublish("131", 8);

  cloudOperationOutcome outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.reply.state, "local_ahead");
  EXPECT_EQ(outcome.reply.message, "Opening pulled cloud project, converted from Ableton Live for FL Studio. Local snapshots are ready to sync.");
  EXPECT_NE(outcome.reply.warning.find("Not converted: the mixer, plug-ins and automation"), std::string::npos)
      << outcome.reply.warning;
  EXPECT_EQ(outcome.reply.targetSetPath, (fs::path(b_) / "Song.flp").string());
  base::Result<store::Status> status = store::GetStatus(b_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  std::vector<std::string> changed;
  for (const store::FileChange& c : status->FileChanges) changed.push_back(c.Path);
  EXPECT_EQ(changed, std::vector<std::string>{});

  const std::string next = editAndPublish("133", 9);
  outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.status, 200) << outcome.reply.message;
  EXPECT_EQ(outcome.reply.state, "local_ahead");
  EXPECT_EQ(head(b_), next);
}

// Opening the cloud latest in another folder from a diverged folder: the other folder gets the
// cloud's line, and this one keeps its own line and its files; its main must not jump to the
// cloud's head under files that are not that head's (a save would then undo the cloud's work).
TEST_F(CloudPullTest, ADivergedPullIntoAnotherFolderLeavesThisFoldersLineAlone) {
  ASSERT_FALSE(pull().failure);
  testing_support::writeFile(b_ + "/Samples/laptop-only.wav", randomBytes(16 * 1024, 7));
  base::Result<store::Commit> local = store::SaveCheckpointWithAuthor(b_, "on the laptop", "", "");
  ASSERT_TRUE(local.ok());
  const std::string cloud = editAndPublish("131", 8);
  const auto laptopFiles = testing_support::projectFiles(b_);

  cloudPullOptions elsewhere = openHere();
  elsewhere.destination = (dir_ / "Elsewhere").string();
  cloudOperationOutcome outcome = pull(elsewhere);
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(head(elsewhere.destination), cloud);
  EXPECT_EQ(testing_support::projectFiles(elsewhere.destination), testing_support::projectFiles(a_));
  EXPECT_EQ(head(b_), local->ID) << "this folder's line stays where its files are";
  EXPECT_EQ(testing_support::projectFiles(b_), laptopFiles);
  EXPECT_EQ(outcome.reply.warning, "");
  EXPECT_EQ(outcome.reply.state, "synced") << "the state of the folder the window goes on to show";
  EXPECT_FALSE(fs::exists(store::syncJournalPath(elsewhere.destination))) << "this folder's pull is not the other's";
  base::Result<bool> changed = store::HasUncheckpointedChanges(b_);
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(*changed);
}

// A pull that writes no files into the folder (the route's default, files only, or another
// folder without opening) brings the cloud's snapshots but leaves the folder's own idea where its
// files are: the folder reads clean, status offers the cloud's take, and a save and a sync on top
// never publish the take as removed. A third computer still finds it.
struct PullWithoutWritingCase {
  const char* name;
  bool downloadMedia;
  bool elsewhere;
};

class CloudPullWithoutWritingTest : public CloudPullTest,
                                    public ::testing::WithParamInterface<PullWithoutWritingCase> {};

TEST_P(CloudPullWithoutWritingTest, TheFoldersLineStaysWhereItsFilesAreAndNothingIsLost) {
  ASSERT_NE(serveSyncs(), nullptr);
  ASSERT_FALSE(sync(a_).failure);
  ASSERT_FALSE(pull().failure);
  const std::string before = head(b_);
  testing_support::writeFile(a_ + "/Samples/studio-take.wav", randomBytes(40 * 1024, 41));
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(a_, "studio take", "", "").ok());
  cloudOperationOutcome published = sync(a_);
  ASSERT_FALSE(published.failure) << published.failure->err.message();
  const std::string take = head(a_);
  const auto laptopFiles = testing_support::projectFiles(b_);

  cloudPullOptions options;
  options.downloadMedia = GetParam().downloadMedia;
  if (GetParam().elsewhere) options.destination = (dir_ / "Elsewhere").string();
  cloudOperationOutcome pulled = pull(options);
  cloudStatusPlanCache::beginMutation();  // what the route of a pull does
  cloudStatusPlanCache::endMutation();
  ASSERT_FALSE(pulled.failure) << pulled.failure->err.message();
  EXPECT_EQ(pulled.status, 200);
  EXPECT_TRUE(pulled.reply.ok);
  EXPECT_EQ(pulled.reply.state, "remote_newer") << pulled.reply.message;
  EXPECT_EQ(pulled.reply.message, "Pulled cloud snapshots. This project folder keeps its files until you get the latest here.");
  EXPECT_EQ(cloudState(b_), pulled.reply.state);
  EXPECT_EQ(head(b_), before);
  EXPECT_EQ(testing_support::projectFiles(b_), laptopFiles);
  base::Result<store::Status> status = store::GetStatus(b_);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(store::statusHasChanges(*status)) << "nothing of the cloud's take reads as removed";
  EXPECT_TRUE(store::LoadCommit(b_, take).ok()) << "the cloud's snapshot arrived all the same";

  // The producer saves on top of the folder's own line and syncs: the cloud keeps the take.
  testing_support::writeFile(b_ + "/Samples/laptop-take.wav", randomBytes(24 * 1024, 42));
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(b_, "laptop take", "", "").ok());
  cloudOperationOutcome refused = sync(b_);
  ASSERT_FALSE(refused.failure) << refused.failure->err.message();
  EXPECT_EQ(refused.reply.state, "diverged") << refused.reply.message;
  for (const store::CloudRef& ref : history_->refs()) {
    if (ref.Name == "main") {
      EXPECT_EQ(ref.HeadID, take);
    }
  }

  // A third computer opening the project gets the studio's take.
  const std::string third = (dir_ / "Third" / "Song Project").string();
  fs::create_directories(third);
  ASSERT_FALSE(store::Init(third));
  store::CloudRemote remote;
  remote.ProjectID = "proj_1";
  ASSERT_FALSE(store::SaveCloudRemote(third, remote));
  cloudOperationOutcome opened = pullCloudProject(store::Context::WithCancel(), third, openHere());
  ASSERT_FALSE(opened.failure) << opened.failure->err.message();
  EXPECT_EQ(head(third), take);
  EXPECT_EQ(testing_support::projectFiles(third), testing_support::projectFiles(a_));
}

INSTANTIATE_TEST_SUITE_P(Requests, CloudPullWithoutWritingTest,
                         ::testing::Values(PullWithoutWritingCase{"RouteDefaults", false, false},
                                           PullWithoutWritingCase{"FilesOnly", true, false},
                                           PullWithoutWritingCase{"ElsewhereWithoutOpening", false, true}),
                         [](const ::testing::TestParamInfo<PullWithoutWritingCase>& info) { return info.param.name; });

// A project of two thousand files: the completion of its sync cannot carry every object id, so
// the sync stages them; another computer opens the project, and a third folder pulls it, whole.
TEST_F(CloudPullTest, AProjectOfTwoThousandFilesSyncsOpensAndPullsEndToEnd) {
  std::shared_ptr<FakeSyncService> uploads = serveSyncs();
  ASSERT_NE(uploads, nullptr);
  for (int i = 0; i < 2000; ++i) {
    testing_support::writeFile(a_ + "/Takes/take-" + std::to_string(i) + ".txt", "take " + std::to_string(i));
  }
  ASSERT_TRUE(store::SaveCheckpointWithAuthor(a_, "two thousand takes", "", "").ok());
  cloudOperationOutcome synced = sync(a_);
  ASSERT_FALSE(synced.failure) << synced.failure->err.message();
  ASSERT_EQ(synced.reply.state, "synced") << synced.reply.message;
  EXPECT_FALSE(uploads->requestsOf("stageCheckpointObjects").empty()) << "the ids went up in chunks";

  pluginCloudProject project;
  project.ID = "proj_1";
  project.OwnerUsername = "producer";
  project.Slug = "song";
  project.Name = "Song";
  service_->addProject(project);
  const std::string parent = (dir_ / "Third").string();
  fs::create_directories(parent);
  RouteAnswer opened =
      callRoute(handleCloudOpenProject, "POST", R"({"projectId":"proj_1","parentFolder":")" + parent + R"("})");
  ASSERT_EQ(opened.status, 200) << opened.text;
  const std::string folder = opened.body.value("targetProjectRoot", "");
  EXPECT_EQ(testing_support::projectFiles(folder), testing_support::projectFiles(a_));

  cloudOperationOutcome pulled = pull();
  ASSERT_FALSE(pulled.failure) << pulled.failure->err.message();
  EXPECT_EQ(pulled.reply.state, "synced") << pulled.reply.message;
  EXPECT_EQ(head(b_), head(a_));
  EXPECT_EQ(testing_support::projectFiles(b_), testing_support::projectFiles(a_));
}

// A cloud project whose storage lost one of a snapshot's files: the open says so in a producer's
// words, as the cloud's failure, and leaves no folder behind.
TEST_F(CloudPullTest, AnOpenOfASnapshotTheCloudLacksAFileOfSaysSo) {
  pluginCloudProject project;
  project.ID = "proj_1";
  project.Name = "Song";
  service_->addProject(project);
  history_->withholdObject(base::objectId(testing_support::readFile(a_ + "/Samples/kick.wav")));
  const std::string parent = (dir_ / "Third").string();
  fs::create_directories(parent);
  auto restore = store::SetCloudObjectFetcher(fetchStoredCloudObjects);  // as the helper installs it
  RouteAnswer opened =
      callRoute(handleCloudOpenProject, "POST", R"({"projectId":"proj_1","parentFolder":")" + parent + R"("})");
  restore();
  EXPECT_EQ(opened.status, 502) << opened.text;
  EXPECT_EQ(opened.body["error"],
            "Pelmo cloud doesn't have every file of this snapshot, so Pelmo couldn't get it. Sync again from the "
            "computer that saved it, then try again.");
  EXPECT_TRUE(fs::is_empty(parent));
}

// A service that hands out a record whose id matches its bytes but whose file list leaves the
// project folder: the pull refuses it, the record never enters the store, and the folder saves
// and pulls again once the service is honest.
TEST_F(CloudPullTest, AnUnsafeRecordFromTheServiceNeverEntersTheStore) {
  ASSERT_FALSE(pull().failure);
  const std::vector<store::CloudRef> honest = history_->refs();
  const std::string good = head(a_);
  store::Commit evil = store::LoadCommit(a_, good).value();
  evil.ParentIDs = {good};
  evil.Message = "evil";
  ASSERT_TRUE(evil.Files && !evil.Files->empty());
  store::FileEntry escape = evil.Files->front();
  escape.Path = "../evil-parent.wav";
  evil.Files->push_back(escape);
  evil.ID.clear();
  evil.ID = store::commitID(evil).value();
  ASSERT_FALSE(store::writeJSON(store::commitPath(a_, evil.ID), evil));
  ASSERT_FALSE(store::writeRef(a_, "main", evil.ID));
  ASSERT_FALSE(history_->publish(a_));

  cloudOperationOutcome refused = pull();
  ASSERT_TRUE(refused.failure);
  EXPECT_NE(refused.failure->err.message().find("evil-parent.wav"), std::string::npos)
      << refused.failure->err.message();
  EXPECT_FALSE(fs::exists(store::commitPath(b_, evil.ID)));
  EXPECT_FALSE(fs::exists(fs::path(b_).parent_path() / "evil-parent.wav"));
  EXPECT_EQ(head(b_), good);

  // A folder an older version let such a record into still saves.
  fs::copy_file(store::commitPath(a_, evil.ID), store::commitPath(b_, evil.ID));
  testing_support::writeFile(b_ + "/Samples/laptop.wav", randomBytes(4 * 1024, 11));
  base::Result<store::Commit> saved = store::SaveCheckpointWithAuthor(b_, "on the laptop", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  fs::remove(store::commitPath(b_, evil.ID));
  fs::remove(b_ + "/Samples/laptop.wav");
  ASSERT_FALSE(store::writeRef(b_, "main", good));

  // The honest service again: the pull goes through.
  history_->setRefs(honest);
  cloudOperationOutcome outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(head(b_), good);
}

// A pull that stops at any step between rewriting the folder and moving its refs is finished by
// the producer's next request, whichever it is, or leaves the folder as it was: never the new
// files under the old head, never a checkpoint of the folder as the stopped pull left it.
TEST_F(CloudPullTest, APullStoppedWhileRewritingTheFolderIsFinishedOrUndoneByTheNextRequest) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "fault points are not compiled in";
#ifdef TAMSEL_FAULT_POINTS
  std::string next;
  const std::string old = pullThenPublishNext(next);
  ASSERT_FALSE(HasFailure());
  // statusThenSave: the window's status settles the pull, and a save follows it.
  enum class Next { status, save, cloudStatus, pull, statusThenSave };
  struct Case {
    const char* point;
    bool finished;  // the folder ends with the pulled files and head
    Next next;      // the producer's next request
  } cases[] = {
      {"in-place:staged", false, Next::save},
      {"in-place:journal-replaced", false, Next::status},  // a failed restore is undone
      {"cloud-pull:journal-materializing", false, Next::pull},
      {"cloud-pull:restored", true, Next::status},
      {"cloud-pull:journal-completing", true, Next::save},
      {"cloud-pull:refs-kept", true, Next::cloudStatus},
      {"cloud-pull:refs-applied", true, Next::pull},
      {"in-place:journal-replaced", false, Next::statusThenSave},
      {"cloud-pull:restored", true, Next::statusThenSave},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    resetLaptop();
    store::setRestoreFaultHook([&](std::string_view reached) -> base::Error {
      if (reached == c.point) return base::Error::New("stopped here");
      return {};
    });
    cloudOperationOutcome stopped = pull();
    store::setRestoreFaultHook({});
    ASSERT_TRUE(stopped.failure);
    auto records = [&] {
      return std::distance(fs::directory_iterator(b_ + "/.tamsel/commits"), fs::directory_iterator());
    };
    const auto checkpoints = records();
    auto readStatus = [&] {
      RouteAnswer answer = callRoute(handleStatus, "GET", "", {{"projectRoot", b_}});
      EXPECT_EQ(answer.status, 200) << answer.text;
      EXPECT_EQ(answer.text.find("fileChanges"), std::string::npos) << answer.text;
    };
    auto trySave = [&] {
      RouteAnswer answer = callRoute(handleCheckpoint, "POST", R"({"projectRoot":")" + b_ + R"("})");
      EXPECT_EQ(answer.status, 409) << answer.text;
      EXPECT_NE(answer.text.find("nothing new to save"), std::string::npos) << answer.text;
      EXPECT_EQ(records(), checkpoints) << "no checkpoint of the folder as the pull left it";
    };
    switch (c.next) {
      case Next::status:
        readStatus();
        break;
      case Next::save:
        trySave();
        break;
      case Next::statusThenSave:
        readStatus();
        trySave();
        break;
      case Next::cloudStatus:
        ASSERT_FALSE(settleInterruptedCloudPull(b_, folderUse::reading));
        break;
      case Next::pull: {
        cloudOperationOutcome again = pull();
        ASSERT_FALSE(again.failure) << again.failure->err.message();
        EXPECT_EQ(again.reply.message, c.finished ? "Finished the pull from Pelmo that was interrupted. This project "
                                                    "folder now has the cloud's latest snapshots."
                                                  : "Opening pulled cloud project.");
        break;
      }
    }
    if (c.next != Next::pull) {
      EXPECT_EQ(head(b_), c.finished ? next : old);
    }
    EXPECT_FALSE(journalExists());
    base::Result<store::Status> status = store::GetStatus(b_);
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_TRUE(status->FileChanges.empty()) << status->FileChanges.front().Path;
    // The next pull brings the folder to the cloud's head.
    cloudOperationOutcome again = pull();
    ASSERT_FALSE(again.failure) << again.failure->err.message();
    EXPECT_EQ(head(b_), next);
    EXPECT_EQ(testing_support::projectFiles(b_), testing_support::projectFiles(a_));
  }
#endif
}

// After a pull stopped while it rewrote the folder, a change that a sentence tells (the set's
// tempo; no file is added or removed) is a change as a listed file is: the next request does not
// take a folder that still holds the old set for the pulled checkpoint, and a save of the
// producer's new tempo is not refused as having nothing new.
TEST_F(CloudPullTest, ASetChangeASentenceTellsCountsAfterAStoppedPull) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "fault points are not compiled in";
#ifdef TAMSEL_FAULT_POINTS
  ASSERT_FALSE(pull().failure);
  const std::string old = head(b_);
  testing_support::writeFile(a_ + "/Song.als", testing_support::SetBuilder().tempo("133").gzip());
  base::Result<store::Commit> published = store::SaveCheckpointWithAuthor(a_, "tempo 133", "", "");
  ASSERT_TRUE(published.ok()) << published.error().message();
  ASSERT_FALSE(history_->publish(a_));
  fs::copy(b_, laptopTemplate(), fs::copy_options::recursive);
  const struct {
    const char* point;
    bool finished;  // the folder ends with the pulled set and head
  } cases[] = {
      {"cloud-pull:journal-materializing", false},  // stopped before the folder was rewritten
      {"in-place:journal-replaced", false},         // rewritten, then put back
      {"cloud-pull:restored", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    resetLaptop();
    store::setRestoreFaultHook([&](std::string_view reached) -> base::Error {
      return reached == c.point ? base::Error::New("stopped here") : base::Error();
    });
    cloudOperationOutcome stopped = pull();
    store::setRestoreFaultHook({});
    ASSERT_TRUE(stopped.failure);
    // The window's status settles the stopped pull.
    RouteAnswer status = callRoute(handleStatus, "GET", "", {{"projectRoot", b_}});
    EXPECT_EQ(status.status, 200) << status.text;
    EXPECT_EQ(status.text.find("semanticChanges"), std::string::npos) << status.text;
    EXPECT_EQ(head(b_), c.finished ? published->ID : old);
    EXPECT_EQ(testing_support::readFile(b_ + "/Song.als"),
              testing_support::readFile((c.finished ? a_ : laptopTemplate()) + "/Song.als"));

    testing_support::writeFile(b_ + "/Song.als", testing_support::SetBuilder().tempo("140").gzip());
    RouteAnswer saved = callRoute(handleCheckpoint, "POST", R"({"projectRoot":")" + b_ + R"(","message":"faster"})");
    EXPECT_EQ(saved.status, 200) << saved.text;
    EXPECT_NE(head(b_), c.finished ? published->ID : old) << "the new tempo is saved";
  }
#endif
}

// A file the producer writes, saves or deletes while the pull rewrites the folder (a recording, a
// save of the set, a take thrown away) is never moved away with the folder's other files nor
// brought back: the pull stops, names the file and leaves the folder as it was, whether the file
// changed before the rewrite moved the items aside or while it moved them. The reply says both
// steps the producer takes; once they are taken (here: the work put away), the next pull goes
// through.
TEST_F(CloudPullTest, AFileWrittenWhileThePullRewritesTheFolderStaysWhereItWasWritten) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "fault points are not compiled in";
#ifdef TAMSEL_FAULT_POINTS
  std::string next;
  const std::string old = pullThenPublishNext(next);
  ASSERT_FALSE(HasFailure());
  const std::string kick = testing_support::readFile(b_ + "/Samples/kick.wav");
  const std::string removed;  // the file is deleted
  struct Case {
    const char* point;  // where the write lands: the pull planned before it
    const char* path;
    std::string bytes;
  } cases[] = {
      {"cloud-pull:journal-materializing", "Samples/vocal-take.wav", randomBytes(32 * 1024, 41)},
      {"cloud-pull:journal-materializing", "Samples/kick.wav", randomBytes(kick.size(), 42)},  // same size
      {"cloud-pull:journal-materializing", "Samples/kick.wav", removed},
      {"in-place:plan-checked", "Samples/vocal-take.wav", randomBytes(32 * 1024, 43)},
      {"in-place:plan-checked", "Samples/kick.wav", kick + "more"},
      {"in-place:plan-checked", "Takes/take-2.wav", randomBytes(8 * 1024, 44)},
      {"in-place:plan-checked", "Samples/kick.wav", removed},
      {"in-place:plan-checked", "Samples", removed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + c.path + (c.bytes.empty() ? " removed" : ""));
    resetLaptop();
    std::map<std::string, std::string> expected = testing_support::projectFiles(b_);
    if (c.bytes.empty()) {
      std::erase_if(expected, [&](const auto& entry) {
        return entry.first == c.path || entry.first.starts_with(std::string(c.path) + "/");
      });
    } else {
      expected[c.path] = base::objectId(c.bytes);
    }
    store::setRestoreFaultHook([&, written = false](std::string_view reached) mutable -> base::Error {
      if (reached == c.point && !written) {
        written = true;
        if (c.bytes.empty()) {
          fs::remove_all(b_ + "/" + c.path);
        } else {
          testing_support::writeFile(b_ + "/" + c.path, c.bytes);
        }
      }
      return {};
    });
    cloudOperationOutcome stopped = pull();
    store::setRestoreFaultHook({});
    ASSERT_TRUE(stopped.failure) << stopped.reply.state;
    EXPECT_EQ(stopped.status, 409);
    const std::string said = stopped.failure->err.message();
    const std::string shown = std::string(c.path).starts_with("Takes/") ? "Takes" : c.path;
    EXPECT_NE(said.find(shown + "."), std::string::npos) << said;
    EXPECT_NE(said.find("Let your DAW finish saving, save a snapshot, then pull again."), std::string::npos) << said;
    EXPECT_EQ(testing_support::projectFiles(b_), expected);
    EXPECT_EQ(head(b_), old);
    EXPECT_FALSE(journalExists());
    EXPECT_FALSE(fs::exists(b_ + "/.tamsel/restore-journal.json"));

    // Put away (here: undone), the folder pulls the cloud's head.
    fs::remove(b_ + "/" + c.path);
    if (std::string(c.path).starts_with("Samples")) testing_support::writeFile(b_ + "/Samples/kick.wav", kick);
    fs::remove_all(b_ + "/Takes");
    cloudOperationOutcome again = pull();
    ASSERT_FALSE(again.failure) << again.failure->err.message();
    EXPECT_EQ(head(b_), next);
    EXPECT_EQ(testing_support::projectFiles(b_), testing_support::projectFiles(a_));
  }
#endif
}

// What the DAW writes for itself while the pull rewrites the folder (Live's analysis files, its
// Backup copies, a system file) is what status never reports: the pull goes on.
TEST_F(CloudPullTest, TheDAWsOwnFilesWrittenDuringThePullDoNotStopIt) {
  if (!store::kRestoreFaultPointsCompiled) GTEST_SKIP() << "fault points are not compiled in";
#ifdef TAMSEL_FAULT_POINTS
  std::string next;
  pullThenPublishNext(next);
  ASSERT_FALSE(HasFailure());
  testing_support::writeFile(b_ + "/Samples/kick.wav.asd", randomBytes(2 * 1024, 50));
  testing_support::writeFile(b_ + "/Backup/Song [2026-05-12 101530].als", randomBytes(4 * 1024, 51));
  fs::copy(b_, laptopTemplate(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const char* point : {"cloud-pull:journal-materializing", "in-place:plan-checked"}) {
    SCOPED_TRACE(point);
    resetLaptop();
    store::setRestoreFaultHook([&, written = false](std::string_view reached) mutable -> base::Error {
      if (reached == point && !written) {
        written = true;
        testing_support::writeFile(b_ + "/Samples/kick.wav.asd", randomBytes(3 * 1024, 52));
        testing_support::writeFile(b_ + "/Samples/snare.wav.asd", randomBytes(1024, 53));
        testing_support::writeFile(b_ + "/Backup/Song [2026-05-12 101531].als", randomBytes(4 * 1024, 54));
        fs::remove(b_ + "/Backup/Song [2026-05-12 101530].als");
        testing_support::writeFile(b_ + "/Samples/.DS_Store", "finder");
      }
      return {};
    });
    cloudOperationOutcome pulled = pull();
    store::setRestoreFaultHook({});
    ASSERT_FALSE(pulled.failure) << pulled.failure->err.message();
    EXPECT_EQ(pulled.status, 200);
    EXPECT_EQ(head(b_), next);
  }

  // Stopped at the instant the rewrite is to put them back: the producer's next request does.
  resetLaptop();
  store::setRestoreFaultHook([](std::string_view reached) -> base::Error {
    return reached == "in-place:journal-finished" ? base::Error::New("stopped here") : base::Error();
  });
  cloudOperationOutcome stopped = pull();
  store::setRestoreFaultHook({});
  ASSERT_TRUE(stopped.failure);
  RouteAnswer status = callRoute(handleStatus, "GET", "", {{"projectRoot", b_}});
  EXPECT_EQ(status.status, 200) << status.text;
  EXPECT_EQ(status.text.find("fileChanges"), std::string::npos) << status.text;
  for (const char* file : {"Samples/kick.wav.asd", "Backup/Song [2026-05-12 101530].als"}) {
    EXPECT_TRUE(testing_support::readFile(b_ + "/" + file) == testing_support::readFile(laptopTemplate() + "/" + file))
        << file;
  }
#endif
}

// Download files of killed pulls, and of one that fails on a full disk, go when the pull ends;
// nothing else in those folders does. A full disk and a reply the helper cannot read are told in
// words a producer can act on.
TEST_F(CloudPullTest, APullLeavesNoDownloadFileAndSaysWhatWentWrongInPlainWords) {
  const std::string objects = b_ + "/pelmo/objects/sha256/ab/cd";
  const std::vector<std::string> leftovers = {objects + "/.download-1728745327", b_ + "/.tamsel/commits/.download-2",
                                              b_ + "/.tamsel/manifests/ab/.download-3"};
  for (const std::string& path : leftovers) testing_support::writeFile(path, "part of an object");
  testing_support::writeFile(objects + "/download-kept", "not a download file");
  testing_support::writeFile(dir_ / "outside", "the link's target");
  fs::create_symlink(dir_ / "outside", objects + "/.download-link");
  auto downloadFiles = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(b_)) {
      if (entry.path().filename().string().starts_with(".download-") && !entry.is_symlink()) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  };

  // A full disk answers alike wherever the pull (or the open around it) meets it: while an object
  // comes down, or while the pull writes its own records.
  for (const store::platform::FaultPoint where :
       {store::platform::FaultPoint::kAtomicWrite, store::platform::FaultPoint::kDownloadSync}) {
    SCOPED_TRACE(static_cast<int>(where));
    store::platform::ScopedFaultHook full([where](store::platform::FaultPoint point) { return point == where ? ENOSPC : 0; });
    cloudOperationOutcome failed = pull();
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.status, 507);
    EXPECT_EQ(failed.failure->err.message(),
              "This computer's disk is full, so Pelmo could not get the cloud snapshots. Free up disk space, then try "
              "again.");
  }
  EXPECT_EQ(downloadFiles(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(objects + "/download-kept"));
  EXPECT_TRUE(fs::is_symlink(objects + "/.download-link"));
  EXPECT_TRUE(fs::exists(dir_ / "outside"));

  service_->on("planPull", [](const FakeCloudService::Call&) { return FakeCloudService::json(200, "<Error>"); });
  cloudOperationOutcome unreadable = pull();
  ASSERT_TRUE(unreadable.failure);
  EXPECT_EQ(unreadable.status, 502);
  EXPECT_EQ(unreadable.failure->err.message(),
            "Pelmo could not read the cloud's answer. Try again in a moment; if it keeps happening, update Pelmo.");
}

// A pull killed while it downloads into a second folder of a project (the index names the first)
// leaves its download files to the helper's next start, which sweeps every folder a pull was
// downloading into and then forgets it.
TEST_F(CloudPullTest, TheNextStartSweepsTheDownloadsOfAPullKilledInASecondFolder) {
  const std::string first = (dir_ / "Studio" / "Song").string();
  fs::create_directories(first);
  ASSERT_FALSE(rememberCloudLocalProject(b_, *store::LoadCloudRemote(b_)));
  ASSERT_FALSE(rememberCloudLocalProject(first, *store::LoadCloudRemote(b_)));
  base::Result<cloudLocalProjectIndex> index = loadCloudLocalProjectIndex();
  ASSERT_TRUE(index.ok());
  for (const cloudLocalProjectRecord& record : index->entries) EXPECT_NE(record.localProjectRoot, b_);

  bool listed = false;
  store::setRestoreFaultHook([&](std::string_view reached) -> base::Error {
    if (reached == "cloud-download:verified" && !listed) {
      base::Result<std::vector<std::string>> pulls = loadPendingCloudPulls();
      listed = pulls.ok() && std::find(pulls->begin(), pulls->end(), b_) != pulls->end();
    }
    return {};
  });
  cloudOperationOutcome pulled = pull();
  store::setRestoreFaultHook({});
  ASSERT_FALSE(pulled.failure) << pulled.failure->err.message();
  if (store::kRestoreFaultPointsCompiled) {
    EXPECT_TRUE(listed) << "the folder is listed while the pull downloads";
  }
  EXPECT_TRUE(loadPendingCloudPulls()->empty()) << "and forgotten when it ends";

  // What a kill during the download leaves: the folder still listed, a partial object.
  const std::string partial = b_ + "/pelmo/objects/sha256/ab/cd/.download-2831";
  testing_support::writeFile(partial, "part of an object");
  fs::last_write_time(partial, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  ASSERT_FALSE(rememberPendingCloudPull(b_));
  removeKilledPullDownloads(fs::file_time_type::clock::now() - std::chrono::minutes(1));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(loadPendingCloudPulls()->empty());
}

// A pull that ends well looks for download files only where it downloaded, unless a pull killed
// in this folder is still listed (no helper start swept it since): then the whole library.
TEST_F(CloudPullTest, APullAfterOneKilledHereSweepsTheWholeLibrary) {
  const std::string partial = b_ + "/pelmo/objects/sha256/ab/cd/.download-77";
  testing_support::writeFile(partial, "part of an object");
  ASSERT_FALSE(rememberPendingCloudPull(b_));
  cloudOperationOutcome pulled = pull();
  ASSERT_FALSE(pulled.failure) << pulled.failure->err.message();
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(loadPendingCloudPulls()->empty());
}

// "Overwrite here" says where the unsaved work went; a destination among the system's own
// folders is refused before anything is written.
TEST_F(CloudPullTest, OverwritingUnsavedWorkSaysWhereItIsAndSystemFoldersAreRefused) {
  ASSERT_FALSE(pull().failure);
  testing_support::writeFile(b_ + "/Song.als", testing_support::SetBuilder().tempo("99").gzip());
  editAndPublish("131", 7);
  // Live's analysis file in a folder the pulled checkpoint lacks cannot stay, and is named.
  testing_support::writeFile(b_ + "/Gone/take.wav.asd", "analysis");
  cloudPullOptions overwrite = openHere();
  overwrite.allowUncheckpointedChanges = true;
  cloudOperationOutcome outcome = pull(overwrite);
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  const std::string& warning = outcome.reply.warning;
  // Each folder named is followed by one sentence on how to see it.
  const std::string see = "\". That folder is inside the hidden .tamsel folder; " +
                          std::string(platform::showHiddenFolderHint());
  EXPECT_NE(warning.find("\"Gone/take.wav.asd\". They are in \""), std::string::npos) << warning;
  size_t told = 0;
  for (size_t at = warning.find(platform::showHiddenFolderHint()); at != std::string::npos;
       at = warning.find(platform::showHiddenFolderHint(), at + 1)) {
    ++told;
    EXPECT_GE(at, see.size() - std::string(platform::showHiddenFolderHint()).size()) << warning;
    EXPECT_EQ(warning.compare(at + std::string(platform::showHiddenFolderHint()).size() - see.size(), see.size(), see),
              0)
        << warning;
  }
  EXPECT_EQ(told, 2u) << warning;
  const std::string before = "the files this project folder held before the pull are in \"";
  ASSERT_NE(warning.find(before), std::string::npos) << warning;
  const size_t from = warning.find(before) + before.size();
  const std::string kept = warning.substr(from, warning.find('"', from) - from);
  EXPECT_EQ(testing_support::readFile(kept + "/Song.als"), testing_support::SetBuilder().tempo("99").gzip());
  // How to see the hidden folder, told for this system's file manager.
  EXPECT_TRUE(warning.ends_with(platform::showHiddenFolderHint())) << warning;
#ifndef __APPLE__
  EXPECT_EQ(warning.find("Finder"), std::string::npos) << warning;
#endif

  for (const std::string destination : {"/etc/evil-dest", "/usr/share/Song Project", "/"}) {
    cloudPullOptions elsewhere = openHere();
    elsewhere.destination = destination;
    cloudOperationOutcome refused = pull(elsewhere);
    ASSERT_TRUE(refused.failure) << destination;
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.failure->err.message(), destination + " is a system folder; choose a folder of your own");
  }
  EXPECT_FALSE(fs::exists("/etc/evil-dest"));
  cloudPullOptions shared = openHere();
  shared.destination = "/tmp";
  cloudOperationOutcome refused = pull(shared);
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(refused.failure->err.message(),
            "/tmp is a folder every user of this computer can write to, not a project folder; choose a folder of your "
            "own");
}

TEST_F(CloudPullTest, AnOpenerThatCannotStartIsAWarningOnAFinishedPull) {
  opener_.fail = true;
  cloudOperationOutcome outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.status, 200);
  EXPECT_TRUE(outcome.reply.ok);
  EXPECT_EQ(outcome.reply.state, "synced");
  EXPECT_EQ(outcome.reply.message, "Pulled cloud snapshots.");
  EXPECT_EQ(outcome.reply.warning,
            "Pulled cloud snapshots, but Pelmo could not open the pulled project: no application is registered for "
            "this document");
  EXPECT_EQ(head(b_), head(a_)) << "refs move before the DAW is asked";
  ASSERT_TRUE(outcome.reply.remote.has_value());
  EXPECT_FALSE(outcome.reply.remote->LastSyncAt.empty());
  EXPECT_FALSE(journalExists());
  abletonProjectHandoff handoff;
  EXPECT_FALSE(readAbletonProjectHandoff(handoff));
  EXPECT_TRUE(opener_.openedDocuments().empty()) << "an opener known not to start is not tried";
}

// The DAW switching projects may close the window that asked: the window hears the answer
// first, and the DAW opens the project after the pause.
TEST_F(CloudPullTest, TheAnswerComesBeforeThePauseAndTheDAWOpensAfterIt) {
  opener_.waitForAnswer = true;
  cloudOperationOutcome outcome = pull();
  opener_.giveAnswer();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.reply.message, "Opening pulled cloud project.");
  ASSERT_EQ(opener_.openedDocuments(), std::vector<std::string>{(fs::path(b_) / "Song.als").string()});
  EXPECT_EQ(opener_.openedAfterAnswer, std::vector<bool>{true});
  abletonProjectHandoff handoff;
  EXPECT_TRUE(readAbletonProjectHandoff(handoff)) << "the plug-in in the opened project takes it";

  // An opener that fails only once started takes its handoff back.
  const std::string second = editAndPublish("128", 2);
  opener_.failToStart = true;
  outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(head(b_), second);
  EXPECT_EQ(opener_.openedDocuments().size(), 2u);
  EXPECT_FALSE(readAbletonProjectHandoff(handoff));
}

TEST_F(CloudPullTest, ACancelStopsAPullAndTheFolderKeepsItsState) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  // The manifests' plan is held until the cancel has reached the running pull.
  service_->on("planObjectDownloads", [&](const FakeCloudService::Call&) {
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, 60s, [&] { return released; });
    return FakeCloudService::json(200, R"({"ok":true,"downloadObjects":[]})");
  });
  auto running = std::async(std::launch::async, [&] { return pull(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
  }
  // The pull's cancel, seen by the test: the plan answers once it ran.
  base::Result<activeCloudSyncRecord> record = activeCloudSyncForProject(b_);
  ASSERT_TRUE(record.ok() && *record != nullptr);
  (*record)->cancel = [&, cancelPull = (*record)->cancel] {
    cancelPull();
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  };
  auto cancel = std::async(std::launch::async, [&] { return cancelCloudSync(b_); });
  cloudOperationOutcome cancelled = cancel.get();
  ASSERT_FALSE(cancelled.failure) << cancelled.failure->err.message();
  EXPECT_EQ(cancelled.reply.state, "pull_cancelled");
  cloudOperationOutcome outcome = running.get();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.reply.state, "pull_cancelled");
  EXPECT_EQ(head(b_), "");
  EXPECT_FALSE(fs::exists(fs::path(b_) / "Song.als"));
  EXPECT_FALSE(journalExists());
  EXPECT_TRUE(opener_.openedDocuments().empty());
  // The folder is free again: the next pull runs.
  ASSERT_FALSE(pull().failure);
}

// The plug-in stops waiting after five minutes; a pull of many gigabytes must still finish.
TEST_F(CloudPullTest, TheRoutesPullOutlivesItsRequest) {
  HelperRequest request;
  request.method = "POST";
  request.target = request.path = "/cloud/pull";
  request.headers = {{"Content-Type", "application/json"}};
  base::json::Writer body;
  body.beginObject();
  base::json::field(body, "projectRoot", b_);
  base::json::field(body, "openAfterPull", true);
  body.endObject();
  request.body = body.take();
  request.context.cancel();  // the plug-in has gone
  HelperReply reply;
  handleCloudPull(request, reply);
  EXPECT_EQ(reply.status(), 200) << reply.body();
  base::Result<base::json::Value> answer = base::json::parse(reply.body());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["state"], "synced");
  EXPECT_EQ(head(b_), head(a_));
}

TEST_F(CloudPullTest, AnUnlinkedFolderIsRefusedBeforeAnyRequest) {
  const std::string unlinked = (dir_ / "Unlinked").string();
  fs::create_directories(unlinked);
  ASSERT_FALSE(store::Init(unlinked));
  const size_t before = service_->calls().size();
  cloudOperationOutcome outcome = pullCloudProject(store::Context::WithCancel(), unlinked, openHere());
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.status, 400);
  EXPECT_EQ(outcome.failure->err.message(), "create or connect a cloud project before pulling");
  EXPECT_FALSE(fs::exists(store::syncJournalPath(unlinked)));
  EXPECT_EQ(service_->calls().size(), before);
}

TEST_F(CloudPullTest, TheStoreFetchesFilesOnlyTheCloudHoldsAndRefusesWhatDoesNotMatch) {
  ASSERT_FALSE(pull().failure);
  const std::string kick = testing_support::readFile(a_ + "/Samples/kick.wav");
  const store::CloudObject blob{base::objectId(kick), "blob", static_cast<int64_t>(kick.size()), "", ""};
  const std::string checkpoint = head(b_);

  // A blob gone from the folder's snapshot library comes back through the installed fetcher.
  base::Result<std::string> stored = store::ProjectObjectLibraryPath(b_, blob.ID);
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(fs::remove(*stored));
  auto restore = store::SetCloudObjectFetcher(fetchStoredCloudObjects);
  ASSERT_FALSE(store::EnsureCheckpointObjects(store::Context::WithCancel(), b_, checkpoint));
  EXPECT_EQ(testing_support::readFile(*stored), kick);
  restore();

  store::CloudObject longer = blob;
  longer.Size++;
  const store::CloudObject unknown{"sha256:" + std::string(64, '0'), "blob", 5, "", ""};
  struct Case {
    const char* name;
    std::string origin;
    store::CloudObject object;
    std::string failure;
  };
  const Case cases[] = {
      {"another connection", "https://elsewhere.test", blob, "checkpoint storage belongs to a different cloud connection"},
      {"another size", service_->origin(), longer,
       "cloud checkpoint object " + blob.ID + " does not match its saved kind or size"},
      {"not in the plan", service_->origin(), unknown,
       "Pelmo did not return all files required by this checkpoint; check project access and try again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = fetchStoredCloudObjectsToDestination(store::Context::WithCancel(), b_, "proj_1", c.origin,
                                                           {c.object}, checkpoint, false);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.failure);
  }
  const std::string unlinked = (dir_ / "Unlinked").string();
  fs::create_directories(unlinked);
  ASSERT_FALSE(store::Init(unlinked));
  base::Error err = fetchStoredCloudObjects(store::Context::WithCancel(), unlinked, {blob}, checkpoint);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "this checkpoint's audio belongs to a different cloud connection; reconnect its original Pelmo cloud project "
            "to restore it");
}

// An idea made from a folder whose audio only the cloud holds: the head's files come down before
// the idea's folder is made, and the cloud storage is tidied even when the creation fails.
TEST_F(CloudPullTest, AnIdeaFetchesItsStartFilesFirstAndStorageIsCompactedWhateverTheOutcome) {
  ASSERT_FALSE(pull().failure);
  ASSERT_FALSE(store::CloudStorageOrigin(b_).empty()) << "the pull confirmed the cloud's copies";
  const std::string kick = testing_support::readFile(a_ + "/Samples/kick.wav");
  const std::string id = base::objectId(kick);
  base::Result<std::string> stored = store::ProjectObjectLibraryPath(b_, id);
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(fs::remove(*stored));
  auto restore = store::SetCloudObjectFetcher(fetchStoredCloudObjects);

  base::Result<store::IdeaWorkspace> created =
      store::createIdeaWorkspaceContext(store::Context::WithCancel(), b_, "Night Drive", "", "");
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_EQ(testing_support::readFile(*stored), kick);
  EXPECT_EQ(testing_support::readFile(created->ProjectRoot + "/Samples/kick.wav"), kick);

  // A copy in the library's older place is gathered by the compaction that follows a refusal.
  ASSERT_TRUE(fs::remove(store::objectPath(b_, id)));
  testing_support::writeFile(store::legacyObjectPath(b_, id), kick);
  base::Result<store::IdeaWorkspace> again =
      store::createIdeaWorkspaceContext(store::Context::WithCancel(), b_, "Night Drive", "", "");
  restore();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "idea \"Night Drive\" already exists");
  EXPECT_EQ(testing_support::readFile(store::objectPath(b_, id)), kick);
  EXPECT_FALSE(fs::exists(store::legacyObjectPath(b_, id)));
}

class CloudPullPagingTest : public CloudPullTest {
 protected:
  FakeCloudHistory::Options historyOptions() override {
    FakeCloudHistory::Options options;
    options.downloadPageSize = 1;
    options.ancestryPageLimit = 1;
    return options;
  }
};

TEST_F(CloudPullPagingTest, SmallPagesStillBringEverythingAndAlternatingCursorsStop) {
  editAndPublish("124", 3);
  cloudOperationOutcome outcome = pull();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(testing_support::projectFiles(b_), testing_support::projectFiles(a_));
  EXPECT_GT(service_->count("planDownloadObjects"), 3);

  // A service that hands out "a", "b", "a": the third page is refused, not followed for ever.
  history_->scriptDownloadCursors({"a", "b", "a"});
  const int before = service_->count("planDownloadObjects");
  base::Result<std::vector<pluginCloudUpload>> plans =
      planCloudDownloadObjects(store::Context::WithCancel(), "proj_1", {head(a_)}, true);
  ASSERT_FALSE(plans.ok());
  EXPECT_EQ(plans.error().message(), "cloud download plan did not advance");
  EXPECT_EQ(service_->count("planDownloadObjects") - before, 3);
}

// Ancestry pages from a service that never runs out: every page invents one more parent.
TEST(CloudAncestryTest, AServiceThatKeepsInventingCheckpointsOrAnswersNothingIsStopped) {
  int pages = 0;
  FunctionCloudActions endless([&](const store::Context&, const base::json::Value& request, base::json::Value& reply) {
    const std::string id = request["startIds"][0];
    pages++;
    base::json::Value checkpoint = base::json::Value::object();
    checkpoint["id"] = id;
    checkpoint["parentIds"] = base::json::Value::array({"c" + std::to_string(pages)});
    checkpoint["createdAt"] = "";
    reply["checkpoints"] = base::json::Value::array({checkpoint});
    return base::Error{};
  });
  base::Result<cloudAncestryResult> walked =
      fetchCloudAncestry(store::Context::WithCancel(), "proj_x", {"c"}, {}, nullptr, nullptr);
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().message(), "cloud history is too long to read");
  EXPECT_EQ(static_cast<size_t>(pages), kCloudAncestryMaxPages);

  FunctionCloudActions silent([](const store::Context&, const base::json::Value&, base::json::Value&) {
    return base::Error{};
  });
  walked = fetchCloudAncestry(store::Context::WithCancel(), "proj_x", {"c"}, {}, nullptr, nullptr);
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().message(), "cloud history page made no progress");
}

}  // namespace
}  // namespace tamsel
