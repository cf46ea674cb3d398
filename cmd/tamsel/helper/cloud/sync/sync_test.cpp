// The sync against the fake service's upload actions and a real S3-compatible server on loopback.
#include "cmd/tamsel/helper/cloud/sync/sync.h"
#include "cmd/tamsel/helper/cloud/sync/sync_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/operations.h"
#include "cmd/tamsel/helper/cloud/sync/sync_store.h"
#include "cmd/tamsel/helper/cloud/shared/errors.h"
#include "cmd/tamsel/helper/cloud/sync/sync_store.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "internal/testing/missing_tool.h"
#include "tools/fake_cloud_service/fake_sync_service.h"
#include "internal/base/quote.h"
#include "internal/base/sha256.h"
#include "internal/store/checkpoint.h"
#include "internal/store/cloud/cloud_transfer_lock.h"
#include "internal/store/objects/objects.h"
#include "internal/store/init.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/fault_proxy.h"
#include "internal/testing/random_bytes.h"
#include "internal/testing/s3_server.h"
#include "internal/testing/temp_dir.h"

namespace tamsel::cloud_sync_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Typed as int64_t, so a size such as 12 * MiB is worked out in 64 bits, the width the object
// sizes use.
constexpr int64_t MiB = 1 << 20;

using testing_support::randomBytes;

// Signed in to the fake web service (the base fixture), whose account status the sync asks first;
// the cloud actions are answered in process.
class CloudSyncTest : public CloudRouteTest {
 protected:
  void SetUp() override {
    // The check comes before any setting is changed. TearDown still runs after a skip, and it just
    // puts back global values, so it needs nothing that the rest of SetUp builds.
    if (testing_support::s3ServerProgram().empty()) TAMSEL_SKIP_WITHOUT_TOOL("s3rver is not installed");
    // Parts of a multipart upload go one at a time, so a proxy script that lists faults by PUT
    // hits a known part. With parallel parts, the third PUT need not be part 3.
    setenv("PELMO_CLOUD_MULTIPART_CONCURRENCY", "1", 1);
    setCloudRetryUnitForTests(5ms);
    // The order matters from here: the proxy needs the server's port, the storage needs the
    // proxy's origin, and the service needs the storage. Uploads pass through the proxy, which is
    // how tests count them and make them fail.
    ASSERT_FALSE(server_.start((dir_ / "s3").string(), "pelmo"));
    proxy_ = std::make_unique<testing_support::FaultProxy>("127.0.0.1", server_.port());
    storage_ = std::make_unique<testing_support::FakeObjectStorage>(proxy_->origin(),
                                                                     "127.0.0.1:" + std::to_string(server_.port()));
    uploads_ = std::make_unique<FakeSyncService>(*storage_);
    // The store is faked here (storeWith): the folder holds none of the checkpoints the cloud
    // gets, so no status after an upload could agree with it, and the replies keep their own state.
    actions_ = std::make_unique<FunctionCloudActions>(
        [answer = uploads_->answer()](const store::Context& ctx, const base::json::Value& request, base::json::Value& reply) {
          if (request["action"] == "projectStatus") return base::Error::New("no status beside a faked store");
          return answer(ctx, request, reply);
        });
    root_ = (dir_ / "Song Project").string();
    fs::create_directories(root_);
    ASSERT_FALSE(store::Init(root_));
    store::CloudRemote remote;
    remote.ProjectID = "proj-1";
    remote.OwnerUsername = "ada";
    remote.ProjectSlug = "song";
    // Set so that the first sync can be seen to announce the project page and then clear the flag;
    // a later sync must not announce it again.
    remote.ShowProjectURLAfterFirstSync = true;
    ASSERT_FALSE(store::SaveCloudRemote(root_, remote));
  }
  // The retry unit and the environment are process-wide, so they are put back here for whatever
  // test runs next.
  void TearDown() override {
    setCloudRetryUnitForTests(250ms);
    unsetenv("PELMO_CLOUD_MULTIPART_CONCURRENCY");
  }

  // Writes the bytes where the store would keep the object with that id. The path is filled in, so
  // locateMissingBlobs has nothing to look up. The id comes from the contents, so equal bytes give
  // one object; tests that need two objects use different bytes.
  store::CloudObject blob(const std::string& bytes) {
    const std::string id = base::objectId(bytes);
    const std::string path = store::objectPath(root_, id);
    testing_support::writeFile(path, bytes);
    return store::CloudObject{id, "blob", static_cast<int64_t>(bytes.size()), path, ""};
  }

