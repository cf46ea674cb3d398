#include "cmd/tamsel/helper/cloud_operations.h"

#include "cmd/tamsel/helper/reply_helpers.h"
#include "internal/base/json_reader.h"

namespace tamsel {

namespace {

constexpr int kNotImplemented = 501;

void answerUnavailable(HelperReply& reply) {
  writeHelperError(reply, kNotImplemented, "cloud storage is not available in this build yet");
}

// The POST routes still read their body, so a malformed request gets the same answer as later.
void unavailablePost(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  base::json::Value body;
  if (!decodeHelperRequest(reply, request, body)) return;
  answerUnavailable(reply);
}

}  // namespace

void handleCloudPublishAlternate(HelperRequest& request, HelperReply& reply) { unavailablePost(request, reply); }

}  // namespace tamsel
