// A lock on a folder that an update is using (a package download, an unpacked bundle): held while
// the work runs, released by the system when the process dies. A later run that can take the
// lock knows the folder for the leftover of a run that was killed.
#pragma once

#include <string>

namespace tamsel {

// The folder, opened without following a link and locked exclusively, as a descriptor to close
// when the work is done; -1 when it cannot be opened, or (without wait) another holds the lock.
int lockUpdateFolder(const std::string& folder, bool wait);

}  // namespace tamsel