  // The store's side: one checkpoint holding the given objects, and a verdict from the heads.
  ScopedCloudSyncStore storeWith(std::vector<store::CloudObject> objects) {
    // The caller must keep the returned scope in a variable for as long as it syncs, since the
    // fake store is in place through that object.
    cloudSyncStore seam;
    // The objects are captured by value because the parameter is gone by the time a sync calls
    // this. The arguments are ignored: each sync is offered cp-1 with the same objects, whatever
    // the cloud already holds.
    seam.buildSince = [objects](const store::Context&, const std::string&, const std::set<std::string>&) {
      cloudSyncSnapshot snapshot;
      snapshot.lineageID = "plm_lineage_1";
      snapshot.refs = {{"main", "cp-1", "Main"}};
      cloudSyncCheckpoint checkpoint;
      checkpoint.id = "cp-1";
      for (const auto& o : objects) checkpoint.objectIDs.push_back(o.ID);
      checkpoint.writeFields = [](base::json::Writer& w) { base::json::field(w, "message", "first"); };
      snapshot.checkpoints.push_back(checkpoint);
      snapshot.objects = objects;
      return base::Result<cloudSyncSnapshot>(snapshot);
    };
    seam.compare = [](const std::string&, const std::string&, const std::vector<store::CloudRef>& remote,
                      const std::vector<store::CloudCheckpoint>&) {
      cloudLinkVerdict verdict;
      // No refs in the cloud's plan gives "first_push", otherwise "local_ahead". Both are among
      // the statuses checkLinkSafety lets through, so a test that wants a refusal has to replace
      // this function.
      verdict.status = remote.empty() ? "first_push" : "local_ahead";
      return base::Result<cloudLinkVerdict>(verdict);
    };
    return ScopedCloudSyncStore(seam);
  }

  // Runs a sync without the HTTP route: it registers the operation, uploads, records the outcome
  // and ends the operation, in the order runRegisteredUpload uses. It neither settles an
  // interrupted pull nor takes the transfer lock itself, so tests about the lock go through the
  // route instead.
  cloudOperationOutcome sync() {
    auto operation = beginHelperOwnedCloudSync(root_);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(operation.ok());
    cloudOperationOutcome outcome = syncCloudProject(operation->context, operation->record->projectRoot);
    // Recorded before the operation ends, so that a cancel arriving later can tell a finished sync
    // from one that published nothing. A failure is recorded as an empty state.
    setActiveCloudSyncOutcome(operation->record, outcome.failure ? "" : outcome.reply.state);
    operation->end();
    return outcome;
  }
  // Counts the requests the proxy saw whose text contains the given piece. The count runs from the
  // start of the test, so tests compare it before and after a sync.
  size_t requestsMatching(const std::string& text) {
    size_t n = 0;
    for (const std::string& r : proxy_->requests()) n += r.find(text) != std::string::npos;
    return n;
  }
  bool journalExists() { return fs::exists(store::syncJournalPath(root_)); }

  // Each of these helpers is built from ones declared above it. Members are destroyed in reverse
  // order, so the actions go first and the server last; keep the declarations in this order.
  testing_support::S3Server server_;
  std::unique_ptr<testing_support::FaultProxy> proxy_;
  std::unique_ptr<testing_support::FakeObjectStorage> storage_;
  std::unique_ptr<FakeSyncService> uploads_;
  std::unique_ptr<FunctionCloudActions> actions_;
  std::string root_;
  // The status a refusing service answers with. The action handler reads it at the time of the
  // call, so a test can change it between syncs.
  int refusalStatus_ = 404;
};

TEST_F(CloudSyncTest, AGeneratedProjectGoesUpAndALateCancelSaysItWasPublished) {
  // Three sizes: 4 bytes, 1 MiB, and 12 MiB, which goes up in parts of 5, 5 and 2 MiB.
  std::vector<store::CloudObject> objects = {blob("kick"), blob(randomBytes(MiB, 1)), blob(randomBytes(12 * MiB, 2))};
  auto scope = storeWith(objects);
  cloudOperationOutcome outcome = sync();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.reply.state, "synced");
  EXPECT_EQ(outcome.reply.message, "Synced checkpoints to Pelmo.");
  EXPECT_EQ(outcome.reply.syncedCheckpoints, 1);
  EXPECT_EQ(outcome.reply.uploadedObjects, 3);
  EXPECT_TRUE(outcome.reply.showProjectUrl);
  ASSERT_TRUE(outcome.reply.remote.has_value());
  EXPECT_FALSE(outcome.reply.remote->LastSyncAt.empty());
  // The reply still says to show the page, while the link it carries already has the flag cleared.
  // That is why the second sync below expects showProjectUrl to be false.
  EXPECT_FALSE(outcome.reply.remote->ShowProjectURLAfterFirstSync);
  EXPECT_FALSE(journalExists());
  EXPECT_EQ(uploads_->storedObjects().size(), 3u);
  EXPECT_EQ(uploads_->actions().back(), "completeSync");
  const auto complete = uploads_->requestsOf("completeSync");
  ASSERT_EQ(complete.size(), 1u);
  // The message is written by the checkpoint's writeFields, which writeCompleteCheckpoint calls
  // between the id and the object ids.
  EXPECT_EQ(complete[0]["checkpoints"][0]["message"], "first");
  // The ids themselves are sent, not just their count, so this checkpoint was completed inline and
  // not through stageCheckpointObjects.
  EXPECT_EQ(complete[0]["checkpoints"][0]["objectIds"].size(), 3u);

  // A second sync finds everything stored and uploads nothing.
  const size_t putsBefore = requestsMatching("PUT ");
  // The faked store offers the same checkpoint and objects again; it is the service's plan that
  // reports none of them missing.
  outcome = sync();
  ASSERT_FALSE(outcome.failure);
  EXPECT_EQ(outcome.reply.uploadedObjects, 0);
  EXPECT_FALSE(outcome.reply.showProjectUrl);
  EXPECT_EQ(requestsMatching("PUT "), putsBefore);

  // A cancel after the sync finished does not say nothing was published.
  cloudOperationOutcome cancel = cancelCloudSync(root_);
  ASSERT_FALSE(cancel.failure);
  // This relies on sync() having recorded "synced" for the project before it ended the operation.
  EXPECT_EQ(cancel.reply.state, "synced");
  EXPECT_EQ(cancel.reply.message, "Cloud sync already finished.");
}

