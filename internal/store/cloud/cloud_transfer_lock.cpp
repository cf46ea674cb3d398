/*
 * Guards cloud transfers with a lock file placed under the folder that repositoryRoot resolves, so
 * project folders that resolve to the same store compete for the same file.
 */
#include "internal/store/cloud/cloud_transfer_lock.h"

#include "internal/base/path_text.h"
#include "internal/store/ideas/linked_repository.h"

namespace store {

std::string cloudTransferLockPath(const std::string& projectFolder) {
  return base::joinPath(repositoryRoot(projectFolder), ".cloud-transfer.lock");
}

base::Result<LockHandle> acquireCloudTransferLock(const std::string& projectFolder) {
  base::Result<LockHandle> lock = acquireCloudStorageLock(cloudTransferLockPath(projectFolder), false, true, false);
  // A busy lock alone gets the transfer's own error kind; other failures go back unchanged, so
  // callers can tell them apart.
  if (!lock.ok() && lock.error().is(kCloudStorageBusy)) {
    return base::Error::Wrap("A cloud transfer is already running for this project.", lock.error(),
                             &kCloudTransferRunning);
  }
  return lock;
}

}  // namespace store
