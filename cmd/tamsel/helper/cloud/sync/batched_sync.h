// How an upload is cut into batches the service commits one by one, and how the final list of
// checkpoints is kept small: a checkpoint whose object ids would make the completion request too
// large goes without them, its ids staged beforehand in sorted chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/store/objects/object_cache.h"

namespace tamsel {

inline constexpr int64_t kCloudSinglePutLimit = 33554432;  // 32 MiB: larger objects go up in parts
inline constexpr int64_t kCloudPartSize = 16777216;        // 16 MiB
inline constexpr size_t kCloudBatchObjects = 256;
inline constexpr int64_t kCloudBatchWeight = 1024;
inline constexpr size_t kCloudInlineCompletionIDs = 1024;
inline constexpr size_t kCloudStageChunkIDs = 2048;

// The number of presigned addresses the object needs.
int64_t cloudPlanURLs(const store::CloudObject& object);
// Batches of at most 256 objects and weight 1024, in the given order; always at least one.
std::vector<std::vector<store::CloudObject>> cloudUploadBatches(const std::vector<store::CloudObject>& objects);
// Sorted by bytes, each value once (the empty string counts as a value).
std::vector<std::string> uniqueSortedStrings(const std::vector<std::string>& values);

// For each checkpoint's object ids (in checkpoint order): whether its ids go inline in the
// completion request (true) or are staged (false). Not batched, every checkpoint goes inline.
std::vector<bool> cloudCompletionInline(const std::vector<const std::vector<std::string>*>& objectIDs, bool batched);
// The staging chunks of one checkpoint: its distinct ids, sorted, 2048 to a chunk.
std::vector<std::vector<std::string>> cloudStageChunks(const std::vector<std::string>& objectIDs);
// How many staging requests the checkpoints' ids need.
int64_t cloudCheckpointStageRequests(const std::vector<const std::vector<std::string>*>& stagedIDs);

}  // namespace tamsel
