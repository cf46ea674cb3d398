#include "internal/store/cloud/cloud_records.h"

#include <algorithm>
#include <map>

#include "internal/base/clock.h"
#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"

namespace store {

namespace {

base::Error notLinked() { return base::Error::New("project is not linked to a cloud project"); }

std::string nowStamp() { return base::formatRFC3339(storeNow()); }

}  // namespace

template <class Fields>
void recordFields(Fields& f, CloudRef& v) {
  f.field("name", v.Name)
      .fieldIfSet("headId", v.HeadID)
      .fieldIfSet("displayName", v.DisplayName);
}

void writeJSON(base::json::Writer& w, const CloudRef& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, CloudRef& out) {
  return base::json::readRecord(v, "CloudRef", out);
}

base::Error readJSON(base::json::StreamReader& s, CloudRef& out) {
  return base::json::readRecord(s, "CloudRef", out);
}

template <class Fields>
void recordFields(Fields& f, CloudRemote& v) {
  f.fieldIfSet("repairScanStatus", v.RepairScanStatus)
      .fieldIfSet("repairScanCursor", v.RepairScanCursor)
      .field("projectId", v.ProjectID)
      .field("ownerUsername", v.OwnerUsername)
      .field("projectSlug", v.ProjectSlug)
      .field("projectName", v.ProjectName)
      .fieldIfSet("projectUrl", v.ProjectURL)
      .field("visibility", v.Visibility)
      .fieldIfSet("lineageId", v.LineageID)
      .fieldIfSet("showProjectUrlAfterFirstSync", v.ShowProjectURLAfterFirstSync)
      .field("linkedAt", v.LinkedAt)
      .fieldIfSet("lastSyncAt", v.LastSyncAt)
      .fieldIfSet("lastSyncedRefs", v.LastSyncedRefs)
      .fieldIfSet("semanticMetadataVersion", v.SemanticMetadataVersion);
}

void writeJSON(base::json::Writer& w, const CloudRemote& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, CloudRemote& out) {
  return base::json::readRecord(v, "CloudRemote", out);
}

template <class Fields>
void recordFields(Fields& f, CloudMultipartPartState& v) {
  f.field("partNumber", v.PartNumber)
      .fieldIfSet("size", v.Size)
      .field("etag", v.ETag);
}

void writeJSON(base::json::Writer& w, const CloudMultipartPartState& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, CloudMultipartPartState& out) {
  return base::json::readRecord(v, "CloudMultipartPartState", out);
}

template <class Fields>
void recordFields(Fields& f, CloudMultipartUploadState& v) {
  f.field("objectId", v.ObjectID)
      .fieldIfSet("kind", v.Kind)
      .fieldIfSet("size", v.Size)
      .fieldIfSet("storageKey", v.StorageKey)
      .fieldIfSet("targetRegionId", v.TargetRegionID)
      .field("uploadId", v.UploadID)
      .field("partSize", v.PartSize)
      .fieldIfSet("completedParts", v.CompletedParts);
}

void writeJSON(base::json::Writer& w, const CloudMultipartUploadState& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, CloudMultipartUploadState& out) {
  return base::json::readRecord(v, "CloudMultipartUploadState", out);
}

template <class Fields>
void recordFields(Fields& f, CloudSyncJournal& v) {
  f.field("id", v.ID)
      .field("projectId", v.ProjectID)
      .field("stage", v.Stage)
      .fieldIfSet("direction", v.Direction)
      .field("startedAt", v.StartedAt)
      .field("updatedAt", v.UpdatedAt)
      .fieldIfSet("expectedRefs", v.ExpectedRefs)
      .fieldIfSet("targetRefs", v.TargetRefs)
      .fieldIfSet("objectIds", v.ObjectIDs)
      .fieldIfSet("checkpointIds", v.CheckpointIDs)
      .fieldIfSet("currentObjectId", v.CurrentObjectID)
      .fieldIfSet("currentObjectName", v.CurrentObjectName)
      .fieldIfSet("currentObjectKind", v.CurrentObjectKind)
      .fieldIfSet("stageDetail", v.StageDetail)
      .fieldIfSet("failureMessage", v.FailureMessage)
      .fieldIfSet("failureDetails", v.FailureDetails)
      .fieldIfSet("stageCompleted", v.StageCompleted)
      .fieldIfSet("stageTotal", v.StageTotal)
      .fieldIfSet("completedBytes", v.CompletedBytes)
      .fieldIfSet("totalBytes", v.TotalBytes)
      .fieldIfSet("completedObjects", v.CompletedObjects)
      .fieldIfSet("totalObjects", v.TotalObjects)
      .fieldIfSet("activeTransfers", v.ActiveTransfers)
      .fieldIfSet("maxConcurrency", v.MaxConcurrency)
      .fieldIfSet("skippedObjects", v.SkippedObjects)
      .fieldIfSet("cacheHits", v.CacheHits)
      .fieldIfSet("retryCount", v.RetryCount)
      .fieldIfSet("planAttempt", v.PlanAttempt)
      .fieldIfSet("resumeAttempt", v.ResumeAttempt)
      .fieldIfSet("completedObjectIds", v.CompletedObjectIDs)
      .fieldIfSet("uploadSessionId", v.UploadSessionID)
      .fieldIfSet("multipartUploads", v.MultipartUploads);
}

void writeJSON(base::json::Writer& w, const CloudSyncJournal& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, CloudSyncJournal& out) {
  return base::json::readRecord(v, "CloudSyncJournal", out);
}

std::string cloudRemotePath(const std::string& projectFolder) {
  return base::joinPath(repositoryRoot(projectFolder), "remote.json");
}

std::string syncJournalPath(const std::string& projectFolder) {
  return base::joinPath(repositoryRoot(projectFolder), "sync-journal.json");
}

base::Error atomicCloudStorageWrite(const std::string& path, std::string_view data) {
  // The store's one atomic write: temporary file in the same folder, flushed, renamed, folder
  // flushed; owner-only, since these records name the user's cloud account and projects.
  return writeFileAtomically(path, data, 0600, kCloudRecordTempName);
}

base::Error withCloudSyncJournalRetry(const std::function<base::Error()>& operation) { return operation(); }

base::Result<std::optional<CloudRemote>> LoadCloudRemote(const std::string& projectFolder) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  CloudRemote remote;
  if (base::Error err = readJSON(cloudRemotePath(*root), remote)) {
    if (err.is(base::kNotFound)) return std::optional<CloudRemote>();
    return err;
  }
  return std::optional<CloudRemote>(std::move(remote));
}