TEST_F(CloudSyncTest, ACancelDuringUploadsStopsTheSyncAndTheSession) {
  std::vector<store::CloudObject> objects = {blob("a"), blob("b")};
  auto scope = storeWith(objects);
  std::promise<void> uploading;
  std::atomic<bool> signalled{false};
  uploads_->beforeAction = [&](const store::Context& ctx, const std::string& action) {
    // Holding the finalization puts the cancel at a point where bytes are already stored but
    // nothing is published.
    if (action != "finalizeUploadedObjects") return;
    // Setting a promise twice throws, and finalization can be asked for more than once with two
    // objects. The atomic exchange lets just the first call signal.
    if (!signalled.exchange(true)) uploading.set_value();
    while (!ctx.err()) std::this_thread::sleep_for(5ms);  // held until the cancel lands
  };
  // The sync needs its own thread: it stays blocked in the hook until cancelCloudSync, called from
  // this one, cancels its context.
  auto running = std::async(std::launch::async, [&] { return sync(); });
  uploading.get_future().wait();
  cloudOperationOutcome cancel = cancelCloudSync(root_);
  ASSERT_FALSE(cancel.failure) << cancel.failure->err.message();
  EXPECT_EQ(cancel.reply.state, "sync_cancelled");
  cloudOperationOutcome outcome = running.get();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.reply.state, "sync_cancelled");
  EXPECT_EQ(outcome.reply.message, "Sync canceled. Nothing was published.");
  // The number of cancelSync requests is left open, since both the cancel call and the sync's own
  // cancelled path may send one. What matters is that the session of this sync was named.
  const auto cancels = uploads_->requestsOf("cancelSync");
  ASSERT_FALSE(cancels.empty());
  EXPECT_EQ(cancels[0]["uploadSessionId"], "sess-1");
  EXPECT_TRUE(uploads_->requestsOf("completeSync").empty());
  EXPECT_FALSE(journalExists());
}

// The service moves a ref only from the head the sync planned against ("expectedRefs"): another
// computer's sync landing between the plan and the completion is a conflict, and its head stays.
TEST_F(CloudSyncTest, AnotherComputersSyncBeforeTheCompletionIsAConflict) {
  auto scope = storeWith({blob("kick")});
  // The flag lives in the lambda itself, hence mutable: the other computer's sync lands once, just
  // before this sync's own completion is answered.
  uploads_->beforeAction = [&, landed = false](const store::Context& ctx, const std::string& action) mutable {
    if (action != "completeSync" || landed) return;
    // Set before the nested answer below, so that the hook returns at once if it is entered again
    // for that second completion.
    landed = true;
    base::json::Value other = base::json::Value::object();
    other["action"] = "completeSync";
    other["projectId"] = "proj-1";
    other["uploadSessionId"] = "sess-other-computer";
    other["checkpoints"] = base::json::Value::array();
    other["uploadedObjects"] = base::json::Value::array();
    // The other computer expects no refs, which is still true at this moment, so its completion
    // succeeds and main moves to cp-other. This sync also planned against no refs, and sends that
    // as its expectedRefs; now main exists, so it gets 409.
    other["expectedRefs"] = base::json::Value::array();
    other["refs"] = base::json::Value::array({{{"name", "main"}, {"headId", "cp-other"}}});
    base::json::Value ignored;
    EXPECT_FALSE(uploads_->answer()(ctx, other, ignored));
  };
  cloudOperationOutcome outcome = sync();
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.status, 409);
  // The raw refusal is passed through the same mapping the routes use for the user's message.
  // Finding the text at position 0 makes this a "starts with" check.
  cloudUploadFailureReply mapped = cloudUploadFailure(*outcome.failure, outcome.status);
  EXPECT_EQ(mapped.reply.message.rfind("The cloud project changed while you were uploading.", 0), 0u)
      << mapped.reply.message;
  ASSERT_EQ(uploads_->refs("proj-1").size(), 1u);
  EXPECT_EQ(uploads_->refs("proj-1")[0]["headId"], "cp-other");
}

