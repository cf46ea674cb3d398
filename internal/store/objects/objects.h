// Objects of the store: file contents named by their SHA-256, kept in the project snapshot
// library beside the main store (M/pelmo/objects/sha256/d0d1/d2d3/d), read also from the legacy
// place inside older stores, the read-only global snapshot library and the disposable object
// cache. Paths are only built from identifiers that passed validObjectID, and no folder on the
// way to an object may be a symbolic link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/object_id.h"

namespace store {

// Path of the object in the project snapshot library (a leading "sha256:" is removed).
std::string objectPath(const std::string& projectFolder, std::string_view id);
// Path at the legacy place, S/objects/sha256/d0d1/d2d3/d.
std::string legacyObjectPath(const std::string& projectFolder, std::string_view id);
// S/manifests/d0d1/d.json.
std::string manifestPath(const std::string& projectFolder, std::string_view id);
// M/pelmo.
std::string projectObjectLibraryRoot(const std::string& projectFolder);
// M: the project folder that holds the store the folder's records live in.
std::string mainProjectFolder(const std::string& projectFolder);

// The identifier of bytes; with store set the bytes are also kept in the project library.
base::Result<std::string> hashBytesAndMaybeStore(const std::string& projectFolder, std::string_view bytes,
                                                 bool store);

// The object's place in the project library with every folder on the way present and real; the
// object itself may not exist yet.
base::Result<std::string> ProjectObjectLibraryPath(const std::string& projectFolder, std::string_view id);
// Creates the folder and its missing parents one by one (0700), flushing each parent.
base::Error makeDurableLibraryDirectories(const std::string& folder);
// Makes the library folders the objects go into before any of them is written there, so that
// writing each object makes none: the folders are all made first, then each folder that gained
// one is flushed once, several at once.
base::Error makeLibraryObjectFolders(const std::string& projectFolder, const std::vector<std::string>& ids);

// The global snapshot library's root: $PELMO_OBJECT_LIBRARY_DIR trimmed, else ~/.pelmo/objects.
base::Result<std::string> configuredCloudObjectLibraryRoot();
// The object's path in the global library, L/d0d1/d (it need not exist).
base::Result<std::string> CloudObjectLibraryPath(std::string_view id);
// Refuses a disposable cache that shares folders with a snapshot library.
base::Error validateObjectStorageSeparation();

// Path tests behind the separation rules.
bool pathWithin(const std::string& base, const std::string& path);
bool directoryIgnoresCase(const std::string& folder, const FileInfo& info);
bool objectStoragePathsOverlap(const std::string& a, const std::string& b);

}  // namespace store
