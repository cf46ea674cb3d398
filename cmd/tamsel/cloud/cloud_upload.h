// The upload engine: sends the objects of one upload plan to object storage through their
// presigned addresses with a pool of workers (multipart objects with a pool of part workers of
// their own), resumes multipart uploads from the parts already recorded, and reports finished
// objects in batches while the other uploads go on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tamsel/cloud/cloud_types.h"
#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/objects/object_cache.h"

namespace tamsel {

struct CloudUploadOptions {
  // Reports finished objects to the service (batches of at most 64, in the order they finished);
  // none: nothing is reported.
  std::function<base::Error(const store::Context&, const std::vector<pluginCloudObject>&)> finalize;
  // Parts already stored for this object's multipart upload (same upload id), from the journal.
  std::function<std::vector<pluginCloudMultipartPart>(const pluginCloudUpload&)> completedParts;
  // A part just stored: written to the journal at once, so a resumed upload skips it.
  std::function<void(const pluginCloudUpload&, const pluginCloudMultipartPart&)> recordPart;
  // An object's transfer begins (before its first byte), with its local copy.
  std::function<void(const store::CloudObject&, const pluginCloudUpload&)> onBegin;
  std::function<void(const pluginCloudUpload&, int64_t bytes)> onBytes;
  std::function<void(const pluginCloudUpload&, bool skipped)> onComplete;
  std::function<void(const pluginCloudUpload&)> onFailed;
  std::function<void()> onRetry;
  // Every upload went up and only the reports to the service remain.
  std::function<void()> onVerifying;
  // The pass has ended: a progress write still waiting is dropped.
  std::function<void()> onSettle;
  // The project whose store resolves a blob missing locally (fetching a confirmed cloud copy);
  // empty: a missing file fails the upload.
  std::string projectRoot;
};

// A failed finalization batch, told apart from upload failures.
inline constexpr base::ErrorKind kCloudUploadFinalizationError{"cloud upload finalization failed"};

// Uploads the planned objects (local copies by object id) and returns one report per planned
// upload in plan order, or the first fatal failure, else the first recoverable one (carrying
// kCloudTransferRetryable or kCloudTransferRefreshPlan: the caller may plan again).
base::Result<std::vector<pluginCloudObject>> uploadCloudObjectsWithFinalization(
    const store::Context& ctx, const std::map<std::string, store::CloudObject>& objects,
    const std::vector<pluginCloudUpload>& uploads, const CloudUploadOptions& options);

// Part n of a multipart upload: its byte range in the object.
struct CloudMultipartJob {
  pluginCloudMultipartPart part;
  int64_t offset = 0;
  int64_t size = 0;
};
base::Result<CloudMultipartJob> cloudMultipartJobForPart(const store::CloudObject& object, int64_t partSize,
                                                         const pluginCloudMultipartPart& part);

// Whether a failed upload pass may be planned again: as long as passes finish more objects or
// parts; three passes in a row without progress end it.
class CloudUploadPlanRetries {
 public:
  explicit CloudUploadPlanRetries(const store::CloudSyncJournal& journal) { observe(journal); }
  bool observe(const store::CloudSyncJournal& journal);
  bool allowRetry(const store::CloudSyncJournal& journal);
  int backoffAttempt() const { return std::max(1, stalled_); }

 private:
  int64_t highest_ = 0;
  std::set<std::pair<std::string, int64_t>> parts_;
  int stalled_ = 0;
};

}  // namespace tamsel
