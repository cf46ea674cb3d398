// Where the store keeps (or would keep) a cloud object of each kind, whether a local copy
// exists, and the strict search for a safe local copy used when the cloud asks for objects it
// lacks. Identifiers come from the cloud: every one is checked before a path is built from it,
// and no lookup creates a store or a folder.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/store/objects/object_cache.h"

namespace store {

// The path where the store keeps the object: manifests and checkpoint records in the store
// folder, anything else in the project snapshot library. "invalid cloud object ID" for an
// identifier that is not "sha256:" and 64 lower-case hexadecimal digits.
base::Result<std::string> CloudObjectLocalPath(const std::string& projectFolder, const CloudObject& object);
// Where a downloaded object is placed: blobs in the project's snapshot library (its folders
// checked), manifests and checkpoint records in the store folder. An unknown kind is refused
// ("unsupported cloud object kind %q") rather than filed as a blob.
base::Result<std::string> CloudObjectDownloadPath(const std::string& projectFolder, const CloudObject& object);
// True when something that is not a folder exists there (blobs: anywhere LookupObjectPath
// searches). Content is not verified; any failure is false.
bool CloudObjectExists(const std::string& projectFolder, const CloudObject& object);

// The places of one project where objects are looked for, resolved once for many objects.
struct CloudObjectLookup {
  std::string repository;      // the store folder
  std::string projectLibrary;  // "pelmo" in the main project folder
  std::string library;         // the global snapshot library root
  std::string cache;           // the disposable cache root

  // The first candidate place holding the object as a regular file reached from its root
  // (itself a real folder) through real folders only; the "does not exist" error when none
  // does. Content is not verified.
  base::Result<std::string> LocalPath(const CloudObject& object) const;
};
// Refuses a project library and a cache that overlap.
base::Result<CloudObjectLookup> NewCloudObjectLookup(const std::string& projectFolder);

}  // namespace store
