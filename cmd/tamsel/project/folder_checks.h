// The checks a folder passes before the helper works in it as a project: opening it, linking it
// to a cloud project, pulling or opening a cloud project into or beside it.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace tamsel {

// Refuses the root, the home folder and a folder that is not a project: one without a DAW
// document, unless storeSuffices and the folder holds a store already (its checkpoints make it one).
base::Error requireProjectFolder(const std::string& target, bool storeSuffices = false);
// Refuses a folder no project is written into: the top of the disk, the operating system's own
// folders and anything in them, a folder inside a store and (unless homeAllowed) the home folder
// itself (store::refuseNonProjectFolder). The folder need not exist yet. Checks the pull's
// destination and the open's parent folder as well.
base::Error refuseSystemFolder(const std::string& folder, bool homeAllowed);

// The project folder a window's request works on (the helper's /checkpoint, /status, /history and
// /ideas), by the command line's rule (store::ProjectFolderFor). The window's folder is the folder
// of the set its plug-in sits in, so a DAW project's own folder kept inside a bigger project (an
// album's) is a project of its own, whose first save starts its history; any other folder of a
// project (its Samples, its Backup of older sets, one chosen by hand) is refused naming that
// project, for reads as for saves. The answer is absolute.
base::Result<std::string> windowProjectFolder(const std::string& folder);

// The path with every symbolic link resolved; empty when it does not exist.
std::string resolvedPath(const std::string& path);

}  // namespace tamsel
