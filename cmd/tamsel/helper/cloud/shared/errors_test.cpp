/*
 * Checks how a failed cloud upload becomes the reply a user sees: its state, HTTP status, message
 * and errorDetails text. Small builders make a cloudOperationError for each sort of cause, and the
 * table test runs them through cloudUploadFailure together with the status the caller proposes. A
 * second test covers request ids, a published alternate whose local recovery failed, and
 * unavailable history. The last test pins the JSON text of cloudProjectResponse. The tests share
 * no state, so they can run in any order.
 */
#include "cmd/tamsel/helper/cloud/shared/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_http.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {
namespace {

// Carries words only, with no service answer and no stage, so the mapping has just the text and
// the proposed status to go by.
cloudOperationError plain(std::string text) { return {base::Error::New(std::move(text))}; }
// An empty code leaves the status to choose the row: service(403, "") expects upload_not_allowed,
// while the same 403 with account_setup_required expects that code instead.
cloudOperationError service(int status, std::string code, std::string requestID = "") {
  cloudOperationError failure{base::Error::New("The cloud said no.", &kAccountHTTPError)};
  failure.service = cloudServiceRefusal{status, std::move(code), std::move(requestID)};
  return failure;
}
// The status travels inside the error and the service field stays unset. That difference lets one
// number mean two things: storage(404) expects upload_link_expired, service(404, "") expects
// cloud_project_unavailable.
cloudOperationError storage(int status) {
  return {withCloudStorageStatus(base::Error::New("PUT /bucket/key: " + std::to_string(status)), status)};
}
// The errno decides the expected code: ENOENT gives local_file_missing, ENOSPC gives
// local_storage_full, and both EACCES and EIO give local_file_access.
cloudOperationError fileError(int errnum) { return {base::Error::FromErrno(errnum, "open", "/p/pelmo/blob")}; }
// The kind is handed on by address, so pass a long-lived constant here and not a temporary.
cloudOperationError network(const base::ErrorKind& kind) {
  return {base::Error::Wrap("POST /api/plugin/cloud: refused", base::Error::New("refused"), &kind)};
}
// Works on its own copy of the failure, so it can wrap the result of another builder directly
// inside a table row.
cloudOperationError staged(cloudOperationError failure, std::string stage) {
  failure.stage = std::move(stage);
  return failure;
}

// One row of the table: name, failure and proposed go in, while code, status and message are what
// must come out.
struct MappingCase {
  const char* name;
  cloudOperationError failure;
  // The status the caller would have answered with. The cause can override it: the network row
  // proposes 400 and expects 502, while a plain "boom" keeps its 400.
  int proposed;
  const char* code;
  // Checked twice, against the mapped status and against the "HTTP status" line of errorDetails.
  int status;
  const char* message;  // the start of the message
};

// Each row is mapped on its own, so rows can be added or moved freely. Neighbouring rows often
// differ in one input to show what decides the outcome: a 409 from the service expects
// upload_conflict, but a plain error with a proposed 409 expects upload_failed.
TEST(CloudErrorsTest, FailureTable) {
  const MappingCase cases[] = {
      {"completion", {base::Error::Wrap("cloud sync completion could not be confirmed: offline", base::Error::New("offline"), &kCloudSyncCompletionUnconfirmed)}, 409, "completion_unconfirmed", 409, "Pelmo couldn't confirm"},
      {"unreadable reply", {base::Error::Wrap("Pelmo could not read the cloud's answer.", base::Error::New("json: parse error"), &kServiceReplyUnreadable)}, 400, "cloud_reply_unreadable", 502, "Pelmo could not read the cloud's answer. Your snapshots are safe. Try again in a moment"},
      {"missing file", fileError(ENOENT), 400, "local_file_missing", 400, "Pelmo couldn't find a file needed for this upload. Reconnect"},
      {"disk full", fileError(ENOSPC), 400, "local_storage_full", 400, "Pelmo needs more disk space"},
      {"permission", fileError(EACCES), 400, "local_file_access", 400, "Pelmo couldn't access local files"},
      {"other path error", fileError(EIO), 400, "local_file_access", 400, "Pelmo couldn't access local files"},
      {"deadline", {base::Error::New("context deadline exceeded", &store::kDeadlineExceeded)}, 502, "upload_timeout", 504, "The upload connection timed out."},
      {"idle watchdog", network(kCloudTransferIdleTimeout), 502, "upload_timeout", 504, "The upload connection timed out."},
      {"network", network(kCloudHTTPSendError), 400, "connection_failed", 502, "Pelmo couldn't connect"},
      {"account setup", service(403, "account_setup_required"), 502, "account_setup_required", 403, "Your Pelmo account needs a username"},
      {"storage limit", service(402, "storage_limit_reached"), 502, "storage_limit_reached", 402, "Cloud storage limit reached. Your snapshots are safe on this Mac. Free up"},
      {"sign in", service(401, ""), 502, "sign_in_required", 401, "Your Pelmo connection needs refreshing."},
      {"storage 403", storage(403), 502, "upload_link_expired", 403, "The connection for sending your files"},
      {"storage 404", storage(404), 502, "upload_link_expired", 404, "The connection for sending your files"},
      {"account 403", service(403, ""), 502, "upload_not_allowed", 403, "This account can't upload"},
      {"account 404", service(404, ""), 502, "cloud_project_unavailable", 404, "This cloud project is no longer available"},
      {"mismatch", service(409, "project_mismatch"), 502, "project_mismatch", 409, "This local project doesn't match"},
      {"history changed", service(409, "cloud_history_changed"), 502, "cloud_project_changed", 409, "The cloud project changed"},
      {"session expired", service(409, "upload_session_expired"), 502, "upload_session_expired", 409, "This upload session expired"},
      // The service's own sentence follows the words of a row that does not explain the refusal;
      // a conflict the service explained sends no one to support.
      {"other conflict", service(409, "whatever"), 502, "upload_conflict", 409,
       "Pelmo couldn't finish this upload. The cloud said no. Your snapshots are safe. Refresh the cloud project "
       "status and try uploading again."},
      {"409 without service", plain("conflict"), 409, "upload_failed", 409, "Couldn't upload your snapshots."},
      {"too large", service(413, ""), 502, "upload_too_large", 413, "The cloud couldn't accept"},
      {"busy", storage(429), 502, "cloud_busy", 429, "Pelmo is handling too many uploads"},
      {"service 503", service(503, ""), 502, "cloud_service_error", 503, "Couldn't upload your snapshots. The cloud said no. Your snapshots are safe. Try again."},
      {"service 400", service(400, ""), 502, "upload_failed", 400, "Couldn't upload your snapshots. The cloud said no. Your snapshots are safe. Try again."},
      {"storage 500", storage(500), 502, "cloud_service_error", 500, "Couldn't upload"},
      {"502 proposed only", plain("plan failed"), 502, "upload_failed", 502, "Couldn't upload your snapshots."},
      {"alternate snapshot", plain("save a snapshot before publishing an alternate idea"), 400, "snapshot_required", 400, "Save your current work"},
      {"no alternate snapshots", plain("there are no local snapshots to publish as an alternate"), 400, "alternate_snapshots_required", 400, "There are no new local snapshots"},
      {"name required", plain("alternate idea name is required"), 400, "alternate_name_required", 400, "Your alternate idea needs a name."},
      {"name invalid", plain("alternate idea name \"--\" does not contain a usable letter or number"), 400, "alternate_name_invalid", 400, "This alternate idea name needs"},
      {"name taken elsewhere", {base::Error::New("taken", &kAlternateNameTaken)}, 409, "alternate_name_taken", 409, "Another computer published"},
      {"name taken here", plain("idea \"Verse\" already exists"), 400, "alternate_name_taken", 400, "An alternate idea already uses that name."},
      {"cloud name taken", plain("cloud already has an alternate idea named \"Verse\""), 400, "alternate_name_taken", 400, "An alternate idea already uses that name."},
      {"needs first upload", plain("sync this idea before publishing local snapshots as an alternate"), 400, "alternate_needs_first_upload", 400, "This idea needs a cloud snapshot"},
      {"history review", plain("local snapshots are not based on the latest synced checkpoint"), 400, "alternate_history_changed", 400, "The local and cloud histories"},
      {"no snapshot", plain("save a snapshot before syncing"), 400, "snapshot_required", 400, "There are no saved snapshots to upload yet."},
      {"no link", plain("create or connect a cloud project before syncing"), 400, "cloud_project_required", 400, "This project isn't connected"},
      {"anything else", plain("boom"), 400, "upload_failed", 400, "Couldn't upload your snapshots. Your snapshots are safe. Try again."},
      {"metadata stage", staged(plain("boom"), "publishing_metadata"), 502, "upload_failed", 502, "Couldn't finish saving online."},
      {"local state after network", staged(network(kCloudHTTPSendError), "updating_local_state"), 400, "local_sync_record_failed", 502, "Your snapshots were published, but"},
  };
  for (const MappingCase& c : cases) {
    // The checks below are shared by the whole table and do not stop the loop, so the row's name
    // has to be attached to any failure they print.
    SCOPED_TRACE(c.name);
    cloudUploadFailureReply mapped = cloudUploadFailure(c.failure, c.proposed);
    EXPECT_FALSE(mapped.reply.ok);
    EXPECT_EQ(mapped.reply.state, "sync_incomplete");
    EXPECT_EQ(mapped.status, c.status);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // it yields 0 on a match and npos otherwise.
    EXPECT_EQ(mapped.reply.message.rfind(c.message, 0), 0u) << mapped.reply.message;
    // This row holds the complete message, so it is compared in full. The prefix test alone would
    // still pass if a sentence sending the user to support were added at the end.
    if (std::string(c.code) == "upload_conflict") {
      EXPECT_EQ(mapped.reply.message, c.message);
    }
    // A failure that names no stage is reported as preparing_upload; a stage such as
    // publishing_metadata must appear as given.
    const std::string stage = c.failure.stage.empty() ? "preparing_upload" : c.failure.stage;
    // The whole text is compared, so these rows, which carry no request id, would fail if a
    // "Request ID" line were added for them.
    EXPECT_EQ(mapped.reply.errorDetails,
              "Pelmo upload: " + std::string(c.code) + "\nStage: " + stage + "\nHTTP status: " + std::to_string(c.status));
  }
}

// Covers the parts of the mapping that do not fit the table's columns: the optional request id
// line, details without a stage, and messages that depend on the recovery fields.
TEST(CloudErrorsTest, RequestIDsRecoveryAndHistoryCases) {
  struct IDCase {
    const char* id;
    bool kept;
  };
  // Kept are 32 hex digits in mixed case and the hyphenated UUID form. Dropped are 15 hex digits,
  // an id with a "req_" prefix, and an empty one.
  for (const IDCase& c : {IDCase{"0123456789abcdef0123456789ABCDEF", true}, IDCase{"123e4567-e89b-12d3-a456-426614174000", true},
                          IDCase{"0123456789abcde", false}, IDCase{"req_0123456789abcdef", false}, IDCase{"", false}}) {
    SCOPED_TRACE(c.id);
    cloudUploadFailureReply mapped = cloudUploadFailure(staged(service(500, "", c.id), "uploading"), 502);
    // With the empty id the search text is just the label, so that case proves the whole line is
    // left out and not printed with nothing after it.
    const bool has = mapped.reply.errorDetails.find("\nRequest ID: " + std::string(c.id)) != std::string::npos;
    EXPECT_EQ(has, c.kept) << mapped.reply.errorDetails;
  }

  // A recovery conflict overrides the proposed 502 with 409, its sentence becomes the message word
  // for word, and the details hold the code alone, without stage or status lines.
  cloudOperationError conflict = plain("alternate recovery conflicts with local versions");
  conflict.recoveryConflict = "Local versions changed after the alternate was published.";
  cloudUploadFailureReply mapped = cloudUploadFailure(conflict, 502);
  EXPECT_EQ(mapped.status, 409);
  EXPECT_EQ(mapped.reply.message, conflict.recoveryConflict);
  EXPECT_EQ(mapped.reply.errorDetails, "Pelmo upload: alternate_recovery_conflict");

  // The stage "odd" comes out as preparing_upload, so stage names are not copied blindly into the
  // details. A new stage must be one the mapping accepts to show up there.
  mapped = cloudUploadFailure(
      staged({base::Error::New(store::kCloudSnapshotHistoryUnavailable.name, &store::kCloudSnapshotHistoryUnavailable)}, "odd"),
      400);
  EXPECT_EQ(mapped.status, 400);
  EXPECT_EQ(mapped.reply.errorDetails, "Pelmo upload: snapshot_history_unavailable\nStage: preparing_upload\nHTTP status: 400");

  // With alternateRecovery set, the message first says that the alternate was uploaded, because
  // only the update of this computer is left. The advice at the end still follows the cause.
  cloudOperationError recovery = plain("boom");
  recovery.alternateRecovery = true;
  mapped = cloudUploadFailure(recovery, 400);
  EXPECT_EQ(mapped.reply.message, "Alternate uploaded. Your snapshots are safe. Retry to finish updating this computer.");
  // Only the cause is replaced and the recovery flag stays set, so the changed advice can come
  // from nothing but EACCES.
  recovery.err = base::Error::FromErrno(EACCES, "open", "/p");
  EXPECT_EQ(cloudUploadFailure(recovery, 400).reply.message,
            "Alternate uploaded. Your snapshots are safe. Allow Pelmo access to the project folder, then retry.");
}

TEST(CloudErrorsTest, ReplyKeepsKeyOrderAndLeavesEmptyOut) {
  cloudProjectResponse reply;
  reply.ok = true;
  reply.state = "synced";
  reply.message = "Synced checkpoints to Pelmo.";
  // This text is already JSON and must appear under "project" as an object, not as a quoted
  // string.
  reply.projectJSON = R"({"id":"p1"})";
  reply.syncedCheckpoints = 2;
  // An exact text comparison, so a changed key order fails as well as a changed value.
  EXPECT_EQ(*base::json::marshal(reply),
            R"({"ok":true,"state":"synced","message":"Synced checkpoints to Pelmo.","project":{"id":"p1"},"syncedCheckpoints":2})");
  // The first three keys are written even when false or empty, while project and syncedCheckpoints
  // disappear when they hold nothing or zero.
  EXPECT_EQ(*base::json::marshal(cloudProjectResponse{}), R"({"ok":false,"state":"","message":""})");
}

}  // namespace
}  // namespace tamsel
