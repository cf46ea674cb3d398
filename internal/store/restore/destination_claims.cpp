/*
 * Guards the folder that a restore writes into, by means of a record file in the folder's store
 * and a lock on that record. The record says that a restore has begun, the lock that it is still
 * running, and a separate done file that it ended although the record could not be removed.
 * claimRestoreDestination first deals with what a stopped restore left, then writes and locks a
 * new record; the holder writes its files and ends with finish, or with undo on failure.
 * refuseUnfinishedRestoreDestination reads the same signs for a folder that is to be used, and
 * turns away one whose restore stopped midway.
 */
#include "internal/store/restore/destination_claims.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "internal/base/json_record.h"
#include "internal/store/fs/durable.h"
#include "internal/base/path_text.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/scan/project_items.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/restore/folder_entries.h"
#include "internal/store/restore/saved_sets.h"

namespace store {

using base::joinPath;
using base::dirName;

namespace {

constexpr const char* kRecordName = "restore-destination.lock";
// With a pause of 10 ms before every attempt but the first, removal gives up after about 190 ms of
// waiting.
constexpr int kRemoveAttempts = 20;

// Any failed lookup counts as absent, not just a missing entry.
bool exists(const std::string& path) { return lstatPath(path).ok(); }

// Reads the record; anything unreadable counts as a claim on an existing folder without an idea.
restoreDestinationRecord readRecordOrDefault(const std::string& recordPath) {
  restoreDestinationRecord record;
  // readJSON returns an error that is true on failure. The record is reset then, because some
  // fields may already have been filled.
  if (readJSON(recordPath, record)) record = restoreDestinationRecord{};
  return record;
}

// Locks the record without waiting and without creating it.
base::Result<LockHandle> lockRecord(const std::string& recordPath) {
  // Creating the file here would turn a mere look into a claim. Callers tell two failures apart:
  // not found means that the record has just gone, and busy that another holder has it.
  return acquireCloudStorageLock(recordPath, /*shared=*/false, /*nonBlocking=*/true, /*mustExist=*/true);
}

// What a failed claim created goes again: the whole folder when the claim made it, else every
// entry inside it. Failures are ignored; an unlistable folder is left alone.
void destinationUndo(const std::string& dest, bool created) {
  if (created) {
    (void)removeAll(dest);
    return;
  }
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(dest);
  if (!names.ok()) return;
  for (const std::string& name : *names) (void)removeAll(joinPath(dest, name));
}

// Exactly one entry named name in dir.
bool holdsExactly(const std::string& dir, const std::string& name) {
  // The size is tested before the first element is read, and a folder that cannot be listed counts
  // as not matching.
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(dir);
  return names.ok() && names->size() == 1 && (*names)[0] == name;
}

// The files and folders of the tree, folders before what they hold, the record and the files in
// skip left out.
base::Error listTree(const std::string& path, const std::string& recordPath, const std::set<std::string>& skip,
                     std::vector<std::string>& out) {
  base::Result<FileInfo> info = lstatPath(path);
  if (!info.ok()) return info.error();
  if (info->isRegular()) {
    if (path != recordPath && !skip.count(path)) out.push_back(path);
    return {};
  }
  // Anything that is neither a regular file nor a folder is passed over without an error.
  if (!info->isDir()) return {};
  out.push_back(path);
  base::Result<std::vector<ListedEntry>> entries = sortedDirectoryEntries(path, EntryDetail::kKind);
  if (!entries.ok()) return entries.error();
  for (const ListedEntry& entry : *entries) {
    const std::string child = joinPath(path, entry.name);
    // A file found already in place needs neither a flush nor a look.
    if (!entry.isDir && skip.count(child)) continue;
    if (base::Error err = listTree(child, recordPath, skip, out)) return err;
  }
  return {};
}

// The whole tree is listed before anything is flushed, so a listing error returns with no path
// flushed.
base::Error syncTree(const std::string& path, const std::string& recordPath, const std::set<std::string>& skip) {
  std::vector<std::string> paths;
  if (base::Error err = listTree(path, recordPath, skip, paths)) return err;
  return syncWrittenPaths(paths);
}

}  // namespace

// One description serves both writing and reading. The names are the format on disk: a later run
// reads the record that a stopped restore left, so a renamed field would lose its value there.
template <class Fields>
void recordFields(Fields& f, restoreDestinationRecord& v) {
  f.field("version", v.Version)
      .field("created", v.Created)
      .fieldIfSet("idea", v.Idea);
}

void writeJSON(base::json::Writer& w, const restoreDestinationRecord& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, restoreDestinationRecord& out) {
  return base::json::readRecord(v, "restoreDestinationRecord", out);
}

std::string restoreDestinationPath(const std::string& dest) { return joinPath(ownStorePath(dest), kRecordName); }

// Stands in for the removal of the record: release creates it when the record cannot be deleted,
// and restoreDestinationFinished accepts it in place of a missing record.
std::string restoreDestinationDonePath(const std::string& dest) {
  return joinPath(ownStorePath(dest), "restore-destination.done");
}

base::Error errRestoreDestinationRunning(const std::string& dest) {
  return base::Error::New("a restore into " + dest + " is still running");
}

// A folder that was never claimed has no record and counts as finished too. While a restore runs,
// the answer is false, so callers take the lock first to tell running from abandoned.
bool restoreDestinationFinished(const std::string& dest) {
  if (!exists(restoreDestinationPath(dest))) return true;
  return exists(restoreDestinationDonePath(dest));
}

bool holdsOnlyRestoreDestinationRecord(const std::string& dest) {
  return holdsExactly(dest, kStoreDirName) && holdsExactly(ownStorePath(dest), kRecordName);
}

bool holdsOnlyEmptyStoreFolder(const std::string& dest) {
  if (!holdsExactly(dest, kStoreDirName)) return false;
  // The entry must be a real folder: a file with the store's name does not pass.
  base::Result<FileInfo> info = lstatPath(ownStorePath(dest));
  if (!info.ok() || !info->isDir()) return false;
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(ownStorePath(dest));
  return names.ok() && names->empty();
}

// Every path is synced on its own, but the disk cache is flushed once at the end. The early return
// for an empty list is needed because back() would be undefined.
base::Error syncRestoreDestinationPaths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (base::Error err = syncWrittenPath(path)) return err;
  }
  if (paths.empty()) return {};
  return flushDiskCache(paths.back());
}

