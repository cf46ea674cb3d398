// Which folder a command works on when it is given one, and which folders never hold a project.
// One rule for every entry point (the command line and the helper's routes): as git does with its
// working tree, a folder inside a project is answered for by that project, or the command refuses
// naming it; only init and the first save of a window start a history; a folder that can never be
// a project (an empty name, the root, a system folder, the home folder or one holding it, a folder
// every user writes into, a folder inside a store or a snapshot library) is refused before
// anything is made. A store another user made is never the producer's enclosing project.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace store {

// The refusal of a folder inside another project, for callers that answer some such folders
// otherwise (the window's save of a DAW project kept inside a bigger one).
inline constexpr base::ErrorKind kInsideAnotherProject{"inside another project"};

// Refuses a folder that can never be a project folder: an empty name (an unset shell variable),
// the root and the system folders (but for folders inside the producer's home), the home folder
// unless homeAllowed, a folder that holds the home folder (/home), a folder every user may write
// into (/tmp), and a folder inside a store folder (".tamsel") or a project's snapshot library
// ("pelmo"). A folder still to be made is judged by where it would be made; links are followed.
// Nothing is created.
base::Error refuseNonProjectFolder(const std::string& folder, bool homeAllowed = false);

enum class ProjectFolderUse {
  start,     // init: makes a history here, also in a folder of another project (on purpose)
  save,      // a checkpoint save: starts a history in a new project; refused inside another one
  open,      // needs a history: the folder's own, else the enclosing project's (the command line)
  openHere,  // needs the folder's own history; a folder inside a project is refused naming it
  read,      // status, history: the enclosing project's, else the folder itself as a new project
  window,    // the plug-in window's folder, read and saved: its own history, else a new project;
             // a folder inside a project is refused naming it, as the window's save would be
};

// The absolute project folder a command given `folder` works on, or the refusal saying why (a
// missing folder, a folder that can never be a project, one inside another project where that is
// refused, one without a history where one is needed). Nothing is created: callers that may
// start a history go on to store::Init with the answer.
base::Result<std::string> ProjectFolderFor(const std::string& folder, ProjectFolderUse use);

}  // namespace store
