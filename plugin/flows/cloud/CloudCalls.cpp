/*
 * Routes a cloud request to the first that is set of `sender` and the request's own `call`, else
 * to a plain JSON request.
 */
#include "plugin/flows/cloud/CloudCalls.h"

#include "plugin/cloud/CloudReplies.h"

void CorvalenCloudCalls::send(const CorvalenCloudRequest& request, CorvalenFlowHost::Completion completion) const {
  if (sender) {
    sender(request, std::move(completion));
    return;
  }
  if (request.call) {
    host.runAsync(request.call, std::move(completion), request.urgent);
    return;
  }
  // The request is captured by copy, since the caller's object may be gone when the queued work
  // runs.
  host.runAsync([request] { return requestCloudJSON(request.method, request.path, request.body, request.timeoutMs); },
                std::move(completion), request.urgent);
}
