// One cloud transfer per store. A main project and its idea folders share one store folder, and
// with it one cloud link and one sync journal, so two transfers started from two of those
// folders would overwrite each other's journal: the lock lives in the resolved store folder,
// whichever folder the transfer was started from.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/store/fs/locks.h"

namespace store {

// Another transfer holds the store's cloud lock.
inline constexpr base::ErrorKind kCloudTransferRunning{"cloud transfer running"};

// The lock file in the store that serves projectFolder.
std::string cloudTransferLockPath(const std::string& projectFolder);
// Takes the store's transfer lock without waiting; kCloudTransferRunning when another transfer
// (in this process or another) holds it. Held until the handle is released.
base::Result<LockHandle> acquireCloudTransferLock(const std::string& projectFolder);

}  // namespace store
