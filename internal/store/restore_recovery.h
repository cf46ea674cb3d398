// What an interrupted restore leaves in a project folder, as the store's opening sees it.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace store {

// Refuses to open a folder into which a restore stopped before every file was written: its
// .tamsel holds "restore-destination.lock" that no running restore holds, and no
// "restore-destination.done". No marker, a held marker or a finished restore is no refusal.
base::Error refuseUnfinishedRestoreDestination(const std::string& projectFolder);

// Finishes or undoes an interrupted in-place restore recorded in S/restore-journal.json. No
// journal: nothing to do. A journal while S/restore.lock is held: a restore is running, nothing
// to do. Replaying a journal is not available in this build yet: such a store is refused with a
// clear error and nothing in the project is touched.
base::Error recoverInterruptedRestore(const std::string& projectFolder);

}  // namespace store
