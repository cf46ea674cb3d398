// The reply record of the helper's cloud routes, and how a failed upload (sync or publish as
// alternate) is turned into words for the producer: a failure code, a sentence with a hint, the
// HTTP status to answer with, and details the producer can copy into a support request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tamsel/helper/cloud/shared/reply_head.h"
#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/error.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_alternate_publish.h"
#include "internal/store/cloud/cloud_records.h"

namespace tamsel {

// Raised when a sync cancelled during its completion cannot learn whether the cloud took it.
inline constexpr base::ErrorKind kCloudSyncCompletionUnconfirmed{"cloud sync completion could not be confirmed"};
// Another computer published an alternate idea of the same name first.
inline constexpr base::ErrorKind kAlternateNameTaken{"another computer published an alternate idea with this name first"};
// The store refused to apply an alternate publication because local versions changed.
using store::kCloudAlternateRecoveryConflict;

// The reply of every /cloud route except /cloud/status. Records owned by other layers (project
// summaries, link safety, the idea) are carried as their compact JSON.
struct cloudProjectResponse : cloudReplyHead {
  std::string projectUrl;
  bool showProjectUrl = false;
  std::string suggestedParent;
  std::string projectJSON;
  std::vector<std::string> projectsJSON;
  std::optional<store::CloudRemote> remote;
  std::string linkSafetyJSON;
  int64_t syncedCheckpoints = 0;
  int64_t uploadedObjects = 0;
  int64_t pulledCheckpoints = 0;
  int64_t downloadedObjects = 0;
  std::string targetProjectRoot;
  std::string targetSetPath;
  std::string ideaJSON;
};
void writeJSON(base::json::Writer& w, const cloudProjectResponse& v);

// What the web service said when it refused a cloud action (an account-service error).
struct cloudServiceRefusal {
  int statusCode = 0;
  std::string errorCode;  // the service's snake-case code
  std::string requestID;
};

// The failure of one step of a sync or publication: the cause (its text unchanged), the stage
// it happened in, and what the service said when it was a refusal.
struct cloudOperationError {
  base::Error err;
  std::optional<cloudServiceRefusal> service;
  std::string stage;
  // The cloud already accepted an alternate publication: only this computer still lags.
  bool alternateRecovery = false;
  // A recovery conflict's ready sentence; empty when the failure is none.
  std::string recoveryConflict;
  // The folder's cloud state as status gives it, when the failure left nothing to finish (a
  // refusal before anything went up); empty: "sync_incomplete".
  std::string state;
};

// The mapped failure: status and reply ("ok" false, "sync_incomplete", message, details).
struct cloudUploadFailureReply {
  int status = 0;
  cloudProjectResponse reply;
};
cloudUploadFailureReply cloudUploadFailure(const cloudOperationError& failure, int proposedStatus);

void writeCloudUploadError(HelperReply& reply, int proposedStatus, const cloudOperationError& failure);

// 16 to 64 hexadecimal digits, or a UUID: the only request ids that go into details.
bool safeCloudRequestID(const std::string& id);

}  // namespace tamsel
