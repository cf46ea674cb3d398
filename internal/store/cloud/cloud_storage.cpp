/*
 * Keeps a receipt per project of the checkpoints and blobs its cloud project has confirmed, and
 * answers from it which objects can be fetched back. Confirming walks the ancestry of the given
 * checkpoints and records each blob with a checkpoint that lists it; lookups later read that
 * checkpoint again and compare blob and size before they rely on the entry. A receipt counts only
 * for the link it was made under, so most lookups go through a check of project, lineage and link
 * time. Functions that rewrite the receipt hold one lock file from reading to writing. When the
 * link changes, the objects of the earlier receipt are first brought into the project.
 */
#include "internal/store/cloud/cloud_storage.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/locks.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/objects/objects.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/records/object_id.h"

namespace store {

namespace {

// Gives origins one spelling, so that one with a trailing slash equals the same one without. Blank
// text, or slashes alone, come out empty, which ConfirmCloudCheckpoints refuses.
std::string trimOrigin(std::string_view origin) {
  std::string_view trimmed = base::trimSpace(origin);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

// Confirming, recovering and adopting a lineage all take this same lock, so none of them can
// overwrite a receipt that another has read and is still changing.
std::string cloudStorageLockPath(const std::string& projectFolder) {
  return base::joinPath(repositoryRoot(projectFolder), ".cloud-storage.lock");
}

// One file of a checkpoint as the receipt sees it.
struct PayloadFile {
  // For a set's as-saved original this is the path of the set itself, so one path can appear twice
  // with different blobs.
  std::string path;
  std::string blob;
  int64_t size = 0;
};

// Every file entry, then each set's as-saved original that is not listed already.
std::vector<PayloadFile> payloadFiles(const Commit& commit) {
  std::vector<PayloadFile> files;
  // Holds blobs, not paths. File entries are added without consulting it, so two files with equal
  // bytes both stay in the list; only originals are held back by it.
  std::set<std::string> listed;
  if (commit.Files) {
    for (const FileEntry& file : *commit.Files) {
      files.push_back({file.Path, file.Blob, file.Size});
      listed.insert(file.Blob);
    }
  }
  if (commit.AbletonSets) {
    for (const AbletonSetEntry& set : *commit.AbletonSets) {
      // An empty blob means the set has no separate original. The insert also drops an original
      // that an earlier set already contributed.
      if (set.OriginalBlob.empty() || !listed.insert(set.OriginalBlob).second) continue;
      files.push_back({set.Path, set.OriginalBlob, set.OriginalSize});
    }
  }
  return files;
}

// Linking the same project again gives a new LinkedAt and so makes the old receipt foreign. The
// origin is not compared here; callers that depend on it check it themselves.
bool matchesConnection(const cloudStorageReceipt& receipt, const CloudStorageScope& scope) {
  return receipt.Version == 1 && receipt.ProjectID == scope.remote.ProjectID &&
         receipt.LineageID == scope.config.LineageID && receipt.LinkedAt == scope.remote.LinkedAt;
}

CloudObject backedObject(const std::string& projectFolder, const std::string& blob, int64_t size,
                         const std::string& name) {
  return CloudObject{blob, "blob", size, LookupObjectPath(projectFolder, blob), name};
}

// Failures the fetcher reports that say something about this computer rather than the cloud.
bool localFailure(const base::Error& err) {
  // preserveCloudStorageReceipt returns these unchanged. Anything else from the fetcher is
  // reported as history the cloud cannot supply.
  return err.findErrno() != 0 || err.is(kLinkInStore) || err.is(kContextCanceled) || err.is(kDeadlineExceeded);
}

// The store's legacy object folder holds anything (or cannot be read): copies may remain there.
bool legacyObjectCopiesMayRemain(const std::string& projectFolder) {
  // Only emptiness matters, so names are enough and no entry needs its details read.
  base::Result<std::vector<ListedEntry>> entries =
      sortedDirectoryEntries(base::joinPath(repositoryRoot(projectFolder), "objects/sha256"), EntryDetail::kName);
  // A missing folder proves there are no copies. Any other failure counts as "may remain", which
  // costs a full pass but overlooks nothing.
  if (!entries.ok()) return !entries.error().is(base::kNotFound);
  return !entries->empty();
}

// The kind is attached as well as named in the text, so callers can test for it with is() even
// after a reason has been added to the message.
base::Error unrecovered() {
  return base::Error::New(kCloudSnapshotHistoryUnavailable.name, &kCloudSnapshotHistoryUnavailable);
}

}  // namespace

template <class Fields>
void recordFields(Fields& f, cloudStoredBlob& v) {
  f.field("checkpointId", v.CheckpointID)
      .field("size", v.Size)
      .fieldIfSet("name", v.Name);
}

void writeJSON(base::json::Writer& w, const cloudStoredBlob& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, cloudStoredBlob& out) {
  return base::json::readRecord(v, "cloudStoredBlob", out);
}

// Absent maps are written as empty objects, since checkReceipt refuses a receipt that lacks either
// of them.
void writeJSON(base::json::Writer& w, const cloudStorageReceipt& v) {
  w.beginObject();
  base::json::field(w, "version", v.Version);
  base::json::field(w, "projectId", v.ProjectID);
  base::json::field(w, "lineageId", v.LineageID);
  base::json::field(w, "linkedAt", v.LinkedAt);
  base::json::field(w, "origin", v.Origin);
  base::json::field(w, "checkpoints", v.Checkpoints.value_or(std::map<std::string, bool>{}));
  base::json::field(w, "objects", v.Objects.value_or(std::map<std::string, cloudStoredBlob>{}));
  w.endObject();
}

// Decodes the fields only. How they must agree with each other is left to checkReceipt, which
// readCloudStorageReceipt runs right after decoding.
base::Error readJSON(const base::json::Value& v, cloudStorageReceipt& out) {
  base::json::ObjectReader r(v, "cloudStorageReceipt");
  r.field("version", out.Version).field("projectId", out.ProjectID).field("lineageId", out.LineageID);
  r.field("linkedAt", out.LinkedAt).field("origin", out.Origin);
  r.field("checkpoints", out.Checkpoints).field("objects", out.Objects);
  return r.error();
}

// The resulting text is also the key under which a receipt is kept in memory, so reading and
// writing must both build it here.
std::string cloudStoragePath(const std::string& projectFolder) {
  return base::joinPath(repositoryRoot(projectFolder), "cloud-storage.json");
}

// Pairs the cloud link with the project's config, and fails unless the project is linked and both
// speak of the same lineage. It reads both anew on each call, which lets callers detect a link
// that changed while they worked.
base::Result<CloudStorageScope> cloudStorageScope(const std::string& projectFolder) {
  base::Result<std::optional<CloudRemote>> remote = LoadCloudRemote(projectFolder);
  if (!remote.ok()) return remote.error();
  if (!remote->has_value() || (*remote)->ProjectID.empty()) {
    return base::Error::New("project is not linked to cloud storage");
  }
  base::Result<Config> config = loadConfig(projectFolder);
  if (!config.ok()) return config.error();
  // The config must have a lineage, while a link without one is accepted. With L1 in the config, a
  // link naming L1 or nothing passes and one naming L2 fails.
  if (config->LineageID.empty() || (!(*remote)->LineageID.empty() && (*remote)->LineageID != config->LineageID)) {
    return base::Error::New("cloud storage lineage does not match the project");
  }
  // The first star opens the result and the second the optional; both were checked above.
  return CloudStorageScope{std::move(**remote), std::move(*config)};
}

namespace {

// The receipts read last, each with the bytes it was read from: a sync or pull reads its folder's
// receipt at several steps, and it lists every object of the project. Reading the file again is
// cheap; only bytes that differ are decoded again.
struct keptReceipts {
  struct entry {
    std::string bytes;
    cloudStorageReceipt receipt;
  };
  // Guards byPath, including the comparison of bytes and the copying of a receipt out of it.
  std::mutex mu;
  std::map<std::string, entry> byPath;
};
// The object is never deleted, so no destructor can run at exit while a thread still uses the map
// or its mutex.
keptReceipts& receiptsRead() {
  static keptReceipts* kept = new keptReceipts;  // used by request threads until exit
  return *kept;
}

// Hands out a copy made under the lock: callers such as ConfirmCloudCheckpoints go on to change
// their receipt, and the kept one must still match its bytes.
std::optional<cloudStorageReceipt> keptReceipt(const std::string& path, const std::string& bytes) {
  keptReceipts& kept = receiptsRead();
  std::lock_guard<std::mutex> lock(kept.mu);
  auto found = kept.byPath.find(path);
  if (found == kept.byPath.end() || found->second.bytes != bytes) return std::nullopt;
  return found->second.receipt;
}

// What a receipt read back must hold before anything trusts it.
base::Error checkReceipt(const cloudStorageReceipt& receipt) {
  if (receipt.Version != 1 || receipt.Origin.empty() || !receipt.Checkpoints || !receipt.Objects) {
    return base::Error::New("invalid cloud storage receipt");
  }
  for (const auto& [blob, entry] : *receipt.Objects) {
    // Each object has to name a checkpoint that the same receipt marks as held, because lookups go
    // from the blob to that checkpoint's record to find its path.
    auto confirmed = receipt.Checkpoints->find(entry.CheckpointID);
    if (!validDownloadHash(blob) || !validDownloadHash(entry.CheckpointID) || entry.Size < 0 ||
        confirmed == receipt.Checkpoints->end() || !confirmed->second) {
      return base::Error::New("invalid cloud object receipt");
    }
  }
  for (const auto& [checkpoint, held] : *receipt.Checkpoints) {
    if (!validDownloadHash(checkpoint)) return base::Error::New("invalid cloud checkpoint receipt");
  }
  return {};
}

// Callers pass only receipts that satisfy checkReceipt, so a later hit can skip both decoding and
// checking.
void keepReceipt(const std::string& path, std::string bytes, const cloudStorageReceipt& receipt) {
  keptReceipts& kept = receiptsRead();
  std::lock_guard<std::mutex> lock(kept.mu);
  // A simple bound of 16 projects: a 17th path empties the map and starts again with one entry.
  // Replacing a path already present never clears it.
  if (kept.byPath.size() >= 16 && kept.byPath.count(path) == 0) kept.byPath.clear();
  kept.byPath[path] = {std::move(bytes), receipt};
}

}  // namespace

// Reads the file on each call, then takes the kept receipt if the bytes are the same, or else
// decodes, checks and keeps the new one. Errors of the file access are returned as they are,
// because callers treat kNotFound as "nothing confirmed yet".
base::Result<cloudStorageReceipt> readCloudStorageReceipt(const std::string& projectFolder) {
  const std::string path = cloudStoragePath(projectFolder);
  if (base::Error err = downloadRegularFile(repositoryRoot(projectFolder), path)) return err;
  base::Result<std::string> bytes = readFileBytes(path, kRecordMaxBytes);
  if (!bytes.ok()) return bytes.error();
  if (std::optional<cloudStorageReceipt> kept = keptReceipt(path, *bytes)) return std::move(*kept);
  base::Result<cloudStorageReceipt> decoded = base::json::unmarshal<cloudStorageReceipt>(*bytes);
  if (!decoded.ok()) return base::Error::WithPrefix("decode " + path + ": ", decoded.error());
  cloudStorageReceipt receipt = std::move(decoded).value();
  if (base::Error err = checkReceipt(receipt)) return err;
  // Comes last, since it moves the bytes away and must see only a receipt that passed the check.
  keepReceipt(path, std::move(*bytes), receipt);
  return receipt;
}

namespace {

// Writes the receipt and keeps it as read from the bytes written: the steps after a
// confirmation (the cache's compaction, the next plan) read it again at once.
base::Error writeCloudStorageReceipt(const std::string& projectFolder, const cloudStorageReceipt& receipt) {
  base::Result<std::string> text = base::json::marshal(receipt, base::json::Style::Compact);
  if (!text.ok()) return text.error();
  std::string data = std::move(text).value();
  // Added before both the write and the keeping: the kept bytes must equal the file's exactly, or
  // the next read would decode everything again.
  data.push_back('\n');
  const std::string path = cloudStoragePath(projectFolder);
  if (base::Error err = atomicCloudStorageWrite(path, data)) return err;
  // A receipt that would be refused on reading is not kept, so the next read decodes the file and
  // reports the problem instead of being served from memory.
  if (!checkReceipt(receipt)) keepReceipt(path, std::move(data), receipt);
  return {};
}

}  // namespace

// The receipt as seen by the link in use. The scope comes first, so an unlinked project fails
// before its receipt is opened; a receipt that does not exist still comes back as kNotFound.
base::Result<cloudStorageReceipt> currentCloudStorageReceipt(const std::string& projectFolder) {
  base::Result<CloudStorageScope> scope = cloudStorageScope(projectFolder);
  if (!scope.ok()) return scope.error();
  base::Result<cloudStorageReceipt> receipt = readCloudStorageReceipt(projectFolder);
  if (!receipt.ok()) return receipt.error();
  if (!matchesConnection(*receipt, *scope)) {
    return base::Error::New("cloud storage receipt belongs to another connection");
  }
  return receipt;
}

// Every failure, be it no link, no receipt or one of another connection, gives an empty origin.
std::string CloudStorageOrigin(const std::string& projectFolder) {
  base::Result<cloudStorageReceipt> receipt = currentCloudStorageReceipt(projectFolder);
  return receipt.ok() ? receipt->Origin : "";
}

// Picks the blobs whose download can be skipped. Without a current receipt the set is empty, so
// nothing is skipped; otherwise the wanted size, the receipt's size and the file's size must all
// agree.
std::set<std::string> CloudConfirmedLibraryBlobs(const std::string& projectFolder, const std::vector<CloudObject>& blobs) {
  std::set<std::string> held;
  base::Result<cloudStorageReceipt> receipt = currentCloudStorageReceipt(projectFolder);
  if (!receipt.ok()) return held;
  for (const CloudObject& blob : blobs) {
    auto entry = receipt->Objects->find(blob.ID);
    if (entry == receipt->Objects->end() || entry->second.Size != blob.Size) continue;
    // Checked before the ID is turned into a file path below.
    if (!validObjectID(blob.ID)) continue;
    // One look at the file is enough to skip its download: whatever uses it checks the folders
    // on its way and its bytes first, and fetches it again when that fails.
    base::Result<FileInfo> info = lstatPath(objectPath(projectFolder, blob.ID));
    if (info.ok() && info->isRegular() && info->size == blob.Size) held.insert(blob.ID);
  }
  return held;
}

// Records that the given checkpoints, and every ancestor reached from them, are held by the cloud.
// The file is written once at the very end, so any earlier return leaves the previous receipt as
// it was.
base::Error ConfirmCloudCheckpoints(const std::string& projectFolder, const std::string& projectID,
                                    const std::string& origin, const std::vector<std::string>& checkpointIDs) {
  const std::string trimmedOrigin = trimOrigin(origin);
  if (projectID.empty() || trimmedOrigin.empty()) {
    return base::Error::New("cloud confirmation requires a project and origin");
  }
  base::Result<CloudStorageScope> scope = cloudStorageScope(projectFolder);
  if (!scope.ok()) return scope.error();
  // The confirmation may arrive after the project was linked elsewhere, and must not then be
  // recorded for the new link.
  if (scope->remote.ProjectID != projectID) {
    return base::Error::New("cloud confirmation project no longer matches the linked project");
  }
  base::Result<projectHandle> project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  const std::string& folder = project->folder();
  if (base::Error err = mkdirAll(project->storeRoot(), 0755)) return err;
  base::Result<LockHandle> lock = acquireCloudStorageLock(cloudStorageLockPath(folder), false, false, false);
  if (!lock.ok()) return lock.error();

  base::Result<cloudStorageReceipt> read = readCloudStorageReceipt(folder);
  // No receipt simply means a first confirmation. One that exists but cannot be read stops the
  // call, so it is not replaced by an empty one.
  if (!read.ok() && !read.error().is(base::kNotFound)) return read.error();
  cloudStorageReceipt receipt;
  // What the kept receipt confirmed already: with every ancestor of each (an earlier walk went
  // below it), so the walk stops there, and its objects keep the checkpoint they were met in.
  std::map<std::string, bool> confirmedBefore;
  // Earlier confirmations are carried over only for the same link and origin. Under any other,
  // they would claim objects for a cloud project that never confirmed them.
  if (read.ok() && matchesConnection(*read, *scope) && read->Origin == trimmedOrigin) {
    receipt = std::move(*read);
    confirmedBefore = *receipt.Checkpoints;
  } else {
    // Filled by position, so the order must follow the struct's: version, project, lineage, link
    // time, origin, then the two maps.
    receipt = cloudStorageReceipt{1, projectID, scope->config.LineageID, scope->remote.LinkedAt, trimmedOrigin,
                                  std::map<std::string, bool>{}, std::map<std::string, cloudStoredBlob>{}};
  }

  // Depth-first over the whole ancestry, with a stack of its own: histories of many thousands
  // of checkpoints must not exhaust the thread's stack.
  struct Visit {
    std::string id;
    // Set for parents below the download boundary, whose records may be absent without that being
    // an error.
    bool optional = false;
  };
  std::vector<Visit> pending;
  // Pushed in reverse, because the stack gives back the last one first: for A, B it pushes B then
  // A and visits A first. The parents below are pushed the same way, so first parents go first.
  for (auto it = checkpointIDs.rbegin(); it != checkpointIDs.rend(); ++it) pending.push_back({*it, false});
  std::set<std::string> visited;
  // Below the first checkpoint of a downloaded history the parents were never downloaded.
  const std::string boundary = downloadHistoryBoundary(folder);
  while (!pending.empty()) {
    Visit visit = std::move(pending.back());
    pending.pop_back();
    // Checked before the ID is used to read a record, and for parents as well as for the IDs
    // passed in.
    if (!validDownloadHash(visit.id)) {
      return base::Error::New("invalid confirmed checkpoint ID " + base::quote(visit.id));
    }
    // Branches that merge share ancestors; without this set those would be walked once per route.
    if (!visited.insert(visit.id).second) continue;
    // Asks the copy taken before the walk, not the receipt being filled, so only checkpoints from
    // earlier confirmations end the descent.
    if (confirmedBefore.count(visit.id) != 0) continue;
    base::Result<Commit> commit = validatedCloudStorageCommit(folder, visit.id);
    if (!commit.ok()) {
      // Skipped before it is marked, so the receipt never claims a checkpoint whose record is not
      // here.
      if (visit.optional && commit.error().is(base::kNotFound)) continue;
      return commit.error();
    }
    (*receipt.Checkpoints)[visit.id] = true;
    for (const PayloadFile& file : payloadFiles(*commit)) {
      auto existing = receipt.Objects->find(file.blob);
      // One blob ID can have only one length, so two sizes mean that a record or the receipt is
      // wrong, and nothing is written.
      if (existing != receipt.Objects->end() && existing->second.Size != file.size) {
        return base::Error::New("confirmed checkpoints disagree about object size");
      }
      // Entries met in this walk do move to the checkpoint visited later. If C and its parent B
      // are both new and share a blob, C claims it first and B then takes it over; had B been
      // confirmed earlier, the entry would stay with B.
      if (existing != receipt.Objects->end() && confirmedBefore.count(existing->second.CheckpointID) != 0) continue;
      (*receipt.Objects)[file.blob] = cloudStoredBlob{visit.id, file.size, file.path};
    }
    const bool parentsOptional = visit.id == boundary;
    for (auto it = commit->ParentIDs.rbegin(); it != commit->ParentIDs.rend(); ++it) {
      pending.push_back({*it, parentsOptional});
    }
  }

  // The link is read again because it can change during a long walk. The receipt is written only
  // if it still describes the link in use.
  base::Result<CloudStorageScope> after = cloudStorageScope(folder);
  if (!after.ok()) return after.error();
  if (!matchesConnection(receipt, *after)) return base::Error::New("cloud connection changed during confirmation");
  return writeCloudStorageReceipt(folder, receipt);
}

// Looks up one blob; the final true marks a find, and every failure gives the empty result. The
// receipt alone does not suffice: the checkpoint it names must be readable and list the blob at
// the recorded size.
CloudBackedObjectResult CloudBackedObject(const std::string& projectFolder, std::string_view blobID) {
  base::Result<cloudStorageReceipt> receipt = currentCloudStorageReceipt(projectFolder);
  if (!receipt.ok()) return {};
  auto entry = receipt->Objects->find(std::string(blobID));
  if (entry == receipt->Objects->end()) return {};
  base::Result<Commit> commit = validatedCloudStorageCommit(projectFolder, entry->second.CheckpointID);
  if (!commit.ok()) return {};
  for (const PayloadFile& file : payloadFiles(*commit)) {
    if (file.blob == blobID && file.size == entry->second.Size) {
      return {backedObject(projectFolder, file.blob, file.size, file.path), entry->second.CheckpointID, true};
    }
  }
  return {};
}

// Resolves the whole receipt in two passes: first it reads each named checkpoint once and indexes
// its files by blob, then it matches every entry against that index. Unlike CloudBackedObject, one
// entry that does not fit fails the whole call.
base::Result<CloudBackedObjectsResult> cloudStorageReceiptObjects(const std::string& projectFolder,
                                                                  const cloudStorageReceipt& receipt) {
  std::map<std::string, std::map<std::string, PayloadFile>> byCheckpoint;
  const std::map<std::string, cloudStoredBlob> none;
  const auto& objects = receipt.Objects ? *receipt.Objects : none;
  for (const auto& [blob, entry] : objects) {
    if (byCheckpoint.count(entry.CheckpointID) != 0) continue;
    base::Result<Commit> commit = validatedCloudStorageCommit(projectFolder, entry.CheckpointID);
    if (!commit.ok()) return commit.error();
    auto& index = byCheckpoint[entry.CheckpointID];
    // The key is still intact here: std::move is only a cast, and the file's contents move in the
    // assignment, after the index lookup. Of two files with the same blob the later one remains.
    for (PayloadFile& file : payloadFiles(*commit)) index[file.blob] = std::move(file);
  }
  CloudBackedObjectsResult result;
  for (const auto& [blob, entry] : objects) {
    const auto& index = byCheckpoint[entry.CheckpointID];
    auto file = index.find(blob);
    if (file == index.end() || file->second.size != entry.Size) {
      return base::Error::New("cloud object receipt does not match its checkpoint");
    }
    result.objects[blob] = backedObject(projectFolder, blob, entry.Size, file->second.path);
    result.checkpoints[blob] = entry.CheckpointID;
  }
  return result;
}

base::Result<CloudBackedObjectsResult> CloudBackedObjects(const std::string& projectFolder) {
  base::Result<cloudStorageReceipt> receipt = currentCloudStorageReceipt(projectFolder);
  if (!receipt.ok()) return receipt.error();
  return cloudStorageReceiptObjects(projectFolder, *receipt);
}

// Makes sure every object of the receipt is stored with the project, one checkpoint at a time.
// Checkpoints finished before a failure stay preserved, and a repeated call fetches only what is
// still missing.
base::Error preserveCloudStorageReceipt(const Context& ctx, const std::string& projectFolder,
                                        const cloudStorageReceipt& receipt, const CloudStorageFetcher& fetcher) {
  base::Result<CloudBackedObjectsResult> backed = cloudStorageReceiptObjects(projectFolder, receipt);
  if (!backed.ok()) return backed.error();
  std::map<std::string, std::vector<CloudObject>> groups;  // ascending checkpoint ids
  for (const auto& [blob, object] : backed->objects) groups[backed->checkpoints[blob]].push_back(object);
  for (const auto& [checkpoint, group] : groups) {
    if (base::Error err = ctx.err()) return err;
    std::vector<CloudObject> missing;
    for (const CloudObject& object : group) {
      base::Result<std::string> local = verifiedObjectPath(projectFolder, object.ID);
      if (local.ok()) continue;
      // Only a copy that is absent or unusable is worth fetching. Other errors would not be cured
      // by a download, so they end the call.
      if (!objectNeedsRecovery(local.error())) return local.error();
      missing.push_back(object);
    }
    if (!missing.empty()) {
      if (!fetcher) return unrecovered();
      // One request per checkpoint, with just its missing objects. Project and origin come from
      // the receipt, because the current link may already name another project.
      base::Error err = fetcher(ctx, projectFolder, receipt.ProjectID, receipt.Origin, missing, checkpoint);
      if (err) {
        if (localFailure(err)) return err;
        return base::Error::Wrap(unrecovered().message() + ": " + err.message(), err, &kCloudSnapshotHistoryUnavailable);
      }
    }
    // Starts only when the whole group should be present, and verifies each object again, so a
    // fetch that reported success without delivering is noticed here.
    for (const CloudObject& object : group) {
      if (base::Error err = ctx.err()) return err;
      base::Result<std::string> local = verifiedObjectPath(projectFolder, object.ID);
      if (!local.ok()) return local.error();
      base::Result<std::string> kept = preserveProjectObject(projectFolder, *local, object);
      if (!kept.ok()) return kept.error();
    }
  }
  return {};
}

base::Error RecoverCloudStorageFromPreviousRemote(const Context& ctx, const std::string& projectFolder,
                                                  const std::string& origin, const CloudStorageFetcher& fetcher) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  if (base::Error err = ctx.err()) return err;
  // The lease and then the lock are held in this scope until the function returns, which spans the
  // fetching, the preserving and the final checks.
  base::Result<CloudObjectLease> lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  base::Result<LockHandle> lock = acquireCloudStorageLock(cloudStorageLockPath(*root), false, false, false);
  if (!lock.ok()) return lock.error();

