/*
 * Decides which store a project folder works with: its own .tamsel, or the store of a main project
 * named by the link in .tamsel/repository.json. There are two ways to follow that link.
 * repositoryRoot checks only where the target lies, writes nothing and falls back to the folder's
 * own store, while resolveLinkedRepository also wants evidence that the two belong together,
 * refreshes the link and reports an error when it can't decide. Init uses the second one, after
 * creating the folder's own store and before making anything in the resolved one.
 */
#include "internal/store/linked_repository.h"

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/durable.h"
#include "internal/store/ideas.h"
#include "internal/store/objects.h"
#include "internal/store/workspace.h"

namespace store {

namespace {

// Only the lineage of a candidate store is needed here; the full record lives with the config.
struct lineageOnly {
  std::string LineageID;
};
base::Error readJSON(const base::json::Value& v, lineageOnly& out) {
  base::json::ObjectReader r(v, "config");
  r.field("lineageId", out.LineageID);
  return r.error();
}

// True says only that config.json could be read; the lineage may still be empty, so callers test
// for that themselves.
bool readStoreLineage(const std::string& store, std::string& lineage) {
  lineageOnly config;
  if (store::readJSON(base::joinPath(store, "config.json"), config)) return false;
  lineage = config.LineageID;
  return true;
}

bool linkedRepositoryListsFolder(const std::string& candidateStore, const std::string& folder) {
  ideaConfig ideas;
  if (store::readJSON(base::joinPath(candidateStore, "ideas.json"), ideas)) return false;
  for (const ideaMetadata& entry : ideas.Ideas) {
    // The first entry recorded for this folder decides. If that entry is the main idea, the folder
    // is the main project itself and not a linked one, so the answer is false.
    if (!entry.ProjectRoot.empty() && sameRealPath(entry.ProjectRoot, folder)) return entry.ID != kMainIdeaID;
  }
  return false;
}

bool linkedRepositoryAccepts(const std::string& folder, const std::string& candidateStore, const std::string& lineage) {
  std::string candidateLineage;
  if (!readStoreLineage(candidateStore, candidateLineage)) return false;
  // An empty lineage proves nothing: without the first test, two stores that both lack one would
  // count as related. When the lineages don't match, the candidate's ideas list can still vouch
  // for the folder.
  if (!lineage.empty() && lineage == candidateLineage) return true;
  return linkedRepositoryListsFolder(candidateStore, folder);
}

base::Result<repositoryConfig> repositoryLink(const std::string& folder, const std::string& mainStore,
                                              const std::string& previousLineage) {
  base::Result<std::string> absMain = base::absPath(mainStore);
  if (!absMain.ok()) return absMain.error();
  // The path is relative to the folder's .tamsel, not to the folder. For /m/Alt and the main store
  // /m/Song/.tamsel it is ../../Song/.tamsel, which stays valid when both projects move together.
  base::Result<std::string> rel = base::relPath(ownStorePath(folder), *absMain);
  if (!rel.ok()) return rel.error();
  repositoryConfig link;
  link.StoreRoot = *rel;
  std::string lineage;
  // The main store's present lineage wins; the previous one is kept when that store can't be read
  // or has none, so the evidence isn't lost.
  link.LineageID = readStoreLineage(*absMain, lineage) && !lineage.empty() ? lineage : previousLineage;
  link.LastKnownStoreRoot = *absMain;
  return link;
}

base::Error recordRepositoryLink(const std::string& folder, const repositoryConfig& current,
                                 const std::string& mainStore) {
  base::Result<repositoryConfig> link = repositoryLink(folder, mainStore, current.LineageID);
  if (!link.ok()) return link.error();
  // An unchanged link is not rewritten. After both folders move together the relative path is the
  // same, but the absolute last known path differs, so the record is written again.
  if (link->StoreRoot == current.StoreRoot && link->LineageID == current.LineageID &&
      link->LastKnownStoreRoot == current.LastKnownStoreRoot) {
    return {};
  }
  return writeJSON(repositoryConfigPath(folder), *link);
}

}  // namespace

void writeJSON(base::json::Writer& w, const repositoryConfig& v) {
  w.beginObject();
  base::json::field(w, "storeRoot", v.StoreRoot);
  base::json::fieldIfSet(w, "lineageId", v.LineageID);
  base::json::fieldIfSet(w, "lastKnownStoreRoot", v.LastKnownStoreRoot);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, repositoryConfig& out) {
  base::json::ObjectReader r(v, "repositoryConfig");
  r.field("storeRoot", out.StoreRoot);
  r.field("lineageId", out.LineageID);
  r.field("lastKnownStoreRoot", out.LastKnownStoreRoot);
  return r.error();
}

std::string ownStorePath(const std::string& folder) { return base::joinPath(folder, kStoreDirName); }

std::string repositoryConfigPath(const std::string& folder) {
  return base::joinPath(ownStorePath(folder), "repository.json");
}

std::string storeRootPath(const std::string& folder, const std::string& storeRoot) {
  if (base::isAbsPath(storeRoot)) return base::cleanPath(storeRoot);
  return base::joinPath(ownStorePath(folder), storeRoot);
}

// Never reports a problem: an unreadable link, an empty one and a target in a disallowed place all
// give the folder's own store. The lineage is not compared here.
std::string repositoryRoot(const std::string& folder) {
  const std::string own = ownStorePath(folder);
  repositoryConfig link;
  if (store::readJSON(repositoryConfigPath(folder), link) || link.StoreRoot.empty()) return own;
  std::string target = storeRootPath(folder, link.StoreRoot);
  if (linkedStoreLocationAllowed(folder, target)) return target;
  return own;
}

base::Result<std::string> resolveLinkedRepository(const std::string& folder) {
  const std::string own = ownStorePath(folder);
  repositoryConfig link;
  if (base::Error err = store::readJSON(repositoryConfigPath(folder), link)) {
    // Only a missing link file means that the folder stands alone. Any other read failure stops
    // the caller, since falling back would put a linked folder's history into its own store.
    if (err.is(base::kNotFound)) return own;
    return base::Error::Wrap("Pelmo can't read this alternate idea's link to its main project: " + err.message(), err);
  }
  if (base::trimSpace(link.StoreRoot).empty()) return own;
  std::string target = storeRootPath(folder, link.StoreRoot);
  // The location is tested first, so nothing is read from a target in a disallowed place. An
  // accepted target still fails the call if its refreshed link can't be written.
  if (linkedStoreLocationAllowed(folder, target) && linkedRepositoryAccepts(folder, target, link.LineageID)) {
    if (base::Error err = recordRepositoryLink(folder, link, target)) return err;
    return target;
  }
  // Searching for a main project that moved is not available in this build: refuse rather than
  // guess, so no history is written into a store that belongs to another project.
  return base::Error::New(
      "Pelmo can't tell which main project this folder belongs to, so it won't use the history in " +
      base::quote(base::dirName(target)) + ". Open that project's own folder instead.");
}

std::string mainProjectRootForRepository(const std::string& folder) {
  std::string root = repositoryRoot(folder);
  // A target that is a symbolic link under another name can pass the location check by its
  // resolved path; it has no project folder that can be read off its text, so the result is empty.
  if (base::baseName(root) != kStoreDirName) return "";
  return base::dirName(root);
}

bool isLinkedWorkspace(const std::string& folder) { return !samePath(repositoryRoot(folder), ownStorePath(folder)); }

bool pathInside(const std::string& path, const std::string& folder) {
  base::Result<std::string> rel = base::relPath(folder, path);
  if (!rel.ok()) return false;
  const std::string& r = *rel;
  // Strictly inside: the folder itself gives "." and is refused, /m/Song/a in /m/Song gives "a"
  // and passes, /m/Other gives "../Other" and fails.
  return r != "." && r != ".." && r.rfind("../", 0) != 0;
}

bool storeLocationAllowed(const std::string& folder, const std::string& store) {
  const std::string f = base::cleanPath(folder);
  const std::string s = base::cleanPath(store);
  if (base::baseName(s) != kStoreDirName) return false;
  const std::string project = base::dirName(s);
  if (project == f) return false;
  // The main project must be a sibling of the folder or contain it. For /m/Alt, /m/Song/.tamsel is
  // allowed and /x/Song/.tamsel is not; /m/Song/.tamsel also serves /m/Song/ideas/Alt. A project
  // nested inside the folder is refused.
  return base::dirName(project) == base::dirName(f) || pathInside(f, project);
}

bool linkedStoreLocationAllowed(const std::string& folder, const std::string& store) {
  if (storeLocationAllowed(folder, store)) return true;
  // Second try with symbolic links resolved on both sides, for folders that are neighbours on disk
  // but are reached by different paths.
  return storeLocationAllowed(resolveExistingAncestors(folder), resolveExistingAncestors(store));
}

bool sameRealPath(const std::string& a, const std::string& b) {
  if (samePath(a, b)) return true;
  base::Result<std::string> absA = base::absPath(a);
  base::Result<std::string> absB = base::absPath(b);
  if (!absA.ok() || !absB.ok()) return false;
  return resolveExistingAncestors(*absA) == resolveExistingAncestors(*absB);
}

bool folderClaimsIdea(const std::string& folder, const std::string& ideaID, const std::string& mainStore) {
  base::Result<workspaceConfig> workspace = loadWorkspaceConfig(folder);
  if (!workspace.ok()) return false;
  // Both conditions are needed: the folder's workspace record names the idea, ignoring case and
  // outer spaces, and its link leads to this very store. A record naming the same idea in a folder
  // of another project is therefore no claim.
  if (!base::equalFold(base::trimSpace(workspace->Current), ideaID)) return false;
  return sameRealPath(repositoryRoot(folder), mainStore);
}

}  // namespace store
