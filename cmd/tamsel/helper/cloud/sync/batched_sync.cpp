/*
 * Plans an upload by size and count alone. The functions share no state and call no service.
 * Objects are weighed by the addresses they need and cut greedily into batches, while each
 * checkpoint's ids go inline or are staged. Chunks and request counts both start from the same
 * deduplicated ids, so the count matches the chunks actually made.
 */
#include "cmd/tamsel/helper/cloud/sync/batched_sync.h"

#include <algorithm>

namespace tamsel {

int64_t cloudPlanURLs(const store::CloudObject& object) {
  if (object.Size < kCloudSinglePutLimit) return 1;
  // Rounds up, so 40 MiB takes 3 parts of 16 MiB, and exactly 32 MiB, the first size past the
  // branch above, takes 2.
  return (object.Size + kCloudPartSize - 1) / kCloudPartSize;
}

std::vector<std::vector<store::CloudObject>> cloudUploadBatches(const std::vector<store::CloudObject>& objects) {
  std::vector<std::vector<store::CloudObject>> batches;
  std::vector<store::CloudObject> current;
  int64_t weight = 0;
  for (const store::CloudObject& object : objects) {
    const int64_t w = cloudPlanURLs(object);
    // The check for a non-empty batch lets an object over the weight limit travel alone: 20 GiB
    // weighs 1280, more than 1024.
    if (!current.empty() && (current.size() >= kCloudBatchObjects || weight + w > kCloudBatchWeight)) {
      batches.push_back(std::move(current));
      // A moved-from vector has unspecified contents, so it is cleared before reuse.
      current.clear();
      weight = 0;
    }
    current.push_back(object);
    weight += w;
  }
  // Runs even when there were no objects, which gives one empty batch.
  batches.push_back(std::move(current));
  return batches;
}

std::vector<std::string> uniqueSortedStrings(const std::vector<std::string>& values) {
  std::vector<std::string> out = values;
  std::sort(out.begin(), out.end());
  // Unique drops only adjacent repeats, so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<bool> cloudCompletionInline(const std::vector<const std::vector<std::string>*>& objectIDs, bool batched) {
  std::vector<bool> inlineIDs;
  size_t total = 0;
  for (const std::vector<std::string>* ids : objectIDs) {
    // A staged checkpoint leaves the running total alone, so a later, smaller one can still fit.
    const bool fits = !batched || total + ids->size() <= kCloudInlineCompletionIDs;
    // Counts ids as given, repeats included.
    if (fits) total += ids->size();
    inlineIDs.push_back(fits);
  }
  return inlineIDs;
}

std::vector<std::vector<std::string>> cloudStageChunks(const std::vector<std::string>& objectIDs) {
  const std::vector<std::string> ids = uniqueSortedStrings(objectIDs);
  std::vector<std::vector<std::string>> chunks;
  for (size_t i = 0; i < ids.size(); i += kCloudStageChunkIDs) {
    chunks.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(i),
                        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + kCloudStageChunkIDs)));
  }
  return chunks;
}

int64_t cloudCheckpointStageRequests(const std::vector<const std::vector<std::string>*>& stagedIDs) {
  int64_t requests = 0;
  for (const std::vector<std::string>* ids : stagedIDs) {
    const size_t n = uniqueSortedStrings(*ids).size();
    // Rounds up: 5000 distinct ids need 3 requests, and an empty list needs none.
    requests += static_cast<int64_t>((n + kCloudStageChunkIDs - 1) / kCloudStageChunkIDs);
  }
  return requests;
}

}  // namespace tamsel
