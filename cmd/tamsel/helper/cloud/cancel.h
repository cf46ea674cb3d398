// Cancelling an upload (sync or publish as alternate) of a project folder: stop the running
// operation, cancel its upload session at the service and remove the journal. A cancel that
// comes too late, when the service already completed the session, is answered as a finished
// sync; one that finds nothing to stop answers with the folder's cloud state, never with
// "Nothing was published." for an upload that did publish.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/errors.h"
#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"

namespace tamsel {

// What a cloud operation returns: a reply with its HTTP status, or a failure with its status.
struct cloudOperationOutcome {
  cloudProjectResponse reply;
  int status = 200;
  std::optional<cloudOperationError> failure;
};

void handleCloudSyncCancel(HelperRequest& request, HelperReply& reply);
cloudOperationOutcome cancelCloudSync(const std::string& projectRoot);

// The service's answer to "cancelSync".
struct cloudCancelReply {
  std::string sessionStatus;
  std::string message;
};
// Sends "cancelSync" under a 30 s deadline of its own (the operation's context is usually
// cancelled already); nothing is sent when either identifier is blank.
base::Error cancelRemoteCloudSyncSession(const std::string& projectID, const std::string& uploadSessionID,
                                         cloudCancelReply* reply);
// The service no longer has the session open: "not found", "no longer active", already finished
// or cancelled.
bool cloudCancelAlreadySettled(const base::Error& err);
// The journal marked "canceling" (a new "cancel-" journal when there is none).
base::Error markCloudSyncCanceling(const std::string& root, const std::optional<store::CloudSyncJournal>& journal,
                                   const std::optional<store::CloudRemote>& remote);
// The end of an upload whose own context was cancelled: optionally the session cancelled at the
// service, the journal removed, and the "sync_cancelled" reply.
cloudOperationOutcome abortCancelledCloudSync(const std::string& root,
                                              const std::optional<store::CloudSyncJournal>& journal,
                                              const std::optional<store::CloudRemote>& remote, bool cancelRemote);

cloudProjectResponse cloudSyncCancelledReply(const std::optional<store::CloudRemote>& remote);

// Whether the folder's store holds an alternate publication the cloud accepted but this computer
// has not finished applying.
base::Result<bool> pendingCloudAlternate(const std::string& root);

// How long a cancel waits for an upload that is completing or finishing.
void setCloudCancelWaitForTests(std::chrono::milliseconds wait);

}  // namespace tamsel
