/*
 * Turns a failed cloud upload into an answer for the user, and writes the reply record of the
 * cloud routes as JSON. The failure is first reduced to a set of facts: statuses, service code,
 * file errors and connection errors. An ordered table of rows then picks a code, a sentence, a
 * hint and sometimes a new status. After that, failures that happened once the cloud had the work
 * replace those words, and the reply is built from the result. Order carries meaning throughout,
 * both among the rows and among these steps.
 */
#include "cmd/tamsel/helper/cloud/shared/errors.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <regex>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_failure_words.h"
#include "cmd/tamsel/cloud/cloud_http.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/shared/reply_head.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/web/http_client.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

using base::json::field;
using base::json::fieldIfSet;

// Fields that hold JSON built elsewhere go in through raw, so each must already be one complete
// JSON value; a fragment would spoil the whole reply. The closing endObject pairs with the object
// begun by beginCloudReplyObject.
void writeJSON(base::json::Writer& w, const cloudProjectResponse& v) {
  beginCloudReplyObject(w, v);
  fieldIfSet(w, "projectUrl", v.projectUrl);
  fieldIfSet(w, "showProjectUrl", v.showProjectUrl);
  fieldIfSet(w, "suggestedParent", v.suggestedParent);
  if (!v.projectJSON.empty()) {
    w.key("project");
    w.raw(v.projectJSON);
  }
  // With no projects the key is left out altogether, so a reader must take a missing list as
  // empty.
  if (!v.projectsJSON.empty()) {
    w.key("projects");
    w.beginArray();
    for (const std::string& project : v.projectsJSON) w.raw(project);
    w.endArray();
  }
  if (v.remote) field(w, "remote", *v.remote);
  if (!v.linkSafetyJSON.empty()) {
    w.key("linkSafety");
    w.raw(v.linkSafetyJSON);
  }
  fieldIfSet(w, "syncedCheckpoints", v.syncedCheckpoints);
  fieldIfSet(w, "uploadedObjects", v.uploadedObjects);
  fieldIfSet(w, "pulledCheckpoints", v.pulledCheckpoints);
  fieldIfSet(w, "downloadedObjects", v.downloadedObjects);
  fieldIfSet(w, "targetProjectRoot", v.targetProjectRoot);
  fieldIfSet(w, "targetSetPath", v.targetSetPath);
  if (!v.ideaJSON.empty()) {
    w.key("idea");
    w.raw(v.ideaJSON);
  }
  w.endObject();
}

bool safeCloudRequestID(const std::string& id) {
  // Static, so the pattern is compiled once. An empty id or one of 15 digits fails, and a UUID
  // without its hyphens passes as 32 plain digits.
  static const std::regex pattern(
      "^(?:[a-fA-F0-9]{16,64}|[a-fA-F0-9]{8}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{12})$");
  return std::regex_match(id, pattern);
}

