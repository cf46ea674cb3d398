/*
 * Keeps the running state of one cloud transfer in a journal and saves that journal to the
 * project. Reports from the transfer (object begun, bytes moved, object done or failed, part
 * stored) change the journal under mu_. Frequent reports only mark it unsaved, and a background
 * thread writes it a few times a second; stage changes, new plans and recorded parts are written
 * at once by the calling thread. mu_ guards the state and writeMu_ the file, and where both are
 * needed mu_ is taken first. Two attach overloads connect the keeper to uploads and downloads, and
 * the last functions find a readable name for an object.
 */
#include "cmd/tamsel/cloud/cloud_progress.h"

#include <algorithm>
#include <cctype>

#include "internal/base/unicode.h"

namespace tamsel {
namespace {

// Ordinary progress is written about four times a second. The spacing, counted between the
// moments a write takes the journal's content, stays a little under 250 ms: the timer wakes a
// little late and each write lands after its own flush and rename, which take uneven time, and
// the count on disk must not stand still for more than 250 ms while bytes move.
constexpr auto kThrottle = std::chrono::milliseconds(240);
// The delayed write is due by the keeper's clock; the flusher looks at it at least this often,
// so a test's clock, moved forward, drives it without the test sleeping.
constexpr auto kFlushPoll = std::chrono::milliseconds(20);

std::function<void()>& progressWriteHook() {
  static std::function<void()> hook;
  return hook;
}

std::string activeText(int64_t n) { return std::to_string(n) + " transfers active"; }

// The three fields describe one object and are cleared together, so the journal never pairs a name
// with another object's ID or kind.
void clearCurrent(store::CloudSyncJournal& j) {
  j.CurrentObjectID.clear();
  j.CurrentObjectName.clear();
  j.CurrentObjectKind.clear();
}

}  // namespace

// ---- handle -------------------------------------------------------------------------------

void cloudObjectProgress::update(int64_t bytes) const {
  // The count is the object's total so far, not the bytes since the last call. The handle holds a
  // plain pointer, so the keeper must outlive it; a handle with no keeper does nothing.
  if (parent != nullptr) parent->updateObjectBytes(id, bytes);
}
void cloudObjectProgress::complete() const {
  if (parent != nullptr) parent->completeObject(id, size, false, false);
}

// ---- keeper -------------------------------------------------------------------------------

cloudTransferProgress::cloudTransferProgress(std::string projectRoot, store::CloudSyncJournal journal,
                                             std::string direction, std::string stage,
                                             const std::vector<pluginCloudUpload>& uploads, const base::Clock& clock)
    : projectRoot_(std::move(projectRoot)), clock_(clock), journal_(std::move(journal)) {
  store::CloudSyncJournal& j = journal_;
  j.Direction = std::move(direction);
  j.Stage = std::move(stage);
  // A journal that already has a start time keeps it, so a continued transfer is still measured
  // from its first start. The counters below do start again.
  if (j.StartedAt.empty()) j.StartedAt = base::formatRFC3339(clock_.now());
  j.StageCompleted = 0;
  j.StageTotal = 0;
  j.CompletedBytes = 0;
  j.TotalBytes = 0;
  for (const pluginCloudUpload& u : uploads) {
    // A size of zero or less adds nothing to the total, but the object is still planned and still
    // counts in TotalObjects.
    if (u.Size > 0) j.TotalBytes += u.Size;
    plannedSizes_[u.ID] = u.Size;
  }
  j.CompletedObjects = 0;
  j.TotalObjects = static_cast<int64_t>(uploads.size());
  j.ActiveTransfers = 0;
  clearCurrent(j);
  j.StageDetail.clear();
  // The thread starts only after the journal is filled in, which is why the lines above need no
  // lock. From here on journal_ may be touched only under mu_.
  flusher_ = std::thread([this] { flusherLoop(); });
  std::unique_lock<std::mutex> lock(mu_);
  writeLocked(lock);
}

cloudTransferProgress::~cloudTransferProgress() {
  {
    // The flag is set under mu_ so that the flusher cannot miss it between testing it and going to
    // sleep. The join must end before the members go, since the thread uses them.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  flushCv_.notify_all();
  flusher_.join();
}

// Sleeps until a change is marked unsaved, then until its due time, and writes. The conditions are
// tested again after each wake, so an early or spurious one does no harm. Once stopping_ is set
// the loop ends without writing a waiting change; save(true) beforehand puts it on disk.
void cloudTransferProgress::flusherLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (!unsaved_) {
      flushCv_.wait(lock);
      continue;
    }
    const auto remaining = flushDue_ - clock_.now();
    if (remaining <= base::TimePoint::duration::zero()) {
      writeLocked(lock);
      // writeLocked comes back with the lock released, and the loop's tests need it held again.
      lock.lock();
      continue;
    }
    flushCv_.wait_for(lock, std::min<std::chrono::nanoseconds>(remaining, kFlushPoll));
  }
}

