// The helper's cloud routes, with the registry of running transfers and the status cache that
// state-changing requests invalidate.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"
#include "cmd/tamsel/helper/http/exchange.h"

namespace tamsel {

void handleCloudStatus(HelperRequest& request, HelperReply& reply);
void handleCloudProjects(HelperRequest& request, HelperReply& reply);
void handleCloudCreateProject(HelperRequest& request, HelperReply& reply);
void handleCloudLinkProject(HelperRequest& request, HelperReply& reply);
void handleCloudOpenProject(HelperRequest& request, HelperReply& reply);
void handleCloudClaimPendingProject(HelperRequest& request, HelperReply& reply);
void handleCloudSync(HelperRequest& request, HelperReply& reply);
void handleCloudSyncCancel(HelperRequest& request, HelperReply& reply);
void handleCloudPull(HelperRequest& request, HelperReply& reply);
void handleCloudPublishAlternate(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