namespace {

// What the failure table looks at, read once from the failure.
struct failureFacts {
  // The first two members are references: the error and the text must outlive the facts, as the
  // locals of cloudUploadFailure do.
  const base::Error& err;
  const std::string& text;  // the outermost failure's whole text
  bool accountError;
  std::string errorCode;
  int status;          // after the account's and the storage's statuses
  int storageStatus;   // the failed transfer's own status, 0 without a reply
  bool pathFailure;
  // Wider than pathFailure: it also holds for a failure that is simply not a network error, which
  // is why the rows using it ask for an errno as well.
  bool localFailure;
  bool networkError;
  bool timeout;
};

// Searching backwards from position 0 can only match at the very start, so the rest of a long text
// is not scanned.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The errno of a failed file operation on a named path, or 0.
bool holdsErrno(const base::Error& err, int errnum) {
  // Walks from the outermost error down its causes until an empty one, so an ENOSPC wrapped in two
  // layers of context is still found.
  for (const base::Error* e = &err; *e; e = &e->cause()) {
    if (e->sysErrno() == errnum) return true;
  }
  return false;
}

// One line of the failure table. Rows are filled by position and may stop early, so new members
// belong at the end with a default; otherwise the existing rows would shift.
struct failureRow {
  const char* code;
  std::function<bool(const failureFacts&)> applies;
  const char* message;  // nullptr: the default message
  const char* hint;
  int status = 0;  // replaces the status when set
  // A refusal this row does not explain itself: the service's own sentence follows the message,
  // and this hint replaces the row's (nullptr: the row's stays).
  bool withServiceSentence = false;
  const char* hintAfterServiceSentence = nullptr;
};

// Failures before the service had its say: this computer's files and the connection.
std::vector<failureRow> localAndConnectionRows() {
  // Narrow rows stand before wide ones. A missing file or a full disk must be tested before
  // local_file_access, which accepts any path failure, and a time-out before connection_failed,
  // since an idle time-out also counts as a network error and would be answered with 502 instead
  // of 504.
  return {
      {"completion_unconfirmed", [](const failureFacts& f) { return f.err.is(kCloudSyncCompletionUnconfirmed); },
       "Pelmo couldn't confirm whether this upload finished before it was canceled.",
       "Upload again to check. Files already in the cloud won't be sent again."},
      // The service answered, but not in a form this helper reads: its status was fine, the
      // helper's answer to the window is the bad gateway's.
      {"cloud_reply_unreadable", [](const failureFacts& f) { return f.err.is(kServiceReplyUnreadable); },
       "Pelmo could not read the cloud's answer.", "Try again in a moment; if it keeps happening, update Pelmo.", 502},
      {"local_file_missing", [](const failureFacts& f) { return f.localFailure && holdsErrno(f.err, ENOENT); },
       "Pelmo couldn't find a file needed for this upload.",
       "Reconnect the original cloud project or restore the missing project data, then try uploading again."},
      {"local_storage_full", [](const failureFacts& f) { return f.pathFailure && holdsErrno(f.err, ENOSPC); },
       "Pelmo needs more disk space to prepare this upload.",
       "Free up disk space on this computer, then try uploading again."},
      {"local_file_access",
       [](const failureFacts& f) {
         // The last term alone is enough, so an errno that the rows above did not take, such as
         // EIO, ends here too.
         return (f.localFailure && (holdsErrno(f.err, EACCES) || holdsErrno(f.err, EPERM))) || f.pathFailure;
       },
       "Pelmo couldn't access local files needed for this upload.",
       "Check that Pelmo can access the project folder and its local snapshot storage, then try uploading again."},
      {"upload_timeout", [](const failureFacts& f) { return f.timeout; }, "The upload connection timed out.",
       "Check your internet connection, then try uploading again.", 504},
      {"connection_failed", [](const failureFacts& f) { return f.networkError; }, "Pelmo couldn't connect to the cloud.",
       "Check your internet connection, then try uploading again.", 502},
  };
}

// Refusals by the service or the storage, read from their status and code.
std::vector<failureRow> serviceRefusalRows() {
  // Rows that read the service's code come before those that read only a status:
  // account_setup_required sent with a 403 would otherwise read as upload_not_allowed. A storage
  // 403 also becomes the overall status, so upload_link_expired has to precede the plain 403 and
  // 404 rows. Among the 409 rows, upload_conflict accepts any account refusal and so comes after
  // the named codes. The 5xx row needs a reply from the service or the storage; a 500 proposed by
  // the caller alone does not match it.
  return {
      {"account_setup_required",
       [](const failureFacts& f) { return f.accountError && f.errorCode == "account_setup_required"; },
       "Your Pelmo account needs a username before you can upload.",
       "Choose a username in your Pelmo account, then try uploading again."},
      {"storage_limit_reached",
       [](const failureFacts& f) { return f.accountError && f.errorCode == "storage_limit_reached"; },
       "Cloud storage limit reached.",
       "Free up cloud space or change the plan on the project owner\u2019s Pelmo Account page."},
      {"sign_in_required", [](const failureFacts& f) { return f.status == 401; },
       "Your Pelmo connection needs refreshing.", "Sign in to Pelmo again, then retry the upload."},
      {"upload_link_expired", [](const failureFacts& f) { return f.storageStatus == 403 || f.storageStatus == 404; },
       "The connection for sending your files is no longer available.",
       "Try uploading again to get a fresh upload connection."},
      {"upload_not_allowed", [](const failureFacts& f) { return f.status == 403; },
       "This account can't upload to this cloud project.",
       "Check that you're signed in to the right account, or ask the project owner for access."},
      {"cloud_project_unavailable", [](const failureFacts& f) { return f.status == 404; },
       "This cloud project is no longer available to your account.",
       "Check the connected cloud project and your account, then reconnect the project."},
      {"project_mismatch",
       [](const failureFacts& f) { return f.status == 409 && f.accountError && f.errorCode == "project_mismatch"; },
       "This local project doesn't match the connected cloud project.",
       "Check the connected project before uploading, or create a new cloud project."},
      {"cloud_project_changed",
       [](const failureFacts& f) { return f.status == 409 && f.accountError && f.errorCode == "cloud_history_changed"; },
       "The cloud project changed while you were uploading.", "Check for cloud updates before uploading again."},
      {"upload_session_expired",
       [](const failureFacts& f) { return f.status == 409 && f.accountError && f.errorCode == "upload_session_expired"; },
       "This upload session expired before it could finish.", "Try uploading again to start a fresh upload."},
      {"upload_conflict", [](const failureFacts& f) { return f.status == 409 && f.accountError; },
       "Pelmo couldn't finish this upload.",
       "Refresh the cloud project status and try uploading again. If it keeps happening, copy the error details and "
       "contact Pelmo support.",
       0, true, "Refresh the cloud project status and try uploading again."},
      {"upload_too_large", [](const failureFacts& f) { return f.status == 413; },
       "The cloud couldn't accept this upload because it's too large.",
       "Copy the error details and contact Pelmo support for help with this project."},
      {"cloud_busy", [](const failureFacts& f) { return f.status == 429; },
       "Pelmo is handling too many uploads right now.", "Wait a minute, then try uploading again."},
      {"cloud_service_error",
       [](const failureFacts& f) { return f.status >= 500 && (f.accountError || f.storageStatus != 0); }, nullptr,
       "Try again.", 0, true},
  };
}

// What stops an alternate idea from being published before anything is sent.
std::vector<failureRow> alternateRows() {
  // These failures are known by their text, so a change to a sentence where it is raised must be
  // made here too, or the failure falls through to the general words. Equality is tested on the
  // whole text, so context added in front also defeats it. Account errors are excluded, so that a
  // service reply with the same wording is not taken for a local check.
  return {
      {"snapshot_required",
       [](const failureFacts& f) {
         return !f.accountError && (f.text == "save a snapshot before publishing an alternate" ||
                                    f.text == "save a snapshot before publishing an alternate idea");
       },
       "Save your current work before publishing an alternate idea.",
       "Save a snapshot in Pelmo, then publish the alternate idea again."},
      {"alternate_snapshots_required",
       [](const failureFacts& f) {
         return !f.accountError && f.text == "there are no local snapshots to publish as an alternate";
       },
       "There are no new local snapshots to publish as an alternate idea.",
       "Save a snapshot with your new changes, then publish the alternate idea."},
      {"alternate_name_required",
       [](const failureFacts& f) { return !f.accountError && f.text == "alternate idea name is required"; },
       "Your alternate idea needs a name.", "Enter a name, then publish the alternate idea again."},
      {"alternate_name_invalid",
       [](const failureFacts& f) {
         // The name sits in the middle of the text, so only the two ends are compared: "alternate
         // idea name !!! does not contain a usable letter or number" matches whatever the name is.
         return !f.accountError && startsWith(f.text, "alternate idea name ") &&
                endsWith(f.text, " does not contain a usable letter or number");
       },
       "This alternate idea name needs a letter or number.",
       "Choose another name, then publish the alternate idea again."},
      {"alternate_name_taken", [](const failureFacts& f) { return f.err.is(kAlternateNameTaken); },
       "Another computer published an alternate idea with this name first, so yours wasn't published.",
       "Choose another name, then publish the alternate idea again."},
      {"alternate_name_taken",
       [](const failureFacts& f) {
         // The same code as the row above, reached by text instead of error kind: one wording for
         // a clash with a local idea, the other for a clash with one in the cloud.
         return !f.accountError && ((startsWith(f.text, "idea ") && endsWith(f.text, " already exists")) ||
                                    startsWith(f.text, "cloud already has an alternate idea named "));
       },
       "An alternate idea already uses that name.", "Choose another name, then publish the alternate idea again."},
      {"alternate_needs_first_upload",
       [](const failureFacts& f) {
         return !f.accountError && f.text == "sync this idea before publishing local snapshots as an alternate";
       },
       "This idea needs a cloud snapshot before you can publish an alternate.",
       "Upload this idea first, then save new changes as snapshots to publish as an alternate."},
      {"alternate_history_changed",
       [](const failureFacts& f) {
         // Here the remedy is to look at cloud updates first, so the hint does not suggest a plain
         // retry.
         return !f.accountError && f.text == "local snapshots are not based on the latest synced checkpoint";
       },
       "The local and cloud histories need review before publishing this alternate.",
       "Check the cloud updates before publishing the alternate idea again."},
  };
}

// What a sync needs before it can start.
std::vector<failureRow> syncRequirementRows() {
  // Matched by exact text, like the alternate rows, but without excluding account errors. The
  // codes are shared where the remedy is alike: snapshot_required also appears among the alternate
  // rows.
  return {
      {"snapshot_required", [](const failureFacts& f) { return f.text == "save a snapshot before syncing"; },
       "There are no saved snapshots to upload yet.", "Save a snapshot in Pelmo, then upload it."},
      {"cloud_project_required",
       [](const failureFacts& f) {
         return f.text == "create or connect a cloud project before syncing" ||
                f.text == "create or connect a cloud project before publishing an alternate";
       },
       "This project isn't connected to the cloud yet.",
       "Create or connect a cloud project, then upload your snapshots."},
  };
}

// The table is tested in order; the first row that applies decides.
const std::vector<failureRow>& failureTable() {
  // Built on the first call and shared afterwards; the language makes that first initialization
  // safe across threads, and the rows are const from then on.
  static const std::vector<failureRow> rows = [] {
    std::vector<failureRow> all;
    // The order of the groups is part of the table's meaning. Local rows come first, so a failure
    // that carries an errno is answered as a local one even when a service refusal is attached to
    // it.
    for (std::vector<failureRow> (*group)() :
         {localAndConnectionRows, serviceRefusalRows, alternateRows, syncRequirementRows}) {
      std::vector<failureRow> part = group();
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }();
  return rows;
}

// Only these stage names are passed on in the details; failureReply reports any other, including
// an empty one, as preparing_upload.
bool isSupportStage(const std::string& stage) {
  for (const char* known : {"planning", "uploading", "reconnecting", "verifying_uploads", "publishing_metadata",
                            "updating_local_state"}) {
    if (stage == known) return true;
  }
  return false;
}

// Gives three lines. For code cloud_busy, stage uploading and status 429, the second reads "Stage:
// uploading" and the third "HTTP status: 429".
std::string formatDetails(const std::string& code, const std::string& stage, int status) {
  return "Pelmo upload: " + code + "\nStage: " + stage + "\nHTTP status: " + std::to_string(status);
}

// The failure with the service's refusal found in its causes when the step did not name one.
cloudOperationError withServiceRefusal(const cloudOperationError& given) {
  cloudOperationError failure = given;
  // A refusal the step named itself wins over one found in the causes. The copy is needed because
  // the caller's failure is const.
  if (!failure.service) {
    if (std::optional<accountHTTPErrorInfo> info = findAccountHTTPError(failure.err)) {
      failure.service = cloudServiceRefusal{info->statusCode, info->errorCode, info->requestID};
    }
  }
  return failure;
}

// The words the producer reads and the status answered with.
struct failureWords {
  // These defaults stand when no row applies, so an unknown failure still gets a code and a hint.
  std::string code = "upload_failed";
  std::string message;
  std::string hint = "Try again.";
  int status = 0;
};

// The first table row that applies, with the service's own sentence where the row asks for it.
failureWords wordsFromTable(const cloudOperationError& failure, const failureFacts& facts) {
  const base::Error& err = failure.err;
  // The default depends on the stage, so it cannot be stored in the table; a row asks for it with
  // a null message.
  const std::string defaultMessage = failure.stage == "publishing_metadata" ? "Couldn't finish saving online."
                                                                             : "Couldn't upload your snapshots.";
  // What the service said when it refused: a sentence of its own, or that of the refusal's status.
  std::string serviceSentence;
  if (std::optional<accountHTTPErrorInfo> refusal = findAccountHTTPError(err)) serviceSentence = refusal->message;
  failureWords words;
  words.message = defaultMessage;
  words.status = facts.status;
  // Set before the search for the case where no row matches. An account refusal with status 400
  // and an unlisted code then reads "Couldn't upload your snapshots." followed by the service's
  // sentence.
  bool withServiceSentence = facts.accountError;  // the last row's, "upload_failed"
  const char* hintAfterServiceSentence = nullptr;
  for (const failureRow& row : failureTable()) {
    if (!row.applies(facts)) continue;
    words.code = row.code;
    words.message = row.message ? row.message : defaultMessage;
    words.hint = row.hint;
    // Zero keeps the status worked out from the failure. An unreadable cloud reply sets 502 here,
    // whatever status was proposed.
    if (row.status != 0) words.status = row.status;
    // Replaces the value set before the loop, so a matching row that does not ask for the
    // service's sentence keeps it out, even for an account refusal.
    withServiceSentence = row.withServiceSentence;
    hintAfterServiceSentence = row.hintAfterServiceSentence;
    break;
  }
  // Without a sentence from the service the row's own hint stays. For upload_conflict that is the
  // longer hint that mentions support; with a sentence, the shorter one takes its place.
  if (withServiceSentence && !serviceSentence.empty()) {
    words.message += " " + serviceSentence;
    if (hintAfterServiceSentence != nullptr) words.hint = hintAfterServiceSentence;
  }
  return words;
}

// Where the cloud already holds the work, the words say so whatever the cause.
void applyPublishedWords(const cloudOperationError& failure, failureWords& words) {
  const base::Error& err = failure.err;
  if (failure.stage == "updating_local_state") {
    words.code = "local_sync_record_failed";
    words.message = "Your snapshots were published, but Pelmo couldn't update the sync status on this computer.";
    words.hint = "Check the cloud project before uploading again. If it keeps happening, copy the error details and "
                 "contact Pelmo support.";
  }
  // Comes after the stage check so that its message and hint win when both apply; the code is not
  // touched, so local_sync_record_failed then remains in the details.
  if (failure.alternateRecovery) {
    words.message = "Alternate uploaded.";
    // Looks through the whole chain of causes, so a permission error inside a recovery conflict
    // gets the folder hint first.
    if (holdsErrno(err, EACCES)) {
      words.hint = "Allow Pelmo access to the project folder, then retry.";
    } else if (err.is(kCloudAlternateRecoveryConflict)) {
      words.hint = "Local versions changed while Pelmo finished it. Try syncing again.";
    } else {
      words.hint = "Retry to finish updating this computer.";
    }
  }
}

cloudUploadFailureReply failureReply(const cloudOperationError& failure, const failureWords& words,
                                     bool accountError) {
  const base::Error& err = failure.err;
  const std::string stage = isSupportStage(failure.stage) ? failure.stage : "preparing_upload";
  cloudUploadFailureReply out;
  out.reply.ok = false;
  out.reply.state = failure.state.empty() ? "sync_incomplete" : failure.state;
  // A ready sentence bypasses the table's words: the status is 409 whatever the cause was, and the
  // details hold a single line without stage or status.
  if (!failure.recoveryConflict.empty()) {
    out.status = 409;
    out.reply.message = failure.recoveryConflict;
    out.reply.errorDetails = "Pelmo upload: alternate_recovery_conflict";
    return out;
  }
  out.status = words.status;
  // Replaces the message and the code but keeps the status from the words. It returns before the
  // joint is added, so this reply does not say that the snapshots are safe.
  if (err.is(store::kCloudSnapshotHistoryUnavailable)) {
    out.reply.message =
        "Some earlier snapshots need files from the original cloud project. Pelmo couldn't retrieve them. Reconnect "
        "that project or recover the missing files before uploading.";
    out.reply.errorDetails = formatDetails("snapshot_history_unavailable", stage, words.status);
    return out;
  }
  // The joint carries its own spaces because message and hint have none at their ends. A time-out
  // reads "The upload connection timed out. Your snapshots are safe. Check your internet
  // connection, then try uploading again." A missing local file gets a bare space, without that
  // assurance.
  const char* joint = " Your snapshots are safe. ";
  if (words.code == "storage_limit_reached") joint = " Your snapshots are safe on this Mac. ";
  if (words.code == "local_file_missing") joint = " ";
  out.reply.message = words.message + joint + words.hint;
  out.reply.errorDetails = formatDetails(words.code, stage, words.status);
  // The id comes from outside, so it is added only when it has one of the two accepted shapes;
  // otherwise the details stay at three lines.
  if (accountError && failure.service && safeCloudRequestID(failure.service->requestID)) {
    out.reply.errorDetails += "\nRequest ID: " + failure.service->requestID;
  }
  return out;
}

}  // namespace

// Gathers the facts, then runs the three steps in their required order. The refusal is filled in
// first because the account flag, the status and the error code all depend on it.
cloudUploadFailureReply cloudUploadFailure(const cloudOperationError& given, int proposedStatus) {
  const cloudOperationError failure = withServiceRefusal(given);
  const base::Error& err = failure.err;
  const bool accountError = failure.service.has_value() || err.is(kAccountHTTPError);
  const int storageStatus = cloudStorageStatus(err);
  int status = proposedStatus;
  // Later sources win: with 500 proposed, 409 from the service and 403 from storage, the result is
  // 403. A zero means no status was given and leaves the earlier value.
  if (failure.service && failure.service->statusCode != 0) status = failure.service->statusCode;
  if (storageStatus != 0) status = storageStatus;

  // A failed file operation names its path and carries its errno; the cancel context's deadline
  // and the transport's idle watchdog are the time-outs.
  const bool pathFailure = err.findErrno() != 0;
  // The account client's failed sends count too: the account check or a token's renewal that
  // found the service out of reach.
  const bool networkError = err.is(kCloudHTTPSendError) || err.is(kCloudTransferIdleTimeout) || err.is(kHTTPSendError);
  // Empty when the failure has no connection words, and then it is no time-out either.
  const std::optional<cloudFailureWords> connection = cloudConnectionFailureWords(err);
  const bool timeout = connection && std::string_view(connection->code) == "connection_timeout";
  const std::string text = err.message();
  // Filled by position, so the order must follow the struct. Several neighbours are bools, and two
  // swapped ones would compile without complaint.
  const failureFacts facts{err,
                           text,
                           accountError,
                           failure.service ? failure.service->errorCode : std::string(),
                           status,
                           storageStatus,
                           pathFailure,
                           pathFailure || !networkError,
                           networkError,
                           timeout};
  // The words are settled in full before failureReply joins them, since the joint depends on the
  // final code.
  failureWords words = wordsFromTable(failure, facts);
  applyPublishedWords(failure, words);
  return failureReply(failure, words, accountError);
}

void writeCloudUploadError(HelperReply& reply, int proposedStatus, const cloudOperationError& failure) {
  // Mapped before logging, so the log line and the answer show the same status. The log keeps the
  // stage as the step gave it, while the reply limits it to the known names.
  cloudUploadFailureReply mapped = cloudUploadFailure(failure, proposedStatus);
  // The producer reads the mapped sentence; the cause's own words are kept for the log.
  std::fprintf(stderr, "cloud upload failed at %s (HTTP %d): %s\n",
               failure.stage.empty() ? "preparing_upload" : failure.stage.c_str(), mapped.status,
               failure.err.message().c_str());
  writeHelperJSON(reply, mapped.status, mapped.reply);
}

}  // namespace tamsel
