// The routes that work with the producer's cloud projects before any transfer: list them
// (GET /cloud/projects), create one (POST /cloud/projects/create), link a folder to one
// (POST /cloud/projects/link) and hand a project created before its folder was known to that
// folder (POST /cloud/projects/claim-pending); with the link helpers the transfers share.
//
// A project created without a folder waits as the pending link. Only the window that created it
// may claim it: the create request carries "claimToken", a value the window chose, and the claim
// must send the same one before the link expires. A claim never replaces the lineage of a folder
// that already has checkpoints unless "confirmIncompatible" says the producer agreed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"

namespace tamsel {

struct cloudCreateProjectRequest {
  std::string projectRoot;
  std::string name;
  std::string visibility;
  std::string claimToken;  // required without a folder: the window that may claim the project
};
base::Error readJSON(const base::json::Value& v, cloudCreateProjectRequest& out);

struct cloudLinkProjectRequest {
  std::string projectRoot;
  std::string projectId;
  std::string ownerUsername;
  std::string projectSlug;
  bool confirmIncompatible = false;
};
base::Error readJSON(const base::json::Value& v, cloudLinkProjectRequest& out);

struct cloudClaimPendingProjectRequest {
  std::string projectRoot;
  std::string claimToken;
  bool confirmIncompatible = false;  // the producer agreed to replace the folder's lineage
};
base::Error readJSON(const base::json::Value& v, cloudClaimPendingProjectRequest& out);

void handleCloudProjects(HelperRequest& request, HelperReply& reply);
void handleCloudCreateProject(HelperRequest& request, HelperReply& reply);
void handleCloudLinkProject(HelperRequest& request, HelperReply& reply);
void handleCloudClaimPendingProject(HelperRequest& request, HelperReply& reply);

// The link of a folder to the project: lineage the project's, else the fallback; linkedAt now.
store::CloudRemote remoteFromCloudProject(const std::string& lineageFallback, const std::vector<store::CloudRef>& refs,
                                          const store::CloudProjectSummary& summary);
// Saves the link and remembers the folder; a link to another project than before is refused
// while an alternate publication is unfinished, and clears the earlier transfer's journal.
base::Error saveCloudRemoteForProject(const std::string& projectRoot, const store::CloudRemote& remote);
bool cloudRemoteAlreadyMatchesProject(const std::optional<store::CloudRemote>& current, const store::CloudRemote& remote);
bool cloudRefsEqual(const std::vector<store::CloudRef>& a, const std::vector<store::CloudRef>& b);
// The service's refs cleaned: trimmed, those without a name or a head dropped, one per name,
// sorted by name.
std::vector<store::CloudRef> normalizeResponseRefs(const std::vector<store::CloudRef>& refs);
// The folder's name without a trailing " Project" (then " project"); "Untitled Project" for none.
std::string defaultCloudProjectName(const std::string& projectRoot);

}  // namespace tamsel