base::Error SaveCloudRemote(const std::string& projectFolder, CloudRemote remote, CloudRemote* written) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  if (remote.LinkedAt.empty()) remote.LinkedAt = nowStamp();
  const std::string path = cloudRemotePath(*root);
  if (base::Error err = withCloudSyncJournalRetry([&] { return atomicCloudStorageJSON(path, remote); })) return err;
  if (written != nullptr) *written = std::move(remote);
  return {};
}

namespace {

// Loads the link for a change; "project is not linked" when there is none.
base::Result<CloudRemote> linkForChange(const std::string& projectFolder) {
  base::Result<std::optional<CloudRemote>> remote = LoadCloudRemote(projectFolder);
  if (!remote.ok()) return remote.error();
  if (!remote->has_value()) return notLinked();
  return std::move(**remote);
}

}  // namespace

base::Error MarkCloudSync(const std::string& projectFolder, const std::vector<CloudRef>& refs) {
  base::Result<CloudRemote> remote = linkForChange(projectFolder);
  if (!remote.ok()) return remote.error();
  remote->LastSyncAt = nowStamp();
  remote->LastSyncedRefs = normalizeCloudRefs(refs);
  return SaveCloudRemote(projectFolder, std::move(*remote));
}

base::Error MarkCloudLineage(const std::string& projectFolder, const std::string& lineageID) {
  base::Result<CloudRemote> remote = linkForChange(projectFolder);
  if (!remote.ok()) return remote.error();
  if (remote->LineageID == lineageID) return {};
  remote->LineageID = lineageID;
  return SaveCloudRemote(projectFolder, std::move(*remote));
}

