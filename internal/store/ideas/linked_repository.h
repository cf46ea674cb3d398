// Which store folder holds a project folder's history. A main project keeps it in its own
// ".tamsel"; an alternate idea's folder links to the main project's store through
// ".tamsel/repository.json".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/fs/store_names.h"
#include "internal/store/ideas/ideas.h"

namespace store {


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
// Whether the folder's own ".tamsel" holds the records of a project: a main project's
// config.json or an idea folder's link to its main store.
bool holdsProjectStore(const std::string& absFolder);
// <folder>/.tamsel/repository.json
std::string repositoryConfigPath(const std::string& folder);
// The target of a link: an absolute storeRoot cleaned, else joined to the folder's own store.
std::string storeRootPath(const std::string& folder, const std::string& storeRoot);

// The folder's repository.json as read once: the record (empty when absent or unreadable), the
// read's error (the not-found kind when there is no link) and the store the quick lookup chooses.
struct repositoryLinkRead {
  repositoryConfig link;
  base::Error error;
  std::string storeRoot;
};
repositoryLinkRead readRepositoryLink(const std::string& folder);

// The quick lookup: the linked main store when repository.json names one in an allowed place,
// else the folder's own store. Never fails and never writes.
std::string repositoryRoot(const std::string& folder);

// The careful resolution run before a store is opened. Without repository.json, or with a blank
// "storeRoot", it is the folder's own store. A link is followed when the target sits beside the
// folder (or encloses it) and belongs to it (same lineage, or its ideas.json lists the folder as
// an alternate idea's); otherwise the main project is searched for beside the folder and in its
// ancestors. The link is rewritten whenever what it should say changed. When no single main
// project is found the folder is refused with a message that says what to do.
base::Result<std::string> resolveLinkedRepository(const std::string& folder);

// The record that links the folder to the main store: storeRoot relative to the folder's own
// store, the main store's lineage (else previousLineage) and its absolute path.
base::Result<repositoryConfig> repositoryLink(const std::string& folder, const std::string& mainStore,
                                              const std::string& previousLineage);
// Links a new alternate folder to the main store: creates its own store and writes the record.
base::Error writeRepositoryConfig(const std::string& folder, const std::string& mainStore);
// Rewrites the folder's link for the main store only when one of its fields would change.
base::Error recordRepositoryLink(const std::string& folder, const repositoryConfig& current,
                                 const std::string& mainStore);

// A store another user could have planted or can change is never followed: it must be a folder
// (not a link to one) owned by the current user that others cannot write to.
bool linkedStoreTrusted(const std::string& candidateStore);
// The candidate store belongs to the folder: it is trusted, its config.json reads, and either its
// ideas.json records the folder for an idea other than main, or its lineage equals the given one
// and the folder shows one of its ideas or lies inside its project folder.
bool linkedRepositoryAccepts(const std::string& folder, const std::string& candidateStore, const std::string& lineage);
bool linkedRepositoryListsFolder(const std::string& candidateStore, const std::string& folder);
// Where a lost main project may be: the stores of the folder's sibling folders (real folders,
// by name), then those of its parent and every ancestor up to the root.
std::vector<std::string> linkedRepositoryCandidates(const std::string& folder);
// The accepted candidates that share the lineage, or when none does, the other accepted ones; a
// real path is counted once.
std::vector<std::string> findLinkedRepository(const std::string& folder, const std::string& lineage);
// The message for a folder whose main project could not be found, chosen by what is known.
base::Error linkedRepositoryRefusal(const std::string& folder, const repositoryConfig& link, const std::string& target);
// The idea the folder's workspace.json names, trimmed; "" when it cannot be read.
std::string linkedWorkspaceIdeaID(const std::string& folder);
// The entry of the main store's ideas.json with exactly this id (not main).
std::optional<ideaMetadata> linkedRepositoryIdea(const std::string& mainStore, const std::string& ideaID);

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
