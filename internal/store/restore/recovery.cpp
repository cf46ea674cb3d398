/*
 * Brings a project folder out of a half-done in-place restore, led by the phase in the restore
 * journal. recoverInterruptedRestore looks for the journal, takes the restore lock and hands over
 * to recoverInterruptedRestoreLocked, which goes forward when the phase is kPhaseReplaced
 * (finishReplacedProject, then completeReplacedProject) and back otherwise
 * (undoInterruptedRestore). Going back first clears away what the restore moved in, then moves the
 * backup's items and last the conflict folder's into the project. The journal is rewritten before
 * the steps that depend on it and cleared last, so a run that is killed or fails can be repeated.
 */
#include "internal/store/restore/checkout_workspace.h"
#include "internal/store/restore/recovery.h"

#include <unistd.h>

#include <optional>

#include "internal/base/quote.h"
#include "internal/store/fs/durable.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/base/path_text.h"
#include "internal/store/fs/locks.h"
#include "internal/store/scan/project_items.h"
#include "internal/store/restore/daw_conversion.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/restore/folder_entries.h"
#include "internal/store/restore/left_out_items.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/restore_leftovers.h"
#include "internal/store/ideas/workspace.h"

namespace store {

using base::joinPath;

namespace {

// Marks a partial copy: recovery removes an item with this ending and does not put it back.
constexpr std::string_view kPartialSuffix = ".pelmo-partial.tmp";

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every failure of lstatPath reads as absent, not only a missing entry.
bool exists(const std::string& path) { return lstatPath(path).ok(); }

bool sameType(const FileInfo& a, const FileInfo& b) { return (a.mode & S_IFMT) == (b.mode & S_IFMT); }

// Every entry under b (relative rel) is in a with the same type and, for non-folders, size.
bool coveredBy(const std::string& a, const std::string& b) {
  // The walk follows b, so extra entries in a do not matter and an empty b is covered. A folder
  // that cannot be listed counts as not covered, which keeps callers from deleting on a guess.
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(b);
  if (!names.ok()) return false;
  for (const std::string& name : *names) {
    base::Result<FileInfo> bi = lstatPath(joinPath(b, name));
    base::Result<FileInfo> ai = lstatPath(joinPath(a, name));
    if (!bi.ok() || !ai.ok() || !sameType(*ai, *bi)) return false;
    if (bi->isDir()) {
      if (!coveredBy(joinPath(a, name), joinPath(b, name))) return false;
    } else if (ai->size != bi->size) {
      return false;
    }
  }
  return true;
}

bool unchangedPath(const std::string& path, const std::string& rel, const std::map<std::string, int64_t>& sizes,
                   const std::map<std::string, std::string>& contents) {
  base::Result<FileInfo> info = lstatPath(path);
  if (!info.ok()) return false;
  auto size = sizes.find(rel);
  // Folders are looked up too, under keys such as "Samples" and "Samples/kick.wav". A file added
  // to a restored folder has no entry, so the whole top-level item counts as changed.
  if (size == sizes.end() || size->second != itemSize(*info)) return false;
  if (info->isRegular()) {
    // Same size is not same content: an audio file edited in place keeps its size.
    auto content = contents.find(rel);
    if (content == contents.end()) return false;
    base::Result<FileHash> hashed = processFileCache().hash(path, true);
    if (!hashed.ok() || hashed->blob != content->second) return false;
  }
  // What is neither a regular file nor a folder is settled by its listed size alone.
  if (!info->isDir()) return true;
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(path);
  if (!names.ok()) return false;
  for (const std::string& name : *names) {
    if (!unchangedPath(joinPath(path, name), rel + "/" + name, sizes, contents)) return false;
  }
  return true;
}

// True when the table was read. A missing and an unreadable table are treated alike: holdsOnly
// then gets a null table and the items are parked instead of deleted.
template <class T>
bool readTable(const std::string& path, T& out) {
  return !readJSON(path, out);
}

// Moves an item aside into this run's parking folder.
base::Error park(const std::string& item, const std::string& name, parkingFor& parking) {
  base::Result<std::string> folder = parking.folder();
  if (!folder.ok()) return folder.error();
  return moveProjectItem(item, joinPath(*folder, name));
}

// Takes back what already moved in: unchanged restored items go, edited ones are parked.
std::vector<base::Error> takeBackRestoredItems(const std::string& projectFolder, const restoreJournal& journal,
                                               const std::string& stage, parkingFor& parking) {
  std::map<std::string, int64_t> sizes;
  std::map<std::string, std::string> contents;
  bool haveSizes = readTable(restoredFilesPath(projectFolder), sizes);
  bool haveContents = haveSizes && readTable(restoredContentsPath(projectFolder), contents);
  std::vector<base::Error> failures;
  for (const std::string& name : journal.Restored) {
    // The names come from the journal and end up in removeAll, so one that is not a plain entry
    // name, or that names a store item, is passed over.
    if (!plainEntryName(name) || isStoreItemName(name)) continue;
    const std::string item = joinPath(projectFolder, name);
    if (base::Error err = removeAll(item + std::string(kPartialSuffix))) failures.push_back(err);
    const std::string staged = joinPath(stage, name);
    // An item still in the stage has not moved in, so whatever has its name in the project is not
    // the restore's and stays. The exception is the item named in Moving when its copy is complete
    // and only the staged source was left to remove.
    if (exists(staged) && !(name == journal.Moving && landedCopy(item, staged))) continue;
    if (!exists(item)) continue;
    if (holdsOnly(projectFolder, name, haveSizes ? &sizes : nullptr, haveContents ? &contents : nullptr)) {
      if (base::Error err = removeAll(item)) failures.push_back(err);
    } else if (base::Error err = park(item, name, parking)) {
      failures.push_back(err);
    }
    if (base::Error err = restoreFaultPoint("recovery:item-taken-back")) failures.push_back(err);
  }
  return failures;
}

}  // namespace

base::Result<std::string> parkingFor::folder() {
  // One folder serves the whole run. A failed attempt leaves made_ empty, so the next call tries
  // again.
  if (!made_.empty()) return made_;
  base::Result<std::string> made = makePatternFolder(parent_, "restore-conflict-*");
  if (!made.ok()) return made.error();
  made_ = *made;
  return made_;
}

// The order of the arguments matters. If removing a source of 10 files stopped with 4 left,
// landedCopy(copy, source) is true and landedCopy(source, copy) is false. File contents are not
// compared, only sizes.
bool landedCopy(const std::string& a, const std::string& b) {
  base::Result<FileInfo> ai = lstatPath(a);
  base::Result<FileInfo> bi = lstatPath(b);
  if (!ai.ok() || !bi.ok() || !sameType(*ai, *bi)) return false;
  if (ai->isDir()) return coveredBy(a, b);
  return ai->size == bi->size;
}

bool holdsOnly(const std::string& projectFolder, const std::string& name, const std::map<std::string, int64_t>* sizes,
               const std::map<std::string, std::string>* contents) {
  if (sizes == nullptr || contents == nullptr) return false;
  return unchangedPath(joinPath(projectFolder, name), name, *sizes, *contents);
}

// Moves each top-level item of source into the project folder. A failure is noted and the loop
// goes on, so one stuck item does not hold back the others. An absent source means there is
// nothing to do, which lets a repeated run pass over finished work.
std::vector<base::Error> putBackProjectItems(const std::string& projectFolder, const std::string& source,
                                             bool movingOut, const std::string& conflict,
                                             const std::string& interrupted,
                                             const std::function<base::Error(const std::string&)>& beforeMove,
                                             parkingFor& parking) {
  if (source.empty() || !exists(source)) return {};
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(source);
  if (!names.ok()) return {names.error()};
  std::vector<base::Error> failures;
  for (const std::string& name : *names) {
    const std::string from = joinPath(source, name);
    const std::string to = joinPath(projectFolder, name);
    if (endsWith(name, kPartialSuffix)) {
      if (base::Error err = removeAll(from)) failures.push_back(err);
      continue;
    }
    if (exists(to)) {
      if (!interrupted.empty() && name == interrupted && landedCopy(to, from)) {
        // That move had finished except for removing its source.
        if (base::Error err = removeAll(from)) failures.push_back(err);
        continue;
      }
      // Here the copy went the other way: source holds the complete one and the project a possibly
      // half-removed original. Once that is gone, the item is moved back below like the others.
      if (movingOut && landedCopy(from, to)) {
        // The move out had finished except for removing the project's copy.
        if (base::Error err = removeAll(to)) {
          failures.push_back(err);
          continue;
        }
      } else if (conflict.empty()) {
        // Without a conflict folder the item in the project wins; the other stays in source and is
        // not counted as a failure.
        continue;
      } else {
        std::string aside = joinPath(conflict, name);
        // The conflict folder may already hold an item of this name, so the second one goes to the
        // parking folder and neither overwrites the other.
        if (exists(aside)) {
          base::Result<std::string> parked = parking.folder();
          if (!parked.ok()) {
            failures.push_back(parked.error());
            continue;
          }
          aside = joinPath(*parked, name);
        }
        if (base::Error err = moveProjectItem(to, aside)) {
          failures.push_back(err);
          continue;
        }
      }
    }
    if (beforeMove) {
      // If the callback fails, the item is not moved: a move cut short without its name in the
      // journal could not be recognised by the next run.
      if (base::Error err = beforeMove(name)) {
        failures.push_back(err);
        continue;
      }
    }
    if (base::Error err = moveProjectItem(from, to)) {
      failures.push_back(base::Error::Wrap("put back project item " + base::quote(name) + ": " + err.message(), err));
      continue;
    }
    if (base::Error err = restoreFaultPoint("recovery:item-put-back")) failures.push_back(err);
  }
  return failures;
}

base::Error undoInterruptedRestore(const std::string& projectFolder, restoreJournal& journal) {
  const restoreJournal::Folders folders = journal.folders(projectFolder);
  // Both values are taken before the phase is rewritten and Moving cleared below. They tell
  // whether the restore was stopped while moving items out, or an earlier undo while moving this
  // one item back.
  const bool movingOut = journal.Phase == kPhaseMovingOut;
  const std::string interrupted = journal.Phase == kPhaseUndoing ? journal.Moving : std::string();
  parkingFor parking(restoreTmpFolder(projectFolder));

  // Runs while the journal still says moving in, so a run killed here starts this step again;
  // items already taken back are gone and are skipped. A failure ends the undo before the backup
  // is touched.
  if (journal.Phase == kPhaseMovingIn && !folders.stage.empty()) {
    std::vector<base::Error> failures = takeBackRestoredItems(projectFolder, journal, folders.stage, parking);
    if (!failures.empty()) return joinErrors(failures);
  }
  if (journal.Phase == kPhaseMovingOut || journal.Phase == kPhaseMovingIn) {
    // From here on a repeated run skips takeBackRestoredItems. Otherwise a previous item already
    // put back under a restored name would be taken for an edited restored one and parked.
    journal.Phase = kPhaseUndoing;
    journal.Moving.clear();
    if (base::Error err = writeRestoreJournal(projectFolder, journal)) return err;
    if (base::Error err = restoreFaultPoint("recovery:journal-undoing")) return err;
  }
  std::function<base::Error(const std::string&)> beforeMove;
  if (journal.Phase == kPhaseUndoing) {
    beforeMove = [&](const std::string& name) {
      journal.Moving = name;
      return writeRestoreJournal(projectFolder, journal);
    };
  }
  std::vector<base::Error> failures =
      putBackProjectItems(projectFolder, folders.backup, movingOut, folders.conflict, interrupted, beforeMove, parking);
  // The conflict folder comes second and with no conflict folder of its own, so its items only
  // fill names that the backup left free.
  std::vector<base::Error> conflictFailures =
      putBackProjectItems(projectFolder, folders.conflict, false, "", "", nullptr, parking);
  failures.insert(failures.end(), conflictFailures.begin(), conflictFailures.end());
  // The journal stays when something failed, so the next recovery tries the remaining items again.
  if (!failures.empty()) return joinErrors(failures);

  if (!folders.stage.empty()) (void)removeAll(folders.stage);
  // rmdir removes only an empty folder, so a backup that still holds an item survives.
  if (!folders.backup.empty()) (void)rmdir(folders.backup.c_str());
  // Changed restored items and items in the way were moved aside: kept and reported, never lost.
  (void)keepConflictFolder(projectFolder, folders.conflict);
  (void)keepConflictFolder(projectFolder, parking.made());
  if (base::Error err = clearRestoreJournal(projectFolder)) return err;
  return restoreFaultPoint("recovery:journal-cleared");
}

base::Error finishReplacedProject(const std::string& projectFolder, const restoreJournal& journal) {
  if (journal.Finish == kFinishConvert) return finishConvertedCheckoutInPlace(projectFolder, journal);
  // A journal of an older build names no checkpoint: its sets are then not recorded as written,
  // and one rewritten for the folder reads as modified until the next save.
  std::optional<Commit> restored;
  if (!journal.CheckpointID.empty()) {
    // A checkpoint that fails to load does not stop the finish; it is handled like a journal that
    // names none.
    if (base::Result<Commit> loaded = LoadCommit(projectFolder, journal.CheckpointID); loaded.ok()) {
      restored = std::move(loaded).value();
    }
  }
  return finalizeCheckoutWorkspace(projectFolder, journal.Ref, restored ? &*restored : nullptr);
}

base::Result<CompletedReplacement> completeReplacedProject(const std::string& projectFolder, restoreJournal& journal) {
  if (!journal.Finished) {
    // The flag is set on a copy first, so the caller's journal does not say finished when the
    // write failed.
    restoreJournal finished = journal;
    finished.Finished = true;
    if (base::Error err = writeRestoreJournal(projectFolder, finished)) return err;
    journal = finished;
    if (base::Error err = restoreFaultPoint("in-place:journal-finished")) return err;
  }
  const restoreJournal::Folders folders = journal.folders(projectFolder);
  CompletedReplacement done;
  // Runs before keepLatestRestoreBackup, while the backup folder still lies where the journal
  // names it.
  done.keptAside = putBackLeftOutItems(projectFolder, folders.backup);
  recordKeptAside(projectFolder, folders.backup, done.keptAside);
  // Items that appeared while the new ones moved in are the producer's: an empty conflict
  // folder goes, a full one stays like the backup, and both are recorded for this folder.
  done.conflictKept = keepConflictFolder(projectFolder, folders.conflict);
  if (!folders.backup.empty()) keepLatestRestoreBackup(projectFolder, folders.backup);
  if (!folders.stage.empty()) (void)removeAll(folders.stage);
  if (base::Error err = clearRestoreJournal(projectFolder)) return err;
  if (base::Error err = restoreFaultPoint("in-place:journal-cleared")) return err;
  return done;
}

base::Error recoverInterruptedRestoreLocked(const std::string& projectFolder) {
  restoreJournal journal;
  if (base::Error err = readJSON(restoreJournalPath(projectFolder), journal)) {
    if (err.is(base::kNotFound)) return {};
    return base::Error::Wrap("read interrupted restore record: " + err.message(), err);
  }
  const restoreJournal::Folders folders = journal.folders(projectFolder);
  if (journal.Phase == kPhaseReplaced) {
    // A journal already marked finished skips the finishing step and resumes with the clean-up in
    // completeReplacedProject.
    base::Error err = journal.Finished ? base::Error() : finishReplacedProject(projectFolder, journal);
    if (!err) err = completeReplacedProject(projectFolder, journal).error();
    if (err) return base::Error::Wrap("finish interrupted restore: " + err.message(), err);
    return {};
  }
  if (base::Error err = undoInterruptedRestore(projectFolder, journal)) {
    return base::Error::Wrap("put back the project after an interrupted restore (your files are in " +
                                 folders.backup + "): " + err.message(),
                             err);
  }
  return {};
}

base::Error recoverInterruptedRestore(const std::string& projectFolder) {
  // A look without the lock spares the usual case, no journal, from taking it. Other read errors
  // go on and surface in the read under the lock.
  base::Result<FileInfo> journal = lstatPath(restoreJournalPath(projectFolder));
  if (!journal.ok() && journal.error().is(base::kNotFound)) return {};
  base::Result<std::string> lockPath = restoreLockPath(projectFolder);
  if (!lockPath.ok()) return lockPath.error();
  base::Result<LockHandle> lock = acquireCloudStorageLock(*lockPath, false, true, false);
  if (!lock.ok()) {
    // Busy: an in-place restore of this folder is running and recovers under the lock itself.
    if (lock.error().is(kCloudStorageBusy)) return {};
    return lock.error();
  }
  // The journal is read afresh here, since whoever held the lock before may have cleared it after
  // the first look. The lock is held until this returns.
  return recoverInterruptedRestoreLocked(projectFolder);
}

}  // namespace store