TEST_F(CloudSyncTest, AnInterruptedMultipartUploadResumesItsSessionWithOnlyTheMissingParts) {
  const store::CloudObject big = blob(randomBytes(12 * MiB, 3));  // three parts of 5 MiB
  auto scope = storeWith({big});
  // Two parts go through, the third is refused: the sync fails and keeps its journal.
  proxy_->script({{testing_support::ProxyFault::Kind::kNone, {}, 0, "PUT"},
                  {testing_support::ProxyFault::Kind::kNone, {}, 0, "PUT"},
                  {testing_support::ProxyFault::Kind::kStatus, {}, 400, "PUT"}});
  // The refused part ends the sync at once: an upload error that is neither retryable nor a call
  // for a new plan makes endOrRetryUpload fail without planning again.
  cloudOperationOutcome failed = sync();
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(failed.reply.state, "");
  auto journal = store::LoadCloudSyncJournal(root_);
  ASSERT_TRUE(journal.ok() && journal->has_value());
  // A failed transfer leaves the session open, unlike a failed finalization, so the next sync can
  // take it up.
  EXPECT_EQ((*journal)->UploadSessionID, "sess-1");
  ASSERT_EQ((*journal)->MultipartUploads.size(), 1u);
  EXPECT_EQ((*journal)->MultipartUploads[0].CompletedParts.size(), 2u);
  EXPECT_FALSE((*journal)->FailureMessage.empty());
  EXPECT_NE((*journal)->FailureDetails.find("Pelmo upload: "), std::string::npos);

  // The trailing & keeps partNumber=1 from also matching partNumber=10 and up. Both counts are
  // taken after the failed sync, so they already include its attempts.
  const size_t part1 = requestsMatching("partNumber=1&");
  const size_t part3 = requestsMatching("partNumber=3&");
  cloudOperationOutcome resumed = sync();
  ASSERT_FALSE(resumed.failure) << resumed.failure->err.message();
  EXPECT_EQ(resumed.reply.state, "synced");
  const auto plans = uploads_->requestsOf("planSync");
  ASSERT_GE(plans.size(), 2u);
  EXPECT_EQ(plans.back()["uploadSessionId"], "sess-1") << "the same upload session goes on";
  // requestUploadPlan sends the journal's multipart uploads with the plan. This is how the service
  // learns that two of the three parts are there.
  EXPECT_EQ(plans.back()["multipartUploads"][0]["completedParts"].size(), 2u);
  EXPECT_EQ(requestsMatching("partNumber=1&"), part1) << "stored parts are not sent again";
  EXPECT_EQ(requestsMatching("partNumber=3&"), part3 + 1);
  EXPECT_EQ(uploads_->storedObjects().count(big.ID), 1u);
}

TEST_F(CloudSyncTest, ASavedProjectSyncsFromTheStoresOwnSnapshotAndOnlyChangesGoUpAgain) {
  // No storeWith in this test: the snapshot and the link verdict come from the store's real code,
  // so the project needs real files and saved checkpoints.
  testing_support::writeFile(root_ + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
  testing_support::writeFile(root_ + "/kick.wav", randomBytes(64 * 1024, 4));
  auto first = store::SaveCheckpointWithAuthor(root_, "first", "", "");
  ASSERT_TRUE(first.ok()) << first.error().message();
  cloudOperationOutcome outcome = sync();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.reply.state, "synced");
  EXPECT_EQ(outcome.reply.syncedCheckpoints, 1);
  // Kept as the measure for the second sync, because the number of objects a checkpoint makes is
  // the store's business and is not fixed here.
  const int64_t firstUpload = outcome.reply.uploadedObjects;
  EXPECT_GT(firstUpload, 1);
  EXPECT_EQ(uploads_->requestsOf("completeSync").back()["refs"][0]["headId"], first->ID);

  testing_support::writeFile(root_ + "/snare.wav", randomBytes(32 * 1024, 5));
  auto second = store::SaveCheckpointWithAuthor(root_, "second", "", "");
  ASSERT_TRUE(second.ok()) << second.error().message();
  outcome = sync();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.reply.syncedCheckpoints, 1) << "the cloud already holds the first checkpoint";
  // Sending everything again would take the first sync's objects plus two new ones. If the first
  // sent 3, a full upload would be 5, so anything below 5 shows that something was left out.
  EXPECT_LT(outcome.reply.uploadedObjects, firstUpload + 2);
  EXPECT_GE(outcome.reply.uploadedObjects, 2) << "the new blob and the new checkpoint";
}