// Creates the claim on disk, not the lock, which the caller takes afterwards. If any step after
// creating the record fails, the record is removed again, so a failed call leaves no claim of its
// own; the store folder may stay.
base::Error writeRestoreDestinationRecord(const std::string& recordPath, const restoreDestinationRecord& record) {
  const std::string storeFolder = dirName(recordPath);
  if (base::Error err = mkdirAll(storeFolder, 0755)) return err;
  base::Result<std::string> text = base::json::marshal(record, base::json::Style::Compact);
  if (!text.ok()) return text.error();
  std::string data = std::move(text).value();
  data.push_back('\n');
  if (base::Error err = writeNewFile(recordPath, data)) {
    // An existing record is not ours to remove: it is the running restore's claim.
    if (err.findErrno() != EEXIST) (void)unlink(recordPath.c_str());
    return err;
  }
  // Syncing the file alone does not make its name durable, so the store folder and the folder
  // above it, either of which may have gained an entry, are synced as well.
  base::Error err = syncRestoreDestinationPaths({recordPath, storeFolder, dirName(storeFolder)});
  if (!err) err = restoreFaultPoint("claim:record-written");
  if (err) (void)unlink(recordPath.c_str());
  return err;
}

// Meant for a record whose lock has been released; another process may still have it open for a
// moment, hence the retries. A record that is already gone counts as success.
base::Error removeReleasedRestoreDestinationRecord(const std::string& recordPath) {
  base::Error last;
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (unlink(recordPath.c_str()) == 0 || errno == ENOENT) return {};
    last = base::Error::FromErrno(errno, "remove", recordPath);
  }
  return last;
}

// Empties the folder but keeps the store folder and the record in it, since the record carries the
// claim and the caller's lock. A failed removal does not stop the others; all failures are
// returned together.
base::Error clearUnfinishedDestination(const std::string& dest) {
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(dest);
  if (!names.ok()) return names.error();
  std::vector<base::Error> failures;
  for (const std::string& name : *names) {
    if (name == kStoreDirName) continue;
    if (base::Error err = removeAll(joinPath(dest, name))) failures.push_back(err);
  }
  const std::string storeFolder = ownStorePath(dest);
  base::Result<std::vector<std::string>> inside = sortedDirectoryNames(storeFolder);
  if (!inside.ok()) {
    failures.push_back(inside.error());
  } else {
    for (const std::string& name : *inside) {
      if (name == kRecordName) continue;
      if (base::Error err = removeAll(joinPath(storeFolder, name))) failures.push_back(err);
    }
  }
  return joinErrors(failures);
}

