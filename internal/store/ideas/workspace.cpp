/*
 * Decides which idea a project folder shows and keeps that choice in the folder's own
 * workspace.json. The ideas record, by contrast, is reached through the link and shared by the
 * main project and its alternates, so the two can disagree once folders move. currentIdeaID
 * resolves the link first, then loads both records and lets workspaceCurrentForRoot settle them,
 * falling back to the folder's owner, the shared current idea and finally main.
 * ensureWorkspaceConfig applies the same rule to bring the workspace record up to date.
 */
#include "internal/store/ideas/workspace.h"

#include <optional>

#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/checked_folders.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/resolved_folders.h"
#include "internal/store/ideas/linked_repository.h"

namespace store {

namespace {

// The folder takes the idea over (its folder was moved or renamed): only that entry changes.
base::Error adoptIdeaProjectRoot(const std::string& folder, const std::string& ideaID) {
  return updateIdeaConfig(folder, [&](ideaConfig& fresh) -> base::Result<bool> {
    for (ideaMetadata& e : fresh.Ideas) {
      if (e.ID == ideaID) e.ProjectRoot = folder;
    }
    return true;
  });
}

}  // namespace

template <class Fields>
void recordFields(Fields& f, workspaceConfig& v) {
  f.field("current", v.Current);
}

void writeJSON(base::json::Writer& w, const workspaceConfig& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, workspaceConfig& out) {
  return base::json::readRecord(v, "workspaceConfig", out);
}

std::string workspaceConfigPath(const std::string& folder) { return base::joinPath(ownStorePath(folder), "workspace.json"); }

// A missing file comes back as a kNotFound error, which callers take as no choice recorded yet;
// other errors they pass on.
base::Result<workspaceConfig> loadWorkspaceConfig(const std::string& folder) {
  workspaceConfig config;
  if (base::Error err = readJSON(workspaceConfigPath(folder), config)) return err;
  return config;
}

base::Error writeWorkspaceCurrent(const std::string& folder, const std::string& ideaID) {
  if (base::Error err = mkdirAll(ownStorePath(folder), 0755)) return err;
  return writeJSON(workspaceConfigPath(folder), workspaceConfig{ideaID});
}

// The recorded idea wins if its entry names this folder, then the idea that owns the folder.
// Otherwise a linked folder may take the recorded idea over: with Chorus listed at "/p/Song -
// Chorus" and this folder at "/p/Verse", the entry becomes "/p/Verse", unless the old folder still
// claims Chorus, which makes this one a copy and an error. A takeover changes the stored ideas
// record but not the config passed in. A result without found leaves the choice to the caller.
base::Result<WorkspaceCurrent> workspaceCurrentForRoot(const std::string& folder, const ideaConfig& config,
                                                       const std::string& recordedCurrent) {
  std::optional<ideaMetadata> entry = findIdeaMetadata(config, recordedCurrent);
  std::optional<std::string> owner = ownerIdeaIDForRoot(folder, config);
  if (!entry) {
    if (owner) return WorkspaceCurrent{*owner, true};
    return WorkspaceCurrent{};
  }
  if (!entry->ProjectRoot.empty() && sameRealPath(entry->ProjectRoot, folder)) return WorkspaceCurrent{entry->ID, true};
  if (owner) return WorkspaceCurrent{*owner, true};
  // The main idea is never taken over by this rule, even when its entry names another folder.
  if (entry->ID == kMainIdeaID) return WorkspaceCurrent{};
  if (!isLinkedWorkspace(folder)) return WorkspaceCurrent{};
  if (folderClaimsIdea(entry->ProjectRoot, entry->ID, repositoryRoot(folder))) {
    return base::Error::New("This folder is a copy of the alternate idea " + base::quote(entry->Name) +
                            ", which is at " + base::quote(entry->ProjectRoot) +
                            ". Open that folder to keep working on it.");
  }
  // The idea's folder was moved or renamed: this folder takes the idea over.
  if (base::Error err = adoptIdeaProjectRoot(folder, entry->ID)) return err;
  return WorkspaceCurrent{entry->ID, true};
}

// Returns whether an entry changed. If main is at "/p/Song" and Chorus is claimed for "/p/Song",
// Chorus gets the folder and main's entry is cleared; with keepMain, main keeps it too and both
// name the same folder.
bool claimIdeaProjectRoot(ideaConfig& config, const std::string& folder, const std::string& ideaID, bool keepMain) {
  bool changed = false;
  for (ideaMetadata& e : config.Ideas) {
    if (e.ID == ideaID) {
      changed = changed || e.ProjectRoot != folder;
      e.ProjectRoot = folder;
    } else if (!e.ProjectRoot.empty() && !(keepMain && e.ID == kMainIdeaID) && sameRealPath(e.ProjectRoot, folder)) {
      // Only ideas recorded for this same folder give it up: clearing every other idea's
      // folder would unlink all alternate folders after an in-place restore in the main one.
      e.ProjectRoot.clear();
      changed = true;
    }
  }
  return changed;
}

base::Error setIdeaProjectRoot(const std::string& folder, const std::string& ideaID) {
  return updateIdeaConfig(folder, [&](ideaConfig& fresh) -> base::Result<bool> {
    (void)claimIdeaProjectRoot(fresh, folder, ideaID, false);
    return true;
  });
}

base::Error ensureWorkspaceConfig(const std::string& folder) {
  base::Result<ideaConfig> config = loadIdeaConfig(folder);
  if (!config.ok()) return config.error();
  const std::string fallback = config->Current.empty() ? std::string(kMainIdeaID) : config->Current;
  base::Result<workspaceConfig> workspace = loadWorkspaceConfig(folder);
  if (!workspace.ok()) {
    // Only a missing record is filled in. One that cannot be read is reported and not overwritten.
    if (!workspace.error().is(base::kNotFound)) return workspace.error();
    std::optional<std::string> owner = ownerIdeaIDForRoot(folder, *config);
    return writeWorkspaceCurrent(folder, owner ? *owner : fallback);
  }
  base::Result<WorkspaceCurrent> rule = workspaceCurrentForRoot(folder, *config, workspace->Current);
  if (!rule.ok()) return rule.error();
  if (rule->found) {
    if (rule->id != workspace->Current) return writeWorkspaceCurrent(folder, rule->id);
    return {};
  }
  if (workspace->Current.empty()) return writeWorkspaceCurrent(folder, fallback);
  // The recorded idea exists but nothing ties it to this folder; the record is left as it is.
  if (findIdeaMetadata(*config, workspace->Current)) return {};
  return writeWorkspaceCurrent(folder, fallback);
}

bool samePath(const std::string& a, const std::string& b) {
  base::Result<std::string> absA = base::absPath(a);
  base::Result<std::string> absB = base::absPath(b);
  // If either path cannot be made absolute, both are compared as cleaned text, so that an absolute
  // form is not set against a relative one.
  if (!absA.ok() || !absB.ok()) return base::cleanPath(a) == base::cleanPath(b);
  return *absA == *absB;
}

// Each run of other characters between kept ones becomes a single space, and runs at the ends
// vanish: "Verse / Chorus (2)!" gives "Verse Chorus 2". Bytes outside ASCII are dropped as well,
// and text with nothing to keep gives an empty string.
std::string safePathName(std::string_view text) {
  std::string_view trimmed = base::trimSpace(text);
  std::string out;
  bool inRun = false;
  for (char c : trimmed) {
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) {
      if (inRun && !out.empty()) out += ' ';
      inRun = false;
      out += c;
    } else {
      inRun = true;
    }
  }
  return std::string(base::trimSpace(out));
}

