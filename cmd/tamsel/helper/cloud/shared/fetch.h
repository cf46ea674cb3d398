// The store's object fetcher and the upkeep after transfers. When the store must restore, convert
// or open a checkpoint whose files it keeps only in the cloud, it calls the fetcher the helper
// installs at start-up, which downloads them from the folder's linked cloud project. The same
// download, pointed at a previous cloud project, keeps files only that project held when a
// folder is linked elsewhere. Confirmation and compaction of cloud storage never fail their
// caller: they are retried after the next transfer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/objects/object_cache.h"

namespace tamsel {

// The cloud's download plan of a checkpoint lacks files the checkpoint needs: the cloud project
// does not hold all of them.
inline constexpr base::ErrorKind kCloudCheckpointFilesMissing{"cloud checkpoint files missing"};

// The fetcher of the store: the objects of one checkpoint from the folder's linked project.
base::Error fetchStoredCloudObjects(const store::Context& ctx, const std::string& projectRoot,
                                    const std::vector<store::CloudObject>& objects, const std::string& checkpointID);
// The objects of one checkpoint of the given cloud project into the destination's snapshot library.
base::Error fetchStoredCloudObjectsFromSource(const store::Context& ctx, const std::string& destination,
                                              const std::string& projectID, const std::string& origin,
                                              const std::vector<store::CloudObject>& objects,
                                              const std::string& checkpointID);
// The same, into the snapshot library (true) or where the store keeps each kind (false).
base::Error fetchStoredCloudObjectsToDestination(const store::Context& ctx, const std::string& destination,
                                                 const std::string& projectID, const std::string& origin,
                                                 const std::vector<store::CloudObject>& objects,
                                                 const std::string& checkpointID, bool intoLibrary);

// Installs fetchStoredCloudObjects as the store's fetcher, once per process.
void installCloudObjectFetcher();

// Records that the cloud holds the checkpoints; a failure is only logged.
void confirmCloudStorage(const std::string& projectRoot, const std::string& projectID,
                         const std::vector<std::string>& checkpointIDs);

}  // namespace tamsel
