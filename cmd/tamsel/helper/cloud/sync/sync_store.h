// The store's side of an upload: what a sync or a publication sends (the checkpoints with their
// objects) and the link-safety verdict, read from the store folder through a seam that tests
// replace.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_snapshot.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/objects/object_cache.h"

namespace tamsel {

// One checkpoint of the upload: its id, the ids of every object it needs, and its record's
// other fields as the cloud receives them.
struct cloudSyncCheckpoint {
  std::string id;
  std::vector<std::string> objectIDs;
  std::function<void(base::json::Writer&)> writeFields;  // the record's fields except "id" and "objectIds"
};

// What a sync uploads.
struct cloudSyncSnapshot {
  std::string lineageID;
  std::vector<store::CloudRef> refs;
  std::vector<cloudSyncCheckpoint> checkpoints;
  std::vector<store::CloudObject> objects;  // each with its local path
  int64_t semanticMetadataVersion = 0;
};

// Whether the folder may still be pushed onto the cloud's refs.
struct cloudLinkVerdict {
  std::string status;  // "safe", "first_push", "local_ahead", or a refusal
  std::string message;
  std::string warning;
  std::string recommendedAction;
  std::string json;  // the verdict record as sent in "linkSafety"
};

// The store's side of a sync, replaceable in tests.
struct cloudSyncStore {
  // The snapshot still to upload, leaving out the checkpoints the cloud already holds.
  std::function<base::Result<cloudSyncSnapshot>(const store::Context&, const std::string& root,
                                                const std::set<std::string>& confirmed)>
      buildSince;
  // Recomputes the semantic metadata of confirmed checkpoints for upload.
  std::function<base::Error(const store::Context&, const std::string& root, cloudSyncSnapshot& snapshot,
                            const std::set<std::string>& confirmed)>
      refreshMetadata;
  // The link-safety verdict of the folder against the cloud project's refs; history holds the
  // cloud checkpoints behind cloud heads the folder does not hold.
  std::function<base::Result<cloudLinkVerdict>(const std::string& root, const std::string& lineageID,
                                               const std::vector<store::CloudRef>& remoteRefs,
                                               const std::vector<store::CloudCheckpoint>& history)>
      compare;
};
cloudSyncStore& currentCloudSyncStore();
class ScopedCloudSyncStore {
 public:
  explicit ScopedCloudSyncStore(cloudSyncStore replacement);
  ~ScopedCloudSyncStore();
  ScopedCloudSyncStore(const ScopedCloudSyncStore&) = delete;
  ScopedCloudSyncStore& operator=(const ScopedCloudSyncStore&) = delete;

 private:
  cloudSyncStore previous_;
};

// The store's snapshot as an upload sends it.
cloudSyncSnapshot fromStoreSnapshot(store::CloudSnapshot snapshot);

}  // namespace tamsel
