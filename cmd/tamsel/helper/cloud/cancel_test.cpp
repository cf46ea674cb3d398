/*
 * Puts a project folder in one cloud state after another, calls cancelCloudSync on it, and checks
 * the reply, the requests the service got and whether the journal stays. The state comes from
 * three places: the saved link, the saved journal and the operation registered as active for the
 * folder. Where an operation is active, a second thread plays the upload or pull and must end it,
 * because the cancel waits for that end before it answers. The tests reach the active operations
 * through process-wide calls, so each one has to end what it began.
 */
#include "cmd/tamsel/helper/cloud/cancel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "tools/fake_cloud_service/cloud_test_actions.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/cloud/cloud_alternate_publish.h"
#include "internal/store/cloud/cloud_alternate_record.h"
#include "internal/testing/blocked_thread.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/wait_until.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A service that records the actions it is sent and answers each "cancelSync" as scripted.
struct FakeCancelService {
  // Guards the recorded requests. The tests set replyJSON and failure without it, so they may do
  // that only between cancels, when no call is in flight.
  std::mutex mu;
  std::vector<base::json::Value> requests;
  std::string replyJSON = R"({"ok":true,"sessionStatus":"cancelled"})";
  std::string failure;  // non-empty: the action fails with this text
  // Declared last because the lambda uses the members above: they are built before it and
  // destroyed after it.
  FunctionCloudActions actions{[this](const store::Context&, const base::json::Value& request, base::json::Value& reply) {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(request);
    // The body is filled in even when the action then fails, and it is dereferenced without a
    // check, so replyJSON has to be valid JSON in failure cases too, hence their "{}".
    reply = *base::json::parse(replyJSON);
    return failure.empty() ? base::Error() : base::Error::New(failure);
  }};
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return requests.size();
  }
};

// The folder starts unlinked and without a journal; a test adds what its state needs. `root` is
// derived from `dir`, so `dir` must stay declared before it.
struct CloudCancelTest : ::testing::Test {
  testing_support::TempDir dir;
  std::string root = (dir / "Song Project").string();
  FakeCancelService service;

  void SetUp() override {
    fs::create_directories(root);
    // No case here lets the wait run out: the limit only ends a broken build's run.
    setCloudCancelWaitForTests(30000ms);
  }
  // The wait is a setting of the process, not of the fixture, so it would otherwise carry over
  // into the tests that run next.
  void TearDown() override { setCloudCancelWaitForTests(10000ms); }
  // With `synced` the link carries a last sync time. That decides the state once nothing is left
  // to cancel: "synced" with it, "first_push" without.
  void link(bool synced = false) {
    store::CloudRemote remote;
    remote.ProjectID = "proj-1";
    remote.OwnerUsername = "ada";
    remote.ProjectSlug = "song";
    if (synced) remote.LastSyncAt = "2026-12-01T10:00:00Z";
    ASSERT_TRUE(store::SaveCloudRemote(root, remote).ok());
  }
  // An upload's journal; with a failure, the journal a failed sync leaves.
  void journalWithSession(const std::string& session, const std::string& failure = "",
                          const std::string& details = "") {
    // Overwrites the journal of an earlier loop pass. The stage is "uploading" each time, so a
    // test can tell whether the cancel rewrote it to "canceling".
    store::CloudSyncJournal journal;
    journal.ID = "sync-1";
    journal.ProjectID = "proj-1";
    journal.Stage = "uploading";
    journal.Direction = "upload";
    journal.UploadSessionID = session;
    journal.FailureMessage = failure;
    journal.FailureDetails = details;
    ASSERT_TRUE(store::SaveCloudSyncJournal(root, journal).ok());
  }
  bool journalExists() { return fs::exists(store::syncJournalPath(root)); }
  // Ends the upload once its context is cancelled, after `unwind`, as a real upload notices the
  // cancel at its next network step.
  std::thread endWhenCancelled(const cloudOperation& upload, std::chrono::milliseconds unwind = 0ms) {
    // Captures a copy of the operation, which shares its context with the registered one: the
    // cancel made through the folder's path is what wakes this thread.
    return std::thread([upload, unwind] {
      testing_support::waitUntil([&] { return static_cast<bool>(upload.context.err()); });
      std::this_thread::sleep_for(unwind);
      upload.end();
    });
  }
};

TEST_F(CloudCancelTest, NothingToCancelAnswersTheFoldersState) {
  cloudOperationOutcome outcome = cancelCloudSync(root);
  ASSERT_FALSE(outcome.failure);
  EXPECT_EQ(outcome.reply.state, "unlinked");
  EXPECT_EQ(service.count(), 0u) << "no session known: nothing is sent";
  EXPECT_FALSE(journalExists());

  link(true);
  outcome = cancelCloudSync(root);
  EXPECT_EQ(outcome.reply.state, "synced");
  EXPECT_EQ(outcome.reply.message, "Cloud sync already finished.");
  ASSERT_TRUE(outcome.reply.remote.has_value());
  EXPECT_EQ(outcome.reply.remote->ProjectID, "proj-1");
}

