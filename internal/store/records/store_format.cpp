/*
 * Guards the opening of a store with two separate checks. One compares the format version in the
 * config file with the newest this build knows. The other looks for traces of earlier snapshots,
 * first checkpoint records and then object files in the library beside the store, and refuses if
 * it finds either. Both hand read errors back to the caller instead of taking them for a pass;
 * only things that do not exist count as absent.
 */
#include "internal/store/records/store_format.h"

#include <vector>

#include "internal/base/path_text.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/fs/store_names.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/records/config.h"

namespace store {

namespace {

struct formatOnly {
  int64_t FormatVersion = 0;
};
base::Error readJSON(const base::json::Value& v, formatOnly& out) {
  base::json::ObjectReader r(v, "Config");
  r.field("formatVersion", out.FormatVersion);
  return r.error();
}

// Accepts exactly 64 lower-case hex digits, the length of a SHA-256 digest; upper case or a file
// extension rules a name out.
bool isObjectFileName(const std::string& name) {
  if (name.size() != 64) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Lists a folder's names; a missing folder lists as empty.
base::Result<std::vector<std::string>> listNames(const std::string& dir) {
  base::Result<std::vector<std::string>> names = listFolderNames(dir);
  if (!names.ok() && names.error().is(base::kNotFound)) return std::vector<std::string>();
  return names;
}

// True when the tree under dir holds a regular file named like an object.
base::Result<bool> holdsObjectFile(const std::string& dir) {
  base::Result<std::vector<std::string>> names = listNames(dir);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    const std::string path = base::joinPath(dir, name);
    base::Result<FileInfo> info = lstatPath(path);
    if (!info.ok()) {
      // An entry removed between the listing and this call is treated as if it had never been
      // listed.
      if (info.error().is(base::kNotFound)) continue;
      return info.error();
    }
    if (info->isRegular() && isObjectFileName(name)) return true;
    // The file information comes from lstat, so a symbolic link to a folder is not followed and
    // cannot lead the walk out of the tree or round in a loop.
    if (info->isDir()) {
      base::Result<bool> found = holdsObjectFile(path);
      // An error or a hit ends the whole walk; a plain false moves on to the next sibling.
      if (!found.ok() || *found) return found;
    }
  }
  return false;
}

}  // namespace

base::Error errNewerStoreFormat() {
  // Built once and shared. storeFormatError wraps it, so a caller can test for the kind while the
  // user sees the longer message.
  static const base::Error err = base::Error::New(kNewerStoreFormat.name, &kNewerStoreFormat);
  return err;
}

base::Error storeFormatError(int64_t foundVersion) {
  return base::Error::Wrap("This project was saved by a newer version of Pelmo (store format " +
                               std::to_string(foundVersion) + "; this version understands up to " +
                               std::to_string(kStoreFormatVersion) +
                               "). Update Pelmo on this computer to open it here.",
                           errNewerStoreFormat());
}

base::Error errEmptiedStore() {
  static const base::Error err = base::Error::New(
      "Pelmo can't find this project's history: the .tamsel folder is missing or empty, but the files your snapshots "
      "saved are still in the pelmo folder, so Pelmo won't start a new history over them. Put the .tamsel folder back "
      "from a backup, or open the project from the Pelmo website if it was synced. To start a new history anyway, "
      "move the pelmo folder out of this project folder first.",
      &kEmptiedStore);
  return err;
}

base::Error checkStoreFormat(const std::string& storeFolder) {
  formatOnly config;
  if (base::Error err = store::readJSON(base::joinPath(storeFolder, "config.json"), config)) {
    if (err.is(base::kNotFound)) return {};
    return err;
  }
  // Equal and older versions pass; only a higher one is refused.
  if (config.FormatVersion > kStoreFormatVersion) return storeFormatError(config.FormatVersion);
  return {};
}

base::Error refuseEmptiedStore(const std::string& projectFolder) {
  const std::string store = repositoryRoot(projectFolder);
  const std::string commits = base::joinPath(store, "commits");
  base::Result<std::vector<std::string>> names = listNames(commits);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    // The length test must come first: for a name shorter than five characters, size() - 5 would
    // wrap round to a huge position and compare would throw.
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    base::Result<FileInfo> info = lstatPath(base::joinPath(commits, name));
    if (!info.ok()) {
      if (info.error().is(base::kNotFound)) continue;
      return info.error();
    }
    // One record settles the matter without walking the library. A folder whose name ends in
    // ".json" is no record.
    if (!info->isDir()) return errEmptiedStore();
  }
  // The library is looked for beside the store folder that repositoryRoot returned, which need not
  // lie in projectFolder itself.
  const std::string library = base::joinPath(base::joinPath(base::dirName(store), kLibraryDirName), "objects/sha256");
  base::Result<bool> holds = holdsObjectFile(library);
  if (!holds.ok()) return holds.error();
  if (*holds) return errEmptiedStore();
  return {};
}

}  // namespace store