  base::Result<cloudStorageReceipt> receipt = readCloudStorageReceipt(*root);
  if (!receipt.ok() && !receipt.error().is(base::kNotFound)) return receipt.error();
  base::Result<std::optional<CloudRemote>> remote = LoadCloudRemote(*root);
  if (!remote.ok()) return remote.error();
  // Without a receipt nothing was confirmed, so there is nothing to preserve and only the link is
  // compared again below.
  if (receipt.ok()) {
    base::Result<Config> config = loadConfig(*root);
    if (!config.ok()) return config.error();
    if (receipt->ProjectID.empty() || receipt->LineageID.empty() || receipt->LineageID != config->LineageID) {
      return base::Error::New("previous cloud storage receipt does not match this project's lineage");
    }
    // The receipt's origin was trimmed when it was written, so the one passed in must be trimmed
    // too before they are compared.
    if (trimOrigin(origin) != receipt->Origin) {
      return base::Error::New(
          "previous checkpoint storage belongs to a different cloud origin; reconnect its original Pelmo service "
          "before changing projects");
    }
    // A receipt of the link in use lists objects that this link's cloud project holds: the sync
    // cannot make any of them unreachable, so none needs keeping (nor checking) first. Only a
    // receipt of an earlier link, whose project the sync will no longer name, is preserved.
    const bool earlierLink = !remote->has_value() || !matchesConnection(*receipt, CloudStorageScope{**remote, *config});
    if (earlierLink) {
      if (base::Error err = preserveCloudStorageReceipt(ctx, *root, *receipt, fetcher)) return err;
      base::Result<Config> configAfter = loadConfig(*root);
      if (!configAfter.ok()) return configAfter.error();
      base::Result<cloudStorageReceipt> receiptAfter = readCloudStorageReceipt(*root);
      if (!receiptAfter.ok()) return receiptAfter.error();
      // Fetching can take long, so both files are read again. The receipt is compared as a whole,
      // since a single added object would not have been preserved.
      if (configAfter->LineageID != config->LineageID || !(*receiptAfter == *receipt)) {
        return base::Error::New("snapshot storage identity changed during preservation; try again");
      }
    }
  }
  if (base::Error err = ctx.err()) return err;
  base::Result<std::optional<CloudRemote>> remoteAfter = LoadCloudRemote(*root);
  if (!remoteAfter.ok()) return remoteAfter.error();
  // Compares the optionals themselves, so staying unlinked counts as unchanged, while a link added
  // or removed in the meantime is an error.
  if (!(*remoteAfter == *remote)) {
    return base::Error::New("cloud connection changed during snapshot preservation; try again");
  }
  return {};
}

// Moves the project to the given lineage and takes its receipt along, so that earlier
// confirmations still match. Blank input changes nothing.
base::Error AdoptProjectLineage(const std::string& projectFolder, const std::string& lineageID) {
  const std::string lineage(base::trimSpace(lineageID));
  if (lineage.empty()) return {};
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  base::Result<LockHandle> lock = acquireCloudStorageLock(cloudStorageLockPath(*root), false, false, false);
  if (!lock.ok()) return lock.error();
  base::Result<Config> config = loadConfig(*root);
  if (!config.ok()) return config.error();
  // Remembered before the config is rewritten, as it decides whether the receipt belonged to this
  // project's former lineage.
  const std::string previous = config->LineageID;
  base::Result<cloudStorageReceipt> receipt = readCloudStorageReceipt(*root);
  if (!receipt.ok() && !receipt.error().is(base::kNotFound)) return receipt.error();
  // Runs after the receipt was read, so an unreadable receipt stops the call while the config is
  // still untouched.
  if (base::Error err = SetProjectLineageID(*root, lineage)) return err;
  // With L1 in both config and receipt, adopting L2 rewrites both. A receipt that names some other
  // lineage was foreign before and is left alone.
  if (!receipt.ok() || previous.empty() || receipt->LineageID != previous || previous == lineage) return {};
  receipt->LineageID = lineage;
  base::Result<projectHandle> project = openProject(*root);
  if (!project.ok()) return project.error();
  return writeCloudStorageReceipt(project->folder(), *receipt);
}

// A project with no receipt yet may be compacted. An unlinked project, or a receipt that is
// invalid or of another connection, stops the call before any object is touched.
base::Error CompactCloudObjects(const std::string& projectFolder) {
  base::Result<cloudStorageReceipt> receipt = currentCloudStorageReceipt(projectFolder);
  if (!receipt.ok() && !receipt.error().is(base::kNotFound)) return receipt.error();
  return compactCheckedCloudObjects(projectFolder);
}

base::Error compactCheckedCloudObjects(const std::string& projectFolder) {
  base::Result<LockHandle> exclusive = cloudCacheExclusive();
  if (!exclusive.ok()) {
    // Someone else is using the cache, so the work is left undone and reported as success; a later
    // call can do it.
    if (exclusive.error().is(kCloudStorageBusy)) return {};
    return exclusive.error();
  }
  base::Error gathered;
  {
    // Held for the gathering alone; the block ends it before the trimming, while the exclusive
    // hold on the cache lasts until the return.
    CheckoutInitializationLock initialization = lockCheckoutInitialization(projectFolder);
    // Without a legacy copy left to remove, only the records met since the store last placed
    // their objects can need placing: the whole history is gone through only while old copies remain.
    gathered = legacyObjectCopiesMayRemain(projectFolder) ? migrateProjectObjectsChecked(projectFolder, true)
                                                          : migrateNewProjectObjects(projectFolder);
  }
  // The cache is trimmed whatever the gathering did; its own failure changes nothing for the caller.
  (void)trimCloudObjectCacheLocked();
  // A failed gathering is reported only now, after the trimming has had its turn.
  return gathered;
}

}  // namespace store
