/*
 * Saves a project folder as a new checkpoint and computes the changes of a stored one. A save
 * reads the idea's ref, loads the checkpoint it names as parent, scans the folder against that
 * parent, fills and writes the record, and only then moves the ref. The ref value read at the
 * start is both the new record's parent and the value expected at the swap. The change lookups
 * open the store without initialising it and check its format first. Failures are returned at
 * once, so a later step can rely on the earlier ones.
 */
#include "internal/store/checkpoint.h"

#include "internal/base/clock.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/init.h"
#include "internal/store/records/store_format.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/records/object_id.h"
#include "internal/store/scan/project_scan.h"
#include "internal/store/objects/manifests.h"
#include "internal/store/records/refs.h"
#include "internal/store/status_cache.h"
#include "internal/store/restore/in_place_restores.h"
#include "internal/store/restore/restore_leftovers.h"
#include "internal/store/fs/store_clock.h"

namespace store {

base::Result<std::optional<Commit>> loadParentCheckpoint(const std::string& projectFolder, const std::string& parentID) {
  if (parentID.empty()) return std::optional<Commit>();
  // Only this validated read can supply a parent. The plain load below merely picks the error
  // text, so a record that loads but fails validation still stops the save.
  auto checked = validatedCloudStorageCommit(projectFolder, parentID);
  if (checked.ok()) return std::optional<Commit>(std::move(checked).value());
  auto plain = LoadCommit(projectFolder, parentID);
  // An unreadable record, or one carrying the expected id, is reported as damage. A readable
  // record with a different id is named in the second message instead.
  if (!plain.ok() || objectDigest(plain->ID) == objectDigest(parentID)) {
    return base::Error::Wrap("previous checkpoint " + shortCheckpointID(parentID) +
                                 " could not be read, so this checkpoint was not saved; the project history may be "
                                 "damaged: " + checked.error().message(),
                             checked.error());
  }
  return base::Error::New("previous checkpoint " + shortCheckpointID(parentID) +
                          " could not be read, so this checkpoint was not saved; its stored record is checkpoint " +
                          shortCheckpointID(plain->ID));
}

// On success returns the record as written, with its ID filled in.
base::Result<Commit> SaveCheckpointWithAuthor(const std::string& projectFolder, const std::string& message,
                                              const std::string& authorAccountId, const std::string& authorUsername,
                                              std::vector<std::string>* notices) {
  auto lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  auto project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  const std::string& folder = project->folder();
  if (base::Error err = Init(folder)) return err;
  // Taken before the ref is read and held until return, so the scan and the ref move both happen
  // under it.
  auto restoreGuard = holdAgainstInPlaceRestore(folder);
  if (!restoreGuard.ok()) return restoreGuard.error();
  auto idea = project->ideaID();
  if (!idea.ok()) return idea.error();
  auto ref = readRef(folder, *idea);
  if (!ref.ok()) return ref.error();
  auto parent = loadParentCheckpoint(folder, *ref);
  if (!parent.ok()) return parent.error();

  // A first checkpoint has no parent, so the scan gets a null pointer.
  auto scanned = scan(folder, parent->has_value() ? &**parent : nullptr);
  if (!scanned.ok()) return scanned.error();

  Commit c;
  c.IdeaID = *idea;
  if (!ref->empty()) c.ParentIDs = {*ref};
  // Only the author fields are trimmed: "  user_1 " becomes "user_1", while a message "  first
  // take" keeps its spaces.
  c.AuthorAccountID = std::string(base::trimSpace(authorAccountId));
  c.AuthorUsername = std::string(base::trimSpace(authorUsername));
  c.CreatedAt = base::formatRFC3339(storeNow());
  c.Message = message;
  c.ProjectRoot = base::baseName(folder);
  c.SourceDAW = scanned->sourceDAW;
  // Empty lists stay unset, which the record stores as null.
  if (!scanned->directories.empty()) c.Directories = scanned->directories;
  if (!scanned->files.empty()) c.Files = scanned->files;
  c.ProjectDocuments = scanned->projectDocuments;
  c.SessionManifest = scanned->sessionManifest;
  if (!scanned->abletonSets.empty()) c.AbletonSets = scanned->abletonSets;
  // The models just stored serve the comparison below and the next status from memory: read back
  // from their files, a large set's model would be held twice.
  std::vector<std::pair<std::string, std::shared_ptr<const ableton::Manifest>>> saved;
  for (auto& [path, model] : scanned->manifests) {
    const AbletonSetEntry* set = findSet(scanned->abletonSets, path);
    // Models are kept under their manifest id, so a set without one has no key to be found by.
    if (set == nullptr || set->Manifest.empty()) continue;
    saved.emplace_back(set->Manifest, std::make_shared<const ableton::Manifest>(std::move(model)));
    keepStoredModel(folder, saved.back().first, saved.back().second);
  }
  // The kept models were moved out above, so these entries must not be read again.
  scanned->manifests.clear();
  if (parent->has_value()) {
    c.SemanticChanges =
        semanticChangesAgainstParentWithRewrites(folder, c, **parent, &scanned->fileRewrites);
    c.Summary = semanticChangeSummary(c.SemanticChanges);
  }
  // The id is derived from the record, so the fields above must be final and c.ID still empty
  // here.
  auto id = commitID(c);
  if (!id.ok()) return id.error();
  c.ID = *id;
  // The record goes to disk before the ref names it; the other order could leave the ref pointing
  // at a missing checkpoint.
  if (base::Error err = writeJSON(commitPath(folder, c.ID), c)) return err;
  // If another save moved the ref since it was read, this fails instead of dropping that save's
  // checkpoint from the history.
  if (base::Error err = compareAndSwapRef(folder, *idea, *ref, c.ID)) return err;
  noteCheckpointObjectsPlaced(folder, c.ID);
  // The head moved: the folder's kept status and the old head's models are of no more use, while
  // the models just saved are the ones the next status compares with.
  processStatusCache().dropFolder(folder);
  dropStoredModels(folder);
  // Dropping the folder's models also drops those kept earlier in this save, so they are put back
  // from saved, and only after the drop.
  for (auto& [id, model] : saved) keepStoredModel(folder, id, std::move(model));
  if (notices != nullptr) {
    *notices = restoreStateNotices(folder);
    notices->insert(notices->end(), scanned->notices.begin(), scanned->notices.end());
  }
  return c;
}

base::Result<CheckpointChanges> ChangesForCheckpoint(const std::string& projectFolder, std::string_view reference) {
  auto lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  auto project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  if (base::Error err = checkStoreFormat(project->storeRoot())) return err;
  auto commit = ResolveCommit(project->folder(), reference);
  if (!commit.ok()) return commit.error();
  return changesForCommit(project->folder(), *commit);
}

// Uses the caller's record as it is, with no reference to resolve.
base::Result<CheckpointChanges> ChangesForCheckpoint(const std::string& projectFolder, const Commit& checkpoint) {
  auto lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  auto project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  if (base::Error err = checkStoreFormat(project->storeRoot())) return err;
  return changesForCommit(project->folder(), checkpoint);
}

}  // namespace store
