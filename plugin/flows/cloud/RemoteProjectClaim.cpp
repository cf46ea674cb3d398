// The claim of a remote project this window created before the project had a folder: the first
// folder the window knows asks the helper to link it, with the token the project was created with.
#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/RemoteProjectFlow.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperTransport.h"

namespace {

const char* const claimPath = "/cloud/projects/claim-pending";

// POST {"projectRoot", "claimToken"}. The reply's own message only: the claim has its own words
// when the helper gave none.
CorvalenHelperResult claimPendingProject(const juce::String& body) {
  const auto url = juce::URL(corvalenHelperBaseURL() + claimPath).withPOSTData(body);
  const auto sent = corvalenFetchFromProvenHelper(url, "POST", "Content-Type: application/json\r\n", 30000);
  if (!sent.sent) return sent.refusal;
  auto result = parseCloudResponse(sent.reply, sent.httpStatus);
  if (result.ok && sent.reply.getProperty("message", {}).toString().trim().isEmpty()) result.message = {};
  return result;
}

}  // namespace

void CorvalenRemoteProjectFlow::claimForFolder(const juce::String& folder, bool announce) {
  const auto target = folder.trim();
  if (target.isEmpty() || requestRunning) return;
  requestRunning = true;
  createdAwaitingFolder = false;
  if (announce) host.flash("Connecting remote project...", CorvalenSeverity::warning, false, {});
  host.flowStateChanged();
  CorvalenCloudRequest request{claimPath, makeClaimPendingCloudProjectPayload(target, claimToken), 30000, false};
  request.call = [body = request.body] { return claimPendingProject(body); };
  cloud.send(request, [this, announce](const CorvalenHelperResult& reply) { finishClaim(reply, announce); });
}

void CorvalenRemoteProjectFlow::finishClaim(const CorvalenHelperResult& reply, bool announce) {
  requestRunning = false;
  if (!reply.ok) {
    host.flash(reply.message, CorvalenSeverity::error, false, "Could not connect this project.");
  } else if (reply.cloudStateName == "no_pending_remote") {
    if (announce) {
      host.flash(reply.message.isNotEmpty() ? reply.message : juce::String("No pending remote project."),
                 CorvalenSeverity::neutral, true, {});
    }
  } else if (!host.resultIsForAnotherProject(reply)) {
    // A link made for a folder the window has left is not this folder's: it is not applied, and
    // so not announced either.
    cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
    host.flash(reply.message.isNotEmpty() ? reply.message : juce::String("Remote project connected."),
               CorvalenSeverity::success, true, {});
  }
  host.flowStateChanged();
}
