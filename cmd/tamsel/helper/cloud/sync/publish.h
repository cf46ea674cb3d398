// POST /cloud/publish-alternate: publishes the checkpoints the current idea gained locally since
// the cloud's head of it as a new idea of the cloud project, under the name the producer typed.
// The store rewrites them for the new idea; they go up with the sync's planning, upload, commit
// and staging; the record written before the completion (and again once the service accepted)
// lets an interrupted publication be finished by the next call, or by the next sync, which hands
// over while the record is pending.
#pragma once

#include <string>
#include <vector>

#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/error.h"
#include "internal/store/cloud/cloud_alternate_publish.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

void handleCloudPublishAlternate(HelperRequest& request, HelperReply& reply);
// With nextFreeName (a sync finishing a publication the producer named earlier), a name another
// idea took meanwhile, here or in the cloud, gives the next free one, and the reply says so.
// The reply tells the state status gives right after it, unless the caller goes on and tells it
// itself (tellState false: the sync that sends what was saved since).
cloudOperationOutcome publishCloudAlternate(const store::Context& ctx, const std::string& root, const std::string& name,
                                            bool nextFreeName = false, bool tellState = true);

// The cloud's head of the source idea must still be the plan's base, and the new idea must have
// no head in the cloud.
base::Error verifyAlternatePublishRemoteRefs(const store::CloudAlternatePublishPlan& plan,
                                             const std::vector<store::CloudRef>& remoteRefs);

}  // namespace tamsel
