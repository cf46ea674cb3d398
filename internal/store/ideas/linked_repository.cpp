/*
 * Works out which store a project folder uses, by two routes that share one link record. The quick
 * route takes the record from an open handle or from disk, tests only where its target lies, and
 * falls back to the folder's own store. The careful route also checks the target's owner, mode,
 * lineage and idea list, searches nearby folders when the link fails those checks, and repairs the
 * record or returns a refusal. Link writes made through writeRepositoryLinkFile go to disk first
 * and then to open handles, so later lookups in either route see the new target.
 */
#include "internal/store/ideas/linked_repository.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "internal/base/json_record.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/base/path_text.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/ideas/workspace.h"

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

// True means config.json was read, not that it holds a lineage. Callers test for an empty value
// themselves, and the output is left alone on failure.
bool readStoreLineage(const std::string& store, std::string& lineage) {
  lineageOnly config;
  if (store::readJSON(base::joinPath(store, "config.json"), config)) return false;
  lineage = config.LineageID;
  return true;
}

// The quick lookup's answer for a link as read ("" storeRoot: no link).
std::string quickStoreForLink(const std::string& folder, const repositoryConfig& link) {
  if (link.StoreRoot.empty()) return ownStorePath(folder);
  std::string target = storeRootPath(folder, link.StoreRoot);
  // Location is the only test here. Owner, mode and lineage are left to resolveLinkedRepository,
  // so a store returned by this lookup has not passed linkedRepositoryAccepts.
  if (linkedStoreLocationAllowed(folder, target)) return target;
  return ownStorePath(folder);
}

// Writes the folder's link; handles open on the folder follow it.
base::Error writeRepositoryLinkFile(const std::string& folder, const repositoryConfig& link) {
  // The disk write comes first. If it fails, open handles keep the link they had and do not point
  // at a store the file doesn't name.
  if (base::Error err = writeJSON(repositoryConfigPath(folder), link)) return err;
  updateOpenProjectLink(folder, repositoryLinkRead{link, {}, quickStoreForLink(folder, link)});
  return {};
}

// The link an open handle of the folder read, else the file as it is now.
repositoryLinkRead currentRepositoryLink(const std::string& folder) {
  if (std::optional<repositoryLinkRead> open = openProjectLink(folder)) return std::move(*open);
  return readRepositoryLink(folder);
}

}  // namespace

template <class Fields>
void recordFields(Fields& f, repositoryConfig& v) {
  // storeRoot is written even when empty, and a blank value means the folder uses its own store.
  // The other two keys appear only when set.
  f.field("storeRoot", v.StoreRoot)
      .fieldIfSet("lineageId", v.LineageID)
      .fieldIfSet("lastKnownStoreRoot", v.LastKnownStoreRoot);
}

void writeJSON(base::json::Writer& w, const repositoryConfig& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, repositoryConfig& out) {
  return base::json::readRecord(v, "repositoryConfig", out);
}

bool linkedRepositoryListsFolder(const std::string& candidateStore, const std::string& folder) {
  ideaConfig ideas;
  // An ideas.json that can't be read counts as one that doesn't list the folder, so the caller
  // goes on to the lineage test.
  if (store::readJSON(base::joinPath(candidateStore, "ideas.json"), ideas)) return false;
  for (const ideaMetadata& entry : ideas.Ideas) {
    // The first entry whose root is this folder decides. If that entry is the main idea the answer
    // is false, even when a later entry has the same root. Entries without a root are skipped, as
    // they name no place to compare.
    if (!entry.ProjectRoot.empty() && sameRealPath(entry.ProjectRoot, folder)) return entry.ID != kMainIdeaID;
  }
  return false;
}

