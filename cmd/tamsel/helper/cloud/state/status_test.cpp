// GET /cloud/status against the fake cloud service: every state of a folder, one table.
#include "cmd/tamsel/helper/cloud/state/status.h"

#include <gtest/gtest.h>

#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "tools/fake_cloud_service/cloud_test_actions.h"
#include "internal/base/clock.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/cloud/cloud_transfer_lock.h"
#include "internal/store/records/config.h"

namespace tamsel {
namespace {

class CloudStatusTest : public CloudRouteTest {};

// With none, no cloud remote is saved for the row's folder; with linked, one is saved for project
// p1 before the request.
enum class Link { none, linked };

// One row of the table. The defaults describe a linked, signed-in folder with a checkpoint and a
// cloud that answers with no refs, which is the "first_push" state, so a row names only where it
// departs from that. Designated initialisers must follow the order of the fields here, so moving a
// field can stop the rows from compiling.
struct StatusCase {
  const char* name;
  Link link = Link::linked;
  bool checkpoint = true;
  // The journal left in the store: direction, stage, failure, seconds since its last save.
  const char* journalDirection = nullptr;
  // Stage, failure and age count only when journalDirection is set; otherwise no journal is
  // written.
  const char* journalStage = "uploading";
  // Must not be null: the test dereferences it to see whether there is a failure text.
  const char* journalFailure = "";
  int journalAgeSeconds = 0;
  bool pullRegistered = false;  // a pull of the folder runs while the status is asked
  bool lockHeld = false;        // a transfer of another process holds the store's transfer lock
  bool signedIn = true;
  // "projectStatus": status and body; %HEAD% is the folder's head, %LINEAGE% its lineage.
  int serviceStatus = 200;
  const char* serviceBody = R"({"ok":true,"project":{"id":"p1","ownerUsername":"producer","slug":"song","name":"Song"},"remoteRefs":[]})";
  // "head" is the only value acted on; any other text leaves the link without synced refs.
  const char* lastSyncedRefs = "";  // "head": the link remembers the folder's head
  bool ok = true;
  const char* state = "";
  // Null leaves the message unchecked, for rows where only the state matters.
  const char* message = nullptr;
  // Whether the request must reach the service. False proves that the state came from local data
  // or that the request stopped at the account.
  bool asksService = true;
};

// The search resumes behind the inserted text, so a replacement that contains the placeholder
// cannot loop. For "%HEAD%|%HEAD%" and "abc", the first hit at 0 gives "abc|%HEAD%", the search
// goes on from 3, hits at 4 and ends with "abc|abc".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(CloudStatusTest, StatesOfAFolder) {
  // The journal rows show that age does not decide: a download journal of 1 s and one of 130 s
  // both give "pull_incomplete", while the same 130 s gives "pulling" once a registration or the
  // transfer lock shows a running transfer.
  const StatusCase cases[] = {
      {.name = "unlinked, even signed out", .link = Link::none, .signedIn = false, .state = "unlinked",
       .asksService = false},
      {.name = "failed upload", .journalDirection = "upload", .journalFailure = "Cloud storage limit reached.",
       .state = "sync_incomplete", .message = "Cloud storage limit reached.", .asksService = false},
      {.name = "interrupted upload", .journalDirection = "upload", .state = "sync_incomplete",
       .message = "A previous sync was interrupted. Try syncing again.", .asksService = false},
      {.name = "cancel left behind", .journalDirection = "upload", .journalStage = "canceling",
       .state = "sync_cancelled", .asksService = false},
      // A pull that failed or was killed a moment ago is interrupted at once: nothing runs.
      {.name = "pull updated 1 s ago, nothing running", .journalDirection = "download", .journalAgeSeconds = 1,
       .state = "pull_incomplete", .message = "A previous pull was interrupted. Try pulling again.",
       .asksService = false},
      {.name = "pull of another process", .journalDirection = "download", .journalAgeSeconds = 130, .lockHeld = true,
       .state = "pulling", .asksService = false},
      {.name = "sync of another process", .journalDirection = "upload", .lockHeld = true, .state = "syncing",
       .asksService = false},
      {.name = "pull updated 130 s ago", .journalDirection = "download", .journalAgeSeconds = 130,
       .state = "pull_incomplete", .asksService = false},
      {.name = "running pull, journal 130 s old", .journalDirection = "download", .journalAgeSeconds = 130,
       .pullRegistered = true, .state = "pulling", .asksService = false},
      {.name = "signed out", .signedIn = false, .ok = false, .state = "linked_refresh_failed", .asksService = false},
      {.name = "cloud empty, folder has snapshots", .state = "first_push"},
      {.name = "nothing anywhere", .checkpoint = false, .state = "empty"},
      {.name = "same heads",
       .serviceBody = R"({"ok":true,"project":{"id":"p1"},"remoteRefs":[{"name":"main","headId":"%HEAD%"}],"checkpoints":[]})",
       .state = "synced", .message = "Everything up to date."},
      {.name = "cloud only", .checkpoint = false,
       .serviceBody = R"({"ok":true,"project":{"id":"p1"},"remoteRefs":[{"name":"main","headId":"sha256:cloud"}],"checkpoints":[{"id":"sha256:cloud","createdAt":"2026-01-01T00:00:00Z","files":1,"abletonSets":0,"objectIds":[]}]})",
       .state = "remote_has_history"},
      {.name = "another lineage",
       .serviceBody = R"({"ok":true,"project":{"id":"p1","lineageId":"plm_lineage_other"},"remoteRefs":[{"name":"main","headId":"%HEAD%"}]})",
       .state = "incompatible"},
      {.name = "project gone", .serviceStatus = 404, .serviceBody = R"({"ok":false,"message":"Cloud project not found."})",
       .state = "remote_missing"},
      {.name = "access lost", .serviceStatus = 403,
       .serviceBody = R"({"ok":false,"message":"You do not have access to this cloud project."})",
       .state = "remote_unavailable"},
      {.name = "service failure", .serviceStatus = 500, .serviceBody = R"({"ok":false,"message":"Database on fire"})",
       .ok = false, .state = "linked_refresh_failed", .message = "Database on fire"},
      {.name = "old service: stored refs decide", .serviceStatus = 400,
       .serviceBody = R"({"ok":false,"message":"Unsupported cloud action projectStatus"})", .lastSyncedRefs = "head",
       .state = "synced"},
  };
  int n = 0;
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, so that a link or journal of one row cannot decide the state of
    // the next.
    const std::string root = project("Status " + std::to_string(++n), c.checkpoint);
    // A folder without a checkpoint is given an empty head instead of reading a first ref it may
    // not have.
    const std::string head = c.checkpoint ? (*store::LocalCloudRefs(root))[0].HeadID : "";
    const std::string lineage = *store::EnsureProjectLineageID(root);
    if (c.link == Link::linked) {
      store::CloudRemote remote;
      remote.ProjectID = "p1";
      remote.OwnerUsername = "producer";
      remote.ProjectSlug = "song";
      // Lets the row whose service refuses "projectStatus" still reach "synced": the remembered
      // ref equals the folder's own head.
      if (std::string(c.lastSyncedRefs) == "head") remote.LastSyncedRefs = {{"main", head, ""}};
      ASSERT_FALSE(store::SaveCloudRemote(root, remote));
    }
    if (c.journalDirection != nullptr) {
      store::CloudSyncJournal journal;
      journal.ID = "sync-1";
      journal.ProjectID = "p1";
      journal.Direction = c.journalDirection;
      journal.Stage = c.journalStage;
      journal.FailureMessage = c.journalFailure;
      journal.FailureDetails = *c.journalFailure ? "Pelmo upload: storage_limit_reached" : "";
      // A marker to search for in the reply text below, which must not carry the journal's id
      // lists.
      journal.ObjectIDs = {"sha256:secret-list"};
      const base::TimePoint at = base::systemClock().now() - std::chrono::seconds(c.journalAgeSeconds);
      journal.StartedAt = journal.UpdatedAt = base::formatRFC3339(at);
      // Written straight to the journal's path, so the backdated times reach the disk exactly as
      // set above.
      testing_support::writeFile(store::syncJournalPath(root), *base::json::marshal(journal));
    }
    if (c.signedIn) {
      signIn();
    } else {
      signOut();
    }
    const std::string body = replaced(replaced(c.serviceBody, "%HEAD%", head), "%LINEAGE%", lineage);
    // The handler holds the row and body by reference, so it is valid only within this pass of the
    // loop; the next row sets its own before asking.
    service_->on("projectStatus", [&](const FakeCloudService::Call&) { return FakeCloudService::json(c.serviceStatus, body); });
    // The count runs on across rows, so only its growth during this request tells whether the
    // service was asked.
    const int asked = service_->count("projectStatus");

