// Whether moving history between a project folder and a cloud project is safe, as verdicts the
// plug-in shows (not errors): linking or syncing, pulling, the ref comparison of the cloud
// status, the refs a pull brings in, and what they rest on.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"

namespace store {

struct CloudLinkSafety {
  std::string Status;             // "status"
  std::string Message;            // "message"
  std::string Warning;            // "warning", omitted when empty
  std::string RecommendedAction;  // "recommendedAction", omitted when empty
  std::string LocalLineageID;     // "localLineageId"
  std::string RemoteLineageID;    // "remoteLineageId", omitted when empty
  std::vector<CloudRef> LocalRefs;   // "localRefs", omitted when empty
  std::vector<CloudRef> RemoteRefs;  // "remoteRefs", omitted when empty
  bool HasUncheckpointedChanges = false;  // "hasUncheckpointedChanges", omitted when false
};
void writeJSON(base::json::Writer& w, const CloudLinkSafety& v);

struct CloudRefStatus {
  bool LocalHasHistory = false;
  bool RemoteHasHistory = false;
  bool LocalHasNew = false;
  bool RemoteHasNew = false;
  bool Diverged = false;
  std::vector<CloudRef> LocalRefs;
  std::vector<CloudRef> RemoteRefs;
};
void writeJSON(base::json::Writer& w, const CloudRefStatus& v);

// Every judgment places the heads with the same rule: local records first, then the parent lists
// of the cloud checkpoints given (the cloud's history behind heads this folder has not pulled).
base::Result<CloudLinkSafety> CompareCloudProject(const std::string& projectFolder, const CloudProjectSummary& project,
                                                  const std::vector<CloudCheckpoint>& checkpoints);
base::Result<CloudLinkSafety> CompareCloudPull(const std::string& projectFolder, const CloudProjectSummary& project,
                                               const std::vector<CloudCheckpoint>& checkpoints);
base::Result<CloudRefStatus> CompareCloudRefs(const std::string& projectFolder, const std::vector<CloudRef>& refs,
                                              const std::vector<CloudCheckpoint>& checkpoints);
base::Result<std::vector<CloudRef>> CloudPullTargetRefs(const std::string& projectFolder,
                                                        const std::vector<CloudRef>& refs,
                                                        const std::vector<CloudCheckpoint>& checkpoints);
// The ideas whose cloud head has moved on past this folder's own head of them (the folder's is
// an earlier checkpoint of the cloud's): an upload that named them would move them back.
base::Result<std::set<std::string>> CloudRefsMovedOnInTheCloud(const std::string& projectFolder,
                                                              const std::vector<CloudRef>& refs,
                                                              const std::vector<CloudCheckpoint>& checkpoints);

// Whether the folder's status shows changes since its latest checkpoint (false before the first).
base::Result<bool> HasUncheckpointedChanges(const std::string& projectFolder);

}  // namespace store