// Call with mu_ held; it returns with mu_ released, so the caller must not touch the state
// afterwards without locking again. The disk write works on a copy, which lets other threads go on
// changing the journal meanwhile.
void cloudTransferProgress::writeLocked(std::unique_lock<std::mutex>& lock) {
  // Cleared before the copy is made: a change that arrives during the disk write sets it again and
  // gets a write of its own.
  unsaved_ = false;
  ++flushGeneration_;
  lastSavedAt_ = clock_.now();
  store::CloudSyncJournal copy = journal_;
  // Taken before the keeper's lock is let go: writes reach the file in the order of their copies,
  // and a settle waits for the one under way.
  std::lock_guard<std::mutex> writing(writeMu_);
  lock.unlock();
  if (progressWriteHook()) progressWriteHook()();
  // A failed write changes nothing here: the next one writes the whole journal again.
  (void)store::SaveCloudSyncJournal(projectRoot_, std::move(copy));
}

void cloudTransferProgress::saveLocked() {
  const base::TimePoint now = clock_.now();
  // With no earlier save the elapsed time counts as endless, so the write is due at once. That
  // also means lastSavedAt_ is read below only when it holds a time.
  const auto elapsed = lastSavedAt_ ? now - *lastSavedAt_ : base::TimePoint::duration::max();
  // Reaching the total is due at once, so the full count does not wait out the spacing.
  const bool due = elapsed >= kThrottle || journal_.CompletedBytes == journal_.TotalBytes;
  // A write is already scheduled and will take the journal as it is then, so this change goes with
  // it. With a save at 0 ms, a change at 100 ms sets the write for 240 ms, and one at 150 ms
  // returns here and is included.
  if (!due && unsaved_) return;
  // The write itself is the flusher's: a transfer thread never waits for the disk, so a slow
  // write under load holds up neither the bytes nor the next progress write.
  unsaved_ = true;
  ++flushGeneration_;
  flushDue_ = due ? now : *lastSavedAt_ + kThrottle;
  flushCv_.notify_all();
}

// With force the calling thread writes and returns after the attempt; otherwise the flusher writes
// when the spacing allows.
void cloudTransferProgress::save(bool force) {
  std::unique_lock<std::mutex> lock(mu_);
  if (force) {
    writeLocked(lock);
  } else {
    saveLocked();
  }
}

// Drops the waiting write and waits for a running one, so that the caller may then write the
// journal file itself. This holds until the next change is reported. Waiting with mu_ held cannot
// deadlock, because a writer has released mu_ by then and does not need it again to finish.
void cloudTransferProgress::settle() {
  std::lock_guard<std::mutex> lock(mu_);
  unsaved_ = false;
  ++flushGeneration_;
  // A write under way finishes first: nothing of this keeper reaches the file afterwards.
  std::lock_guard<std::mutex> writing(writeMu_);
}

