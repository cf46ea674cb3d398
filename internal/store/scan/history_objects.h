// The objects of a checkpoint history: gathering them, migrating them into the project snapshot
// library from wherever a verified copy is found, and preserving single objects (a store folder
// is copied with them by restore/repository_copy.h).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/store/records/commit.h"
#include "internal/store/objects/object_cache.h"

namespace store {

// Loads a stored checkpoint and checks it as a download is checked: a well-formed id, a regular
// record file inside the store whose content hashes to the id, safe ids and paths, well-formed
// parents.
base::Result<Commit> validatedCloudStorageCommit(const std::string& projectFolder, std::string_view id);

// Copies a verified object file into the project library; returns the library path.
base::Result<std::string> preserveProjectObject(const std::string& projectFolder, const std::string& source,
                                                const CloudObject& object);

// Every file object named by the store's checkpoints, by identifier.
base::Result<std::map<std::string, CloudObject>> projectHistoryObjects(const std::string& projectFolder);

// Makes sure every history object is in the project library; with removeLegacy the copies at the
// legacy place are removed afterwards.
base::Error migrateProjectObjectsChecked(const std::string& projectFolder, bool removeLegacy);

// The migration of opening a store: the objects of records it has not migrated before, and those
// it found nowhere before whose copy may have arrived since. It keeps a note of what it did in
// the store folder (kMigratedRecordsFileName), so a save on a long history reads no old record;
// older versions kept it at the top of the project library, where it is still read.
inline constexpr const char* kMigratedRecordsFileName = "migrated-records.json";
base::Error migrateNewProjectObjects(const std::string& projectFolder);
// Adds a checkpoint just saved, whose every object is in the project library, to that note.
void noteCheckpointObjectsPlaced(const std::string& projectFolder, std::string_view id);

// Fills the destination's project library with the as-saved originals of its checkpoints'
// Ableton sets that the source holds.
base::Error copyOriginalSetObjects(const std::string& sourceFolder, const std::string& destinationFolder);

}  // namespace store
