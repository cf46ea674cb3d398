#include "cmd/tamsel/helper/cloud/cancel.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "cmd/tamsel/cloud/cloud_progress.h"
#include "cmd/tamsel/helper/cloud/pull/pull.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "cmd/tamsel/helper/cloud/state/pending_alternate.h"
#include "cmd/tamsel/helper/cloud/sync/session_cancel.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/base/json_writer.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"

namespace tamsel {

namespace {

constexpr std::chrono::seconds kCancelWait{10};
std::atomic<int64_t> cancelWaitMs{std::chrono::milliseconds(kCancelWait).count()};
// A cancel waits for a completing upload, asks the service and waits for the upload to leave:
// all of it within the 40 s the window allows the helper (it gives up on the reply after 45 s).
static_assert(2 * kCancelWait + kCloudRemoteCancelDeadline <= std::chrono::seconds(40));

std::string trimmed(const std::string& text) { return std::string(base::trimSpace(text)); }

struct cloudSyncCancelRequest {
  std::string projectRoot;
};
base::Error readJSON(const base::json::Value& v, cloudSyncCancelRequest& out) {
  base::json::ObjectReader r(v, "cloudSyncCancelRequest");
  r.field("projectRoot", out.projectRoot);
  return r.error();
}

std::optional<store::CloudRemote> loadRemoteOrNone(const std::string& root) {
  base::Result<std::optional<store::CloudRemote>> remote = store::LoadCloudRemote(root);
  return remote.ok() ? *remote : std::nullopt;
}

// The session the service reports as published.
bool sessionPublished(const cloudCancelReply& reply) {
  if (!reply.sessionStatus.empty()) return reply.sessionStatus == "completed";
  return reply.message == "Cloud sync already finished.";
}

cloudOperationOutcome alreadyFinished(const std::string& root, const std::optional<store::CloudRemote>& remote) {
  cloudOperationOutcome outcome;
  outcome.reply.ok = true;
  outcome.reply.state = "synced";
  outcome.reply.message = "Cloud sync already finished.";
  outcome.reply.remote = remote ? remote : loadRemoteOrNone(root);
  return outcome;
}

// When there was nothing to stop, the folder's cloud state as far as this computer knows it.
cloudOperationOutcome nothingToCancel(const std::string& root) {
  std::optional<store::CloudRemote> remote = loadRemoteOrNone(root);
  cloudOperationOutcome outcome;
  outcome.reply.ok = true;
  outcome.reply.remote = remote;
  if (!remote) {
    outcome.reply.state = "unlinked";
    outcome.reply.message = "Create or connect a cloud project to sync.";
  } else if (!remote->LastSyncAt.empty()) {
    outcome.reply.state = "synced";
    outcome.reply.message = "Cloud sync already finished.";
  } else {
    outcome.reply.state = "first_push";
    outcome.reply.message = "Local snapshots are ready to sync.";
  }
  return outcome;
}

bool failedUpload(const std::optional<store::CloudSyncJournal>& journal) {
  return journal && journal->Direction == "upload" && journal->Stage != "canceling" &&
         !trimmed(journal->FailureMessage).empty();
}

// The failed sync's journal as it was before the cancel marked it, and its failure as the answer.
cloudOperationOutcome failedSyncStays(const std::string& root, const store::CloudSyncJournal& journal,
                                      const std::optional<store::CloudRemote>& remote) {
  if (base::Error err = store::SaveCloudSyncJournal(root, journal)) return failWith(400, err);
  cloudOperationOutcome outcome;
  outcome.status = 409;
  outcome.reply.ok = false;
  outcome.reply.state = "sync_incomplete";
  outcome.reply.message = journal.FailureMessage;
  outcome.reply.errorDetails = journal.FailureDetails;
  outcome.reply.recommendedAction = "sync_cloud";
  outcome.reply.remote = remote;
  return outcome;
}

cloudOperationOutcome cloudSyncAlreadyFinished(const std::string& root, const activeCloudSyncRecord& record) {
  if (record) {
    // The upload removes its journal itself.
    record->waitDone(std::chrono::milliseconds(cancelWaitMs.load()));
  } else if (base::Error err = store::ClearCloudSyncJournal(root)) {
    return failWith(400, err);
  }
  return alreadyFinished(root, std::nullopt);
}

// A publication the cloud accepted and this computer has not finished: the cancel stops nothing,
// the next upload recovers it.
cloudOperationOutcome alternateNeedsRecovery(const std::optional<store::CloudRemote>& remote) {
  cloudOperationOutcome outcome;
  outcome.status = 409;
  outcome.reply.ok = false;
  outcome.reply.state = "sync_incomplete";
  outcome.reply.message = "The alternate upload needs recovery. Retry the upload.";
  outcome.reply.recommendedAction = "sync_cloud";
  outcome.reply.remote = remote;
  return outcome;
}

// An upload whose completion request is out, or that only updates local state, is not
// stopped: its outcome is what the producer must hear. True when it ended synced within the wait.
bool finishedWhileCompleting(const activeCloudSyncRecord& record) {
  std::string completing;
  bool finishing = false;
  {
    std::lock_guard<std::mutex> lock(record->mu);
    completing = record->completingSessionID;
    finishing = record->finishing;
  }
  return (!completing.empty() || finishing) && record->waitDone(std::chrono::milliseconds(cancelWaitMs.load())) &&
         activeCloudSyncOutcome(record) == "synced";
}

// Cancels the upload's session at the service (the running upload's, else the journal's): an
// answer when the service failed or had published the session already; sessionCancelled when
// the service cancelled it.
std::optional<cloudOperationOutcome> cancelSession(const std::string& root, const activeCloudSyncRecord& record,
                                                   const std::optional<store::CloudRemote>& remote,
                                                   const std::optional<store::CloudSyncJournal>& journal,
                                                   bool& sessionCancelled) {
  std::string projectID;
  std::string sessionID;
  if (record) std::tie(projectID, sessionID) = activeCloudSyncSession(record);
  if (projectID.empty() && remote) projectID = remote->ProjectID;
  if (sessionID.empty() && journal) sessionID = journal->UploadSessionID;
  if (trimmed(projectID).empty() || trimmed(sessionID).empty()) return std::nullopt;
  cloudCancelReply reply;
  base::Error err = cancelRemoteCloudSyncSession(projectID, sessionID, &reply);
  if (err && !cloudCancelAlreadySettled(err)) return failWith(502, err);
  if (err) return std::nullopt;
  if (sessionPublished(reply) && (!record || activeCloudSyncIsCompleting(record, sessionID))) {
    return cloudSyncAlreadyFinished(root, record);
  }
  sessionCancelled = !sessionPublished(reply);
  return std::nullopt;
}

}  // namespace

void setCloudCancelWaitForTests(std::chrono::milliseconds wait) { cancelWaitMs = wait.count(); }

cloudOperationOutcome cancelCloudSync(const std::string& projectRoot) {
  base::Result<std::string> normalized = normalizeCloudOperationRoot(projectRoot);
  if (!normalized.ok()) return failWith(400, normalized.error());
  const std::string root = *normalized;
  base::Result<std::optional<store::CloudRemote>> loadedRemote = store::LoadCloudRemote(root);
  if (!loadedRemote.ok()) return failWith(400, loadedRemote.error());
  base::Result<std::optional<store::CloudSyncJournal>> loadedJournal = store::LoadCloudSyncJournal(root);
  if (!loadedJournal.ok()) return failWith(400, loadedJournal.error());
  const std::optional<store::CloudRemote> remote = *loadedRemote;
  const std::optional<store::CloudSyncJournal> journal = *loadedJournal;

  base::Result<bool> pending = pendingCloudAlternate(root);
  if (!pending.ok()) return failWith(400, pending.error());
  base::Result<activeCloudSyncRecord> running = activeCloudSyncForProject(root);
  if (!running.ok()) return failWith(400, running.error());
  activeCloudSyncRecord record = *running;
  // A publication writes its record before it stages its metadata: while it runs here it is
  // cancelled like any upload; only one left unfinished waits for recovery.
  const bool uploadRunsHere = record && record->kind != cloudOperationKind::pull && !record->isDone();
  if (*pending && !uploadRunsHere) return alternateNeedsRecovery(remote);

  if (record && record->kind == cloudOperationKind::pull) return cancelCloudPull(record);

  if (record && finishedWhileCompleting(record)) return alreadyFinished(root, std::nullopt);
  if (record && record->isDone()) record = nullptr;  // it ended otherwise: nothing runs any more

  (void)markCloudSyncCanceling(root, journal, remote);
  if (record) record->cancel();
  bool sessionCancelled = false;
  if (std::optional<cloudOperationOutcome> ended = cancelSession(root, record, remote, journal, sessionCancelled)) {
    return *ended;
  }
  // The reply tells the producer the upload has stopped: it waits until the upload has noticed
  // its cancelled context and left the registry, so a status read right after it does not find
  // the upload still running (the window would follow that as an upload whose reply was lost).
  if (record) record->waitDone(std::chrono::milliseconds(cancelWaitMs.load()));
  // A sync that failed earlier stopped nothing here: its journal keeps the failure and the
  // session the next sync resumes, and the producer hears that failure, not a finished sync.
  if (!record && !sessionCancelled && failedUpload(journal)) return failedSyncStays(root, *journal, remote);
  if (base::Error err = store::ClearCloudSyncJournal(root)) return failWith(400, err);
  // "Nothing was published." only when an upload was stopped or a session cancelled.
  if (!record && !sessionCancelled) return nothingToCancel(root);
  cloudOperationOutcome outcome;
  outcome.reply = cloudSyncCancelledReply(remote);
  return outcome;
}

void handleCloudSyncCancel(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  cloudSyncCancelRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  if (body.projectRoot.empty()) {
    writeHelperError(reply, 400, "projectRoot is required");
    return;
  }
  cloudOperationOutcome outcome = cancelCloudSync(body.projectRoot);
  if (outcome.failure) {
    writeHelperError(reply, outcome.status, outcome.failure->err);
    return;
  }
  writeHelperJSON(reply, outcome.status, outcome.reply);
}

}  // namespace tamsel
