/*
 * Gives an alternate idea its own project folder, filled from a checkpoint.
 * createIdeaWorkspaceContext takes a cloud lease, has the start checkpoint's objects fetched and
 * hands over to CreateIdeaWorkspace, which can also be called directly. That settles name, head,
 * destination and id before anything is restored, then passes the restore two callbacks: one links
 * the new folder to the main store, the other records the idea through recordIdea. The naming
 * helpers turn the project and idea names into one folder name.
 */
#include "internal/store/restore/idea_workspaces.h"

#include <utf8proc.h>

#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/daw/document.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/base/path_text.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/scan/plugin_state.h"
#include "internal/store/records/refs.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/restore/checkout_workspace.h"
#include "internal/store/restore/new_folder.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/cloud/cloud_storage_upkeep.h"
#include "internal/store/records/current_idea.h"
#include "internal/store/cloud/cloud_resolver.h"

namespace store {

using base::joinPath;
using base::dirName;
using base::baseName;
using base::absPath;

namespace {

// Decides by Unicode category, so accented and non-Latin letters stay. Marks are kept too: a
// decomposed é is an e plus a combining mark and would otherwise lose its accent.
bool keptInFolderName(char32_t rune) {
  if (rune == '-' || rune == '_') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// A run of dropped characters is only noted; its blank is written when the next kept rune arrives.
// "Verse/2: mix!" becomes "Verse 2 mix", with no blank left by the final "!".
std::string ideaFolderName(std::string_view name) {
  std::string cleaned = cleanIdeaName(name);
  std::string_view rest = cleaned;
  std::string out;
  bool inRun = false;
  while (!rest.empty()) {
    base::DecodedRune r = base::decodeRune(rest);
    // An error rune of at most one byte is a byte that did not decode. It joins the run, since
    // copying it would put invalid UTF-8 into the folder name.
    const bool valid = !(r.rune == base::kRuneError && r.size <= 1);
    if (valid && keptInFolderName(r.rune)) {
      if (inRun && !out.empty()) out.push_back(' ');
      inRun = false;
      out.append(rest.substr(0, r.size));
    } else {
      inRun = true;
    }
    rest.remove_prefix(r.size == 0 ? 1 : r.size);
  }
  return std::string(base::trimSpace(out));
}

namespace {

// An FL Studio project's folder: FL Studio songs at its top and no Live set. Its ideas' folders
// are named as FL Studio names folders, without Live's " Project" ending.
bool isFLStudioFolder(const std::string& folder) {
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(folder);
  // A folder that cannot be listed counts as not FL Studio, so its ideas get the " Project"
  // ending.
  if (!names.ok()) return false;
  bool flp = false;
  for (const std::string& name : *names) {
    const std::optional<daw::Document> doc = daw::DocumentForPath(name, false);
    if (!doc) continue;
    if (doc->DAW != daw::kFLStudio) return false;
    flp = true;
  }
  return flp;
}

}  // namespace

std::string DefaultIdeaDestination(const std::string& projectFolder, const std::string& cleanedName) {
  base::Result<std::string> abs = absPath(projectFolder);
  const std::string folder = abs.ok() ? *abs : projectFolder;
  std::string element = baseName(folder);
  if (endsWith(element, " Project")) {
    // 8 is the length of " Project". These two spellings are cut; "Song PROJECT" stays whole.
    element.resize(element.size() - 8);
  } else if (endsWith(element, " project")) {
    element.resize(element.size() - 8);
  }
  std::string form = ideaFolderName(cleanedName);
  if (form.empty()) form = "Alternate Idea";
  // File systems limit a name to 255 bytes, not characters: the name is cut there on a character
  // boundary, the idea's part first, so that " Project" always fits.
  constexpr size_t kMaxFolderNameBytes = 255;
  const std::string_view kSuffix = isFLStudioFolder(folder) ? "" : " Project";
  const std::string full = element + " - " + form;
  // Beside the 8-byte " Project", 247 bytes remain. "Song - " with 130 two-byte é is 267 bytes and
  // is cut to 247, which keeps 120 of them. Trimming follows the cut because the cut can land
  // right behind a blank.
  std::string name(base::trimSpace(base::utf8Prefix(full, kMaxFolderNameBytes - kSuffix.size())));
  return joinPath(dirName(folder), name + std::string(kSuffix));
}

base::Result<std::string> ideaStartHead(const std::string& folder, const std::string& start) {
  if (start.empty()) {
    base::Result<std::string> current = currentIdeaID(folder);
    if (!current.ok()) return current.error();
    return readRef(folder, *current);
  }
  base::Result<Commit> commit = ResolveCommit(folder, start);
  if (!commit.ok()) return commit.error();
  return commit->ID;
}

base::Error recordIdea(const std::string& projectFolder, const std::string& id, const std::string& name,
                       const std::string& head, const std::string& newFolder) {
  base::Result<std::string> cleaned = checkNewIdeaName(projectFolder, name);
  if (!cleaned.ok()) return cleaned.error();
  // The ref goes first, so an entry does not appear in the ideas file before its head is stored.
  // An empty head writes no ref.
  if (!head.empty()) {
    if (base::Error err = writeRef(projectFolder, id, head)) return err;
  }
  return updateIdeaConfig(projectFolder, [&](ideaConfig& config) -> base::Result<bool> {
    // Another request may have added the same name since checkNewIdeaName ran. This second look
    // works on the config being updated, and an error here keeps the entry from being added.
    for (const ideaMetadata& entry : config.Ideas) {
      if (sameIdeaName(entry.Name, *cleaned)) return base::Error::New("idea " + base::quote(*cleaned) + " already exists");
      if (base::equalFold(entry.ID, id)) return base::Error::New("idea " + base::quote(id) + " already exists");
    }
    config.Ideas.push_back({id, *cleaned, newFolder});
    return true;
  });
}

void writeJSON(base::json::Writer& w, const IdeaWorkspace& v) {
  w.beginObject();
  base::json::field(w, "idea", v.idea);
  base::json::field(w, "projectRoot", v.ProjectRoot);
  w.endObject();
}

base::Result<IdeaWorkspace> CreateIdeaWorkspace(const std::string& projectFolder, const std::string& name,
                                                const std::string& start, const std::string& dest) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  if (base::Error refused = refusePathIdeaName(name)) return refused;
  base::Result<std::string> cleaned = checkNewIdeaName(*root, name);
  if (!cleaned.ok()) return cleaned.error();
  base::Result<std::string> head = ideaStartHead(*root, start);
  if (!head.ok()) return head.error();
  if (head->empty()) return base::Error::New("create a checkpoint before creating an alternate idea");
  base::Result<std::string> target = absPath(dest.empty() ? DefaultIdeaDestination(*root, *cleaned) : dest);
  if (!target.ok()) return target.error();
  if (samePath(*target, *root)) return base::Error::New("alternate idea destination must be a different folder");
  // The place is judged from the main store because root may itself be an alternate idea's folder.
  // With the main project in /m/Song Project, the target /m/Bridge Project passes and /m/Song
  // Project/Bridge does not.
  const std::string mainStore = repositoryRoot(*root);
  const std::string mainFolder = dirName(mainStore);
  // The second test matters when root is an alternate folder: the main folder then differs from
  // root and still has the right parent.
  if (!sameRealPath(dirName(*target), dirName(mainFolder)) || sameRealPath(*target, mainFolder)) {
    return base::Error::New("an alternate idea's folder must sit beside the main project folder, in " +
                            dirName(mainFolder));
  }
  base::Result<ideaConfig> config = loadIdeaConfig(*root);
  if (!config.ok()) return config.error();
  base::Result<std::string> id = newIdeaID(*root, *config);
  if (!id.ok()) return id.error();

  // Works on the folder the restore hands in; recordWrittenSets comes last, after the plugin state
  // step has run there. This callback and the next borrow local variables by reference, so neither
  // may outlive this call.
  RestoreAfterWrite prepare = [&](const std::string&, const Commit& commit, const std::string& folder) -> base::Error {
    if (base::Error err = writeRepositoryConfig(folder, mainStore)) return err;
    if (base::Error err = writeWorkspaceCurrent(folder, *id)) return err;
    if (base::Error err = UpdatePelmoPluginStateProjectFolder(folder)) return err;
    return recordWrittenSets(folder, commit);
  };
  RestoreRecordStep record = [&](const std::string& project, const std::string& folder) {
    return recordIdea(project, *id, *cleaned, *head, folder);
  };
  // A fresh Context, not the caller's: once the restore begins, cancelling
  // createIdeaWorkspaceContext no longer stops it.
  base::Result<Commit> restored = restoreToNewFolderFor(Context(), *root, *head, *target, prepare, *id, record);
  if (!restored.ok()) return restored.error();
  base::Result<Idea> idea = ideaByID(*target, *id);
  if (!idea.ok()) return idea.error();
  return IdeaWorkspace{*idea, *target};
}

namespace {

// Makes the start checkpoint's objects present (fetching them from the cloud when only it holds
// them), then creates the workspace.
base::Result<IdeaWorkspace> createFromPresentObjects(const Context& ctx, const std::string& projectFolder,
                                                     const std::string& name, const std::string& start,
                                                     const std::string& dest) {
  std::string from = start;
  // An empty start is fixed to a head here, so the checkpoint whose objects are made present is
  // also the one restored. Without a head the fetch is skipped and CreateIdeaWorkspace returns its
  // own error asking for a checkpoint.
  if (from.empty()) {
    base::Result<Idea> current = CurrentIdea(projectFolder);
    if (!current.ok()) return current.error();
    from = current->HeadID;
  }
  if (!from.empty()) {
    if (base::Error err = EnsureCheckpointObjects(ctx, projectFolder, from)) return err;
  }
  if (base::Error err = ctx.err()) return err;
  return CreateIdeaWorkspace(projectFolder, name, from, dest);
}

}  // namespace

base::Result<IdeaWorkspace> createIdeaWorkspaceContext(const Context& ctx, const std::string& projectFolder,
                                                       const std::string& name, const std::string& start,
                                                       const std::string& dest) {
  // Held through both the fetch and the restore. If it cannot be taken, the call ends with neither
  // a workspace nor a compaction.
  base::Result<CloudObjectLease> lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  base::Result<IdeaWorkspace> created = createFromPresentObjects(ctx, projectFolder, name, start, dest);
  // Whatever the outcome: the lease first, since compacting the cache waits for every lease.
  lease->release();
  compactCloudStorage(projectFolder);
  return created;
}

}  // namespace store
