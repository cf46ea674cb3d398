#include "internal/store/project_folder.h"

#include <sys/stat.h>

#include <array>
#include <optional>
#include <string_view>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/support_paths.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_names.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/scan/sample_policy.h"

namespace store {

namespace {

// The project whose store folder or snapshot library holds path (path itself included): Pelmo's
// own records, where a second store would be written among them and a save would store them.
std::optional<std::string> projectOfStoreHolding(const std::string& path) {
  for (std::string at = base::cleanPath(path); at != "/" && !at.empty(); at = base::dirName(at)) {
    const std::string name = base::baseName(at);
    if (base::equalFold(name, kStoreDirName)) return base::dirName(at);
    if (base::equalFold(name, "pelmo")) {
      base::Result<bool> library = hasStoreFolder(base::dirName(at));
      if (library.ok() && *library) return base::dirName(at);
    }
  }
  return std::nullopt;
}

std::string realOrSelf(const std::string& path) {
  const std::string real = resolveExistingAncestors(path);
  return real.empty() ? path : real;
}

// The temporary folders every user of a computer shares, by name: also judged when the folder is
// not there to be looked at (a path still to be made, or another system's).
constexpr std::array<std::string_view, 5> kSharedFolders = {"/tmp", "/var/tmp", "/private/tmp", "/private/var/tmp",
                                                            "/dev/shm"};

// A folder every user may write into, guarded only by the sticky bit (as /tmp is): what lies in it
// belongs to many people, and a store in it may have been put there by any of them.
bool sharedFolder(const std::string& real) {
  for (std::string_view name : kSharedFolders) {
    if (real == name) return true;
  }
  base::Result<FileInfo> info = statPath(real);
  return info.ok() && info->isDir() && (info->mode & S_IWOTH) != 0 && (info->mode & S_ISVTX) != 0;
}

// Whether the project's store holds a checkpoint of any idea.
bool hasCheckpoints(const std::string& project) {
  base::Result<std::vector<std::string>> names =
      sortedDirectoryNames(base::joinPath(repositoryRoot(project), "commits"));
  if (!names.ok()) return false;
  for (const std::string& name : *names) {
    if (name.ends_with(".json")) return true;
  }
  return false;
}

// "<folder> is inside the Pelmo project "<project>", whose checkpoints already save its files, so
// no new project was started here." (or that its first checkpoint will). Callers add how to save
// it where they are.
std::string insideProjectSentence(const std::string& folder, const std::string& project) {
  const std::string saved = hasCheckpoints(project)
                                ? ", whose checkpoints already save its files"
                                : ", which has no checkpoints yet; its first checkpoint will save this folder's files";
  return folder + " is inside the Pelmo project " + base::quote(project) + saved +
         ", so no new project was started here.";
}

std::optional<std::string> enclosingProjectOf(const std::string& here) {
  for (std::string up = here; up != "/";) {
    up = base::dirName(up);
    if (!holdsProjectStore(up)) continue;
    // A store another user made (in a shared folder, say) is not this producer's project, nor is
    // one left in a folder that can never be a project: neither takes the folders below it.
    if (!linkedStoreTrusted(ownStorePath(up)) || refuseNonProjectFolder(up)) continue;
    return up;
  }
  return std::nullopt;
}

base::Error insideAnotherProject(std::string sentence) {
  return base::Error::New(std::move(sentence), &kInsideAnotherProject);
}

}  // namespace

base::Error refuseNonProjectFolder(const std::string& folder, bool homeAllowed) {
  // An unset shell variable ("tamsel checkpoint $SONG") would otherwise mean the working folder.
  if (base::trimSpace(folder).empty()) {
    return base::Error::New("the project folder given is empty; name a folder (\".\" for this one)");
  }
  base::Result<std::string> absolute = base::absPath(folder);
  if (!absolute.ok()) return absolute.error();
  const std::string real = realOrSelf(*absolute);
  const std::string home = base::userHomeFolder();
  if (!homeAllowed && !home.empty() && (real == realOrSelf(home) || *absolute == base::cleanPath(home))) {
    return base::Error::New(folder + " is the home folder, not a project folder; choose the folder of one project "
                                     "inside it");
  }
  if (real == "/" || inSystemFolder(real) || inSystemFolder(*absolute)) {
    return base::Error::New(folder + " is a system folder; choose a folder of your own");
  }
  // A parent folder of a new project (homeAllowed) may hold homes or be shared: the project is
  // made in it, not of it.
  if (!homeAllowed && sharedFolder(real)) {
    return base::Error::New(folder + " is a folder every user of this computer can write to, not a project "
                                     "folder; choose a folder of your own");
  }
  if (!homeAllowed && !home.empty() && pathInside(realOrSelf(home), real)) {
    return base::Error::New(folder + " holds your home folder " + base::quote(home) +
                            " and is not a project folder; choose a folder of your own inside your home folder");
  }
  for (const std::string& path : {*absolute, real}) {
    if (std::optional<std::string> project = projectOfStoreHolding(path)) {
      return base::Error::New(folder + " is inside the store of the Pelmo project " + base::quote(*project) +
                              ", where Pelmo keeps its own records; use the project folder itself");
    }
  }
  return {};
}

base::Result<std::string> ProjectFolderFor(const std::string& folder, ProjectFolderUse use) {
  if (base::trimSpace(folder).empty()) return refuseNonProjectFolder(folder);
  base::Result<std::string> absolute = absDir(folder);
  if (!absolute.ok()) {
    if (absolute.error().is(base::kNotFound)) {
      // A relative folder is found from the working folder, which may have gone from under the
      // shell (deleted, or moved away while the terminal was in it).
      if (!base::isAbsPath(folder) && !base::absPath(".").ok()) {
        return base::Error::Wrap("The folder this command was run in no longer exists: it was deleted or moved away "
                                 "while the terminal was in it. Go to the project folder again (cd), or give its "
                                 "full path.",
                                 absolute.error());
      }
      return base::Error::Wrap(folder + " does not exist; check its name, or give the project folder's full path",
                               absolute.error());
    }
    return absolute.error();
  }
  const std::string& here = *absolute;
  const bool starting =
      use == ProjectFolderUse::start || use == ProjectFolderUse::save || use == ProjectFolderUse::window;
  // Inside a store every use is refused: even reading would take the store's records for a project.
  // So is a shared folder: a store there may be anyone's.
  const std::string real = realOrSelf(here);
  for (const std::string& path : {here, real}) {
    if (projectOfStoreHolding(path)) return refuseNonProjectFolder(here);
  }
  if (sharedFolder(real)) return refuseNonProjectFolder(here);
  if (holdsProjectStore(here)) {
    // An existing history stays readable wherever it is; a save of the home or a system folder
    // would store everything in it.
    if (starting) {
      if (base::Error refused = refuseNonProjectFolder(here)) return refused;
    }
    return here;
  }
  if (std::optional<std::string> project = enclosingProjectOf(here)) {
    switch (use) {
      case ProjectFolderUse::start:
        break;  // init gives a folder of a project a history of its own on purpose
      case ProjectFolderUse::save:
        return insideAnotherProject(insideProjectSentence(here, *project) + " Save that project (tamsel checkpoint " +
                                    base::quote(*project) +
                                    "), or run tamsel init in this folder first to give it a history of its own.");
      case ProjectFolderUse::window:
        return insideAnotherProject(insideProjectSentence(here, *project) + " Choose " + base::quote(*project) +
                                    " as the project folder to save it.");
      case ProjectFolderUse::openHere:
        return insideAnotherProject(insideProjectSentence(here, *project) + " Open that project instead.");
      case ProjectFolderUse::open:
      case ProjectFolderUse::read:
        return *project;
    }
  }
  if (base::Error refused = refuseNonProjectFolder(here)) return refused;
  if (use == ProjectFolderUse::open || use == ProjectFolderUse::openHere) {
    // A store folder without records yet (a save that stopped early) is opened and completed.
    base::Result<bool> store = hasStoreFolder(here);
    if (!store.ok()) return store.error();
    if (!*store) return base::Error::New(here + " is not a Pelmo project yet; save a checkpoint of it first");
  }
  return here;
}

}  // namespace store