// The service lists an object it already holds on every plan while another keeps failing with a
// retryable error: each object counts once, so three plans without a new one end the sync.
TEST_F(CloudSyncTest, ReplansThatOnlyListFinishedObjectsAgainEndAfterThreePasses) {
  // One object at a time, so the single PUT that the script lets through goes to one object and
  // the refusals that follow all fall on the other.
  setenv("PELMO_CLOUD_UPLOAD_CONCURRENCY", "1", 1);
  const store::CloudObject a = blob("stored early");
  const store::CloudObject b = blob("never stored");
  auto scope = storeWith({a, b});
  std::vector<testing_support::ProxyFault> faults = {{testing_support::ProxyFault::Kind::kNone, {}, 0, "PUT"}};
  // More refusals than the sync can use up: it makes 20 retries in all, as checked below, so the
  // second object never gets through.
  for (int i = 0; i < 60; ++i) faults.push_back({testing_support::ProxyFault::Kind::kStatus, {}, 503, "PUT"});
  proxy_->script(faults);
  int plans = 0;
  // Nothing hands this object to the sync; constructing it puts it in charge of the cloud actions
  // in place of the fixture's. It passes each request on to the fake service and changes just the
  // plan's reply.
  FunctionCloudActions relisting([&](const store::Context& ctx, const base::json::Value& request, base::json::Value& reply) {
    base::Error err = uploads_->answer()(ctx, request, reply);
    if (err || request["action"] != "planSync") return err;
    // A stop for a loop that would otherwise not end: the ninth plan fails, and the count of 4
    // below then reports the trouble instead of the test hanging.
    if (++plans > 8) return base::Error::New("the sync planned without end");
    bool listed = false;
    for (const auto& missing : reply["missingObjects"]) listed = listed || missing["id"] == a.ID;
    // The first plan lists a by itself as missing. Later plans no longer do, so it is added back,
    // marked as already uploaded.
    if (!listed) {
      base::json::Value again = base::json::Value::object();
      again["id"] = a.ID;
      again["kind"] = "blob";
      again["size"] = a.Size;
      again["alreadyUploaded"] = true;
      reply["missingObjects"].push_back(again);
    }
    return err;
  });
  cloudOperationOutcome outcome = sync();
  // Cleared before the first ASSERT, which could leave the test early and let the setting reach
  // later tests.
  unsetenv("PELMO_CLOUD_UPLOAD_CONCURRENCY");
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.status, 502);
  EXPECT_EQ(plans, 4) << "one pass that finished a, then three without a new object";
  auto journal = store::LoadCloudSyncJournal(root_);
  ASSERT_TRUE(journal.ok() && journal->has_value());
  // a was listed in four plans but counts once. Both objects are 12 bytes long, so the total below
  // is 24 however often the plans repeat them.
  EXPECT_EQ((*journal)->CompletedObjects, 1);
  EXPECT_EQ((*journal)->TotalObjects, 2);
  EXPECT_GE((*journal)->CompletedBytes, a.Size);
  EXPECT_EQ((*journal)->TotalBytes, a.Size + b.Size);
  EXPECT_EQ((*journal)->MaxConcurrency, 1) << "the keeper counted the transfers";
  // Four passes, each with five retries of the refused object.
  EXPECT_EQ((*journal)->RetryCount, 4 * 5);
  EXPECT_FALSE((*journal)->FailureMessage.empty());
}

