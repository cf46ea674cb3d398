/*
 * Keeps the in-memory table that admits one transfer per folder and lets other threads find, mark,
 * cancel or await it. A begin function normalises the root, derives the key, inserts a record and
 * hands back an end function that takes the record out again. The marking functions look the
 * record up by folder, while most readers take a record the caller already holds. The table's
 * mutex guards the map, and each record has one mutex for its session fields and another for its
 * done flag. Where locks nest, the table's is taken first.
 */
#include "cmd/tamsel/helper/cloud/shared/active.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <utility>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"

namespace tamsel {

activeCloudSyncRegistry& activeCloudSyncs() {
  static activeCloudSyncRegistry* registry = new activeCloudSyncRegistry;  // outlives every request thread
  return *registry;
}

// The flag is set under doneMu_, so a waiter that has just tested it and is about to sleep cannot
// miss the notification. The notification itself comes after the unlock, so a woken thread need
// not queue for the mutex.
void activeCloudSyncOperation::closeDone() {
  {
    std::lock_guard<std::mutex> lock(doneMu_);
    done_ = true;
  }
  doneCv_.notify_all();
}

bool activeCloudSyncOperation::isDone() {
  std::lock_guard<std::mutex> lock(doneMu_);
  return done_;
}

bool activeCloudSyncOperation::waitDone(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(doneMu_);
  // The predicate is tested before sleeping and after each wake-up, so an operation that is
  // already done returns at once and a spurious wake-up does not count as done. After a timeout
  // the result is the flag's value at that moment.
  return doneCv_.wait_for(lock, wait, [this] { return done_; });
}

base::Result<std::string> normalizeCloudOperationRoot(const std::string& root) {
  if (base::trimSpace(root).empty()) return base::Error::New("projectRoot is required");
  base::Result<std::string> absolute = base::absPath(root);
  if (!absolute.ok()) return absolute.error();
  char resolved[PATH_MAX];
  // realpath fails for a folder that does not exist; the absolute path is then used as it is, with
  // no error.
  if (::realpath(absolute->c_str(), resolved) != nullptr) return std::string(resolved);
  return absolute;
}

// The prefixes keep the two forms of key from colliding: device 5 and inode 42 give "inode:5:42",
// a failed stat gives "path:" and the root.
std::string cloudOperationKey(const std::string& normalizedRoot) {
  struct stat st {};
  if (::stat(normalizedRoot.c_str(), &st) == 0) {
    return "inode:" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
  }
  return "path:" + normalizedRoot;
}

base::Result<activeCloudSyncRecord> registerActiveCloudSync(const std::string& root, cloudOperationKind kind,
                                                            std::function<void()> cancel) {
  base::Result<std::string> normalized = normalizeCloudOperationRoot(root);
  if (!normalized.ok()) return normalized.error();
  const std::string key = cloudOperationKey(*normalized);
  activeCloudSyncRegistry& registry = activeCloudSyncs();
  // The file system lookups are finished by now, so a slow disk does not hold up the whole table.
  // The check and the insertion below must share this one lock, or two requests could both find
  // the folder free. The key does not contain the kind, so a pull blocks an upload and the other
  // way round.
  std::lock_guard<std::mutex> lock(registry.mu);
  if (registry.byRoot.count(key) != 0) return base::Error::New("cloud sync is already in progress");
  auto record = std::make_shared<activeCloudSyncOperation>();
  record->projectRoot = *normalized;
  record->kind = kind;
  record->cancel = std::move(cancel);
  registry.byRoot[key] = record;
  return record;
}

void unregisterActiveCloudSync(const activeCloudSyncRecord& record) {
  if (!record) return;
  activeCloudSyncRegistry& registry = activeCloudSyncs();
  std::lock_guard<std::mutex> lock(registry.mu);
  // Found by its record, not by the folder: the folder may have been removed or replaced while
  // the transfer ran, so its identity now can differ from the one it registered under, and
  // resolving it again would cost the lookups the operation was spared.
  for (auto it = registry.byRoot.begin(); it != registry.byRoot.end(); ++it) {
    // Pointers are compared, so a later operation registered under the same key is not removed by
    // an older one's end. A second call for the same record finds nothing and changes nothing.
    if (it->second == record) {
      registry.byRoot.erase(it);
      record->closeDone();
      return;
    }
  }
}

base::Result<activeCloudSyncRecord> activeCloudSyncForProject(const std::string& root) {
  base::Result<std::string> normalized = normalizeCloudOperationRoot(root);
  if (!normalized.ok()) return normalized.error();
  const std::string key = cloudOperationKey(*normalized);
  activeCloudSyncRegistry& registry = activeCloudSyncs();
  std::lock_guard<std::mutex> lock(registry.mu);
  auto it = registry.byRoot.find(key);
  // An empty record in a successful result means that nothing runs for the folder; an error means
  // that the root could not be normalised.
  if (it == registry.byRoot.end()) return activeCloudSyncRecord{};
  return it->second;
}

base::Result<cloudOperation> beginCloudOperation(const store::Context& parent, const std::string& root,
                                                 cloudOperationKind kind) {
  store::Context context = store::Context::WithParent(parent);
  // The cancel function holds its own copy of the context, so it can be called from another thread
  // through the record, whatever became of the cloudOperation.
  base::Result<activeCloudSyncRecord> record = registerActiveCloudSync(root, kind, [context] { context.cancel(); });
  if (!record.ok()) {
    // Only the context made above is cancelled; the transfer that already holds the folder has its
    // own and goes on.
    context.cancel();
    return record.error();
  }
  cloudOperation operation;
  operation.context = context;
  operation.record = *record;
  // Captures the record and the context by value, so the function works without the cloudOperation
  // it came from. The record leaves the table first, so the folder is free again before the
  // context is cancelled.
  operation.end = [registered = *record, context] {
    unregisterActiveCloudSync(registered);
    context.cancel();
  };
  return operation;
}

base::Result<cloudOperation> beginHelperOwnedCloudSync(const std::string& root) {
  return beginCloudOperation(store::Context::WithCancel(), root, cloudOperationKind::upload);
}

base::Result<cloudOperation> beginCloudPull(const store::Context& parent, const std::string& root) {
  return beginCloudOperation(parent, root, cloudOperationKind::pull);
}

namespace {

std::string trimmed(const std::string& text) { return std::string(base::trimSpace(text)); }

// Folds "nothing runs" and "root could not be normalised" into null, so the marking functions
// below do nothing in either case. The table's lock is released again before they take the
// record's.
activeCloudSyncRecord runningRecord(const std::string& root) {
  base::Result<activeCloudSyncRecord> record = activeCloudSyncForProject(root);
  return record.ok() ? *record : nullptr;
}

}  // namespace

void setActiveCloudSyncUploadSession(const std::string& root, const std::string& projectID,
                                     const std::string& uploadSessionID) {
  // A blank session ID leaves both fields as they were, so a pair set earlier survives. Otherwise
  // both are written under one lock, and a reader gets a project and session that belong together.
  if (trimmed(uploadSessionID).empty()) return;
  activeCloudSyncRecord record = runningRecord(root);
  if (!record) return;
  std::lock_guard<std::mutex> lock(record->mu);
  record->projectID = trimmed(projectID);
  record->uploadSessionID = trimmed(uploadSessionID);
}

std::pair<std::string, std::string> activeCloudSyncSession(const activeCloudSyncRecord& record) {
  if (!record) return {};
  std::lock_guard<std::mutex> lock(record->mu);
  return {record->projectID, record->uploadSessionID};
}

void markActiveCloudSyncCompleting(const std::string& root, const std::string& uploadSessionID) {
  activeCloudSyncRecord record = runningRecord(root);
  if (!record) return;
  std::lock_guard<std::mutex> lock(record->mu);
  // A blank ID clears the mark, since an empty completingSessionID matches no session.
  record->completingSessionID = trimmed(uploadSessionID);
}

bool activeCloudSyncIsCompleting(const activeCloudSyncRecord& record, const std::string& uploadSessionID) {
  if (!record) return false;
  std::lock_guard<std::mutex> lock(record->mu);
  // Without the test for empty, a blank ID would equal the field's initial value and count as
  // completing before any mark was set.
  return !record->completingSessionID.empty() && record->completingSessionID == trimmed(uploadSessionID);
}

void markActiveCloudSyncFinishing(const std::string& root) {
  activeCloudSyncRecord record = runningRecord(root);
  if (!record) return;
  std::lock_guard<std::mutex> lock(record->mu);
  record->finishing = true;
}

void clearActiveCloudSyncFinishing(const std::string& root) {
  activeCloudSyncRecord record = runningRecord(root);
  if (!record) return;
  std::lock_guard<std::mutex> lock(record->mu);
  record->finishing = false;
}

bool activeCloudSyncIsFinishing(const activeCloudSyncRecord& record) {
  if (!record) return false;
  std::lock_guard<std::mutex> lock(record->mu);
  return record->finishing;
}

void setActiveCloudSyncOutcome(const activeCloudSyncRecord& record, const std::string& state) {
  if (!record) return;
  std::lock_guard<std::mutex> lock(record->mu);
  record->outcome = state;
}

std::string activeCloudSyncOutcome(const activeCloudSyncRecord& record) {
  if (!record) return {};
  std::lock_guard<std::mutex> lock(record->mu);
  return record->outcome;
}

store::CloudSyncJournal finishingCloudSyncJournal() {
  store::CloudSyncJournal journal;
  journal.Stage = "updating_local_state";
  journal.Direction = "upload";
  journal.StageDetail = "Updating local cloud state";
  journal.StageCompleted = 1;
  journal.StageTotal = 1;
  return journal;
}

cloudUploadStatus cloudUploadStatusSnapshot(const std::string& root) {
  cloudUploadStatus status;
  base::Result<std::string> normalized = normalizeCloudOperationRoot(root);
  if (!normalized.ok()) {
    status.error = normalized.error();
    return status;
  }
  const std::string key = cloudOperationKey(*normalized);
  activeCloudSyncRegistry& registry = activeCloudSyncs();
  // Held across the journal read so the journal and the running flag belong together.
  std::lock_guard<std::mutex> lock(registry.mu);
  base::Result<std::optional<store::CloudSyncJournal>> journal = store::LoadCloudSyncJournal(*normalized);
  activeCloudSyncRecord record;
  // A running pull leaves record empty, so it is neither reported as running nor able to produce
  // the finishing journal.
  if (auto it = registry.byRoot.find(key); it != registry.byRoot.end() && it->second->kind == cloudOperationKind::upload) {
    record = it->second;
  }
  // Set before the journal's error is looked at, so a failed read still tells whether an upload
  // runs.
  status.running = record != nullptr;
  if (!journal.ok()) {
    status.error = journal.error();
    return status;
  }
  // A stored journal wins over the finishing one, even when the running upload is marked as
  // finishing.
  if (journal->has_value()) {
    status.journal = std::move(**journal);
    return status;
  }
  // This takes the record's mutex while the table's is held. Code that holds a record's mutex must
  // therefore not ask for the table's, or the two threads could wait for each other.
  if (record && activeCloudSyncIsFinishing(record)) status.journal = finishingCloudSyncJournal();
  return status;
}

cloudOperationCounts activeCloudOperationCounts() {
  cloudOperationCounts counts;
  activeCloudSyncRegistry& registry = activeCloudSyncs();
  std::lock_guard<std::mutex> lock(registry.mu);
  // kind is read without the record's mutex because it is set before the record enters the table
  // and not changed afterwards.
  for (const auto& [key, record] : registry.byRoot) {
    (record->kind == cloudOperationKind::pull ? counts.pulls : counts.uploads)++;
  }
  return counts;
}

}  // namespace tamsel
