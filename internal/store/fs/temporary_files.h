// Temporary files of the store's writers, and the removal of those a killed process left behind.
//
// A save copies each new file to S/tmp ("object-<owner>-<n>") or writes stored bytes beside their
// place in the project snapshot library (".object-<owner>-<n>"), then renames the finished copy
// into place. A process killed in between cannot remove its copy, and a copy may be as large as
// the biggest file of the project.
//
// Every process that writes temporaries into a store takes an owner name (16 random hexadecimal
// digits, one per process) and holds an exclusive lock on S/tmp/owners/<owner>.lock for as long
// as it lives; the lock ends with the process, however it ends. The lock file is locked before
// it gets its name, so no one ever finds it unlocked while its owner lives. Init removes the
// temporaries of every owner whose lock it can take (or whose lock file is gone), then that
// lock file; those of a process still running are never touched.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace store {

// The owner name of this process for the store folder, taking its lock the first time.
base::Result<std::string> temporaryOwner(const std::string& storeFolder);

// Removes what killed writers left in the store folder's tmp folder and, when some writer of
// the store is known to have died, beside the objects of the project snapshot library. Copies
// named before owners existed, and the temporary files of records' atomic writes in the store
// folder itself (".pelmo-<n>.tmp", ".cloud-storage-<n>"), are removed once they are an hour old.
// Best effort: what cannot be listed or removed stays for a later try.
void removeStaleTemporaries(const std::string& storeFolder);

}  // namespace store
