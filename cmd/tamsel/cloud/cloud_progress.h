// The progress of one cloud transfer as the plug-in sees it: a keeper that holds the transfer's
// sync journal in memory while worker threads move objects, keeps its counters, stage and
// current object, records finished multipart parts for resuming, and writes the journal to the
// store about four times a second for ordinary progress, so that the count on disk moves at least
// every 250 ms while bytes do (at once for stage and plan changes, finished parts and the last
// byte). Ordinary progress is written by the keeper's own thread, never by the transfer threads
// that report it. Also the user-facing names of transferred objects and the stage update the
// cloud operations apply outside a keeper.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/tamsel/cloud/cloud_download.h"
#include "cmd/tamsel/cloud/cloud_types.h"
#include "cmd/tamsel/cloud/cloud_upload.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/objects/object_cache.h"

namespace tamsel {

class cloudTransferProgress;

// A worker's handle on one object; every operation does nothing without a keeper.
struct cloudObjectProgress {
  cloudTransferProgress* parent = nullptr;
  std::string id;
  int64_t size = 0;
  void update(int64_t bytes) const;
  void complete() const;
};

class cloudTransferProgress {
 public:
  // Initialises the journal for the transfer (direction "upload" or "download") and writes it.
  cloudTransferProgress(std::string projectRoot, store::CloudSyncJournal journal, std::string direction,
                        std::string stage, const std::vector<pluginCloudUpload>& uploads,
                        const base::Clock& clock = base::systemClock());
  ~cloudTransferProgress();
  cloudTransferProgress(const cloudTransferProgress&) = delete;
  cloudTransferProgress& operator=(const cloudTransferProgress&) = delete;

  // A new plan of the same operation: the journal the caller saved and the uploads still listed.
  void resumeUploadPlan(store::CloudSyncJournal journal, const std::vector<pluginCloudUpload>& uploads);
  void setBatchScope(const std::vector<store::CloudObject>& batch);
  void planBatch(const std::vector<store::CloudObject>& batch, const std::vector<pluginCloudUpload>& planned,
                 store::CloudSyncJournal journal, const std::vector<pluginCloudUpload>& missing);
  void setStageProgressDetail(const std::string& stage, const std::string& detail, int64_t completed, int64_t total);

  cloudObjectProgress beginObject(const store::CloudObject& object, const pluginCloudUpload& upload);
  void updateObjectBytes(const std::string& id, int64_t bytes);
  void failObject(const std::string& id);
  void completeObject(const std::string& id, int64_t size, bool cacheHit, bool skipped);
  void recordRetry();

  // Parts already stored for this multipart upload, sorted; resets the entry when the plan's
  // upload changed.
  std::vector<pluginCloudMultipartPart> multipartCompletedParts(const std::string& id, const pluginCloudUpload& upload);
  void recordMultipartPart(const std::string& id, const pluginCloudUpload& upload, const pluginCloudMultipartPart& part);

  store::CloudSyncJournal snapshotJournal() const;
  void save(bool force);
  // Drops a scheduled delayed write without writing.
  void settle();

  // The engines' progress hooks bound to this keeper (uploads begin each object before its first
  // byte and resolve missing blobs in this keeper's project; downloads begin an object on its
  // first bytes).
  void attach(CloudUploadOptions& options);
  void attach(CloudDownloadOptions& options);

 private:
  void recomputeLocked();
  // The throttle: schedules the flusher's write, due now or one spacing after the last one began.
  void saveLocked();
  // Writes a copy of the journal now; lets go of the lock for the write.
  void writeLocked(std::unique_lock<std::mutex>& lock);
  void flusherLoop();
  void setActiveNameLocked();
  store::CloudMultipartUploadState* ensureMultipartStateLocked(const std::string& id, const pluginCloudUpload& upload);
  void beginLocked(const std::string& id, int64_t size, const std::string& kind, const std::string& name);

  std::string projectRoot_;
  const base::Clock& clock_;
  mutable std::mutex mu_;
  store::CloudSyncJournal journal_;
  int64_t completedBytes_ = 0;
  int64_t completedObjects_ = 0;
  int64_t activeTransfers_ = 0;
  std::map<std::string, int64_t> objectBytes_;
  std::map<std::string, int64_t> objectSizes_;
  std::set<std::string> completedIDs_;
  std::map<std::string, int64_t> plannedSizes_;
  std::optional<std::set<std::string>> batchScope_;
  int64_t progressFloor_ = 0;
  std::optional<base::TimePoint> lastSavedAt_;
  bool unsaved_ = false;
  uint64_t flushGeneration_ = 0;
  base::TimePoint flushDue_;  // on clock_: when the delayed write is due
  bool stopping_ = false;
  std::mutex writeMu_;  // held for each write; taken while mu_ is held, never the other way round
  std::condition_variable flushCv_;
  std::thread flusher_;
};

// Runs before each journal write of a keeper, on the writing thread. For tests only.
void setCloudProgressWriteHookForTests(std::function<void()> hook);

// The stage update: a non-blank new stage replaces the stage and clears the current object;
// the detail is trimmed; completed is kept within 0 and the total.
void applyCloudJournalStageProgressDetail(store::CloudSyncJournal* journal, const std::string& stage,
                                          const std::string& detail, int64_t completed, int64_t total);
base::Error saveCloudJournalStageProgressDetail(const std::string& projectRoot, store::CloudSyncJournal* journal,
                                                const std::string& stage, const std::string& detail,
                                                int64_t completed, int64_t total);

// The name the plug-in shows for an object being transferred.
std::string cloudTransferObjectName(const store::CloudObject& object, const pluginCloudUpload& upload);
std::pair<std::string, bool> cloudTransferDisplayName(std::string_view value, bool rejectOpaque);
std::pair<std::string, bool> cloudTransferOriginalMediaFilename(std::string_view name);
bool cloudTransferLooksLikeOpaqueObjectName(std::string_view name);

}  // namespace tamsel