bool linkedStoreTrusted(const std::string& candidateStore) {
  // Not followed: a .tamsel that is a link may have been planted by anyone who can write its
  // folder, and lead to a store of the producer's own that has nothing to do with this folder.
  struct stat st {};
  // lstat reports on a link itself, so S_ISDIR fails for a link even when it leads to a folder.
  if (::lstat(candidateStore.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The owner must be the effective user and the world-write bit must be clear: mode 0755 passes,
  // 0777 does not.
  return st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0;
}

bool linkedRepositoryAccepts(const std::string& folder, const std::string& candidateStore, const std::string& lineage) {
  // This comes before any record in the store is read, so nothing written in a store that fails
  // the check can argue for accepting it.
  if (!linkedStoreTrusted(candidateStore)) return false;
  std::string candidateLineage;
  if (!readStoreLineage(candidateStore, candidateLineage)) return false;
  // A listing is enough without a lineage match, which lets a link with a missing or outdated
  // lineage still be accepted and then refreshed by recordRepositoryLink.
  if (linkedRepositoryListsFolder(candidateStore, folder)) return true;
  // Every copy of a project carries its lineage, so the lineage alone proves nothing. It counts
  // only with an idea of the store that this folder shows (a moved or copied idea folder, which
  // the workspace rule then takes over or refuses), or for a folder inside the main project.
  if (lineage.empty() || lineage != candidateLineage) return false;
  if (linkedRepositoryIdea(candidateStore, linkedWorkspaceIdeaID(folder))) return true;
  // pathInside compares text only, so both sides are resolved first. The store's parent is the
  // main project folder, and being that folder itself does not count as being inside it.
  return pathInside(resolveExistingAncestors(folder), resolveExistingAncestors(base::dirName(candidateStore)));
}

base::Result<repositoryConfig> repositoryLink(const std::string& folder, const std::string& mainStore,
                                              const std::string& previousLineage) {
  base::Result<std::string> absMain = base::absPath(mainStore);
  if (!absMain.ok()) return absMain.error();
  // The path starts from the folder's own store, not from the folder. For folder /w/alt and main
  // store /w/app/.tamsel it is ../../app/.tamsel, which storeRootPath joins back onto
  // /w/alt/.tamsel. It stays valid when both folders move together.
  base::Result<std::string> rel = base::relPath(ownStorePath(folder), *absMain);
  if (!rel.ok()) return rel.error();
  repositoryConfig link;
  link.StoreRoot = *rel;
  std::string lineage;
  // The earlier lineage survives when the main store's config can't be read or has none, so a
  // rewrite doesn't erase what a later search matches on.
  link.LineageID = readStoreLineage(*absMain, lineage) && !lineage.empty() ? lineage : previousLineage;
  link.LastKnownStoreRoot = *absMain;
  return link;
}

base::Error recordRepositoryLink(const std::string& folder, const repositoryConfig& current,
                                 const std::string& mainStore) {
  base::Result<repositoryConfig> link = repositoryLink(folder, mainStore, current.LineageID);
  if (!link.ok()) return link.error();
  // All three fields must match to skip the write. After both folders move together, storeRoot is
  // unchanged but the absolute last known path differs, so the record is still rewritten.
  if (link->StoreRoot == current.StoreRoot && link->LineageID == current.LineageID &&
      link->LastKnownStoreRoot == current.LastKnownStoreRoot) {
    return {};
  }
  return writeRepositoryLinkFile(folder, *link);
}

std::string ownStorePath(const std::string& folder) { return base::joinPath(folder, kStoreDirName); }

bool holdsProjectStore(const std::string& absFolder) {
  // Either record is enough, but it must be a regular file. An empty store folder, or a link with
  // one of these names, does not count.
  for (const char* record : {"config.json", "repository.json"}) {
    auto info = lstatPath(base::joinPath(ownStorePath(absFolder), record));
    if (info.ok() && info->isRegular()) return true;
  }
  return false;
}

std::string repositoryConfigPath(const std::string& folder) {
  return base::joinPath(ownStorePath(folder), "repository.json");
}

std::string storeRootPath(const std::string& folder, const std::string& storeRoot) {
  if (base::isAbsPath(storeRoot)) return base::cleanPath(storeRoot);
  return base::joinPath(ownStorePath(folder), storeRoot);
}

repositoryLinkRead readRepositoryLink(const std::string& folder) {
  repositoryLinkRead read;
  read.error = store::readJSON(repositoryConfigPath(folder), read.link);
  // A failed read still yields a usable store for the quick lookup, while the error is kept beside
  // it for resolveLinkedRepository to act on.
  read.storeRoot = read.error ? ownStorePath(folder) : quickStoreForLink(folder, read.link);
  return read;
}

std::string repositoryRoot(const std::string& folder) { return currentRepositoryLink(folder).storeRoot; }

base::Result<std::string> resolveLinkedRepository(const std::string& folder) {
  const std::string own = ownStorePath(folder);
  repositoryLinkRead read = currentRepositoryLink(folder);
  const repositoryConfig& link = read.link;
  if (base::Error err = read.error) {
    // Only a missing record means the folder was never linked. Any other failure stops here, since
    // falling back to the folder's own store would open a different history from the one the link
    // names.
    if (err.is(base::kNotFound)) return own;
    return base::Error::Wrap("Pelmo can't read this alternate idea's link to its main project: " + err.message(), err);
  }
  if (base::trimSpace(link.StoreRoot).empty()) return own;
  const std::string target = storeRootPath(folder, link.StoreRoot);
  // The location test runs first and needs none of the target's records. Both must pass: a
  // well-placed store may belong to another project, and a matching one may lie too far away.
  if (linkedStoreLocationAllowed(folder, target) && linkedRepositoryAccepts(folder, target, link.LineageID)) {
    // A link that works is refreshed too, for instance when the main store's lineage has changed.
    // A failed write fails the whole resolution.
    if (base::Error err = recordRepositoryLink(folder, link, target)) return err;
    return target;
  }
  // The link is broken or leads somewhere this folder does not belong: look for the main project
  // beside the folder and around it.
  std::vector<std::string> found = findLinkedRepository(folder, link.LineageID);
  if (found.empty()) return linkedRepositoryRefusal(folder, link, target);
  // Two accepted stores are never ranked against each other, because picking one could attach the
  // folder to the wrong copy's history.
  if (found.size() > 1) {
    return base::Error::New("Pelmo found more than one main project for this alternate idea: " +
                            base::quote(base::dirName(found[0])) + " and " + base::quote(base::dirName(found[1])) +
                            ". Keep only the one this idea came from beside this folder, then try again.");
  }
  if (base::Error err = recordRepositoryLink(folder, link, found[0])) return err;
  return found[0];
}

std::vector<std::string> linkedRepositoryCandidates(const std::string& folder) {
  std::vector<std::string> candidates;
  // Cleaning first keeps a trailing slash from upsetting the split into parent and name, which the
  // skip of the folder itself relies on.
  const std::string clean = base::cleanPath(folder);
  const std::string parent = base::dirName(clean);
  const std::string own = base::baseName(clean);
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(parent);
  // If the parent can't be listed, the siblings are left out and the search goes on with the
  // ancestors.
  if (names.ok()) {
    for (const std::string& name : *names) {
      if (name == own) continue;
      const std::string sibling = base::joinPath(parent, name);
      base::Result<FileInfo> info = lstatPath(sibling);
      if (info.ok() && info->isDir()) candidates.push_back(ownStorePath(sibling));
    }
  }
  // The store is added before the root test, so the root's own store is included. For /a/b/c the
  // loop adds the stores of /a/b, /a and /, then stops because the parent of / is / itself.
  for (std::string up = parent;; up = base::dirName(up)) {
    candidates.push_back(ownStorePath(up));
    if (base::dirName(up) == up) break;
  }
  return candidates;
}

std::vector<std::string> findLinkedRepository(const std::string& folder, const std::string& lineage) {
  std::vector<std::string> lineageMatches;
  std::vector<std::string> listingMatches;
  std::set<std::string> seen;
  for (const std::string& candidate : linkedRepositoryCandidates(folder)) {
    // The resolved path is recorded before the acceptance test, so two routes to one store can't
    // look like two main projects, and a rejected store isn't tested again.
    if (!seen.insert(resolveExistingAncestors(candidate)).second) continue;
    if (!linkedRepositoryAccepts(folder, candidate, lineage)) continue;
    std::string candidateLineage;
    // Acceptance may have come from the listing alone, so the lineage is compared again here to
    // put the store in the right group.
    if (readStoreLineage(candidate, candidateLineage) && !lineage.empty() && lineage == candidateLineage) {
      lineageMatches.push_back(candidate);
    } else {
      listingMatches.push_back(candidate);
    }
  }
  // One lineage match outranks any number of stores that merely list the folder, so leftover
  // listings don't make the result ambiguous.
  return lineageMatches.empty() ? listingMatches : lineageMatches;
}

base::Error linkedRepositoryRefusal(const std::string& folder, const repositoryConfig& link, const std::string& target) {
  // Messages name project folders, so the store's last path part is dropped. Without a last known
  // path, the link's current target stands in.
  const std::string lastKnown = base::dirName(link.LastKnownStoreRoot.empty() ? target : link.LastKnownStoreRoot);
  const base::Error lost = base::Error::New("Pelmo can't find the main project for this alternate idea. It was last at " +
                                            base::quote(lastKnown) +
                                            ". Put that project folder back beside this one, then try again.");
  std::string targetLineage;
  // The tests below describe a store that exists and can be read. Without a readable config there,
  // the project is reported as lost.
  if (!readStoreLineage(target, targetLineage)) return lost;
  if (!linkedStoreTrusted(target)) {
    return base::Error::New("Pelmo won't use the history in " + base::quote(base::dirName(target)) +
                            " for this folder: its store folder belongs to another user or other users can change "
                            "it. Open that project's own folder instead.");
  }
  // When called from resolveLinkedRepository, a store accepted here can only have failed the
  // location test, so the advice is to move the folder.
  if (linkedRepositoryAccepts(folder, target, link.LineageID)) {
    // A store accepted through its listing may have a different lineage from the link. Saving it
    // now matters because moving the folder, as the message asks, changes the path the listing
    // matched; afterwards the lineage and the workspace's idea can still identify it.
    if (!targetLineage.empty() && targetLineage != link.LineageID) {
      repositoryConfig updated = link;
      updated.LineageID = targetLineage;
      if (base::Error err = writeJSON(repositoryConfigPath(folder), updated)) return err;
    }
    const std::string project = base::dirName(target);
    return base::Error::New("This alternate idea's main project is at " + base::quote(project) +
                            ", but Pelmo only follows a main project that sits beside the alternate's folder. Move "
                            "this folder into " +
                            base::quote(base::dirName(project)) + ", then try again.");
  }
  if (std::optional<ideaMetadata> entry = linkedRepositoryIdea(target, linkedWorkspaceIdeaID(folder))) {
    // The store knows this idea, but its recorded folder is gone, as after a rename. The message
    // gives the recorded name and place so the listing can match again.
    if (!entry->ProjectRoot.empty() && !lstatPath(entry->ProjectRoot).ok()) {
      return base::Error::New("Pelmo can't confirm that this folder is the alternate idea " + base::quote(entry->Name) +
                              ", which was last at " + base::quote(entry->ProjectRoot) +
                              ". If it is, give it that name and place again, then try again.");
    }
  }
  // A recorded lineage shows the folder once had a main project, so it is reported as lost.
  // Without one, nothing ties the folder to the target.
  if (!link.LineageID.empty()) return lost;
  return base::Error::New("Pelmo can't tell which main project this folder belongs to, so it won't use the history in " +
                          base::quote(base::dirName(target)) + ". Open that project's own folder instead.");
}

std::string linkedWorkspaceIdeaID(const std::string& folder) {
  base::Result<workspaceConfig> workspace = loadWorkspaceConfig(folder);
  // The empty result is one linkedRepositoryIdea rejects, so an unreadable workspace never matches
  // an idea.
  if (!workspace.ok()) return "";
  return std::string(base::trimSpace(workspace->Current));
}

std::optional<ideaMetadata> linkedRepositoryIdea(const std::string& mainStore, const std::string& ideaID) {
  if (ideaID.empty() || ideaID == kMainIdeaID) return std::nullopt;
  ideaConfig ideas;
  if (store::readJSON(base::joinPath(mainStore, "ideas.json"), ideas)) return std::nullopt;
  for (const ideaMetadata& entry : ideas.Ideas) {
    // The id is compared exactly, unlike in folderClaimsIdea, which ignores case.
    if (entry.ID == ideaID) return entry;
  }
  return std::nullopt;
}

base::Error writeRepositoryConfig(const std::string& folder, const std::string& mainStore) {
  // The record is built before the folder is created, so a path that can't be computed leaves
  // nothing behind on disk.
  base::Result<repositoryConfig> link = repositoryLink(folder, mainStore, "");
  if (!link.ok()) return link.error();
  if (base::Error err = mkdirAll(ownStorePath(folder), 0755)) return err;
  return writeRepositoryLinkFile(folder, *link);
}

std::string mainProjectRootForRepository(const std::string& folder) {
  std::string root = repositoryRoot(folder);
  // A link can pass the location rule through its resolved path while its own last part has
  // another name. Its parent need not be the project folder then, so no root is given.
  if (base::baseName(root) != kStoreDirName) return "";
  return base::dirName(root);
}

// This relies on the quick lookup, so a folder whose link points outside the allowed places counts
// as not linked.
bool isLinkedWorkspace(const std::string& folder) { return !samePath(repositoryRoot(folder), ownStorePath(folder)); }

bool pathInside(const std::string& path, const std::string& folder) {
  base::Result<std::string> rel = base::relPath(folder, path);
  if (!rel.ok()) return false;
  const std::string& r = *rel;
  // With folder /w/app, the path /w/app/sub gives "sub" and is inside, while /w/app2 gives
  // "../app2" and is not. Testing for "../" rather than ".." keeps a child named "..cache" inside,
  // and "." excludes the folder itself.
  return r != "." && r != ".." && r.rfind("../", 0) != 0;
}

bool storeLocationAllowed(const std::string& folder, const std::string& store) {
  const std::string f = base::cleanPath(folder);
  const std::string s = base::cleanPath(store);
  if (base::baseName(s) != kStoreDirName) return false;
  const std::string project = base::dirName(s);
  if (project == f) return false;
  // For folder /w/alt, the store /w/app/.tamsel passes as a sibling's, and /w/.tamsel passes
  // because /w encloses the folder. /w/x/app/.tamsel fails both tests.
  return base::dirName(project) == base::dirName(f) || pathInside(f, project);
}

bool linkedStoreLocationAllowed(const std::string& folder, const std::string& store) {
  if (storeLocationAllowed(folder, store)) return true;
  // Both paths are resolved together, since the rule compares parents as text and a resolved path
  // set against an unresolved one could differ for the same place.
  return storeLocationAllowed(resolveExistingAncestors(folder), resolveExistingAncestors(store));
}

bool sameRealPath(const std::string& a, const std::string& b) {
  if (samePath(a, b)) return true;
  base::Result<std::string> absA = base::absPath(a);
  base::Result<std::string> absB = base::absPath(b);
  // A path that can't be made absolute counts as different, so callers don't treat an unknown
  // place as a match.
  if (!absA.ok() || !absB.ok()) return false;
  return resolveExistingAncestors(*absA) == resolveExistingAncestors(*absB);
}

bool folderClaimsIdea(const std::string& folder, const std::string& ideaID, const std::string& mainStore) {
  base::Result<workspaceConfig> workspace = loadWorkspaceConfig(folder);
  if (!workspace.ok()) return false;
  if (!base::equalFold(base::trimSpace(workspace->Current), ideaID)) return false;
  // The quick lookup is used here, so asking this question never rewrites the folder's link.
  return sameRealPath(repositoryRoot(folder), mainStore);
}

}  // namespace store
