// What the helper needs of cloud sync while this build has no cloud storage: the registry of
// running cloud operations (always empty here, read by the busy check), the cloud status cache
// that state-changing requests invalidate (nothing is cached yet), and the cloud routes, which
// answer that cloud storage is not available.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "cmd/tamsel/helper/cloud_active.h"
#include "cmd/tamsel/helper/exchange.h"

namespace tamsel {

// Told around every state-changing request so a cached cloud status is never served stale.
struct cloudStatusPlanCache {
  static void beginMutation() {}
  static void endMutation() {}
};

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