// A resumed session the service refuses (gone, unknown, malformed to it) is dropped and the sync
// starts a fresh one; an id no service would hand out is neither kept nor resumed, and a cancel
// clears a session the service refuses to cancel.
TEST_F(CloudSyncTest, ARefusedOrImplausibleSessionIsDroppedAndAFreshOneStarts) {
  auto scope = storeWith({blob("kick")});
  std::string replySession;  // when set, planSync answers with this session instead
  FunctionCloudActions refusing([&](const store::Context& ctx, const base::json::Value& request,
                                    base::json::Value& reply) -> base::Error {
    const std::string action = request["action"];
    const bool stale = request.contains("uploadSessionId") && request["uploadSessionId"] == "stale-session";
    if ((action == "planSync" || action == "cancelSync") && stale) {
      // Answered before the fake service is asked, so a refused request does not show up in its
      // record. The plan counts below depend on this.
      return accountHTTPError({refusalStatus_, "Upload session refused.", "upload_session_refused", ""});
    }
    // Repeated from the fixture, because this handler stands in for the fixture's whole handler
    // and not just for the plan.
    if (action == "projectStatus") return base::Error::New("no status beside a faked store");
    base::Error err = uploads_->answer()(ctx, request, reply);
    // Changed after the service has answered: the service holds a normal session while the sync is
    // shown an unusable id.
    if (action == "planSync" && !replySession.empty()) reply["uploadSessionId"] = replySession;
    return err;
  });
  // Leaves the journal that an interrupted upload of this project would leave: same project,
  // direction "upload", stage "uploading".
  auto staleJournal = [&](const std::string& session) {
    store::CloudSyncJournal journal;
    journal.ID = "sync-old";
    journal.ProjectID = "proj-1";
    journal.Direction = "upload";
    journal.Stage = "uploading";
    journal.UploadSessionID = session;
    ASSERT_FALSE(store::SaveCloudSyncJournal(root_, journal));
  };
  // These three statuses count as a refused session in sessionRefused whatever the error code is.
  // A 409 counts just with the code upload_session_expired, so it is not in this list.
  for (int status : {404, 400, 410}) {
    SCOPED_TRACE(status);
    refusalStatus_ = status;
    staleJournal("stale-session");
    const size_t before = uploads_->requestsOf("planSync").size();
    cloudOperationOutcome outcome = sync();
    ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
    EXPECT_EQ(outcome.reply.state, "synced");
    EXPECT_FALSE(journalExists());
    // The stale plan is refused, forgetRefusedSession clears the id and the parts from the
    // journal, and the plan is asked once more. The service therefore sees exactly one.
    EXPECT_EQ(uploads_->requestsOf("planSync").size(), before + 1) << "the refused plan never reached the service";
    EXPECT_NE(uploads_->requestsOf("planSync").back()["uploadSessionId"], "stale-session");
  }

  // Far longer than a usable id. First it comes from the journal and is left out of the plan; then
  // it comes from the service and ends the sync.
  const std::string huge(5 * MiB, 's');
  staleJournal(huge);
  cloudOperationOutcome outcome = sync();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(uploads_->requestsOf("planSync").back()["uploadSessionId"], "");

  replySession = huge;
  outcome = sync();
  ASSERT_TRUE(outcome.failure);
  // takePlanSession checks the id before it writes the journal or the registry, so the sync fails
  // with 502 and the id is not kept.
  EXPECT_EQ(outcome.status, 502);
  auto journal = store::LoadCloudSyncJournal(root_);
  ASSERT_TRUE(journal.ok());
  if (journal->has_value()) {
    // A journal may or may not remain after this failure. If it does, it must not carry the 5 MiB
    // id.
    EXPECT_LT((*journal)->UploadSessionID.size(), 2048u);
  }
  replySession.clear();

  refusalStatus_ = 410;
  staleJournal("stale-session");
  cloudOperationOutcome cancel = cancelCloudSync(root_);
  ASSERT_FALSE(cancel.failure) << cancel.failure->err.message();
  EXPECT_FALSE(journalExists());
}

// A finalization refused because the producer must sign in again keeps the session for the
// sync after the sign-in; any other finalization failure cancels it.
TEST_F(CloudSyncTest, AFinalizationFailureCancelsTheSessionUnlessASignInIsNeeded) {
  auto scope = storeWith({blob("snare")});
  for (bool signIn : {true, false}) {
    SCOPED_TRACE(signIn);
    // The first turn ends with a session kept for later. Without this, the second turn would
    // resume it instead of starting from nothing.
    ASSERT_FALSE(store::ClearCloudSyncJournal(root_));
    const size_t cancelsBefore = uploads_->requestsOf("cancelSync").size();
    FunctionCloudActions failing([&](const store::Context& ctx, const base::json::Value& request,
                                     base::json::Value& reply) -> base::Error {
      // endOrRetryUpload looks at finalization errors before it asks whether an error may be
      // retried, so both failures end the sync in one pass, with no new plan.
      if (request["action"] == "finalizeUploadedObjects") {
        if (signIn) return accountUnauthorizedError("Sign in to Pelmo again.", "auth_expired");
        return accountHTTPError({500, "The cloud is resting.", "internal", ""});
      }
      return uploads_->answer()(ctx, request, reply);
    });
    cloudOperationOutcome outcome = sync();
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(uploads_->requestsOf("cancelSync").size(), cancelsBefore + (signIn ? 0 : 1));
  }
}

