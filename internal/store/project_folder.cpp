#include "internal/store/project_folder.h"

#include <optional>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/support_paths.h"
#include "internal/base/unicode.h"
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
    return base::Error::New(folder + " is the home folder, not a project folder");
  }
  if (real == "/" || inSystemFolder(real) || inSystemFolder(*absolute)) {
    return base::Error::New(folder + " is a system folder; choose a folder of your own");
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
    if (absolute.error().is(base::kNotFound)) return base::Error::Wrap(folder + " does not exist", absolute.error());
    return absolute.error();
  }
  const std::string& here = *absolute;
  const bool starting = use == ProjectFolderUse::start || use == ProjectFolderUse::save;
  // Inside a store every use is refused: even reading would take the store's records for a project.
  for (const std::string& path : {here, realOrSelf(here)}) {
    if (projectOfStoreHolding(path)) return refuseNonProjectFolder(here);
  }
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
        return base::Error::New(insideProjectSentence(here, *project) + " Save that project (tamsel checkpoint " +
                                base::quote(*project) +
                                "), or run tamsel init in this folder first to give it a history of its own.");
      case ProjectFolderUse::openHere:
        return base::Error::New(insideProjectSentence(here, *project) + " Open that project instead.");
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