// True means that the claimed idea is already recorded at the destination, so the restore had done
// its work and only the claim was left to release. False means that there is nothing to finish and
// the claim is still held.
base::Result<bool> finishRecordedIdeaDestination(restoreDestinationClaim& claim) {
  if (claim.idea().empty() || !ideaRecordedAt(claim.dest(), claim.idea())) return false;
  if (base::Error err = claim.release()) {
    // release can fail before it reaches the unlocking, when the done file cannot be created, so
    // the lock is let go here.
    claim.releaseLock();
    return base::Error::Wrap("finish the alternate idea in " + claim.dest() + ": " + err.message(), err);
  }
  return true;
}

// An empty result means that there is nothing to take over: no record, a restore that finished, or
// one finished here. A returned claim holds the lock on a folder that has been cleared down to its
// record.
base::Result<std::optional<restoreDestinationClaim>> reclaimUnfinishedDestination(const std::string& dest) {
  using Reclaimed = std::optional<restoreDestinationClaim>;
  const std::string recordPath = restoreDestinationPath(dest);
  if (!exists(recordPath)) return Reclaimed{};
  restoreDestinationRecord record = readRecordOrDefault(recordPath);
  base::Result<LockHandle> lock = lockRecord(recordPath);
  if (!lock.ok()) {
    // The record was there a moment ago, so its holder has released it in between.
    if (lock.error().is(base::kNotFound)) return Reclaimed{};
    if (lock.error().is(kCloudStorageBusy)) return errRestoreDestinationRunning(dest);
    return lock.error();
  }
  // Tested only under the lock, because the earlier holder may have finished between the first
  // look at the record and the locking.
  if (restoreDestinationFinished(dest)) return Reclaimed{};  // the lock goes with the handle
  restoreDestinationClaim claim(dest, record.Created, record.Idea, std::move(lock).value());
  base::Result<bool> finished = finishRecordedIdeaDestination(claim);
  if (!finished.ok()) return finished.error();
  if (*finished) return Reclaimed{};
  // The idea named by the record never got recorded at the destination, so it is forgotten before
  // the files that belong to it are cleared.
  if (!record.Idea.empty()) forgetUnrecordedIdea(dest, record.Idea);
  if (base::Error err = clearUnfinishedDestination(dest)) {
    claim.releaseLock();
    return base::Error::Wrap("clear the unfinished restore in " + dest + ": " + err.message(), err);
  }
  return Reclaimed{std::move(claim)};
}

base::Result<restoreDestinationClaim> claimRestoreDestination(const std::string& dest, const std::string& idea) {
  base::Result<std::optional<restoreDestinationClaim>> reclaimed = reclaimUnfinishedDestination(dest);
  if (!reclaimed.ok()) return reclaimed.error();
  // A leftover claim for the same idea is used as it is: the folder is cleared, and the lock was
  // never let go. For another idea the old record has to be replaced, since it names the wrong
  // one.
  if (reclaimed->has_value() && (*reclaimed)->idea() == idea) return std::move(**reclaimed);

  bool created = destinationMissing(dest);
  if (reclaimed->has_value()) {
    restoreDestinationClaim& old = **reclaimed;
    // The folder exists now even if the earlier claim made it, so looking again would give false.
    // Carrying the old answer over lets a later undo remove the folder itself.
    created = old.created();
    if (base::Error err = old.release()) {
      old.releaseLock();
      return err;
    }
  }
  if (!holdsOnlyEmptyStoreFolder(dest)) {
    if (base::Error err = ensureDestinationReady(dest)) return err;
  }
  const std::string recordPath = restoreDestinationPath(dest);
  if (base::Error err = writeRestoreDestinationRecord(recordPath, {1, created, idea})) {
    // A failed write takes its own record away, so one that is still there belongs to another
    // restore and nothing in the folder may be undone.
    if (exists(recordPath)) return errRestoreDestinationRunning(dest);
    destinationUndo(dest, created);
    return err;
  }
  // The record is written and locked in two steps. Another process can lock or remove it in
  // between; both cases are reported as a running restore and leave the folder alone.
  base::Result<LockHandle> lock = lockRecord(recordPath);
  if (!lock.ok()) {
    if (lock.error().is(base::kNotFound) || lock.error().is(kCloudStorageBusy)) return errRestoreDestinationRunning(dest);
    destinationUndo(dest, created);
    return lock.error();
  }
  restoreDestinationClaim claim(dest, created, idea, std::move(lock).value());
  // Something written into the folder between the emptiness check and the lock is not ours.
  if (!holdsOnlyRestoreDestinationRecord(dest)) {
    // release returns a true value on failure, and the lock is then let go separately.
    if (claim.release()) claim.releaseLock();
    return base::Error::New(dest + " already exists and is not empty");
  }
  return claim;
}