    activeCloudSyncRecord pull;
    if (c.pullRegistered) pull = *registerActiveCloudSync(root, cloudOperationKind::pull, [] {});
    // The lock is taken without a registration, which is how a transfer of another process looks
    // from here. The handle stays in a variable so that it outlives the request; rows without a
    // lock hold an empty one.
    base::Result<store::LockHandle> held = c.lockHeld ? store::acquireCloudTransferLock(root) : store::LockHandle();
    ASSERT_TRUE(held.ok());
    Answer a = call(handleCloudStatus, "GET", "", {{"projectRoot", root}});
    // Done before the assertions, since a failing ASSERT leaves the test at once and would keep
    // the pull registered. Rows that registered nothing pass an empty record.
    unregisterActiveCloudSync(pull);
    // Holds for the rows with a 403, 404 or 500 from the service too; their failure shows in
    // "state" and "ok".
    ASSERT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(text(a.body, "state"), c.state) << a.text;
    EXPECT_EQ(a.body["ok"].get<bool>(), c.ok) << a.text;
    if (c.message != nullptr) {
      EXPECT_EQ(text(a.body, "message"), c.message);
    }
    EXPECT_EQ(service_->count("projectStatus") > asked, c.asksService);
    EXPECT_EQ(a.text.find("secret-list"), std::string::npos) << "id lists stay out of the reply";
    EXPECT_EQ(a.text.find("linkSafety"), std::string::npos);
    if (c.journalFailure != nullptr && *c.journalFailure) {
      EXPECT_EQ(text(a.body, "errorDetails"), "Pelmo upload: storage_limit_reached");
    }
  }
}