// Progress is the bytes of finished objects plus those of objects under way, raised to the floor
// and then capped at the total. With 100 finished, 30 under way, a floor of 150 and a total of 200
// it is 150. The cap comes last, so a floor above a smaller new total gives the total.
void cloudTransferProgress::recomputeLocked() {
  int64_t progress = completedBytes_;
  for (const auto& [id, bytes] : objectBytes_) progress += bytes;
  progress = std::max(progress, progressFloor_);
  if (journal_.TotalBytes > 0) progress = std::min(progress, journal_.TotalBytes);
  journal_.CompletedBytes = progress;
  journal_.CompletedObjects = completedObjects_;
}

void cloudTransferProgress::setActiveNameLocked() {
  // The name of one object would mislead while several move, so the count replaces it. With one
  // transfer the name stays.
  if (activeTransfers_ > 1) journal_.CurrentObjectName = activeText(activeTransfers_);
}

void cloudTransferProgress::resumeUploadPlan(store::CloudSyncJournal journal,
                                             const std::vector<pluginCloudUpload>& uploads) {
  std::unique_lock<std::mutex> lock(mu_);
  // Must be read before journal_ is replaced: it is the count already shown, and the new plan may
  // not show less unless its total is smaller.
  progressFloor_ = journal_.CompletedBytes;
  const std::set<std::string> previouslyCompleted = std::move(completedIDs_);
  journal_ = std::move(journal);
  journal_.Stage = "uploading";
  journal_.StageDetail.clear();
  journal_.StageCompleted = 0;
  journal_.StageTotal = 0;
  clearCurrent(journal_);
  activeTransfers_ = 0;
  journal_.ActiveTransfers = 0;
  completedBytes_ = 0;
  completedObjects_ = 0;
  objectBytes_.clear();
  objectSizes_.clear();
  // The set was moved from above, which leaves its content unspecified, so it is emptied
  // explicitly before it is filled again.
  completedIDs_.clear();
  std::map<std::string, const pluginCloudUpload*> byID;
  for (const pluginCloudUpload& u : uploads) {
    plannedSizes_[u.ID] = u.Size;
    byID[u.ID] = &u;
  }
  journal_.TotalBytes = 0;
  journal_.TotalObjects = static_cast<int64_t>(plannedSizes_.size());
  // Rebuilds the totals over all planned objects, not only those in uploads. An object in scope is
  // done if uploads leaves it out or marks it as already uploaded; one outside the scope only if
  // it was completed before. With a (10 bytes, completed earlier), b (20) and c (30), a scope of b
  // and c, and uploads naming only c, a and b are done: 30 of 60 bytes, 2 of 3 objects.
  for (const auto& [id, size] : plannedSizes_) {
    journal_.TotalBytes += size;
    const bool inScope = !batchScope_ || batchScope_->count(id) > 0;
    auto planned = byID.find(id);
    const bool done = inScope ? (planned == byID.end() || planned->second->AlreadyUploaded)
                              : previouslyCompleted.count(id) > 0;
    if (!done) continue;
    completedIDs_.insert(id);
    completedBytes_ += size;
    completedObjects_ += 1;
  }
  recomputeLocked();
  writeLocked(lock);
}

// Limits which objects a later plan may take as done merely because it does not list them. Without
// a scope that applies to all planned objects; with an empty batch, to none. The scope stays until
// the next call.
void cloudTransferProgress::setBatchScope(const std::vector<store::CloudObject>& batch) {
  std::lock_guard<std::mutex> lock(mu_);
  std::set<std::string> ids;
  for (const store::CloudObject& o : batch) ids.insert(o.ID);
  batchScope_ = std::move(ids);
}

void cloudTransferProgress::planBatch(const std::vector<store::CloudObject>& batch,
                                      const std::vector<pluginCloudUpload>& planned, store::CloudSyncJournal journal,
                                      const std::vector<pluginCloudUpload>& missing) {
  // The scope must be in place before resumeUploadPlan reads it. Otherwise objects of later
  // batches, absent from this batch's list, would count as uploaded.
  setBatchScope(batch);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Adds the objects not yet known and leaves known sizes alone; sizes in missing do replace
    // them in the next step. The lock ends with this block because resumeUploadPlan takes it
    // itself.
    for (const pluginCloudUpload& u : planned) plannedSizes_.try_emplace(u.ID, u.Size);
  }
  resumeUploadPlan(std::move(journal), missing);
}

