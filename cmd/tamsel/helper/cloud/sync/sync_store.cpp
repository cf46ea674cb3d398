/*
 * Converts the store's snapshot and comparison records into the forms an upload works with, and
 * holds the one process-wide set of functions that produces them. Callers fetch that set through
 * currentCloudSyncStore and call its members, which by default go to the store folder.
 * ScopedCloudSyncStore swaps the set's contents for its own lifetime, so a reference fetched
 * earlier sees the replacement too.
 */
#include "cmd/tamsel/helper/cloud/sync/sync_store.h"

#include <mutex>
#include <utility>

#include "internal/base/json_writer.h"
#include "internal/store/cloud_compare.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/init.h"

namespace tamsel {

cloudSyncSnapshot fromStoreSnapshot(store::CloudSnapshot snapshot) {
  cloudSyncSnapshot out;
  out.lineageID = std::move(snapshot.LineageID);
  out.refs = std::move(snapshot.Refs);
  out.objects = std::move(snapshot.Objects);
  out.semanticMetadataVersion = snapshot.SemanticMetadataVersion;
  for (store::CloudCheckpoint& checkpoint : snapshot.Checkpoints) {
    cloudSyncCheckpoint entry;
    // The id and object ids are copied out before the closure below takes the whole record by
    // move; read afterwards, they could be empty. The closure owns its record, so an entry can be
    // written after the store's snapshot is gone.
    entry.id = checkpoint.ID;
    entry.objectIDs = checkpoint.ObjectIDs;
    entry.writeFields = [record = std::move(checkpoint)](base::json::Writer& w) {
      store::writeCloudCheckpointFields(w, record);
    };
    out.checkpoints.push_back(std::move(entry));
  }
  return out;
}

namespace {

// The store's own snapshot and link-safety verdict.
cloudSyncStore storeBackedSync() {
  cloudSyncStore seam;
  seam.buildSince = [](const store::Context& ctx, const std::string& root,
                       const std::set<std::string>& confirmed) -> base::Result<cloudSyncSnapshot> {
    if (base::Error err = store::Init(root)) return err;
    base::Result<store::CloudSnapshot> snapshot =
        store::BuildCloudSnapshotSince(ctx, root, std::vector<std::string>(confirmed.begin(), confirmed.end()),
                                       store::cloudBlobPaths::leftForSending);
    if (!snapshot.ok()) return snapshot.error();
    return fromStoreSnapshot(std::move(*snapshot));
  };
  seam.refreshMetadata = [](const store::Context& ctx, const std::string& root, cloudSyncSnapshot& snapshot,
                            const std::set<std::string>& confirmed) -> base::Error {
    // Only the lineage goes in and only checkpoints come out: they are appended after those
    // already in the snapshot, whose refs and objects stay as they were. On an error nothing is
    // appended.
    store::CloudSnapshot refreshed;
    refreshed.LineageID = snapshot.lineageID;
    const std::vector<std::string> ids(confirmed.begin(), confirmed.end());
    if (base::Error err = store::RefreshCloudSnapshotMetadata(ctx, root, refreshed, ids)) return err;
    for (cloudSyncCheckpoint& checkpoint : fromStoreSnapshot(std::move(refreshed)).checkpoints) {
      snapshot.checkpoints.push_back(std::move(checkpoint));
    }
    return {};
  };
  seam.compare = [](const std::string& root, const std::string& lineageID, const std::vector<store::CloudRef>& remoteRefs,
                    const std::vector<store::CloudCheckpoint>& history) -> base::Result<cloudLinkVerdict> {
    store::CloudProjectSummary summary;
    summary.LineageID = lineageID;
    summary.Refs = remoteRefs;
    base::Result<store::CloudLinkSafety> safety = store::CompareCloudProject(root, summary, history);
    if (!safety.ok()) return safety.error();
    base::Result<std::string> json = base::json::marshal(*safety);
    // A verdict that cannot be marshalled still counts: its json is left empty and the other
    // fields are filled.
    return cloudLinkVerdict{safety->Status, safety->Message, safety->Warning, safety->RecommendedAction,
                            json.ok() ? *json : std::string()};
  };
  return seam;
}

// Held while the set is looked up or swapped, not while its functions run, so a swap must not
// overlap a running sync.
std::mutex storeSeamMu;
cloudSyncStore& storeSeam() {
  static cloudSyncStore* seam = new cloudSyncStore(storeBackedSync());  // outlives every request thread
  return *seam;
}

}  // namespace

cloudSyncStore& currentCloudSyncStore() {
  std::lock_guard<std::mutex> lock(storeSeamMu);
  return storeSeam();
}

ScopedCloudSyncStore::ScopedCloudSyncStore(cloudSyncStore replacement) {
  std::lock_guard<std::mutex> lock(storeSeamMu);
  previous_ = storeSeam();
  storeSeam() = std::move(replacement);
}

// Nested replacements must end in reverse order, since each puts back what it found.
ScopedCloudSyncStore::~ScopedCloudSyncStore() {
  std::lock_guard<std::mutex> lock(storeSeamMu);
  storeSeam() = std::move(previous_);
}

}  // namespace tamsel
