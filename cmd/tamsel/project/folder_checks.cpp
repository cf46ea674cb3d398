#include "cmd/tamsel/project/folder_checks.h"

#include <cstdlib>

#include "cmd/tamsel/project/detection.h"
#include "internal/base/path_text.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_names.h"
#include "internal/store/project_folder.h"

namespace tamsel {

std::string resolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// The rule every entry point shares (the command line's init and save among them).
base::Error refuseSystemFolder(const std::string& folder, bool homeAllowed) {
  return store::refuseNonProjectFolder(folder, homeAllowed);
}

base::Result<std::string> windowProjectFolder(const std::string& folder) {
  base::Result<std::string> root = store::ProjectFolderFor(folder, store::ProjectFolderUse::window);
  if (root.ok() || !root.error().is(store::kInsideAnotherProject)) return root;
  // A folder the DAW keeps inside its project (Backup holds older sets) is never a project of its
  // own; the listing of the folder is paid only here, not on every poll.
  detectedProject daw;
  if (shouldSkipOpenProjectDir(base::baseName(base::cleanPath(folder))) || !inspectSupportedProjectRoot(folder, daw)) {
    return root;
  }
  return store::ProjectFolderFor(folder, store::ProjectFolderUse::start);
}

// Only a project folder is opened: the root or the home folder would be searched for a set far
// and wide, and whatever set turned up would be opened and rewritten.
base::Error requireProjectFolder(const std::string& target, bool storeSuffices) {
  const std::string real = resolvedPath(target);
  if (real.empty()) return base::Error::New(target + " is not a project folder");
  if (real == "/") return base::Error::New(target + " is not a project folder");
  if (base::Error err = refuseSystemFolder(target, false)) return err;
  if (storeSuffices) {
    base::Result<store::FileInfo> held = store::lstatPath(base::joinPath(real, store::kStoreDirName));
    if (held.ok() && held->isDir()) return {};
  }
  detectedProject project;
  if (!inspectSupportedProjectRoot(target, project)) {
    // Not a set alone: the folder may be an FL Studio project not saved yet, whose producer would
    // be told of a set they never had. (A folder Live made passes, and is told of its set when
    // one is to be opened.)
    return base::Error::New("no Ableton Live Set or FL Studio project found in " + target + "; choose a project folder");
  }
  return {};
}

}  // namespace tamsel