void cloudTransferProgress::setStageProgressDetail(const std::string& stage, const std::string& detail,
                                                   int64_t completed, int64_t total) {
  std::unique_lock<std::mutex> lock(mu_);
  applyCloudJournalStageProgressDetail(&journal_, stage, detail, completed, total);
  // The current object is cleared even when the stage stays the same; the shared function above
  // does that only on a change of stage.
  clearCurrent(journal_);
  writeLocked(lock);
}

void cloudTransferProgress::beginLocked(const std::string& id, int64_t size, const std::string& kind,
                                        const std::string& name) {
  // Counting starts from zero, also for an object begun again after a failure. Call with mu_ held.
  objectBytes_[id] = 0;
  objectSizes_[id] = size;
  activeTransfers_ += 1;
  journal_.ActiveTransfers = activeTransfers_;
  // The highest number of transfers seen at once, not a configured limit.
  journal_.MaxConcurrency = std::max(journal_.MaxConcurrency, activeTransfers_);
  journal_.CurrentObjectID = id;
  journal_.CurrentObjectName = name;
  journal_.CurrentObjectKind = kind;
  setActiveNameLocked();
  recomputeLocked();
  saveLocked();
}

cloudObjectProgress cloudTransferProgress::beginObject(const store::CloudObject& object,
                                                       const pluginCloudUpload& upload) {
  const int64_t size = object.Size > 0 ? object.Size : upload.Size;
  const std::string id = !object.ID.empty() ? object.ID : upload.ID;
  const std::string kind = !object.Kind.empty() ? object.Kind : upload.Kind;
  const std::string name = cloudTransferObjectName(object, upload);
  std::lock_guard<std::mutex> lock(mu_);
  // A completed object is not begun again, which would raise the active count and reopen its
  // bytes. The caller still gets a handle, and completing that one changes nothing.
  if (completedIDs_.count(id) == 0) beginLocked(id, size, kind, name);
  return cloudObjectProgress{this, id, size};
}

void cloudTransferProgress::updateObjectBytes(const std::string& id, int64_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // The count is kept between zero and the known size and does not go back within one begin. For
  // an object of 100 bytes at 60, a retry reporting 20 leaves 60, and a report of 120 gives 100.
  int64_t b = std::max<int64_t>(bytes, 0);
  if (auto size = objectSizes_.find(id); size != objectSizes_.end() && size->second > 0) b = std::min(b, size->second);
  int64_t& current = objectBytes_[id];
  current = std::max(b, current);
  recomputeLocked();
  saveLocked();
}

// Ends the object's share of the active count but keeps its bytes and size, so progress does not
// drop because an attempt failed. A failure reported after completion is ignored.
void cloudTransferProgress::failObject(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (completedIDs_.count(id) > 0) return;
  if (activeTransfers_ > 0) activeTransfers_ -= 1;
  journal_.ActiveTransfers = activeTransfers_;
  clearCurrent(journal_);
  if (activeTransfers_ > 0) journal_.CurrentObjectName = activeText(activeTransfers_);
  saveLocked();
}

