// The process-wide table of running cloud transfers: at most one upload (sync, publish as
// alternate) or pull per project folder. A transfer registers before it starts and leaves when
// its handler returns; cancel, cloud status and the busy check of restart and shutdown read the
// table. It lives only in memory: what survives a restart is the folder's sync journal.
//
// The table is keyed by the folder's identity on disk (device and inode), not by its spelling,
// so "Song", "Song/", a relative path, a symbolic link to it or a differently cased name on a
// case-insensitive volume all find the one running transfer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

enum class cloudOperationKind { upload, pull };

// One running transfer. projectRoot, kind and cancel never change after registration; the
// session fields are guarded by mu. A record stays readable after it left the table.
struct activeCloudSyncOperation {
  std::string projectRoot;  // the normalised root
  cloudOperationKind kind = cloudOperationKind::upload;
  std::function<void()> cancel;

  std::mutex mu;
  std::string uploadSessionID;
  std::string projectID;
  std::string completingSessionID;
  bool finishing = false;
  // The state the operation answered with ("synced", "sync_cancelled", ...), set just before it
  // leaves the table; a cancel that waited for a completing upload answers from it.
  std::string outcome;

  // Closed once, under the registry lock, by the unregistration that removes the record.
  void closeDone();
  bool isDone();
  // True when done closed within the wait.
  bool waitDone(std::chrono::milliseconds wait);

 private:
  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool done_ = false;
};
using activeCloudSyncRecord = std::shared_ptr<activeCloudSyncOperation>;

struct activeCloudSyncRegistry {
  std::mutex mu;
  std::map<std::string, activeCloudSyncRecord> byRoot;  // folder identity -> running operation
};
activeCloudSyncRegistry& activeCloudSyncs();

// The absolute, cleaned root with symbolic links resolved where the folder exists;
// "projectRoot is required" for a blank one.
base::Result<std::string> normalizeCloudOperationRoot(const std::string& root);
// The registry key of a normalised root: its device and inode, or the path when it cannot be
// examined (a folder that does not exist yet).
std::string cloudOperationKey(const std::string& normalizedRoot);

// "cloud sync is already in progress" when any transfer of the folder runs.
base::Result<activeCloudSyncRecord> registerActiveCloudSync(const std::string& root, cloudOperationKind kind,
                                                            std::function<void()> cancel);
// Removes the record when it is still its folder's entry, and closes its done.
void unregisterActiveCloudSync(const activeCloudSyncRecord& record);
base::Result<activeCloudSyncRecord> activeCloudSyncForProject(const std::string& root);

// A registered operation: its context, its record and the end function the handler runs when
// it returns (unregister, then cancel the context).
struct cloudOperation {
  store::Context context;
  activeCloudSyncRecord record;
  std::function<void()> end;
};
base::Result<cloudOperation> beginCloudOperation(const store::Context& parent, const std::string& root,
                                                 cloudOperationKind kind);
// An upload under a context of the helper's own: it outlives the plug-in's request.
base::Result<cloudOperation> beginHelperOwnedCloudSync(const std::string& root);
// A pull under the caller's context.
base::Result<cloudOperation> beginCloudPull(const store::Context& parent, const std::string& root);

void setActiveCloudSyncUploadSession(const std::string& root, const std::string& projectID,
                                     const std::string& uploadSessionID);
// {projectID, uploadSessionID}; two empty strings for no record.
std::pair<std::string, std::string> activeCloudSyncSession(const activeCloudSyncRecord& record);
void markActiveCloudSyncCompleting(const std::string& root, const std::string& uploadSessionID);
bool activeCloudSyncIsCompleting(const activeCloudSyncRecord& record, const std::string& uploadSessionID);
void markActiveCloudSyncFinishing(const std::string& root);
// The upload goes on past a finish (a sync that finished a publication, then sends what was saved
// on top of it): it may be cancelled again.
void clearActiveCloudSyncFinishing(const std::string& root);
bool activeCloudSyncIsFinishing(const activeCloudSyncRecord& record);
void setActiveCloudSyncOutcome(const activeCloudSyncRecord& record, const std::string& state);
std::string activeCloudSyncOutcome(const activeCloudSyncRecord& record);

// What cloud status shows for an upload: the stored journal (or, in the moment between the
// journal's removal and the end of a finishing upload, the "updating_local_state" one) and
// whether an upload runs. A read failure is returned with whatever was read.
struct cloudUploadStatus {
  std::optional<store::CloudSyncJournal> journal;
  bool running = false;
  base::Error error;
};
cloudUploadStatus cloudUploadStatusSnapshot(const std::string& root);
store::CloudSyncJournal finishingCloudSyncJournal();

// Running transfers by kind, for the busy check.
struct cloudOperationCounts {
  int uploads = 0;
  int pulls = 0;
};
cloudOperationCounts activeCloudOperationCounts();

}  // namespace tamsel
