// A cloud project's checkpoint graph as the helper learns it: a process-wide cache of the
// checkpoints already seen per cloud project, the paged "listCheckpointAncestry" request, the
// walk from some heads back to what the folder already holds, and the head selectors the pull
// and cloud status start their walks from.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmd/tamsel/cloud/cloud_types.h"
#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// Download plans of checkpoint records by checkpoint id, handed out beside the history.
using cloudCommitPlans = std::map<std::string, pluginCloudUpload>;

inline constexpr size_t kCloudCheckpointCacheLimit = 50000;
inline constexpr size_t kCloudAncestryPageIDs = 256;
inline constexpr int64_t kCloudAncestryPageLimit = 128;
// A service that keeps inventing checkpoints cannot keep a walk going for ever.
inline constexpr size_t kCloudAncestryMaxPages = 4096;
inline constexpr size_t kCloudAncestryMaxCheckpoints = 200000;

// The cached record (id, idea, parents, time only) of a checkpoint of the project.
bool cachedCloudCheckpoint(const std::string& projectID, const std::string& checkpointID, store::CloudCheckpoint& out);
void cacheCloudCheckpoints(const std::string& projectID, const std::vector<store::CloudCheckpoint>& checkpoints);
// Forgets every cached checkpoint (tests).
void clearCloudCheckpointCacheForTests();

struct cloudAncestryResult {
  std::vector<store::CloudCheckpoint> checkpoints;  // in arrival order
  std::set<std::string> missing;                    // ids the service does not know
};
// The paged ancestry requests from the start ids down to the stop ids. known tells which ids not
// to ask for; plans (may be null) asks for and collects the records' download plans.
base::Result<cloudAncestryResult> fetchCloudAncestry(const store::Context& ctx, const std::string& projectID,
                                                     const std::vector<std::string>& startIDs,
                                                     const std::vector<std::string>& stopIDs,
                                                     const std::function<bool(const std::string&)>& known,
                                                     cloudCommitPlans* plans);

// The cloud checkpoints reachable from the heads that the folder does not hold, each once, in
// the order reached (depth first).
base::Result<std::vector<store::CloudCheckpoint>> cloudRemoteHistory(const store::Context& ctx,
                                                                     const std::string& projectRoot,
                                                                     const std::string& projectID,
                                                                     const std::vector<std::string>& heads,
                                                                     cloudCommitPlans* plans);

// Heads of the folder's own ideas whose checkpoint record it holds; empty when unreadable.
std::vector<std::string> localHeldHeads(const std::string& projectRoot);
// Cloud heads of ideas both sides have, where the heads differ.
base::Result<std::vector<std::string>> sharedRefHeads(const std::string& projectRoot,
                                                      const std::vector<store::CloudRef>& refs);
// The non-empty heads of the usable refs.
std::vector<std::string> cloudRefHeads(const std::vector<store::CloudRef>& refs);

// The ids in order, blanks and repeats skipped, at most limit of them.
std::vector<std::string> uniqueCloudIDs(const std::vector<std::string>& ids, size_t limit);

}  // namespace tamsel
