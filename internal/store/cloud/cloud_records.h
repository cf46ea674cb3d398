// The store's records of a project's link to a cloud project: the link (S/remote.json), the
// progress and resume record of a running or interrupted transfer (S/sync-journal.json), and the
// cloud ref exchanged with the service. A main project and its idea folders share one store
// folder, so they share one link and one journal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_stream_reader.h"
#include "internal/base/json_writer.h"

namespace store {

// One line of work as the cloud knows it.
struct CloudRef {
  std::string Name;         // "name": "main" or an idea id
  std::string HeadID;       // "headId", omitted when empty
  std::string DisplayName;  // "displayName", omitted when empty
  bool operator==(const CloudRef&) const = default;
};
void writeJSON(base::json::Writer& w, const CloudRef& v);
base::Error readJSON(const base::json::Value& v, CloudRef& out);
base::Error readJSON(base::json::StreamReader& s, CloudRef& out);

// The link record S/remote.json. The plug-in reads projectId, ownerUsername, projectSlug,
// projectName, projectUrl and visibility from the file directly: their keys are fixed.
struct CloudRemote {
  std::string RepairScanStatus;                  // "repairScanStatus", omitted when empty
  std::string RepairScanCursor;                  // "repairScanCursor", omitted when empty
  std::string ProjectID;                         // "projectId"
  std::string OwnerUsername;                     // "ownerUsername"
  std::string ProjectSlug;                       // "projectSlug"
  std::string ProjectName;                       // "projectName"
  std::string ProjectURL;                        // "projectUrl", omitted when empty
  std::string Visibility;                        // "visibility"
  std::string LineageID;                         // "lineageId", omitted when empty
  bool ShowProjectURLAfterFirstSync = false;     // "showProjectUrlAfterFirstSync", omitted when false
  std::string LinkedAt;                          // "linkedAt"
  std::string LastSyncAt;                        // "lastSyncAt", omitted when empty
  std::vector<CloudRef> LastSyncedRefs;          // "lastSyncedRefs", omitted when empty
  int64_t SemanticMetadataVersion = 0;           // "semanticMetadataVersion", omitted when 0
  bool operator==(const CloudRemote&) const = default;
};
void writeJSON(base::json::Writer& w, const CloudRemote& v);
base::Error readJSON(const base::json::Value& v, CloudRemote& out);

// One part of a multipart upload that object storage has stored.
struct CloudMultipartPartState {
  int64_t PartNumber = 0;  // "partNumber", always written
  int64_t Size = 0;        // "size", omitted when 0
  std::string ETag;        // "etag", always written, as object storage returned it
};
void writeJSON(base::json::Writer& w, const CloudMultipartPartState& v);
base::Error readJSON(const base::json::Value& v, CloudMultipartPartState& out);

// Resume state of one unfinished multipart upload.
struct CloudMultipartUploadState {
  std::string ObjectID;                                // "objectId"
  std::string Kind;                                    // "kind", omitted when empty
  int64_t Size = 0;                                    // "size", omitted when 0
  std::string StorageKey;                              // "storageKey", omitted when empty
  std::string TargetRegionID;                          // "targetRegionId", omitted when empty
  std::string UploadID;                                // "uploadId"
  int64_t PartSize = 0;                                // "partSize"
  std::vector<CloudMultipartPartState> CompletedParts;  // "completedParts", omitted when empty
};
void writeJSON(base::json::Writer& w, const CloudMultipartUploadState& v);
base::Error readJSON(const base::json::Value& v, CloudMultipartUploadState& out);

// The stages of a pull whose step counts its recovery reads: the folder's rewrite and the refs'
// move. Every other step count of a journal is only shown.
inline constexpr const char* kCloudPullMaterializingStage = "materializing";
inline constexpr const char* kCloudPullCompletingStage = "completing";

// The record S/sync-journal.json of the transfer that runs or was interrupted.
struct CloudSyncJournal {
  std::string ID;         // "id"
  std::string ProjectID;  // "projectId"
  std::string Stage;      // "stage"
  std::string Direction;  // "direction": "upload" or "download", omitted when empty
  std::string StartedAt;  // "startedAt": the first save of this transfer's journal
  std::string UpdatedAt;  // "updatedAt": the latest save
  std::vector<CloudRef> ExpectedRefs;
  std::vector<CloudRef> TargetRefs;
  std::vector<std::string> ObjectIDs;
  std::vector<std::string> CheckpointIDs;
  std::string CurrentObjectID;
  std::string CurrentObjectName;
  std::string CurrentObjectKind;
  std::string StageDetail;
  std::string FailureMessage;
  std::string FailureDetails;
  int64_t StageCompleted = 0;
  int64_t StageTotal = 0;
  int64_t CompletedBytes = 0;
  int64_t TotalBytes = 0;
  int64_t CompletedObjects = 0;
  int64_t TotalObjects = 0;
  int64_t ActiveTransfers = 0;
  int64_t MaxConcurrency = 0;
  int64_t SkippedObjects = 0;
  int64_t CacheHits = 0;
  int64_t RetryCount = 0;
  int64_t PlanAttempt = 0;
  int64_t ResumeAttempt = 0;
  std::vector<std::string> CompletedObjectIDs;
  std::string UploadSessionID;
  std::vector<CloudMultipartUploadState> MultipartUploads;
};
void writeJSON(base::json::Writer& w, const CloudSyncJournal& v);
base::Error readJSON(const base::json::Value& v, CloudSyncJournal& out);

// S/remote.json and S/sync-journal.json of the folder's store (repositoryRoot).
std::string cloudRemotePath(const std::string& projectFolder);
std::string syncJournalPath(const std::string& projectFolder);
// S/sync-progress.json: the journal as it stands while a transfer runs, when only what is shown
// (progress, the step's words) moved since the journal was last flushed. Written unflushed.
std::string syncProgressPath(const std::string& projectFolder);

// Replaces path with data through a ".cloud-storage-*" temporary file in its folder (0600, which
// the target keeps), flushed, renamed, and the folder flushed. On failure the old file stays and
// the temporary file is removed.
base::Error atomicCloudStorageWrite(const std::string& path, std::string_view data);
// The record as compact JSON and one newline, written as above.
template <class T>
base::Error atomicCloudStorageJSON(const std::string& path, const T& value) {
  base::Result<std::string> text = base::json::marshal(value, base::json::Style::Compact);
  if (!text.ok()) return text.error();
  std::string data = std::move(text).value();
  data.push_back('\n');
  return atomicCloudStorageWrite(path, data);
}

// Runs the operation once and returns its error unchanged: the one place a retry of journal
// renames and reads would go.
base::Error withCloudSyncJournalRetry(const std::function<base::Error()>& operation);

// The link; nullopt (no error) when the folder is not linked.
base::Result<std::optional<CloudRemote>> LoadCloudRemote(const std::string& projectFolder);
// Fills an empty linkedAt and writes remote.json compact; written, when given, receives the link
// as it now stands on disk. The caller opens the store first (Init, internal/store/init.h), as it
// does for each MarkCloud* below, which write through this.
base::Error SaveCloudRemote(const std::string& projectFolder, CloudRemote remote, CloudRemote* written = nullptr);
// Records a completed sync or pull: lastSyncAt now, lastSyncedRefs the normalised refs.
base::Error MarkCloudSync(const std::string& projectFolder, const std::vector<CloudRef>& refs);
// Records the lineage the folder took from its cloud project, so that the link names the same
// lineage as the store's config; writes only when it changed.
base::Error MarkCloudLineage(const std::string& projectFolder, const std::string& lineageID);
// Records the semantic metadata version sent; 0 does nothing.
base::Error MarkCloudSemanticMetadataSynced(const std::string& projectFolder, int64_t version);
// Records the repair-scan position of the given project ("cloud project changed during repair
// scan" when the link names another one); writes only when something changed.
base::Error MarkCloudRepairScan(const std::string& projectFolder, const std::string& projectID,
                                const std::string& status, const std::string& cursor);

// Stamps and writes the journal (indented). startedAt is kept from the caller's record, else from
// the journal of the same transfer already on disk, else now; updatedAt is always now. The
// stamps go into the file only. When this process flushed the journal on disk and nothing a
// recovery reads changed since (only progress), the record goes to the progress copy instead,
// unflushed: a stage's many progress writes cost no flush each.
base::Error SaveCloudSyncJournal(const std::string& projectFolder, CloudSyncJournal journal);
// nullopt (no error) when there is no journal. The progress copy, when whole and of the same
// journal, is what is read (the flushed journal otherwise).
base::Result<std::optional<CloudSyncJournal>> LoadCloudSyncJournal(const std::string& projectFolder);
// Removes the journal; a missing one is success.
base::Error ClearCloudSyncJournal(const std::string& projectFolder);

// Trimmed names (entries left without one dropped), trimmed heads, display names cleaned as idea
// names, one entry per name (names equal ignoring case are one; the later entry wins), sorted by
// name in byte order.
std::vector<CloudRef> normalizeCloudRefs(const std::vector<CloudRef>& refs);

}  // namespace store
