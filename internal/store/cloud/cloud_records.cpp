#include "internal/store/cloud/cloud_records.h"

#include <algorithm>
#include <map>

#include "internal/base/clock.h"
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

void writeJSON(base::json::Writer& w, const CloudRef& v) {
  w.beginObject();
  base::json::field(w, "name", v.Name);
  base::json::fieldIfSet(w, "headId", v.HeadID);
  base::json::fieldIfSet(w, "displayName", v.DisplayName);
  w.endObject();
}

template <class Fields>
void readFields(Fields& r, CloudRef& out) {
  r.field("name", out.Name).field("headId", out.HeadID).field("displayName", out.DisplayName);
}

base::Error readJSON(const base::json::Value& v, CloudRef& out) { return base::json::readRecord(v, "CloudRef", out); }

base::Error readJSON(base::json::StreamReader& s, CloudRef& out) { return base::json::readRecord(s, "CloudRef", out); }

void writeJSON(base::json::Writer& w, const CloudRemote& v) {
  w.beginObject();
  base::json::fieldIfSet(w, "repairScanStatus", v.RepairScanStatus);
  base::json::fieldIfSet(w, "repairScanCursor", v.RepairScanCursor);
  base::json::field(w, "projectId", v.ProjectID);
  base::json::field(w, "ownerUsername", v.OwnerUsername);
  base::json::field(w, "projectSlug", v.ProjectSlug);
  base::json::field(w, "projectName", v.ProjectName);
  base::json::fieldIfSet(w, "projectUrl", v.ProjectURL);
  base::json::field(w, "visibility", v.Visibility);
  base::json::fieldIfSet(w, "lineageId", v.LineageID);
  base::json::fieldIfSet(w, "showProjectUrlAfterFirstSync", v.ShowProjectURLAfterFirstSync);
  base::json::field(w, "linkedAt", v.LinkedAt);
  base::json::fieldIfSet(w, "lastSyncAt", v.LastSyncAt);
  base::json::fieldIfSet(w, "lastSyncedRefs", v.LastSyncedRefs);
  base::json::fieldIfSet(w, "semanticMetadataVersion", v.SemanticMetadataVersion);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, CloudRemote& out) {
  base::json::ObjectReader r(v, "CloudRemote");
  r.field("repairScanStatus", out.RepairScanStatus).field("repairScanCursor", out.RepairScanCursor);
  r.field("projectId", out.ProjectID).field("ownerUsername", out.OwnerUsername);
  r.field("projectSlug", out.ProjectSlug).field("projectName", out.ProjectName);
  r.field("projectUrl", out.ProjectURL).field("visibility", out.Visibility).field("lineageId", out.LineageID);
  r.field("showProjectUrlAfterFirstSync", out.ShowProjectURLAfterFirstSync).field("linkedAt", out.LinkedAt);
  r.field("lastSyncAt", out.LastSyncAt).field("lastSyncedRefs", out.LastSyncedRefs);
  r.field("semanticMetadataVersion", out.SemanticMetadataVersion);
  return r.error();
}

void writeJSON(base::json::Writer& w, const CloudMultipartPartState& v) {
  w.beginObject();
  base::json::field(w, "partNumber", v.PartNumber);
  base::json::fieldIfSet(w, "size", v.Size);
  base::json::field(w, "etag", v.ETag);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, CloudMultipartPartState& out) {
  base::json::ObjectReader r(v, "CloudMultipartPartState");
  r.field("partNumber", out.PartNumber).field("size", out.Size).field("etag", out.ETag);
  return r.error();
}

void writeJSON(base::json::Writer& w, const CloudMultipartUploadState& v) {
  w.beginObject();
  base::json::field(w, "objectId", v.ObjectID);
  base::json::fieldIfSet(w, "kind", v.Kind);
  base::json::fieldIfSet(w, "size", v.Size);
  base::json::fieldIfSet(w, "storageKey", v.StorageKey);
  base::json::fieldIfSet(w, "targetRegionId", v.TargetRegionID);
  base::json::field(w, "uploadId", v.UploadID);
  base::json::field(w, "partSize", v.PartSize);
  base::json::fieldIfSet(w, "completedParts", v.CompletedParts);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, CloudMultipartUploadState& out) {
  base::json::ObjectReader r(v, "CloudMultipartUploadState");
  r.field("objectId", out.ObjectID).field("kind", out.Kind).field("size", out.Size);
  r.field("storageKey", out.StorageKey).field("targetRegionId", out.TargetRegionID);
  r.field("uploadId", out.UploadID).field("partSize", out.PartSize).field("completedParts", out.CompletedParts);
  return r.error();
}

