// The storage receipt S/cloud-storage.json: what the linked cloud project has confirmed to hold
// (checkpoints, and for each of their blobs one checkpoint that holds it), for exactly one
// connection (project, lineage, link time, service origin). With it a missing local blob can be
// fetched again, and linking elsewhere first keeps locally what only the old project held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/records/config.h"

namespace store {
// Files only a previous cloud project held could not be fetched back before relinking.
inline constexpr base::ErrorKind kCloudSnapshotHistoryUnavailable{
    "original snapshot files could not be recovered from the previous cloud project"};

// One confirmed blob.
struct cloudStoredBlob {
  std::string CheckpointID;  // "checkpointId"
  int64_t Size = 0;          // "size"
  std::string Name;          // "name", omitted when empty
  bool operator==(const cloudStoredBlob&) const = default;
};
void writeJSON(base::json::Writer& w, const cloudStoredBlob& v);
base::Error readJSON(const base::json::Value& v, cloudStoredBlob& out);

// The record of S/cloud-storage.json. The maps are absent only in a damaged file.
struct cloudStorageReceipt {
  int64_t Version = 0;
  std::string ProjectID;
  std::string LineageID;
  std::string LinkedAt;
  std::string Origin;
  std::optional<std::map<std::string, bool>> Checkpoints;
  std::optional<std::map<std::string, cloudStoredBlob>> Objects;
  bool operator==(const cloudStorageReceipt&) const = default;
};
void writeJSON(base::json::Writer& w, const cloudStorageReceipt& v);
base::Error readJSON(const base::json::Value& v, cloudStorageReceipt& out);

std::string cloudStoragePath(const std::string& projectFolder);

// The link and the store's configuration, when the folder is linked and its lineage agrees.
struct CloudStorageScope {
  CloudRemote remote;
  Config config;
};
base::Result<CloudStorageScope> cloudStorageScope(const std::string& projectFolder);
// The receipt as stored and checked; a missing file gives the not-found error.
base::Result<cloudStorageReceipt> readCloudStorageReceipt(const std::string& projectFolder);
// The receipt when it belongs to the current connection.
base::Result<cloudStorageReceipt> currentCloudStorageReceipt(const std::string& projectFolder);
// The current receipt's origin, "" when there is none.
std::string CloudStorageOrigin(const std::string& projectFolder);

// Of the blobs given, those a finished sync or pull already stored here: the current receipt
// records each at its size, and the folder's library holds a file of that size in its place. The
// receipt is read once and each blob costs one query, however many files the checkpoint has.
std::set<std::string> CloudConfirmedLibraryBlobs(const std::string& projectFolder, const std::vector<CloudObject>& blobs);

// Records the checkpoints, their whole ancestry and their blobs as held by the linked project.
base::Error ConfirmCloudCheckpoints(const std::string& projectFolder, const std::string& projectID,
                                    const std::string& origin, const std::vector<std::string>& checkpointIDs);

// The storage receipt's confirmation that the cloud holds a blob. CloudBackedObject reports every
// failure as "not found"; CloudBackedObjects returns it ("project is not linked to cloud storage"
// without a link, the not-found error without a receipt).
struct CloudBackedObjectResult {
  CloudObject object;
  std::string checkpointID;
  bool found = false;
};
CloudBackedObjectResult CloudBackedObject(const std::string& projectFolder, std::string_view blobID);
struct CloudBackedObjectsResult {
  std::map<std::string, CloudObject> objects;
  std::map<std::string, std::string> checkpoints;
};
base::Result<CloudBackedObjectsResult> CloudBackedObjects(const std::string& projectFolder);
base::Result<CloudBackedObjectsResult> cloudStorageReceiptObjects(const std::string& projectFolder,
                                                                  const cloudStorageReceipt& receipt);

// Downloads the objects of the named cloud project so that a verified local copy of each can be
// found afterwards.
using CloudStorageFetcher = std::function<base::Error(
    const Context& ctx, const std::string& projectFolder, const std::string& projectID, const std::string& origin,
    const std::vector<CloudObject>& objects, const std::string& checkpointID)>;

// Run at the start of every sync: keeps a verified local copy, in the project's snapshot library,
// of every blob the receipt (of this or a previous connection of the same lineage and origin)
// lists, fetching what is missing. The caller opens the store first (Init,
// internal/store/init.h), before this takes the cache lease and the storage lock.
base::Error RecoverCloudStorageFromPreviousRemote(const Context& ctx, const std::string& projectFolder,
                                                  const std::string& origin, const CloudStorageFetcher& fetcher);
base::Error preserveCloudStorageReceipt(const Context& ctx, const std::string& projectFolder,
                                        const cloudStorageReceipt& receipt, const CloudStorageFetcher& fetcher);

// Gives the folder another lineage (linking it to a project of another lineage): a receipt kept
// under the old one follows it, so that what only its project holds can still be preserved.
// The caller opens the store first (Init, internal/store/init.h), outside the storage lock.
base::Error AdoptProjectLineage(const std::string& projectFolder, const std::string& lineageID);

// Gathers every checkpoint blob into the project's snapshot library and trims the object cache;
// does nothing while the cache is in use.
base::Error CompactCloudObjects(const std::string& projectFolder);
// The same, once the caller found the receipt sound.
base::Error compactCheckedCloudObjects(const std::string& projectFolder);

}  // namespace store
