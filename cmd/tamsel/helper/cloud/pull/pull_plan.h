// Planning a pull: which cloud objects a folder needs. The history walk finds the cloud
// checkpoints behind the cloud heads and the manifests local checkpoints lack; the metadata step
// downloads the missing checkpoint records first (their manifests are known only once they are
// on disk) and then plans the manifests. Where to fetch them is the download plans'
// (shared/download_plan.h).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cmd/tamsel/cloud/cloud_types.h"
#include "cmd/tamsel/helper/cloud/shared/download_plan.h"
#include "cmd/tamsel/helper/cloud/shared/history.h"
#include "internal/base/error.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

struct cloudPullHistory {
  std::vector<store::CloudCheckpoint> remote;  // reached cloud checkpoints the folder lacks
  std::vector<std::string> reachable;          // every checkpoint reached, cloud or local
  cloudCommitPlans commitPlans;                // record plans handed out with the history
  std::map<std::string, std::string> manifests;  // manifests local checkpoints lack, by id: kind
};

base::Result<cloudPullHistory> walkCloudPullHistory(const store::Context& ctx, const std::string& projectRoot,
                                                    const std::string& projectID,
                                                    const std::vector<std::string>& heads, cloudCommitPlans plans);

struct cloudPullMetadata {
  std::vector<pluginCloudUpload> manifestPlans;
  int downloaded = 0;  // checkpoint records fetched
  base::Error error;
};
// Downloads the missing checkpoint records and plans the manifests still missing.
cloudPullMetadata planCloudPullMetadata(const store::Context& ctx, const std::string& projectRoot,
                                        const std::string& projectID, const cloudPullHistory& history);

// The manifests of a checkpoint record, id to kind.
std::map<std::string, std::string> checkpointManifests(const std::string& projectRoot, const std::string& checkpointID,
                                                       base::Error* error);

}  // namespace tamsel
