// What the cloud still lacks before a sync: the checkpoints reachable from the project's refs
// that the cloud has not confirmed, each as the cloud shows it (counts, tempo, key, native
// plug-ins, change sentences and the objects it consists of), with every object they need.
// Also the first-parent segment of history an alternate publication rewrites.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/daw/session.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/records/commit.h"

namespace store {

// The semantic metadata version of the summaries this build computes.
inline constexpr int64_t kCloudSemanticMetadataVersion = 13;

struct CloudSnapshot {
  int64_t SemanticMetadataVersion = 0;  // not serialised: 13, or 0 when a summary fell short
  std::string LineageID;                // "lineageId"
  std::vector<CloudRef> Refs;           // "refs"
  std::vector<CloudCheckpoint> Checkpoints;  // "checkpoints", by "createdAt"
  std::vector<CloudObject> Objects;          // "objects", by kind, then id
};
void writeJSON(base::json::Writer& w, const CloudSnapshot& v);

// Whether the blobs added carry their local path (looked up now) or leave it to the sender: of a
// big project a sync reads only the few objects the service lacks, so it looks up the path of
// those it sends (LookupObjectPath), not of every file of the checkpoint.
enum class cloudBlobPaths { lookedUp, leftForSending };

// The caller opens the store first (Init, internal/store/init.h).
base::Result<CloudSnapshot> BuildCloudSnapshotSince(const Context& ctx, const std::string& projectFolder,
                                                    const std::vector<std::string>& confirmed,
                                                    cloudBlobPaths paths = cloudBlobPaths::lookedUp);
// Recomputes and appends the summaries of confirmed checkpoints (no objects added).
base::Error RefreshCloudSnapshotMetadata(const Context& ctx, const std::string& projectFolder,
                                         CloudSnapshot& snapshot, const std::vector<std::string>& confirmed);

// With parent, the checkpoint's first parent already read (read here when null).
base::Result<CloudCheckpoint> addCloudCheckpointObjects(const std::string& projectFolder, const Commit& checkpoint,
                                                        std::map<std::string, CloudObject>& objects,
                                                        const Commit* parent = nullptr,
                                                        cloudBlobPaths paths = cloudBlobPaths::lookedUp);
base::Result<CloudObject> cloudObjectFromPath(const std::string& id, const std::string& kind,
                                              const std::string& path);
std::vector<std::string> cloudCheckpointSummary(const Commit& checkpoint);
std::pair<std::string, std::string> checkpointMusicMetadata(const std::string& projectFolder, const Commit& checkpoint);
std::vector<std::string> checkpointAbletonManifestIDs(const Commit& checkpoint);
std::vector<std::string> commitNativePluginNames(const std::string& projectFolder, const Commit& checkpoint);
std::vector<std::string> nativePluginNames(const daw::Session& session);
bool looksLikeAudioFileName(std::string_view name);
bool cloudSemanticMetadataCanRefresh(const std::string& projectFolder, const Commit& checkpoint,
                                     const Commit* parent = nullptr);

// The checkpoints from head back to base along first parents, oldest first, base excluded.
base::Result<std::vector<Commit>> firstParentSegment(const std::string& projectFolder, const std::string& baseID,
                                                     const std::string& headID);

}  // namespace store