void cloudTransferProgress::completeObject(const std::string& id, int64_t size, bool cacheHit, bool skipped) {
  std::lock_guard<std::mutex> lock(mu_);
  // Completion counts once per ID, so a handle and a callback may both report the same object.
  if (completedIDs_.count(id) > 0) return;
  // The size is the one given, else the one known from the begin, else the bytes seen so far. With
  // 0 given, 0 known and 40 seen, 40 bytes are added.
  int64_t s = size;
  if (s <= 0) {
    auto known = objectSizes_.find(id);
    s = known != objectSizes_.end() ? known->second : 0;
  }
  if (s <= 0) {
    auto bytes = objectBytes_.find(id);
    s = bytes != objectBytes_.end() ? bytes->second : 0;
  }
  if (s > 0) {
    completedBytes_ += s;
    if (journal_.TotalBytes > 0) completedBytes_ = std::min(completedBytes_, journal_.TotalBytes);
  }
  completedObjects_ += 1;
  if (journal_.TotalObjects > 0) completedObjects_ = std::min(completedObjects_, journal_.TotalObjects);
  completedIDs_.insert(id);
  activeTransfers_ = std::max<int64_t>(activeTransfers_ - 1, 0);
  // The bytes under way must go now that the whole size is in completedBytes_. An object of 100
  // bytes with 60 reported would otherwise count as 160.
  objectBytes_.erase(id);
  objectSizes_.erase(id);
  if (cacheHit) journal_.CacheHits += 1;
  if (skipped) journal_.SkippedObjects += 1;
  journal_.ActiveTransfers = activeTransfers_;
  if (activeTransfers_ == 0) {
    clearCurrent(journal_);
  } else {
    // The keeper does not remember the names of the transfers still running, so even a single one
    // is shown as a count here.
    journal_.CurrentObjectID.clear();
    journal_.CurrentObjectKind.clear();
    journal_.CurrentObjectName = activeText(activeTransfers_);
  }
  recomputeLocked();
  saveLocked();
}

void cloudTransferProgress::recordRetry() {
  std::lock_guard<std::mutex> lock(mu_);
  journal_.RetryCount += 1;
  saveLocked();
}

// Finds or creates the journal's record of a multipart upload, or gives null when the upload has
// no usable upload ID. The pointer leads into the journal's vector: use it only while mu_ is held
// and before another record is added.
store::CloudMultipartUploadState* cloudTransferProgress::ensureMultipartStateLocked(const std::string& id,
                                                                                   const pluginCloudUpload& upload) {
  if (!upload.Multipart || base::trimSpace(upload.Multipart->UploadID).empty()) return nullptr;
  const pluginCloudMultipartUpload& m = *upload.Multipart;
  for (store::CloudMultipartUploadState& state : journal_.MultipartUploads) {
    if (state.ObjectID != id) continue;
    // Recorded parts are valid only for the very upload they were sent to. If its ID, key, region
    // or part size differs, they are forgotten and must be sent again.
    if (state.UploadID != m.UploadID || state.StorageKey != upload.StorageKey ||
        state.TargetRegionID != upload.TargetRegionID || state.PartSize != m.PartSize) {
      state.UploadID = m.UploadID;
      state.StorageKey = upload.StorageKey;
      state.TargetRegionID = upload.TargetRegionID;
      state.PartSize = m.PartSize;
      state.CompletedParts.clear();
    }
    state.Kind = upload.Kind;
    state.Size = upload.Size;
    return &state;
  }
  journal_.MultipartUploads.push_back(
      {id, upload.Kind, upload.Size, upload.StorageKey, upload.TargetRegionID, m.UploadID, m.PartSize, {}});
  return &journal_.MultipartUploads.back();
}

std::vector<pluginCloudMultipartPart> cloudTransferProgress::multipartCompletedParts(const std::string& id,
                                                                                     const pluginCloudUpload& upload) {
  std::lock_guard<std::mutex> lock(mu_);
  // This may add a record or clear outdated parts, so it is more than a read; the change reaches
  // the disk with a later write.
  store::CloudMultipartUploadState* state = ensureMultipartStateLocked(id, upload);
  std::vector<pluginCloudMultipartPart> out;
  if (state == nullptr) return out;
  for (const store::CloudMultipartPartState& p : state->CompletedParts) out.push_back({p.PartNumber, p.Size, "", p.ETag});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.PartNumber < b.PartNumber; });
  return out;
}

void cloudTransferProgress::recordMultipartPart(const std::string& id, const pluginCloudUpload& upload,
                                                const pluginCloudMultipartPart& part) {
  if (!upload.Multipart || part.PartNumber <= 0 || base::trimSpace(part.ETag).empty()) return;
  std::unique_lock<std::mutex> lock(mu_);
  store::CloudMultipartUploadState* state = ensureMultipartStateLocked(id, upload);
  if (state == nullptr) return;
  auto& parts = state->CompletedParts;
  // A part sent again replaces its earlier entry, so each number appears once with the latest
  // ETag. Recording 2 after 1 and 3 gives 1, 2, 3 once sorted.
  auto same = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.PartNumber == part.PartNumber; });
  if (same != parts.end()) {
    *same = {part.PartNumber, part.Size, part.ETag};
  } else {
    parts.push_back({part.PartNumber, part.Size, part.ETag});
  }
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.PartNumber < b.PartNumber; });
  // Written at once rather than with the throttled progress: a part missing from the file would
  // have to be sent again after an interruption.
  writeLocked(lock);
}

