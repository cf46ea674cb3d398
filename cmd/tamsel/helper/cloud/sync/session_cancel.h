// Ending an upload's session at the service, for the cancel route and for an upload that finds
// its own context cancelled: the journal marked "canceling", "cancelSync" sent, and the
// "sync_cancelled" reply.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"

namespace tamsel {

// What a cancel allows the service to answer "cancelSync" in.
inline constexpr std::chrono::seconds kCloudRemoteCancelDeadline{20};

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

}  // namespace tamsel
