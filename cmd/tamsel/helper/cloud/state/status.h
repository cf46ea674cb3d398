// GET /cloud/status?projectRoot=...: how a project folder stands against its cloud project, as
// one state with a sentence and a recommended next action. While a transfer runs, an alternate
// publication waits for recovery or a transfer journal is left, it answers from local state
// alone; only a linked folder with none of these asks the service, through the shared 2 s cache
// of "projectStatus" replies. Failures of the service are answered as states with HTTP 200.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/helper/cloud/shared/reply_head.h"
#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/error.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud_compare.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

struct cloudStatusResponse : cloudReplyHead {
  std::optional<store::CloudProjectSummary> project;
  std::optional<store::CloudRemote> remote;
  std::optional<store::CloudRefStatus> refStatus;
  std::optional<store::CloudSyncJournal> journal;  // reduced: no id lists
  // Not written: the cloud history the ref comparison read, for a caller that acts on the same
  // judgment (the sync that leaves the ideas the cloud moved on).
  std::vector<store::CloudCheckpoint> comparedCheckpoints;
};
void writeJSON(base::json::Writer& w, const cloudStatusResponse& v);

// The parts of a "projectStatus" reply the status reads, as the status cache keeps them.
struct cloudStatusPlan {
  pluginCloudProject project;
  std::vector<store::CloudRef> remoteRefs;
  std::optional<std::vector<store::CloudCheckpoint>> checkpoints;  // nullopt: the reply sent none
  int64_t historyProtocolVersion = 0;
};
void writeJSON(base::json::Writer& w, const cloudStatusPlan& v);
base::Error readJSON(const base::json::Value& v, cloudStatusPlan& out);

void handleCloudStatus(HelperRequest& request, HelperReply& reply);

// The "projectStatus" reply of a linked folder's project, however the caller gets it.
using cloudStatusPlanAsk =
    std::function<base::Result<cloudStatusPlan>(const store::Context&, const store::CloudRemote&)>;
// What GET /cloud/status answers for a folder, in its decision order; the one judge of a folder's
// cloud state, for the route and for every reply of a sync, pull or publication. An error is the
// route's 400 (the link, journal or publication record unreadable). ownOperationDone: the caller
// is the folder's own cloud operation, done with its work, which checked the account; its
// registration and transfer lock are not taken for a transfer that runs.
base::Result<cloudStatusResponse> cloudFolderStatus(const store::Context& ctx, const std::string& root,
                                                    const cloudStatusPlanAsk& ask, bool ownOperationDone);
// The status the route gives right after the caller's own operation, the service asked afresh;
// nullopt when it cannot be told (unreadable records, the account or the service failing).
std::optional<cloudStatusResponse> cloudStatusAfterOperation(const store::Context& ctx, const std::string& root);

using cloudStatusPlanFunction = std::function<base::Result<cloudStatusPlan>(const store::Context&)>;
// accountChecked: the caller's own operation checked the account (the keyring is read once a request).
cloudStatusResponse linkedCloudStatusWithPlan(const store::Context& ctx, const std::string& projectRoot,
                                              const store::CloudRemote& remote, const cloudStatusPlanFunction& plan,
                                              bool accountChecked = false);
base::Result<cloudStatusResponse> linkedCloudStatusFromCachedRefs(const std::string& projectRoot,
                                                                  const store::CloudRemote& remote);
base::Result<cloudStatusResponse> cloudSnapshotStatus(const std::string& projectRoot,
                                                      const store::CloudProjectSummary& summary,
                                                      const std::vector<store::CloudCheckpoint>& checkpoints);

// State, message, warning and recommended action of one state.
struct cloudStatusWords {
  std::string state;
  std::string message;
  std::string warning;
  std::string recommendedAction;
};
cloudStatusWords cloudStatusFromRefs(const std::string& localLineageID, const std::string& remoteLineageID,
                                     const std::optional<store::CloudRefStatus>& refStatus);
// The words of a state name of the table (empty words for an unknown name).
cloudStatusWords cloudStatusWordsOf(const std::string& state);

std::optional<store::CloudRemote> cloudStatusRemote(const std::optional<store::CloudRemote>& remote,
                                                    const store::CloudProjectSummary& summary);

// A service failure that means the project is gone ("remote_missing") or no longer accessible
// ("remote_unavailable"); nullopt for any other failure.
struct cloudUnavailableProject {
  std::string state;
  std::string message;
};
std::optional<cloudUnavailableProject> classifyUnavailableLinkedCloudProject(const base::Error& err);
bool isUnsupportedCloudActionError(const base::Error& err);

// The "projectStatus" reply of the linked project, shared through the helper's status cache.
base::Result<cloudStatusPlan> cachedCloudStatusPlan(const store::Context& ctx, const std::string& projectRoot,
                                                    const store::CloudRemote& remote);
base::Result<cloudStatusPlan> requestCloudStatusPlan(const store::Context& ctx, const store::CloudRemote& remote);
// The cloud checkpoints the comparison needs when the reply carried none: the history behind
// the cloud heads of ideas both sides have where the heads differ.
base::Result<std::vector<store::CloudCheckpoint>> cloudStatusHistory(const store::Context& ctx,
                                                                     const std::string& projectRoot,
                                                                     const std::string& projectID,
                                                                     const std::vector<store::CloudRef>& refs);

}  // namespace tamsel
