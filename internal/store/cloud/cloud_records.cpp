#include "internal/store/cloud/cloud_records.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "internal/base/clock.h"
#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/file_hash_cache.h"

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

std::string syncProgressPath(const std::string& projectFolder) {
  return base::joinPath(repositoryRoot(projectFolder), "sync-progress.json");
}

namespace cloud_records_detail {

// What a recovery reads of a journal: the record without what is only shown while it runs. Step
// counts are shown only, but for a pull's rewrite and refs' move, whose steps its recovery reads.
std::string journalRecoveryFields(CloudSyncJournal journal) {
  journal.UpdatedAt.clear();
  journal.CurrentObjectID.clear();
  journal.CurrentObjectName.clear();
  journal.CurrentObjectKind.clear();
  journal.StageDetail.clear();
  journal.CompletedBytes = journal.TotalBytes = journal.CompletedObjects = journal.TotalObjects = 0;
  journal.ActiveTransfers = journal.MaxConcurrency = journal.SkippedObjects = journal.CacheHits = 0;
  journal.RetryCount = 0;
  const bool stepsRecovered = journal.Direction == "download" && (journal.Stage == kCloudPullMaterializingStage ||
                                                                  journal.Stage == kCloudPullCompletingStage);
  if (!stepsRecovered) journal.StageCompleted = journal.StageTotal = 0;
  base::Result<std::string> text = base::json::marshal(journal, base::json::Style::Compact);
  return text.ok() ? *text : std::string();
}

// The journal each folder's last flushed write in this process left, as its recovery fields and
// the file's status right after: while the file still has that status, a save that changes none
// of those fields need not be flushed again.
struct flushedJournal {
  std::string recoveryFields;
  FileInfo status;
  bool progressCopy = false;  // a progress copy was written since
};

struct flushedJournals {
  std::mutex mu;
  std::map<std::string, flushedJournal> byPath;
};

flushedJournals& processFlushedJournals() {
  static flushedJournals* journals = new flushedJournals();
  return *journals;
}

std::string journalText(const CloudSyncJournal& journal) {
  base::Result<std::string> text = base::json::marshal(journal, base::json::Style::Indented);
  return text.ok() ? *text + "\n" : std::string();
}

}  // namespace cloud_records_detail


base::Error SaveCloudSyncJournal(const std::string& projectFolder, CloudSyncJournal journal) {
  using namespace cloud_records_detail;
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
  const std::string progressPath = syncProgressPath(*root);
  const std::string recovery = journalRecoveryFields(journal);
  flushedJournals& flushed = processFlushedJournals();
  std::optional<flushedJournal> last;
  {
    std::lock_guard<std::mutex> lock(flushed.mu);
    if (auto it = flushed.byPath.find(path); it != flushed.byPath.end()) last = it->second;
  }
  // Only progress moved since the journal this process flushed, which is still the file: the
  // whole record goes beside it, unflushed, for the status to show. A power loss may take that
  // copy; the flushed journal holds all a recovery reads.
  if (last && !recovery.empty() && last->recoveryFields == recovery) {
    base::Result<FileInfo> present = lstatPath(path);
    if (present.ok() && sameFileVersion(*present, last->status)) {
      const std::string text = journalText(journal);
      if (!text.empty()) {
        {
          std::lock_guard<std::mutex> lock(flushed.mu);
          if (auto it = flushed.byPath.find(path); it != flushed.byPath.end()) it->second.progressCopy = true;
        }
        return writeFileUnflushed(progressPath, text, 0644);
      }
    }
  }
  if (base::Error err = withCloudSyncJournalRetry([&] { return writeJSON(path, journal); })) return err;
  base::Result<FileInfo> written = lstatPath(path);
  {
    std::lock_guard<std::mutex> lock(flushed.mu);
    if (written.ok() && !recovery.empty()) {
      flushed.byPath[path] = flushedJournal{recovery, *written};
    } else {
      flushed.byPath.erase(path);
    }
  }
  // A progress copy of a journal before this one is stale now, also one an earlier process left.
  if (!last || last->progressCopy) (void)removeFile(progressPath);
  return {};
}

base::Result<std::optional<CloudSyncJournal>> LoadCloudSyncJournal(const std::string& projectFolder) {
  using namespace cloud_records_detail;
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  CloudSyncJournal journal;
  const std::string path = syncJournalPath(*root);
  base::Error err = withCloudSyncJournalRetry([&] { return readJSON(path, journal); });
  if (err) {
    if (err.is(base::kNotFound)) return std::optional<CloudSyncJournal>();
    return err;
  }
  // The progress written beside the journal since its last flushed write: taken when it is whole
  // and belongs to that journal (everything a recovery reads is the same), else passed over.
  CloudSyncJournal progress;
  if (!readJSON(syncProgressPath(*root), progress) &&
      journalRecoveryFields(progress) == journalRecoveryFields(journal)) {
    return std::optional<CloudSyncJournal>(std::move(progress));
  }
  return std::optional<CloudSyncJournal>(std::move(journal));
}

base::Error ClearCloudSyncJournal(const std::string& projectFolder) {
  using namespace cloud_records_detail;
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  const std::string path = syncJournalPath(*root);
  {
    flushedJournals& flushed = processFlushedJournals();
    std::lock_guard<std::mutex> lock(flushed.mu);
    flushed.byPath.erase(path);
  }
  if (base::Error err = removeFile(path)) return err;
  // Without its journal the progress copy is never read; it goes so nothing is left behind.
  (void)removeFile(syncProgressPath(*root));
  return {};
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
