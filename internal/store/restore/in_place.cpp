#include "internal/store/restore/in_place.h"

#include <unistd.h>

#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/scan/file_state_index.h"
#include "internal/base/path_text.h"
#include "internal/store/fs/locks.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/objects/objects.h"
#include "internal/store/scan/project_items.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/restore/folder_entries.h"
#include "internal/store/restore/in_place_restores.h"
#include "internal/store/restore/left_out_items.h"
#include "internal/store/restore/new_folder.h"
#include "internal/store/restore/planned_folder.h"
#include "internal/store/restore/recovery.h"
#include "internal/store/restore/restore_leftovers.h"

namespace store {

using base::baseName;

namespace {

// Runs a cleanup when the scope ends.
class OnReturn {
 public:
  explicit OnReturn(std::function<void()> f) : f_(std::move(f)) {}
  ~OnReturn() {
    if (f_) f_();
  }
  OnReturn(const OnReturn&) = delete;
  OnReturn& operator=(const OnReturn&) = delete;

 private:
  std::function<void()> f_;
};

// Whether a rename can move items from a to b: both on one volume (a failed rename still falls
// back to a copy).
bool sameVolume(const std::string& a, const std::string& b) {
  base::Result<FileInfo> left = lstatPath(a);
  base::Result<FileInfo> right = lstatPath(b);
  return left.ok() && right.ok() && left->device == right->device;
}

template <class T>
base::Error writeTable(const std::string& path, const T& table) {
  return writeJSON(path, table);
}

// The files the stage step placed hold the content it wrote, for as long as they keep the record
// they were placed with: the next save or status takes it from the folder's known file states
// instead of reading them, and this process's hash cache answers for the ones too young to be
// kept there. Neither ever trusts a record the file no longer has, so a file changed since (or
// renamed into place, which moves its change time) is simply read again: nothing is looked at
// here.
void learnPlacedFiles(const std::string& projectFolder, const InPlaceStage& staged) {
  if (staged.placed.empty()) return;
  FileStateIndex known = FileStateIndex::load(projectFolder);
  for (const auto& [rel, blob] : staged.knownContents) {
    auto placed = staged.placed.find(rel);
    if (placed == staged.placed.end()) continue;
    if (!known.learn(rel, {placed->second, blob, {}}, staged.placedFrom)) {
      processFileCache().remember(base::joinPath(projectFolder, rel), blob, placed->second);
    }
  }
  (void)known.save(projectFolder);
}

}  // namespace

ReplaceContentsResult replaceProjectContents(const std::string& projectFolder, const std::string& stage,
                                             const std::string& tmp, restoreJournal& journal,
                                             const InPlaceStage& staged, const PlannedFolder* planned) {
  base::Result<std::string> backup = makePatternFolder(tmp, "restore-backup-*");
  if (!backup.ok()) return {"", "", backup.error()};
  base::Result<std::string> conflict = makePatternFolder(tmp, "restore-conflict-*");
  if (!conflict.ok()) {
    (void)rmdir(backup->c_str());
    return {"", "", conflict.error()};
  }
  journal.Phase = kPhaseMovingOut;
  journal.Backup = baseName(*backup);
  journal.ConflictBackup = baseName(*conflict);
  base::Error err = restoreFaultPoint("in-place:backup-created");
  if (!err) err = writeRestoreJournal(projectFolder, journal);
  if (err) {
    (void)rmdir(backup->c_str());
    (void)rmdir(conflict->c_str());
    return {"", "", err};
  }

  auto moveEverything = [&]() -> base::Error {
    if (base::Error e = restoreFaultPoint("in-place:journal-moving-out")) return e;
    // Checked once the items are in the backup, with times (a save of the same size counts):
    // what was written before or during the move went into the backup with the rest, and a
    // rename keeps every time. Only where the backup lies on another volume, and the items are
    // copied there with new times, is the folder checked with times before the move too. Either
    // way the undo below puts every item back where the producer left it.
    const bool backupElsewhere = planned && !sameVolume(projectFolder, *backup);
    if (backupElsewhere) {
      if (base::Error e = RefuseItemsChangedSincePlan(projectFolder, *planned, {})) return e;
    }
    if (base::Error e = restoreFaultPoint("in-place:plan-checked")) return e;
    MovedItems out = moveProjectContents(projectFolder, *backup);
    if (out.error) return out.error;
    if (planned) {
      const PlanTimes times{!backupElsewhere, {out.copied.begin(), out.copied.end()}};
      if (base::Error e = RefuseItemsChangedSincePlan(*backup, *planned, times)) return e;
    }
    if (base::Error e = restoreFaultPoint("in-place:moved-out")) return e;

    base::Result<std::vector<std::string>> names = projectItemNames(stage);
    if (!names.ok()) return names.error();
    std::map<std::string, int64_t> sizes;
    base::Result<std::map<std::string, std::string>> contents =
        itemContents(stage, *names, staged.knownContents, &sizes, &staged.placed);
    if (!contents.ok()) return contents.error();
    // Contents first: whenever the size table exists, so does the content table.
    if (base::Error e = writeTable(restoredContentsPath(projectFolder), *contents)) return e;
    if (base::Error e = writeTable(restoredFilesPath(projectFolder), sizes)) return e;
    if (base::Error e = restoreFaultPoint("in-place:sizes-written")) return e;

    journal.Phase = kPhaseMovingIn;
    journal.Restored = *names;
    if (base::Error e = writeRestoreJournal(projectFolder, journal)) return e;
    if (base::Error e = restoreFaultPoint("in-place:journal-moving-in")) return e;

    MovedItems in = moveProjectContentsReplacing(stage, projectFolder, *conflict, [&](const std::string& name) {
      journal.Moving = name;
      if (base::Error e = writeRestoreJournal(projectFolder, journal)) return e;
      return restoreFaultPoint("in-place:moving-item");
    });
    if (in.error) {
      journal.Moving.clear();
      return in.error;
    }
    restoreJournal replaced = journal;
    replaced.Phase = kPhaseReplaced;
    replaced.Moving.clear();
    if (base::Error e = writeRestoreJournal(projectFolder, replaced)) return e;
    if (base::Error e = restoreFaultPoint("in-place:journal-replaced")) return e;
    journal = replaced;
    return {};
  };

  if (base::Error failure = moveEverything()) {
    if (base::Error undoErr = undoInterruptedRestore(projectFolder, journal)) {
      // A folder that could not be put back is no refusal that left it as it was.
      const base::Error first = failure.is(kFolderChangedSincePlan) ? base::Error::New(failure.message()) : failure;
      return {*backup, *conflict, joinErrors({first, undoErr})};
    }
    return {"", "", failure};
  }
  return {*backup, *conflict, {}};
}

ReplaceResult replaceProjectInPlace(const std::string& projectFolder, const std::string& ref,
                                    const std::string& stagePattern, const StageStep& stageStep,
                                    const PlannedFolder* planned) {
  const std::string tmp = restoreTmpFolder(projectFolder);
  if (base::Error err = mkdirAll(tmp, 0755)) return {"", err};
  base::Result<std::string> lockPath = restoreLockPath(projectFolder);
  if (!lockPath.ok()) return {"", lockPath.error()};
  base::Result<LockHandle> lock = acquireCloudStorageLock(*lockPath, false, false, false);
  if (!lock.ok()) return {"", lock.error()};
  if (base::Error err = recoverInterruptedRestoreLocked(projectFolder)) return {"", err};

  base::Result<std::string> stage = makePatternFolder(tmp, stagePattern);
  if (!stage.ok()) return {"", stage.error()};
  // While a journal exists the stage stays for recovery; once there is none it goes.
  OnReturn removeStage([&] {
    if (!lstatPath(restoreJournalPath(projectFolder)).ok()) (void)removeAll(*stage);
  });
  if (base::Error err = restoreFaultPoint("in-place:stage-created")) return {"", err};

  restoreJournal journal;
  journal.Phase = kPhaseStaging;
  journal.Stage = baseName(*stage);
  journal.Ref = ref;
  if (base::Error err = writeRestoreJournal(projectFolder, journal)) return {"", err};

  InPlaceStage staged;
  base::Error stageErr = restoreFaultPoint("in-place:journal-staging");
  if (!stageErr) stageErr = stageStep(*stage, staged);
  if (!stageErr) stageErr = restoreFaultPoint("in-place:staged");
  if (stageErr) return {"", joinErrors({stageErr, clearRestoreJournal(projectFolder)})};
  journal.Finish = staged.finish;
  journal.CheckpointID = staged.checkpointID;
  journal.TargetDAW = staged.targetDAW;
  journal.Document = staged.document;

  std::function<void()> done = beginInPlaceRestore();
  OnReturn unregister([&] { done(); });
  ReplaceContentsResult replaced = replaceProjectContents(projectFolder, *stage, tmp, journal, staged, planned);
  if (replaced.error) return {replaced.backupPath, replaced.error};
  OnReturn dropConflict([&] { (void)rmdir(replaced.conflictPath.c_str()); });

  if (base::Error err = finishReplacedProject(projectFolder, journal)) return {replaced.backupPath, err};
  if (base::Error err = restoreFaultPoint("in-place:finished")) return {replaced.backupPath, err};
  base::Result<CompletedReplacement> completed = completeReplacedProject(projectFolder, journal);
  if (!completed.ok()) return {replaced.backupPath, completed.error()};
  learnPlacedFiles(projectFolder, staged);
  return {replaced.backupPath, {}, completed->conflictKept ? replaced.conflictPath : std::string(),
          std::move(completed->keptAside)};
}

base::Error stageCheckpoint(const std::string& projectFolder, const std::string& checkpointID, const std::string& stage,
                            const ReadyCopies* ready, InPlaceStage& out) {
  ReadyCopies withWorking = ready ? *ready : ReadyCopies{};
  withWorking.unchangedFrom = projectFolder;
  const FileStateIndex known = FileStateIndex::load(projectFolder);
  withWorking.unchangedKnown = &known;
  withWorking.placed = &out.placed;
  out.placedFrom = storeNow();
  base::Result<Commit> written = Restore(projectFolder, checkpointID, stage, &withWorking);
  if (!written.ok()) return written.error();
  // The finishing step records the checkpoint's sets as they are written (written_sets.h).
  out.checkpointID = written->ID;
  // Files copied from their objects have the object's id as content; sets may be rewritten.
  std::map<std::string, bool> sets;
  if (written->AbletonSets) {
    for (const AbletonSetEntry& set : *written->AbletonSets) sets[set.Path] = true;
  }
  if (written->Files) {
    for (const FileEntry& file : *written->Files) {
      if (!sets.count(file.Path)) out.knownContents[file.Path] = file.Blob;
    }
  }
  return {};
}

RestoreInPlaceResult RestoreInPlace(const std::string& projectFolder, const std::string& reference,
                                    const std::string& ref, const ReadyCopies* ready,
                                    const PlannedFolder* planned) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return {std::nullopt, "", root.error()};
  // Open for the whole restore: the store's link and the library's folders are looked up once,
  // not once for each of the checkpoint's objects.
  base::Result<projectHandle> project = openProject(*root);
  if (!project.ok()) return {std::nullopt, "", project.error()};
  base::Result<Commit> commit = ResolveCommit(*root, reference);
  if (!commit.ok()) return {std::nullopt, "", commit.error()};

  StageStep stageStep = [&](const std::string& stage, InPlaceStage& out) -> base::Error {
    return stageCheckpoint(*root, commit->ID, stage, ready, out);
  };
  ReplaceResult replaced = replaceProjectInPlace(*root, ref, "restore-stage-*", stageStep, planned);
  if (replaced.error) return {std::nullopt, replaced.backupPath, replaced.error};
  return {std::move(commit).value(), replaced.backupPath, {}, replaced.conflictPath, std::move(replaced.keptAside)};
}

}  // namespace store