TEST_F(CloudSyncTest, RefusalsAndMissingPreconditions) {
  auto scope = storeWith({blob("x")});
  // No link.
  ASSERT_FALSE(store::ClearCloudSyncJournal(root_));
  fs::remove(store::cloudRemotePath(root_));
  cloudOperationOutcome outcome = sync();
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.status, 400);
  EXPECT_EQ(outcome.failure->err.message(), "create or connect a cloud project before syncing");
  EXPECT_FALSE(journalExists());

  // A verdict that forbids pushing: 409 with the verdict, session cancelled, journal removed.
  store::CloudRemote remote;
  remote.ProjectID = "proj-1";
  ASSERT_FALSE(store::SaveCloudRemote(root_, remote));
  // A copy of the store that storeWith put in place. Just the verdict is replaced, so the snapshot
  // still holds the blob and the sync gets as far as the link check.
  cloudSyncStore seam = currentCloudSyncStore();
  seam.compare = [](const std::string&, const std::string&, const std::vector<store::CloudRef>&,
                    const std::vector<store::CloudCheckpoint>&) {
    return base::Result<cloudLinkVerdict>(cloudLinkVerdict{"remote_newer", "Cloud has newer checkpoints.", "", "pull_cloud", "{\"status\":\"remote_newer\"}"});
  };
  // Declared after the first scope and so destroyed before it; the two replacements are undone in
  // reverse order.
  ScopedCloudSyncStore refusing(seam);
  outcome = sync();
  // A verdict against pushing is a normal reply with status 409 and ok false, not a failure. The
  // reply carries the verdict's action and JSON to the caller.
  ASSERT_FALSE(outcome.failure);
  EXPECT_EQ(outcome.status, 409);
  EXPECT_EQ(outcome.reply.state, "remote_newer");
  EXPECT_EQ(outcome.reply.recommendedAction, "pull_cloud");
  EXPECT_EQ(outcome.reply.linkSafetyJSON, "{\"status\":\"remote_newer\"}");
  // The plan had already opened a session when the verdict came, so it has to be cancelled. The
  // earlier sync without a link sent no cancel, which keeps the count at one.
  EXPECT_EQ(uploads_->requestsOf("cancelSync").size(), 1u);
  EXPECT_FALSE(journalExists());
}

// Signed out: the sync is refused with the sentence that says to sign in before anything reaches the
// service or the storage, and an interrupted upload's session waits for the sync after sign-in.
TEST_F(CloudSyncTest, ASignedOutSyncIsRefusedBeforeItReachesTheCloud) {
  auto scope = storeWith({blob("hat")});
  store::CloudSyncJournal interrupted;
  interrupted.ID = "sync-old";
  interrupted.ProjectID = "proj-1";
  interrupted.Direction = "upload";
  interrupted.Stage = "uploading";
  interrupted.UploadSessionID = "sess-interrupted";
  // Saved while still signed in, so that the test can tell whether the refused sync touches the
  // session.
  ASSERT_FALSE(store::SaveCloudSyncJournal(root_, interrupted));
  signOut();
  cloudOperationOutcome outcome = sync();
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.status, 401);
  EXPECT_EQ(outcome.failure->err.message(), "Connect your Pelmo account before syncing.");
  EXPECT_TRUE(uploads_->actions().empty());
  EXPECT_TRUE(proxy_->requests().empty());
  auto link = store::LoadCloudRemote(root_);
  ASSERT_TRUE(link.ok() && link->has_value());
  // The link must look as if no sync had been tried, so that the sync after the sign-in still
  // counts as the first.
  EXPECT_TRUE((*link)->LastSyncAt.empty());
  EXPECT_TRUE((*link)->ShowProjectURLAfterFirstSync);
  auto journal = store::LoadCloudSyncJournal(root_);
  ASSERT_TRUE(journal.ok() && journal->has_value());
  EXPECT_EQ((*journal)->UploadSessionID, "sess-interrupted");
  // The journal records its own sentence about the connection, different from the error the caller
  // gets.
  EXPECT_EQ((*journal)->FailureMessage.rfind("Your Pelmo connection needs refreshing.", 0), 0u) << (*journal)->FailureMessage;

  signIn();
  outcome = sync();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.reply.state, "synced");
}