bool isStoreItemName(std::string_view name) {
  return base::equalFold(name, kStoreDirName) || base::equalFold(name, kLibraryDirName);
}

base::Result<bool> hasStoreFolder(const std::string& folder) {
  const std::string store = ownStorePath(folder);
  // An operation on the folder asks this at nearly every step: once its store was found, it is
  // there for the rest of the operation (a missing store is looked for every time).
  const bool held = resolvedFolderHeld(folder);
  if (held && checkedRealFolder(store)) return true;
  base::Result<FileInfo> info = lstatPath(store);
  if (!info.ok()) {
    if (info.error().is(base::kNotFound)) return false;
    return info.error();
  }
  // Only a real folder is remembered. The lookup does not follow links, so a link or a file at
  // this path also answers true but is looked at again next time.
  if (held && info->isDir()) noteRealFolder(store);
  return true;
}

base::Result<std::string> currentIdeaID(const std::string& projectFolder) {
  base::Result<bool> hasStore = hasStoreFolder(projectFolder);
  if (!hasStore.ok()) return hasStore.error();
  if (!*hasStore) return std::string(kMainIdeaID);
  // Comes before the ideas record is touched, because this call may repair the link that leads to
  // that record. Only its error is used here.
  base::Result<std::string> store = resolveLinkedRepository(projectFolder);
  if (!store.ok()) return store.error();
  if (base::Error err = ensureIdeaConfig(projectFolder)) return err;
  base::Result<ideaConfig> config = loadIdeaConfig(projectFolder);
  if (!config.ok()) return config.error();

  base::Result<workspaceConfig> workspace = loadWorkspaceConfig(projectFolder);
  if (!workspace.ok() && !workspace.error().is(base::kNotFound)) return workspace.error();
  if (workspace.ok() && !workspace->Current.empty()) {
    base::Result<WorkspaceCurrent> rule = workspaceCurrentForRoot(projectFolder, *config, workspace->Current);
    if (!rule.ok()) return rule.error();
    if (rule->found) {
      if (!validIdeaID(rule->id)) return invalidIdeaIDError(rule->id);
      // A failed repair of the record does not change which idea the folder shows.
      if (rule->id != workspace->Current) (void)writeWorkspaceCurrent(projectFolder, rule->id);
      return rule->id;
    }
  }
  // Matters when the workspace record is missing or blank; for a recorded idea,
  // workspaceCurrentForRoot would already have returned the owner.
  if (std::optional<std::string> owner = ownerIdeaIDForRoot(projectFolder, *config)) {
    if (!validIdeaID(*owner)) return invalidIdeaIDError(*owner);
    (void)writeWorkspaceCurrent(projectFolder, *owner);
    return *owner;
  }
  if (!config->Current.empty()) {
    // "current" may name an idea by id or name; the ref file is named by the entry's id.
    std::optional<ideaMetadata> entry = findIdeaMetadata(*config, config->Current);
    std::string id = entry ? entry->ID : config->Current;
    if (!validIdeaID(id)) return invalidIdeaIDError(id);
    return id;
  }
  return std::string(kMainIdeaID);
}

}  // namespace store
