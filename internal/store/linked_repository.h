// Which store folder holds a project folder's history. A main project keeps it in its own
// ".tamsel"; an alternate idea's folder links to the main project's store through
// ".tamsel/repository.json".
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace store {

inline constexpr const char* kStoreDirName = ".tamsel";
inline constexpr const char* kLibraryDirName = "pelmo";

// The record of <folder>/.tamsel/repository.json.
struct repositoryConfig {
  std::string StoreRoot;           // "storeRoot": the main store, relative to this folder's own store
  std::string LineageID;           // "lineageId", omitted when empty
  std::string LastKnownStoreRoot;  // "lastKnownStoreRoot", omitted when empty
};
void writeJSON(base::json::Writer& w, const repositoryConfig& v);
base::Error readJSON(const base::json::Value& v, repositoryConfig& out);

// <folder>/.tamsel
std::string ownStorePath(const std::string& folder);
// <folder>/.tamsel/repository.json
std::string repositoryConfigPath(const std::string& folder);
// The target of a link: an absolute storeRoot cleaned, else joined to the folder's own store.
std::string storeRootPath(const std::string& folder, const std::string& storeRoot);

// The quick lookup: the linked main store when repository.json names one in an allowed place,
// else the folder's own store. Never fails and never writes.
std::string repositoryRoot(const std::string& folder);

// The careful resolution run before a store is opened. Without repository.json, or with an
// empty "storeRoot", it is the folder's own store. Following an actual link to another store is
// not available in this build yet and is refused with a clear error, so nothing is written into a
// store that might belong to a different project.
base::Result<std::string> resolveLinkedRepository(const std::string& folder);

// The project folder of repositoryRoot(folder) when that ends in ".tamsel", else "".
std::string mainProjectRootForRepository(const std::string& folder);
// True when the folder's history lives in another folder's store.
bool isLinkedWorkspace(const std::string& folder);

// Location rule: the store ends in ".tamsel", its project folder is not the folder itself, and
// it is a sibling of the folder or encloses it.
bool storeLocationAllowed(const std::string& folder, const std::string& store);
// The rule on the paths as given, else on both with their links resolved.
bool linkedStoreLocationAllowed(const std::string& folder, const std::string& store);
// True when path lies strictly inside folder (lexically).
bool pathInside(const std::string& path, const std::string& folder);

// samePath, or equal real paths (links of the longest existing ancestor resolved).
bool sameRealPath(const std::string& a, const std::string& b);
// True when the folder's workspace.json names the idea (ignoring case) and the folder's store is
// the same real path as mainStore.
bool folderClaimsIdea(const std::string& folder, const std::string& ideaID, const std::string& mainStore);

}  // namespace store