store::CloudSyncJournal cloudTransferProgress::snapshotJournal() const {
  std::lock_guard<std::mutex> lock(mu_);
  return journal_;
}

// The callbacks capture this keeper, so it must outlive their last call. Each takes mu_ itself and
// must not be called with it held.
void cloudTransferProgress::attach(CloudUploadOptions& options) {
  options.projectRoot = projectRoot_;
  options.completedParts = [this](const pluginCloudUpload& u) { return multipartCompletedParts(u.ID, u); };
  options.recordPart = [this](const pluginCloudUpload& u, const pluginCloudMultipartPart& p) {
    recordMultipartPart(u.ID, u, p);
  };
  // The handle is dropped because later reports find the object by its ID.
  options.onBegin = [this](const store::CloudObject& object, const pluginCloudUpload& u) { (void)beginObject(object, u); };
  options.onBytes = [this](const pluginCloudUpload& u, int64_t bytes) { updateObjectBytes(u.ID, bytes); };
  options.onComplete = [this](const pluginCloudUpload& u, bool skipped) { completeObject(u.ID, u.Size, false, skipped); };
  options.onFailed = [this](const pluginCloudUpload& u) { failObject(u.ID); };
  options.onRetry = [this] { recordRetry(); };
  options.onVerifying = [this] { setStageProgressDetail("verifying_uploads", "Verifying uploaded files", 0, 1); };
  options.onSettle = [this] { settle(); };
}

void cloudTransferProgress::attach(CloudDownloadOptions& options) {
  options.onBytes = [this](const pluginCloudUpload& u, int64_t bytes) {
    bool active;
    {
      std::lock_guard<std::mutex> lock(mu_);
      active = objectSizes_.count(u.ID) > 0 || completedIDs_.count(u.ID) > 0;
    }
    // Nothing announces a download's start here, so the first bytes of an object begin it. The
    // lock above has to be released first, since beginObject takes it too.
    if (!active) beginObject(store::CloudObject{u.ID, u.Kind, u.Size, "", ""}, u);
    updateObjectBytes(u.ID, bytes);
  };
  // A present verified copy is a cache hit; a fetched one a transfer.
  options.onComplete = [this](const pluginCloudUpload& u, bool skipped) { completeObject(u.ID, u.Size, skipped, skipped); };
  options.onFailed = [this](const pluginCloudUpload& u) { failObject(u.ID); };
  options.onRetry = [this] { recordRetry(); };
  options.onSettle = [this] { settle(); };
}

// The hook runs on the writing thread just before the save, with writeMu_ held, so it must not
// save through the same keeper. Set it while no keeper is running, as no lock guards the change.
void setCloudProgressWriteHookForTests(std::function<void()> hook) { progressWriteHook() = std::move(hook); }

// ---- stage updates ------------------------------------------------------------------------

void applyCloudJournalStageProgressDetail(store::CloudSyncJournal* journal, const std::string& stage,
                                          const std::string& detail, int64_t completed, int64_t total) {
  if (journal == nullptr) return;
  // A blank stage means the current one goes on. A new stage drops the current object, which
  // belonged to the old one.
  if (!base::trimSpace(stage).empty() && stage != journal->Stage) {
    journal->Stage = stage;
    clearCurrent(*journal);
  }
  journal->StageDetail = std::string(base::trimSpace(detail));
  int64_t c = std::max<int64_t>(completed, 0);
  const int64_t t = std::max<int64_t>(total, 0);
  // The count is capped only when a total is known: 7 of 5 becomes 5 of 5, while 7 with a total of
  // 0 stays 7. Negative values have become 0.
  if (t > 0 && c > t) c = t;
  journal->StageCompleted = c;
  journal->StageTotal = t;
}

