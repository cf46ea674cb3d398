/*
 * Turns a cloud object's kind and identifier into a path in the local store. The free functions
 * resolve the project folder on each call, while NewCloudObjectLookup resolves and checks the
 * roots once so that LocalPath can serve many objects. Each way in validates the identifier before
 * it uses any part of it in a path.
 */
#include "internal/store/cloud/cloud_lookup.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/objects.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/records/refs.h"

namespace store {

namespace {

base::Error invalidID() { return base::Error::New("invalid cloud object ID"); }

// An empty kind counts as a blob when a copy is looked for, but CloudObjectDownloadPath refuses it
// when one is to be placed.
bool isBlobKind(const std::string& kind) { return kind == "blob" || kind.empty(); }

}  // namespace

base::Result<std::string> CloudObjectLocalPath(const std::string& projectFolder, const CloudObject& object) {
  // Checked for every kind before any path exists: "sha256:../../x" must never leave the store.
  if (!validDownloadHash(object.ID)) return invalidID();
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  if (object.Kind == "manifest" || object.Kind == "session-manifest") return manifestPath(*root, object.ID);
  if (object.Kind == "checkpoint") return commitPath(*root, object.ID);
  return objectPath(*root, object.ID);
}

base::Result<std::string> CloudObjectDownloadPath(const std::string& projectFolder, const CloudObject& object) {
  if (!validDownloadHash(object.ID)) return invalidID();
  // The comparison is exact: "" and "Blob" both fall through to the error at the end.
  if (object.Kind == "blob") return ProjectObjectLibraryPath(projectFolder, object.ID);
  if (object.Kind == "checkpoint" || object.Kind == "manifest" || object.Kind == "session-manifest") {
    return CloudObjectLocalPath(projectFolder, object);
  }
  return base::Error::New("unsupported cloud object kind " + base::quote(object.Kind));
}

bool CloudObjectExists(const std::string& projectFolder, const CloudObject& object) {
  base::Result<std::string> path = CloudObjectLocalPath(projectFolder, object);
  if (!path.ok()) return false;
  // For blobs the path above serves only as the identifier check, since the copy may lie in
  // another place than the one CloudObjectLocalPath names.
  const std::string found = isBlobKind(object.Kind) ? LookupObjectPath(projectFolder, object.ID) : *path;
  if (found.empty()) return false;
  base::Result<FileInfo> info = statPath(found);
  return info.ok() && !info->isDir();
}

base::Result<CloudObjectLookup> NewCloudObjectLookup(const std::string& projectFolder) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  if (base::Error err = validateObjectStorageSeparation()) return err;
  base::Result<std::string> library = configuredCloudObjectLibraryRoot();
  if (!library.ok()) return library.error();
  base::Result<std::string> cache = configuredCloudObjectCacheRoot();
  if (!cache.ok()) return cache.error();
  CloudObjectLookup lookup;
  lookup.repository = repositoryRoot(*root);
  lookup.projectLibrary = projectObjectLibraryRoot(*root);
  lookup.library = *library;
  lookup.cache = *cache;
  // This pair depends on the project, so validateObjectStorageSeparation, which takes no project
  // folder, cannot cover it.
  if (objectStoragePathsOverlap(resolveExistingAncestors(lookup.projectLibrary),
                                resolveExistingAncestors(lookup.cache))) {
    return base::Error::New("project snapshot library and disposable cache must use separate directories");
  }
  return lookup;
}

base::Result<std::string> CloudObjectLookup::LocalPath(const CloudObject& object) const {
  if (!validDownloadHash(object.ID)) return invalidID();
  // The check above guarantees 64 digits, so both substr calls stay in range.
  const std::string hex(objectDigest(object.ID));
  const std::string d2 = hex.substr(0, 2);
  const std::string d2b = hex.substr(2, 2);
  std::vector<std::pair<std::string, std::string>> candidates;
  if (isBlobKind(object.Kind)) {
    // Order is priority: the first place that qualifies wins, and the cache comes last. A digest
    // starting "ab12" lies under "ab/12/" in the project library and the store folder, but under
    // "ab/" alone in the global library and the cache.
    candidates = {
        {projectLibrary, base::joinPath(projectLibrary, "objects/sha256/" + d2 + "/" + d2b + "/" + hex)},
        {repository, base::joinPath(repository, "objects/sha256/" + d2 + "/" + d2b + "/" + hex)},
        {library, base::joinPath(library, d2 + "/" + hex)},
        {cache, base::joinPath(cache, d2 + "/" + hex)},
    };
  } else if (object.Kind == "checkpoint") {
    candidates = {{repository, base::joinPath(repository, "commits/" + hex + ".json")}};
  } else if (object.Kind == "manifest" || object.Kind == "session-manifest") {
    candidates = {{repository, base::joinPath(repository, "manifests/" + d2 + "/" + hex + ".json")}};
  } else {
    return base::Error::New("invalid cloud object kind");
  }
  for (const auto& [candidateRoot, file] : candidates) {
    // lstat describes a link itself rather than its target, so a root that is a link is not a
    // folder here and the search moves on to the next place.
    base::Result<FileInfo> rootInfo = lstatPath(candidateRoot);
    if (!rootInfo.ok() || !rootInfo->isDir()) continue;
    if (downloadRegularFile(candidateRoot, file).ok()) return file;
  }
  // The error names the first candidate even when several were tried. It is also what a caller
  // gets when a file was there but was refused, for example because it is a link.
  return base::Error::FromErrno(ENOENT, "stat", candidates.front().second);
}

}  // namespace store