TEST_F(CloudStatusTest, RequestsWithoutAFolderAndWithAWrongMethodAreRefused) {
  EXPECT_EQ(call(handleCloudStatus, "GET", "").status, 400);
  // A folder is given here, so the method is the only thing wrong with the request.
  EXPECT_EQ(call(handleCloudStatus, "POST", "", {{"projectRoot", "/x"}}).status, 405);
}

// The texts are matched regardless of case and surrounding spaces, as the first row shows, and an
// unrelated failure must stay unrecognised.
TEST(CloudStatusWordsTest, FailuresThatMeanTheProjectIsGoneOrForbidden) {
  struct Case {
    const char* text;
    const char* state;  // "" for not recognised
  } cases[] = {
      {"  CLOUD PROJECT NOT FOUND. ", "remote_missing"},
      {"Cloud project owner not found", "remote_missing"},
      {"You do not have write access to this cloud project.", "remote_unavailable"},
      {"Forbidden for this cloud project", "remote_unavailable"},
      {"Connection refused", ""},
  };
  for (const Case& c : cases) {
    auto got = classifyUnavailableLinkedCloudProject(base::Error::New(c.text));
    EXPECT_EQ(got ? got->state : "", c.state) << c.text;
  }
  // An empty error is no failure, so it must not be classified either.
  EXPECT_FALSE(classifyUnavailableLinkedCloudProject(base::Error()));
}

// An empty "checkpoints" list is the service saying the cloud holds none; only a missing list
// asks the status for the history walk.
TEST(CloudStatusPlanTest, AnEmptyCheckpointListIsAnAnswerAndAMissingOneIsNot) {
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed);
    FunctionCloudActions actions([&](const store::Context&, const base::json::Value&, base::json::Value& reply) {
      // Sent in both passes, so the presence of the list is the only difference between the two
      // replies.
      reply["historyProtocolVersion"] = 1;
      if (listed) reply["checkpoints"] = base::json::Value::array();
      return base::Error{};
    });
    store::CloudRemote remote;
    remote.ProjectID = "proj_1";
    base::Result<cloudStatusPlan> plan = requestCloudStatusPlan(store::Context::WithCancel(), remote);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    // With the list sent, the optional must hold an empty vector; without it, nullopt. Reading
    // both as an empty vector would lose the difference.
    EXPECT_EQ(plan->checkpoints.has_value(), listed);
  }
}

}  // namespace
}  // namespace tamsel
