/*
 * Answers the pull entry points with fixed results and no cloud access: a pull fails with 501, a
 * cancel with 409, and choosing a ref gives an empty one.
 */
#include "cmd/tamsel/helper/cloud_pull.h"

#include "cmd/tamsel/helper/reply_helpers.h"

namespace tamsel {

cloudOperationOutcome pullCloudProject(const store::Context&, const std::string&, const cloudPullOptions&) {
  cloudOperationOutcome outcome;
  outcome.status = 501;
  outcome.failure = cloudOperationError{base::Error::New("cloud pull is not available in this build yet")};
  return outcome;
}

store::CloudRef selectCloudPullOpenRef(const std::string&, const std::vector<store::CloudRef>&) { return {}; }

cloudOperationOutcome cancelCloudPull(const activeCloudSyncRecord&) {
  cloudOperationOutcome outcome;
  // The same conflict is returned whatever the record holds, and nothing is stopped.
  outcome.status = 409;
  outcome.failure = cloudOperationError{
      base::Error::New("Pelmo is getting the latest from the cloud for this project. Wait for it to finish.")};
  return outcome;
}

void setCloudPullOpenDelayForTests(std::chrono::milliseconds) {}

void handleCloudPull(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  base::json::Value body;
  // A request that fails the method or body check returns early and does not reach the 501 answer.
  if (!decodeHelperRequest(reply, request, body)) return;
  writeHelperError(reply, 501, "cloud storage is not available in this build yet");
}

}  // namespace tamsel