// Another program: a child process that takes a lock file exclusively, as a transfer of another
// helper holds the store's transfer lock, and keeps it until released. The child only makes
// system calls, so it is safe to fork while the test's threads run.
class OtherProgramLock {
 public:
  // Two pipes link the processes: the child sends one byte on the first to say whether it got the
  // lock, then waits on the second, which carries no data and is simply closed to end it. If a
  // pipe cannot be made, held() stays false.
  explicit OtherProgramLock(const std::string& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child must drop its copy of the write end. While it kept one, its read below would not
      // see the end of the pipe when the parent closes its own.
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      // LOCK_NB makes a taken lock an immediate 'n' instead of a wait that would also block the
      // parent.
      const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (write(ready[1], &held, 1) != 1) _exit(2);
      char c;
      // Closing the parent's end makes read return 0, which ends the loop. Just a read interrupted
      // by a signal is tried again.
      while (read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      // _exit skips the exit handlers and buffered output copied from the test process. Ending the
      // process closes the descriptor, and that releases the lock.
      _exit(0);
    }
    // Closed before reading, so that a child that dies without writing gives end of file and held_
    // stays false, instead of a read that waits forever.
    close(ready[1]);
    close(release[0]);
    releaseFd_ = release[1];
    char held = 'n';
    held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
    close(ready[0]);
  }
  ~OtherProgramLock() { release(); }
  bool held() const { return held_; }
  // The program ends, and its lock with it.
  void release() {
    // A second call does nothing, so a test may release early and leave the destructor to run as
    // usual.
    if (releaseFd_ < 0) return;
    close(releaseFd_);
    releaseFd_ = -1;
    int status = 0;
    // Waiting for the child means its lock is gone by the time release returns, and no ended
    // process is left behind.
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool held_ = false;
};

// Whether another program could take the lock file now (without waiting).
bool anotherProgramCouldLock(const std::string& path) {
  // The attempt is made in a child that exits at once, so a lock it does get is dropped again and
  // the check leaves the file free.
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  // A failed fork, a failed wait or a child ended by a signal all count as "could not lock".
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A sync or a publication shares the store's one transfer with every program: while another
// program's pull holds it, both are refused before they touch the journal or the cloud, and a
// running sync keeps every other program's transfer out until it ends.
TEST_F(CloudSyncTest, SyncAndPublishShareTheStoresOneTransferWithOtherPrograms) {
  auto scope = storeWith({blob("crash cymbal")});
  store::CloudSyncJournal pulling;
  pulling.ID = "pull-elsewhere";
  pulling.ProjectID = "proj-1";
  pulling.Direction = "download";
  pulling.Stage = "downloading";
  ASSERT_FALSE(store::SaveCloudSyncJournal(root_, pulling));
  // Kept as raw bytes, so that any rewrite of the journal shows, even one that leaves its fields
  // equal.
  const std::string journalBefore = testing_support::readFile(store::syncJournalPath(root_));
  const std::string lockPath = store::cloudTransferLockPath(root_);
  // Quoted here because the path goes straight into the JSON bodies below.
  const std::string folder = base::quote(root_);
  {
    // The block bounds the other program's life: leaving it ends the child and frees the lock for
    // the sync that follows.
    OtherProgramLock pull(lockPath);
    ASSERT_TRUE(pull.held());
    const std::pair<HelperRouteFunc, std::string> uploads[] = {
        {handleCloudSync, "{\"projectRoot\":" + folder + "}"},
        {handleCloudPublishAlternate, "{\"projectRoot\":" + folder + ",\"name\":\"Verse\"}"}};
    for (const auto& [route, body] : uploads) {
      Answer a = call(route, "POST", body);
      EXPECT_EQ(a.status, 409) << a.text;
      EXPECT_EQ(text(a.body, "error"), "A cloud transfer is already running for this project.") << a.text;
    }
    EXPECT_TRUE(uploads_->actions().empty()) << "nothing reached the cloud";
    EXPECT_EQ(testing_support::readFile(store::syncJournalPath(root_)), journalBefore) << "the pull's journal is its own";
    // On this refusal runRegisteredUpload must end the operation it has already registered. Left
    // in the registry, it would stand in the way of the next sync.
    EXPECT_FALSE(activeCloudSyncForProject(root_).value()) << "the refused upload left the registry";
  }

  // The other program ended: the sync runs, and holds the transfer while it runs.
  ASSERT_FALSE(store::ClearCloudSyncJournal(root_));
  std::promise<void> planning;
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  uploads_->beforeAction = [&, done = false](const store::Context&, const std::string& action) mutable {
    if (action != "planSync" || done) return;
    // A page can be planned more than once, and setting the promise again would throw.
    done = true;
    planning.set_value();
    resumed.wait();
  };
  // Goes through the route and not through sync(), because the transfer lock is taken in
  // runRegisteredUpload.
  auto running = std::async(std::launch::async, [&] { return call(handleCloudSync, "POST", "{\"projectRoot\":" + folder + "}"); });
  planning.get_future().wait();
  // EXPECT, so that a failure still reaches set_value below. Leaving the test here would destroy
  // the async future first, and its destructor would wait for a sync that is itself waiting for
  // that value.
  EXPECT_FALSE(anotherProgramCouldLock(lockPath)) << "a running sync keeps other programs' transfers out";
  resume.set_value();
  Answer synced = running.get();
  ASSERT_EQ(synced.status, 200) << synced.text;
  EXPECT_EQ(text(synced.body, "state"), "synced");
  // The lock is released right after the upload returns and before the reply is written, so it is
  // free once the answer is here.
  EXPECT_TRUE(anotherProgramCouldLock(lockPath)) << "the transfer ends with the sync";
}

}  // namespace
}  // namespace tamsel::cloud_sync_test