void writeJSON(base::json::Writer& w, const CloudSyncJournal& v) {
  w.beginObject();
  base::json::field(w, "id", v.ID);
  base::json::field(w, "projectId", v.ProjectID);
  base::json::field(w, "stage", v.Stage);
  base::json::fieldIfSet(w, "direction", v.Direction);
  base::json::field(w, "startedAt", v.StartedAt);
  base::json::field(w, "updatedAt", v.UpdatedAt);
  base::json::fieldIfSet(w, "expectedRefs", v.ExpectedRefs);
  base::json::fieldIfSet(w, "targetRefs", v.TargetRefs);
  base::json::fieldIfSet(w, "objectIds", v.ObjectIDs);
  base::json::fieldIfSet(w, "checkpointIds", v.CheckpointIDs);
  base::json::fieldIfSet(w, "currentObjectId", v.CurrentObjectID);
  base::json::fieldIfSet(w, "currentObjectName", v.CurrentObjectName);
  base::json::fieldIfSet(w, "currentObjectKind", v.CurrentObjectKind);
  base::json::fieldIfSet(w, "stageDetail", v.StageDetail);
  base::json::fieldIfSet(w, "failureMessage", v.FailureMessage);
  base::json::fieldIfSet(w, "failureDetails", v.FailureDetails);
  base::json::fieldIfSet(w, "stageCompleted", v.StageCompleted);
  base::json::fieldIfSet(w, "stageTotal", v.StageTotal);
  base::json::fieldIfSet(w, "completedBytes", v.CompletedBytes);
  base::json::fieldIfSet(w, "totalBytes", v.TotalBytes);
  base::json::fieldIfSet(w, "completedObjects", v.CompletedObjects);
  base::json::fieldIfSet(w, "totalObjects", v.TotalObjects);
  base::json::fieldIfSet(w, "activeTransfers", v.ActiveTransfers);
  base::json::fieldIfSet(w, "maxConcurrency", v.MaxConcurrency);
  base::json::fieldIfSet(w, "skippedObjects", v.SkippedObjects);
  base::json::fieldIfSet(w, "cacheHits", v.CacheHits);
  base::json::fieldIfSet(w, "retryCount", v.RetryCount);
  base::json::fieldIfSet(w, "planAttempt", v.PlanAttempt);
  base::json::fieldIfSet(w, "resumeAttempt", v.ResumeAttempt);
  base::json::fieldIfSet(w, "completedObjectIds", v.CompletedObjectIDs);
  base::json::fieldIfSet(w, "uploadSessionId", v.UploadSessionID);
  base::json::fieldIfSet(w, "multipartUploads", v.MultipartUploads);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, CloudSyncJournal& out) {
  base::json::ObjectReader r(v, "CloudSyncJournal");
  r.field("id", out.ID).field("projectId", out.ProjectID).field("stage", out.Stage);
  r.field("direction", out.Direction).field("startedAt", out.StartedAt).field("updatedAt", out.UpdatedAt);
  r.field("expectedRefs", out.ExpectedRefs).field("targetRefs", out.TargetRefs);
  r.field("objectIds", out.ObjectIDs).field("checkpointIds", out.CheckpointIDs);
  r.field("currentObjectId", out.CurrentObjectID).field("currentObjectName", out.CurrentObjectName);
  r.field("currentObjectKind", out.CurrentObjectKind).field("stageDetail", out.StageDetail);
  r.field("failureMessage", out.FailureMessage).field("failureDetails", out.FailureDetails);
  r.field("stageCompleted", out.StageCompleted).field("stageTotal", out.StageTotal);
  r.field("completedBytes", out.CompletedBytes).field("totalBytes", out.TotalBytes);
  r.field("completedObjects", out.CompletedObjects).field("totalObjects", out.TotalObjects);
  r.field("activeTransfers", out.ActiveTransfers).field("maxConcurrency", out.MaxConcurrency);
  r.field("skippedObjects", out.SkippedObjects).field("cacheHits", out.CacheHits);
  r.field("retryCount", out.RetryCount).field("planAttempt", out.PlanAttempt);
  r.field("resumeAttempt", out.ResumeAttempt).field("completedObjectIds", out.CompletedObjectIDs);
  r.field("uploadSessionId", out.UploadSessionID).field("multipartUploads", out.MultipartUploads);
  return r.error();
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

base::Error SaveCloudRemote(const std::string& projectFolder, CloudRemote remote) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  if (remote.LinkedAt.empty()) remote.LinkedAt = nowStamp();
  const std::string path = cloudRemotePath(*root);
  return withCloudSyncJournalRetry([&] { return atomicCloudStorageJSON(path, remote); });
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