base::Error MarkCloudSemanticMetadataSynced(const std::string& projectFolder, int64_t version) {
  if (version == 0) return {};
  base::Result<CloudRemote> remote = linkForChange(projectFolder);
  if (!remote.ok()) return remote.error();
  remote->SemanticMetadataVersion = version;
  return SaveCloudRemote(projectFolder, std::move(*remote));
}

base::Error MarkCloudRepairScan(const std::string& projectFolder, const std::string& projectID,
                                const std::string& status, const std::string& cursor) {
  base::Result<std::optional<CloudRemote>> loaded = LoadCloudRemote(projectFolder);
  if (!loaded.ok()) return loaded.error();
  // The link was replaced (or removed) while the scan ran: its position belongs to no one now.
  if (!loaded->has_value() || (*loaded)->ProjectID != projectID) {
    return base::Error::New("cloud project changed during repair scan");
  }
  CloudRemote remote = std::move(**loaded);
  if (remote.RepairScanStatus == status && remote.RepairScanCursor == cursor) return {};
  remote.RepairScanStatus = status;
  remote.RepairScanCursor = cursor;
  return SaveCloudRemote(projectFolder, std::move(remote));
}

base::Error SaveCloudSyncJournal(const std::string& projectFolder, CloudSyncJournal journal) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  const std::string now = nowStamp();
  if (journal.StartedAt.empty()) {
    // Callers rebuild the record for every save; the transfer began at its journal's first save.
    base::Result<std::optional<CloudSyncJournal>> previous = LoadCloudSyncJournal(*root);
    if (previous.ok() && previous->has_value() && (*previous)->ID == journal.ID) {
      journal.StartedAt = (*previous)->StartedAt;
    }
    if (journal.StartedAt.empty()) journal.StartedAt = now;
  }
  journal.UpdatedAt = now;
  const std::string path = syncJournalPath(*root);
  return withCloudSyncJournalRetry([&] { return writeJSON(path, journal); });
}

base::Result<std::optional<CloudSyncJournal>> LoadCloudSyncJournal(const std::string& projectFolder) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  CloudSyncJournal journal;
  const std::string path = syncJournalPath(*root);
  base::Error err = withCloudSyncJournalRetry([&] { return readJSON(path, journal); });
  if (err) {
    if (err.is(base::kNotFound)) return std::optional<CloudSyncJournal>();
    return err;
  }
  return std::optional<CloudSyncJournal>(std::move(journal));
}

base::Error ClearCloudSyncJournal(const std::string& projectFolder) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  return removeFile(syncJournalPath(*root));
}

std::vector<CloudRef> normalizeCloudRefs(const std::vector<CloudRef>& refs) {
  // Keyed by the folded name: refs become files and ideas, and two names that differ only in
  // letter case would meet in one file on a volume that ignores case.
  std::map<std::string, CloudRef> byName;
  for (const CloudRef& ref : refs) {
    CloudRef kept;
    kept.Name = std::string(base::trimSpace(ref.Name));
    if (kept.Name.empty()) continue;
    kept.HeadID = std::string(base::trimSpace(ref.HeadID));
    kept.DisplayName = cleanIdeaName(ref.DisplayName);
    byName[base::foldCase(kept.Name)] = std::move(kept);
  }
  std::vector<CloudRef> out;
  out.reserve(byName.size());
  for (auto& [folded, ref] : byName) out.push_back(std::move(ref));
  std::sort(out.begin(), out.end(), [](const CloudRef& a, const CloudRef& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace store
