#include "cmd/tamsel/helper/cloud/state/interrupted_pull.h"

#include <cstdio>

#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/state/open_mark.h"
#include "internal/base/path_text.h"
#include "internal/store/cloud/cloud_pull_backup.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/cloud/cloud_transfer_lock.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/init.h"
#include "internal/store/records/current_idea.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/restore/in_place.h"
#include "internal/store/status.h"

namespace tamsel {

base::Error finishPullRefs(const std::string& root, const std::vector<store::CloudRef>& targetRefs,
                           const std::vector<store::CloudRef>& cloudRefs,
                           std::vector<store::CloudPullBackup>* backups) {
  if (!targetRefs.empty()) {
    // Local snapshots the cloud heads do not contain stay reachable as ideas of their own; a
    // pull finished after an interruption (no backups asked for) keeps what is not kept yet.
    base::Result<std::vector<store::CloudPullBackup>> kept =
        store::KeepLocalHeadsBeforeCloudRefs(root, targetRefs, backups == nullptr);
    if (!kept.ok()) return kept.error();
    if (backups != nullptr) *backups = std::move(*kept);
    if (base::Error err = store::restoreFaultPoint("cloud-pull:refs-kept")) return err;
    if (base::Error err = store::Init(root)) return err;
    if (base::Error err = store::ApplyCloudRefs(root, targetRefs)) return err;
    if (base::Error err = store::restoreFaultPoint("cloud-pull:refs-applied")) return err;
  }
  if (base::Error err = store::Init(root)) return err;
  return store::MarkCloudSync(root, cloudRefs);
}

namespace {

bool rewritingStage(const store::CloudSyncJournal& journal) {
  return journal.Direction == "download" && (journal.Stage == kCloudPullMaterializing || journal.Stage == kCloudPullCompleting);
}

// How the last pull a crash cut off was settled ("finished" or "undone") and the head the folder
// had then. Whichever request settled it (the window's status, cloud status, a sync), a save
// with nothing changed since would make a checkpoint of the folder as the pull left it.
std::string settledPullPath(const std::string& root) {
  return base::joinPath(store::repositoryRoot(root), "settled-pull");
}

// Called with the store opened (finishInterruptedPull).
void rememberSettledPull(const std::string& root, bool finished) {
  base::Result<store::Idea> current = store::CurrentIdea(root);
  base::Error err = current.ok() ? store::writeFileAtomically(settledPullPath(root),
                                                              std::string(finished ? "finished " : "undone ") +
                                                                  current->HeadID + "\n",
                                                              0600)
                                 : current.error();
  if (err) std::fprintf(stderr, "settled pull not recorded: %s\n", err.message().c_str());
}

// Whether the settled pull finished (true) or was undone (false), when the folder's head is still
// the one it left; nothing once the head moved on (the record then goes).
std::optional<bool> settledPullAtHead(const std::string& root) {
  base::Result<std::string> text = store::readFileBytes(settledPullPath(root), 4096);
  if (!text.ok()) return std::nullopt;
  if (store::Init(root)) return std::nullopt;
  base::Result<store::Idea> current = store::CurrentIdea(root);
  if (!current.ok()) return std::nullopt;
  for (const bool finished : {true, false}) {
    if (*text == std::string(finished ? "finished " : "undone ") + current->HeadID + "\n") return finished;
  }
  (void)store::removeFile(settledPullPath(root));
  return std::nullopt;
}

}  // namespace

// Finishes or drops the journal of a pull that stopped between rewriting the folder and moving
// its refs, so the folder ends with the new files and the new heads, or the old ones. True when
// the pull was finished (the folder took the pulled heads).
base::Result<bool> finishInterruptedPull(const std::string& root) {
  base::Result<std::optional<store::CloudSyncJournal>> loaded = store::LoadCloudSyncJournal(root);
  if (!loaded.ok()) return loaded.error();
  if (!*loaded || !rewritingStage(**loaded)) return false;
  const store::CloudSyncJournal& journal = **loaded;
  // Opening the store first finishes or undoes an interrupted in-place restore.
  if (base::Error err = store::Init(root)) return err;
  bool rewritten = journal.Stage == kCloudPullCompleting || journal.StageCompleted >= 2;
  if (!rewritten && journal.StageCompleted >= 1 && !journal.CheckpointIDs.empty()) {
    base::Result<bool> holds = store::FolderHoldsCheckpoint(root, journal.CheckpointIDs.front());
    if (!holds.ok()) return holds.error();
    rewritten = *holds;
  }
  if (rewritten) {
    if (base::Error err = finishPullRefs(root, journal.TargetRefs, journal.ExpectedRefs, nullptr)) return err;
  }
  rememberSettledPull(root, rewritten);
  if (base::Error err = store::ClearCloudSyncJournal(root)) return err;
  return rewritten;
}

base::Result<bool> finishInterruptedCloudPull(const std::string& projectRoot) {
  base::Result<std::optional<store::CloudSyncJournal>> journal = store::LoadCloudSyncJournal(projectRoot);
  if (!journal.ok() || !*journal || !rewritingStage(**journal)) return false;
  const base::Error running = base::Error::New(
      "Pelmo is getting the latest from the cloud for this project. Wait for it to finish.", &kCloudPullRunning);
  // A transfer of the folder that runs now, here or in another process, owns the journal.
  base::Result<cloudOperation> operation = beginCloudPull(store::Context::WithCancel(), projectRoot);
  if (!operation.ok()) return running;
  base::Result<bool> finished = [&]() -> base::Result<bool> {
    base::Result<store::LockHandle> transfer = store::acquireCloudTransferLock(operation->record->projectRoot);
    if (!transfer.ok()) return transfer.error().is(store::kCloudTransferRunning) ? running : transfer.error();
    return finishInterruptedPull(operation->record->projectRoot);
  }();
  operation->end();
  return finished;
}

base::Error settleInterruptedCloudPull(const std::string& projectRoot, folderUse use) {
  dropStrayCloudOpenMark(projectRoot);
  base::Result<bool> finished = finishInterruptedCloudPull(projectRoot);
  if (!finished.ok()) {
    // What a running pull leaves in the folder meanwhile may be read, never saved.
    if (use == folderUse::reading && finished.error().is(kCloudPullRunning)) return {};
    return finished.error();
  }
  if (use != folderUse::saving) return {};
  // A save asked for after a crash cut a pull off, with nothing changed since it was settled,
  // would make a checkpoint of the folder as the pull left it: over the pulled head, or over the
  // old one beside the cloud's. The next sync would publish it as new work, or find the folder
  // diverged. The settling may have been this save's or an earlier request's.
  const std::optional<bool> settled = settledPullAtHead(projectRoot);
  if (!settled) return {};
  base::Result<store::Status> status = store::GetStatus(projectRoot);
  if (!status.ok() || store::statusHasChanges(*status)) return {};
  return base::Error::New(*settled ? "Pelmo finished getting the latest from the cloud, which was interrupted. "
                                     "Nothing has changed since, so there is nothing new to save."
                                   : "Pelmo put this project back as it was before an interrupted pull from the "
                                     "cloud. Nothing has changed since, so there is nothing new to save.",
                          &kNothingNewToSave);
}

}  // namespace tamsel
