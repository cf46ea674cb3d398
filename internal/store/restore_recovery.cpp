/*
 * Turns what a stopped restore left on disk into a go-ahead or an error. Both functions look for a
 * file that marks the restore, take its absence as nothing to report, and then try a lock: a busy
 * lock means a restore is still at work and is no error, while getting it leads to the refusal.
 * The marker lies under ownStorePath, the journal under repositoryRoot.
 */
#include "internal/store/restore_recovery.h"

#include "internal/base/path_text.h"
#include "internal/store/durable.h"
#include "internal/store/linked_repository.h"
#include "internal/store/locks.h"

namespace store {

base::Error refuseUnfinishedRestoreDestination(const std::string& projectFolder) {
  const std::string own = ownStorePath(projectFolder);
  const std::string marker = base::joinPath(own, "restore-destination.lock");
  base::Result<FileInfo> info = lstatPath(marker);
  if (!info.ok()) {
    if (info.error().is(base::kNotFound)) return {};
    return info.error();
  }
  base::Result<FileInfo> done = lstatPath(base::joinPath(own, "restore-destination.done"));
  if (done.ok()) return {};
  // Only a missing done file counts as unfinished; any other failure to look is passed on.
  if (!done.error().is(base::kNotFound)) return done.error();
  // The marker doubles as the lock file, so its mere presence does not tell a running restore from
  // a stopped one.
  base::Result<LockHandle> lock = acquireCloudStorageLock(marker, false, true, true);
  if (!lock.ok()) {
    // A restore is writing into the folder right now.
    if (lock.error().is(kCloudStorageBusy)) return {};
    return lock.error();
  }
  return base::Error::New(projectFolder +
                          " is an unfinished restore: Pelmo stopped before every file was written. Restore the "
                          "snapshot into this folder again, or delete it");
}

base::Error recoverInterruptedRestore(const std::string& projectFolder) {
  const std::string store = repositoryRoot(projectFolder);
  const std::string journal = base::joinPath(store, "restore-journal.json");
  base::Result<FileInfo> info = lstatPath(journal);
  if (!info.ok()) {
    if (info.error().is(base::kNotFound)) return {};
    return base::Error::WithPrefix("read interrupted restore record: ", info.error());
  }
  // Unlike the marker above, the journal is not itself locked; a separate file shows whether its
  // restore still runs.
  base::Result<LockHandle> lock = acquireCloudStorageLock(base::joinPath(store, "restore.lock"), false, true, false);
  if (!lock.ok()) {
    if (lock.error().is(kCloudStorageBusy)) return {};
    return lock.error();
  }
  return base::Error::New("finish interrupted restore: this version of Pelmo cannot finish the restore recorded in " +
                          journal + "; your files were left as they are. Update Pelmo and open the project again");
}

}  // namespace store