base::Error saveCloudJournalStageProgressDetail(const std::string& projectRoot, store::CloudSyncJournal* journal,
                                                const std::string& stage, const std::string& detail,
                                                int64_t completed, int64_t total) {
  if (journal == nullptr) return {};
  // The caller's journal is changed even if the save then fails. Unlike the keeper, this function
  // returns the error.
  applyCloudJournalStageProgressDetail(journal, stage, detail, completed, total);
  return store::SaveCloudSyncJournal(projectRoot, *journal);
}

// ---- names --------------------------------------------------------------------------------

bool cloudTransferLooksLikeOpaqueObjectName(std::string_view name) {
  std::string n(base::trimSpace(name));
  if (n.empty()) return false;
  if (n.rfind("sha256:", 0) == 0) n = n.substr(7);
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  const size_t slash = n.rfind('/');
  const size_t dot = n.rfind('.');
  // Only a dot after the last slash starts an extension. What is left must be exactly 64 hex
  // digits, so a hash followed by ".bin" is opaque, while a name with a folder in front is not.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) n = n.substr(0, dot);
  if (n.size() != 64) return false;
  return std::all_of(n.begin(), n.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::pair<std::string, bool> cloudTransferOriginalMediaFilename(std::string_view name) {
  std::string_view n = base::trimSpace(name);
  // Recognises twelve hex digits, a hyphen and a name: "0a1b2c3d4e5f-clip.mp4" gives "clip.mp4".
  // The length is tested first so that index 12 exists; anything else comes back trimmed, with
  // false.
  if (n.size() < 14 || n[12] != '-') return {std::string(n), false};
  for (size_t i = 0; i < 12; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(n[i]))) return {std::string(n), false};
  }
  std::string rest(base::trimSpace(n.substr(13)));
  if (rest.empty()) return {std::string(n), false};
  return {rest, true};
}

std::pair<std::string, bool> cloudTransferDisplayName(std::string_view value, bool rejectOpaque) {
  std::string v(value);
  // Backslashes become slashes so that a Windows path is cut the same way: "C:\media\clip.mov"
  // gives "clip.mov".
  std::replace(v.begin(), v.end(), '\\', '/');
  std::string t(base::trimSpace(v));
  while (!t.empty() && t.back() == '/') t.pop_back();
  if (t.empty() || t == ".") return {"", false};
  if (size_t slash = t.rfind('/'); slash != std::string::npos) t = t.substr(slash + 1);
  t = std::string(base::trimSpace(t));
  if (t.empty() || t == ".") return {"", false};
  // The prefix goes before the opaque test, so a hash behind such a prefix is rejected as well.
  if (auto [original, recognised] = cloudTransferOriginalMediaFilename(t); recognised) t = original;
  if (rejectOpaque && cloudTransferLooksLikeOpaqueObjectName(t)) return {"", false};
  return {t, true};
}

std::string cloudTransferObjectName(const store::CloudObject& object, const pluginCloudUpload& upload) {
  // The object's own name is accepted even if it looks like a hash. The file name of its path and
  // then the upload's ID serve only when readable, and after them comes a fixed phrase chosen by
  // kind.
  if (auto [name, ok] = cloudTransferDisplayName(object.Name, false); ok) return name;
  std::string last = object.LocalPath;
  if (size_t slash = last.find_last_of('/'); slash != std::string::npos) last = last.substr(slash + 1);
  if (last.empty()) last = ".";
  if (auto [name, ok] = cloudTransferDisplayName(last, true); ok) return name;
  if (auto [name, ok] = cloudTransferDisplayName(upload.ID, true); ok) return name;
  std::string kind(base::trimSpace(object.Kind));
  if (kind.empty()) kind = std::string(base::trimSpace(upload.Kind));
  if (kind == "manifest" || kind == "session-manifest") return "project manifest";
  if (kind == "checkpoint") return "snapshot metadata";
  return "project data";
}

}  // namespace tamsel
