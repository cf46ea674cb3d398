/*
 * Winds down a cancelled cloud sync, locally and on the service. The full path first saves a
 * "canceling" stage to the journal, then asks the service to drop the upload session, then clears
 * the journal and returns a success reply. The journal and remote are both optional, and errors
 * from these steps do not stop the path. A separate check sorts cancel errors by their message
 * text.
 */
#include "cmd/tamsel/helper/cloud/sync/session_cancel.h"

#include <algorithm>
#include <cctype>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_progress.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "internal/base/json_writer.h"
#include "internal/base/unicode.h"
#include "internal/store/cloud/cloud_storage.h"

namespace tamsel {

cloudProjectResponse cloudSyncCancelledReply(const std::optional<store::CloudRemote>& remote) {
  cloudProjectResponse reply;
  reply.ok = true;
  reply.state = "sync_cancelled";
  reply.message = "Sync canceled. Nothing was published.";
  reply.remote = remote;
  return reply;
}

// Works on a copy, so the caller's journal keeps its values. With no journal, a stand-alone upload
// record is built so there is still something to save.
base::Error markCloudSyncCanceling(const std::string& root, const std::optional<store::CloudSyncJournal>& journal,
                                   const std::optional<store::CloudRemote>& remote) {
  store::CloudSyncJournal canceling;
  if (journal) {
    canceling = *journal;
  } else {
    canceling.ID = "cancel-" + cloudJournalStamp();
    canceling.ProjectID = remote ? remote->ProjectID : std::string();
    canceling.Direction = "upload";
  }
  canceling.ActiveTransfers = 0;
  return saveCloudJournalStageProgressDetail(root, &canceling, "canceling", "Canceling cloud sync", 0, 1);
}

// Matches on lowercased text, so "Session Not Found" counts as settled; new phrases must be
// written in lowercase. No error gives false, not true.
bool cloudCancelAlreadySettled(const base::Error& err) {
  if (!err) return false;
  std::string text = err.message();
  // The unsigned char parameter matters: passing a negative char to tolower is undefined
  // behaviour.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* phrase : {"not found", "no longer active", "already finished", "already cancelled", "already canceled"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

base::Error cancelRemoteCloudSyncSession(const std::string& projectID, const std::string& uploadSessionID,
                                         cloudCancelReply* reply) {
  const std::string project(base::trimSpace(projectID));
  const std::string session(base::trimSpace(uploadSessionID));
  // An ID of only blanks is empty after trimming, so nothing is sent, the result is success and
  // reply stays untouched.
  if (project.empty() || session.empty()) return {};
  // Its own deadline: the operation's context has usually ended already.
  store::Context ctx = store::Context::WithDeadline(std::chrono::steady_clock::now() + kCloudRemoteCancelDeadline);
  const std::string request = cloudActionRequest("cancelSync", [&](base::json::Writer& w) {
    base::json::field(w, "projectId", project);
    base::json::field(w, "uploadSessionId", session);
  });
  pluginCloudResponse response;
  cloudActionResult sent = sendCloudAction(ctx, request, &response);
  // A session the service refuses outright (unknown, gone, malformed to it) is none to cancel:
  // the cancel goes on and clears it from the journal.
  if (sent.refusal && (sent.refusal->statusCode == 400 || sent.refusal->statusCode == 404 ||
                       sent.refusal->statusCode == 410)) {
    return {};
  }
  // Filled in before the error is returned, so callers must check the error before relying on
  // these fields. The 400, 404 and 410 path never gets here.
  if (reply != nullptr) {
    reply->sessionStatus = response.SessionStatus;
    reply->message = response.Message;
  }
  return sent.error;
}

cloudOperationOutcome abortCancelledCloudSync(const std::string& root,
                                              const std::optional<store::CloudSyncJournal>& journal,
                                              const std::optional<store::CloudRemote>& remote, bool cancelRemote) {
  // Without cancelRemote, only the journal is cleared.
  if (cancelRemote) {
    (void)markCloudSyncCanceling(root, journal, remote);
    (void)cancelRemoteCloudSyncSession(remote ? remote->ProjectID : std::string(),
                                       journal ? journal->UploadSessionID : std::string(), nullptr);
  }
  (void)store::ClearCloudSyncJournal(root);
  cloudOperationOutcome outcome;
  outcome.reply = cloudSyncCancelledReply(remote);
  return outcome;
}

}  // namespace tamsel