TEST_F(CloudCancelTest, RunningUploadIsStoppedAndItsSessionCancelled) {
  link();
  auto upload = beginHelperOwnedCloudSync(root);
  ASSERT_TRUE(upload.ok());
  setActiveCloudSyncUploadSession(root, "proj-1", "sess-9");
  // The journal names another session than the running upload does, so the request checked below
  // proves that the live "sess-9" wins over the stale "sess-old".
  journalWithSession("sess-old");
  std::thread unwinding = endWhenCancelled(*upload);

  // The trailing slash checks that the upload is found although it was registered under the path
  // without one.
  cloudOperationOutcome outcome = cancelCloudSync(root + "/");
  // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  unwinding.join();
  ASSERT_FALSE(outcome.failure);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.reply.state, "sync_cancelled");
  EXPECT_EQ(outcome.reply.message, "Sync canceled. Nothing was published.");
  EXPECT_TRUE(upload->context.err()) << "the upload's context is cancelled";
  ASSERT_EQ(service.count(), 1u);
  EXPECT_EQ(service.requests[0].dump(), R"({"action":"cancelSync","projectId":"proj-1","uploadSessionId":"sess-9"})");
  EXPECT_FALSE(journalExists());
}

TEST_F(CloudCancelTest, ReplyComesOnceTheUploadHasStopped) {
  link();
  auto upload = beginHelperOwnedCloudSync(root);
  ASSERT_TRUE(upload.ok());
  setActiveCloudSyncUploadSession(root, "proj-1", "sess-3");
  std::thread unwinding = endWhenCancelled(*upload, 300ms);
  cloudOperationOutcome outcome = cancelCloudSync(root);
  // Must be read before the join, after which the upload has ended in any case. The upload ends
  // 300 ms after its context is cancelled, so a cancel that answered at once would still count one
  // upload here.
  const bool stillRunning = activeCloudOperationCounts().uploads > 0;
  unwinding.join();
  ASSERT_FALSE(outcome.failure);
  EXPECT_EQ(outcome.reply.state, "sync_cancelled");
  EXPECT_FALSE(stillRunning) << "a status read after the reply would find the upload still running";
  EXPECT_FALSE(journalExists());
}

TEST_F(CloudCancelTest, ServiceAnswersDecideTheReply) {
  struct Case {
    const char* name;
    bool uploadRunning;
    std::string replyJSON;
    std::string failure;
    int status;
    const char* state;  // "" for a failure
  };
  // The same service answer reads differently by what runs here: "completed" gives
  // "sync_cancelled" while an upload is still sending, but "synced" when nothing runs. A failure
  // that says the session is gone counts as settled, whatever its capitals, while "forbidden" is
  // passed on as a 502. The "finished message" row has no sessionStatus, so the message alone must
  // be enough.
  const Case cases[] = {
      {"settled while uploading", true, "{}", "Upload session is No Longer Active", 200, "sync_cancelled"},
      {"settled with nothing running", false, "{}", "session not found", 200, "first_push"},
      {"completed while only uploading", true, R"({"sessionStatus":"completed"})", "", 200, "sync_cancelled"},
      {"completed after a crash", false, R"({"sessionStatus":"completed"})", "", 200, "synced"},
      {"finished message", false, R"({"message":"Cloud sync already finished."})", "", 200, "synced"},
      {"cancelled session after a crash", false, R"({"sessionStatus":"cancelled"})", "", 200, "sync_cancelled"},
      {"refused", false, "{}", "forbidden", 502, ""},
  };
  link();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journalWithSession("sess-1");
    service.replyJSON = c.replyJSON;
    service.failure = c.failure;
    // Both stay unset in the rows without an upload. Joining a thread that was never started
    // throws, hence the joinable() check after the cancel.
    std::optional<cloudOperation> upload;
    std::thread unwinding;
    if (c.uploadRunning) {
      auto begun = beginHelperOwnedCloudSync(root);
      ASSERT_TRUE(begun.ok());
      upload = *begun;
      unwinding = endWhenCancelled(*upload);
    }
    cloudOperationOutcome outcome = cancelCloudSync(root);
    if (unwinding.joinable()) unwinding.join();
    EXPECT_EQ(outcome.status, c.status);
    if (*c.state == '\0') {
      ASSERT_TRUE(outcome.failure);
      EXPECT_EQ(outcome.failure->err.message(), c.failure);
      EXPECT_TRUE(journalExists()) << "a refused cancel leaves the journal, marked canceling";
      // The journal was written as "uploading", so this shows that the mark was saved and outlives
      // the refusal.
      EXPECT_EQ((*store::LoadCloudSyncJournal(root))->Stage, "canceling");
    } else {
      ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
      EXPECT_EQ(outcome.reply.state, c.state);
      EXPECT_FALSE(journalExists());
    }
  }
}