// Only a definite "not found" counts; after any other lookup error the folder is treated as
// existing, so undo will not delete the folder itself.
bool destinationMissing(const std::string& dest) {
  base::Result<FileInfo> info = lstatPath(dest);
  return !info.ok() && info.error().is(base::kNotFound);
}

base::Error refuseUnfinishedRestoreDestination(const std::string& folder) {
  const std::string recordPath = restoreDestinationPath(folder);
  if (!exists(recordPath)) return {};
  restoreDestinationRecord record = readRecordOrDefault(recordPath);
  base::Result<LockHandle> lock = lockRecord(recordPath);
  if (!lock.ok()) {
    // Gone, or held: a restore into the folder is running (possibly the one opening it).
    if (lock.error().is(base::kNotFound) || lock.error().is(kCloudStorageBusy)) return {};
    return lock.error();
  }
  // An unlocked record can still belong to a finished restore whose record could not be deleted;
  // the done file shows that.
  if (restoreDestinationFinished(folder)) return {};
  restoreDestinationClaim claim(folder, record.Created, record.Idea, std::move(lock).value());
  base::Result<bool> finished = finishRecordedIdeaDestination(claim);
  if (!finished.ok()) return finished.error();
  if (*finished) return {};
  // The record is unlocked, with no done file and no recorded idea, so the restore stopped midway.
  // The record stays in place, which lets a new restore into the folder take it over.
  return base::Error::New(folder +
                          " is an unfinished restore: Pelmo stopped before every file was written. Restore the "
                          "snapshot into this folder again, or delete it.");
}

// Paths in notWritten were found already in place and are not flushed one by one. The disk cache
// is flushed only after the whole tree has been handed over.
base::Error restoreDestinationClaim::sync(const std::set<std::string>& notWritten) const {
  if (base::Error err = syncTree(dest_, restoreDestinationPath(dest_), notWritten)) {
    return base::Error::Wrap("save the restored files to disk: " + err.message(), err);
  }
  if (base::Error err = flushDiskCache(dest_)) {
    return base::Error::Wrap("save the restored files to disk: " + err.message(), err);
  }
  return restoreFaultPoint("new-folder:synced");
}

base::Error restoreDestinationClaim::release() {
  const std::string recordPath = restoreDestinationPath(dest_);
  const std::string storeFolder = ownStorePath(dest_);
  // The record is removed while the lock is still held. If that fails, the done file is created
  // before the unlocking, so nobody can find an unlocked record that looks abandoned.
  bool removed = unlink(recordPath.c_str()) == 0 || errno == ENOENT;
  if (!removed) {
    int fd = platform::openNoFollow(restoreDestinationDonePath(dest_).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return base::Error::FromErrno(errno, "open", restoreDestinationDonePath(dest_));
    close(fd);
  }
  lock_.release();
  // With the lock gone the removal is tried again. The done file is deleted only when that works,
  // since a remaining record needs it.
  if (!removed && !removeReleasedRestoreDestinationRecord(recordPath)) {
    (void)unlink(restoreDestinationDonePath(dest_).c_str());
  }
  if (base::Error err = restoreFaultPoint("claim:released")) return err;
  // rmdir succeeds only on an empty folder, so a store with contents stays. The folder whose
  // entries changed is then synced: dest_ when the store folder went, else the store folder.
  if (rmdir(storeFolder.c_str()) == 0) return syncRestoreDestinationPaths({dest_});
  return syncRestoreDestinationPaths({storeFolder});
}

base::Error restoreDestinationClaim::finish(const std::set<std::string>& notWritten) {
  // The files must reach the disk before the record goes. In the other order, a power loss could
  // leave incomplete files in a folder that counts as finished.
  if (base::Error err = sync(notWritten)) return err;
  return release();
}

// Deletes the contents first, under the lock. If the record survives that, it is removed after the
// unlocking, and then the folders above it, each only if empty, and dest_ itself only if this
// claim created it.
void restoreDestinationClaim::undo() {
  destinationUndo(dest_, created_);
  lock_.release();
  const std::string recordPath = restoreDestinationPath(dest_);
  if (!exists(recordPath)) return;
  if (removeReleasedRestoreDestinationRecord(recordPath)) return;
  (void)rmdir(ownStorePath(dest_).c_str());
  if (created_) (void)rmdir(dest_.c_str());
}

}  // namespace store