// After a failed sync nothing runs and the service no longer knows the session (or none was
// opened): the cancel answers the failure the folder is in and keeps its journal for the next sync.
TEST_F(CloudCancelTest, CancelAfterAFailedSyncAnswersTheFailureAndKeepsTheJournal) {
  link(true);  // an earlier sync had finished
  // The link alone would answer "synced", as in the first test; the failure kept in the journal
  // has to win over it.
  for (const char* session : {"sess-1", ""}) {
    SCOPED_TRACE(session);
    journalWithSession(session, "Pelmo could not upload Kick.wav.", "Pelmo upload: upload_failed");
    service.replyJSON = "{}";
    service.failure = "session not found";
    cloudOperationOutcome outcome = cancelCloudSync(root);
    ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
    EXPECT_EQ(outcome.status, 409);
    EXPECT_FALSE(outcome.reply.ok);
    EXPECT_EQ(outcome.reply.state, "sync_incomplete");
    EXPECT_EQ(outcome.reply.message, "Pelmo could not upload Kick.wav.");
    EXPECT_EQ(outcome.reply.errorDetails, "Pelmo upload: upload_failed");
    auto kept = store::LoadCloudSyncJournal(root);
    ASSERT_TRUE(kept.ok() && kept->has_value());
    // Unlike after a refused cancel, the stage is back at, or still, "uploading", and the session
    // and failure text are as they were saved.
    EXPECT_EQ((*kept)->Stage, "uploading");
    EXPECT_EQ((*kept)->UploadSessionID, session);
    EXPECT_EQ((*kept)->FailureMessage, "Pelmo could not upload Kick.wav.");
  }
}

TEST_F(CloudCancelTest, CompletingUploadIsAwaitedNotCancelled) {
  link();
  auto upload = beginHelperOwnedCloudSync(root);
  ASSERT_TRUE(upload.ok());
  setActiveCloudSyncUploadSession(root, "proj-1", "sess-5");
  // This mark is what sets the case apart from the running uploads above: from here on the cancel
  // waits for the result instead of stopping the upload.
  markActiveCloudSyncCompleting(root, "sess-5");
  // The upload completes once the cancel waits for it.
  const pid_t cancelling = testing_support::currentThreadId();
  std::thread finisher([&] {
    EXPECT_TRUE(testing_support::waitUntilAsleep(cancelling));
    // The outcome is set before end(), because end() releases the waiting cancel, which then
    // answers with what it finds recorded.
    setActiveCloudSyncOutcome(upload->record, "synced");
    upload->end();
  });
  cloudOperationOutcome outcome = cancelCloudSync(root);
  finisher.join();
  ASSERT_FALSE(outcome.failure);
  EXPECT_EQ(outcome.reply.state, "synced");
  EXPECT_EQ(outcome.reply.message, "Cloud sync already finished.");
  EXPECT_EQ(service.count(), 0u) << "a completed session is not cancelled";
}

TEST_F(CloudCancelTest, APullIsStoppedButAPendingAlternateIsNotCancelled) {
  link();
  auto pull = beginCloudPull(store::Context(), root);
  ASSERT_TRUE(pull.ok());
  // Like a running pull, this one ends when its context does.
  std::thread running([&] {
    EXPECT_TRUE(testing_support::waitUntil([&] { return static_cast<bool>(pull->context.err()); }));
    // The cancel answers with the state the pull itself recorded, so it has to be in place before
    // the pull ends.
    setActiveCloudSyncOutcome(pull->record, "pull_cancelled");
    pull->end();
  });
  cloudOperationOutcome outcome = cancelCloudSync(root);
  running.join();
  ASSERT_FALSE(outcome.failure) << outcome.failure->err.message();
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.reply.state, "pull_cancelled");
  EXPECT_EQ(service.count(), 0u) << "a pull has no upload session to cancel";

  // The second half has no active operation: the journal and the pending publication name the same
  // project and session. As the alternate is already published, the cancel must keep the journal
  // and point to another sync, which the 409 and "sync_cloud" say. The request count is still zero
  // over both halves.
  journalWithSession("sess-1");
  store::CloudAlternatePublication pending;
  pending.ProjectID = "proj-1";
  pending.UploadSessionID = "sess-1";
  pending.Plan = store::CloudAlternatePublishPlan{};
  pending.Plan->NewIdea.ID = "idea-0011223344556677";
  pending.Plan->AlternateHeadID = "sha256:" + std::string(64, 'a');
  pending.Published = true;
  ASSERT_FALSE(store::SaveCloudAlternatePublication(root, pending));
  outcome = cancelCloudSync(root);
  EXPECT_EQ(outcome.status, 409);
  EXPECT_EQ(outcome.reply.state, "sync_incomplete");
  EXPECT_EQ(outcome.reply.recommendedAction, "sync_cloud");
  EXPECT_TRUE(journalExists());
  EXPECT_EQ(service.count(), 0u);
}

}  // namespace
}  // namespace tamsel
