#include "internal/store/restore/restore_leftovers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/daw/display_name.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/locks.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/objects/objects.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/restore/folder_entries.h"
#include "internal/store/restore/journal.h"
#include "internal/store/restore/left_out_items.h"
#include "internal/store/scan/project_items.h"

namespace store {

using base::joinPath;

namespace restore_leftovers_detail {

// Whether the store holds the regular file at path: its content is a verified object of the
// project. Only the store's own durable copies count, each checked against its id: the disposable
// cache may be trimmed, and a damaged object must never replace the backup's good copy.
bool storedFile(const std::string& projectFolder, const std::string& path) {
  base::Result<FileHash> hashed = processFileCache().hash(path, true);
  if (!hashed.ok()) return false;
  for (const std::string& object : {objectPath(projectFolder, hashed->blob), legacyObjectPath(projectFolder, hashed->blob)}) {
    if (!verifyObjectPath(object, hashed->blob)) return true;
  }
  return false;
}

// The folder at path, opened without following a link in its place; -1 inside when it cannot be.
FolderHandle openDir(const std::string& path) {
  return FolderHandle(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW), path);
}

// Whether everything in the folder dir is held: its folders entry by entry, each file by the store
// or by the latest backup. kept: the same place in the latest backup ("" for none). Each entry and
// its twin are looked at relative to their open folders, not by their whole paths, and the walk
// stops at the first entry that is not held.
bool heldEntries(const std::string& projectFolder, const std::string& dir, const std::string& kept) {
  const FolderHandle here = openDir(dir);
  if (here.fd() < 0) return false;
  const int listed = dup(here.fd());
  if (listed < 0) return false;
  base::Result<std::vector<ListedEntry>> entries = readDirectoryEntries(listed, dir, EntryDetail::kName);
  if (!entries.ok()) return false;
  const FolderHandle twins = kept.empty() ? FolderHandle() : openDir(kept);
  // The folder's own files first, its folders after them: a set that a pull or a restore wrote
  // into the folder, which no checkpoint stores, then keeps the backup without a walk of every
  // sample below it.
  std::vector<std::string> folders;
  for (const ListedEntry& entry : *entries) {
    std::optional<FileInfo> info = lstatAt(here.fd(), entry.name);
    if (!info) return false;  // gone meanwhile or unreadable: not held
    if (info->isDir()) {
      folders.push_back(entry.name);
      continue;
    }
    if (!info->isRegular()) return false;
    // A file the restore found unchanged is one file linked into each backup it outlived: where the
    // latest backup, which is always kept, holds the very same file, this link of it keeps nothing
    // more, and its bytes need no read.
    std::optional<FileInfo> latest = lstatAt(twins.fd(), entry.name);
    if (latest && latest->isRegular() && latest->device == info->device && latest->inode == info->inode) continue;
    if (!storedFile(projectFolder, joinPath(dir, entry.name))) return false;
  }
  for (const std::string& name : folders) {
    if (!heldEntries(projectFolder, joinPath(dir, name), twins.fd() >= 0 ? joinPath(kept, name) : std::string())) {
      return false;
    }
  }
  return true;
}

}  // namespace restore_leftovers_detail

namespace {

// The folder's path in the store's tmp folder; "" for a name that is not plain.
std::string leftoverPath(const std::string& projectFolder, const std::string& name) {
  return plainEntryName(name) ? joinPath(restoreTmpFolder(projectFolder), name) : std::string();
}

restoreLeftovers readLeftovers(const std::string& projectFolder) {
  restoreLeftovers record;
  if (readJSON(restoreLeftoversPath(projectFolder), record)) record = restoreLeftovers{};
  return record;
}

// True when the folder exists and holds at least one entry.
bool holdsSomething(const std::string& path) {
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(path);
  return names.ok() && !names->empty();
}

// The recorded paths that are still in the backup folder.
std::vector<std::string> stillKeptAside(const std::string& backupPath, const std::vector<std::string>& paths) {
  std::vector<std::string> present;
  if (backupPath.empty()) return present;
  for (const std::string& path : paths) {
    if (validDownloadPath(path) && lstatPath(joinPath(backupPath, path)).ok()) present.push_back(path);
  }
  return present;
}

// An interrupted restore leaves the folder's previous items (the DAW's own files among them) in
// its backup folder and what was in its way in its conflict folder until it is finished or
// undone: the notice names both, with what they hold, so a producer who opens the DAW first
// knows where the set went.
std::string interruptedRestoreNotice(const std::string& projectFolder) {
  std::string notice = "A restore of this folder was interrupted.";
  restoreJournal journal;
  if (!readJSON(restoreJournalPath(projectFolder), journal)) {
    const restoreJournal::Folders folders = journal.folders(projectFolder);
    const std::pair<std::string, const char*> held[] = {
        {folders.backup, "the files it moved out of this folder are in "},
        {folders.conflict, "files that were in its way are in "}};
    for (const auto& [path, what] : held) {
      base::Result<std::vector<std::string>> names = sortedDirectoryNames(path);
      if (path.empty() || !names.ok() || names->empty()) continue;
      std::vector<std::string> quoted;
      for (const std::string& name : *names) quoted.push_back(base::quote(name));
      notice += std::string(" Until it is finished, ") + what + base::quote(path) + ": " + daw::someNames(quoted, 8) +
                ".";
    }
  }
  return notice + " The next save finishes it or puts the previous files back first, so the changes listed now "
                  "may not be real.";
}

}  // namespace

template <class Fields>
void recordFields(Fields& f, restoreLeftovers& v) {
  f.field("version", v.Version)
      .field("backups", v.Backups)
      .field("conflicts", v.Conflicts)
      .fieldIfSet("keptAside", v.KeptAside);
}

void writeJSON(base::json::Writer& w, const restoreLeftovers& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, restoreLeftovers& out) {
  return base::json::readRecord(v, "restoreLeftovers", out);
}

std::string restoreLeftoversPath(const std::string& projectFolder) {
  return joinPath(ownStorePath(projectFolder), "restore-leftovers.json");
}

bool heldByStore(const std::string& projectFolder, const std::string& folder, const std::string& latestBackup) {
  base::Result<FileInfo> info = lstatPath(folder);
  return info.ok() && info->isDir() && restore_leftovers_detail::heldEntries(projectFolder, folder, latestBackup);
}

void keepLatestRestoreBackup(const std::string& projectFolder, const std::string& backupPath) {
  const std::string latest = base::baseName(backupPath);
  if (!plainEntryName(latest)) return;
  restoreLeftovers record = readLeftovers(projectFolder);
  std::vector<std::string> kept;
  for (const std::string& name : record.Backups) {
    if (name == latest) continue;
    const std::string path = leftoverPath(projectFolder, name);
    if (path.empty() || !lstatPath(path).ok()) continue;  // gone: nothing left to track
    if (heldByStore(projectFolder, path, backupPath) && !removeAll(path)) continue;
    kept.push_back(name);
  }
  kept.push_back(latest);
  record.Backups = std::move(kept);
  (void)writeJSON(restoreLeftoversPath(projectFolder), record);
}

bool keepConflictFolder(const std::string& projectFolder, const std::string& conflictPath) {
  if (conflictPath.empty()) return false;
  if (rmdir(conflictPath.c_str()) == 0 || !lstatPath(conflictPath).ok()) return false;
  const std::string name = base::baseName(conflictPath);
  if (!plainEntryName(name)) return true;
  restoreLeftovers record = readLeftovers(projectFolder);
  if (std::find(record.Conflicts.begin(), record.Conflicts.end(), name) == record.Conflicts.end()) {
    record.Conflicts.push_back(name);
    (void)writeJSON(restoreLeftoversPath(projectFolder), record);
  }
  return true;
}

void recordKeptAside(const std::string& projectFolder, const std::string& backupPath,
                     const std::vector<std::string>& keptAside) {
  restoreLeftovers record = readLeftovers(projectFolder);
  const size_t before = record.KeptAside.size();
  std::erase_if(record.KeptAside, [&](const auto& entry) {
    return stillKeptAside(leftoverPath(projectFolder, entry.first), entry.second).empty();
  });
  const std::string name = base::baseName(backupPath);
  const bool adding = !keptAside.empty() && plainEntryName(name);
  if (adding) record.KeptAside[name] = keptAside;
  if (adding || record.KeptAside.size() != before) (void)writeJSON(restoreLeftoversPath(projectFolder), record);
}

std::vector<std::string> restoreStateNotices(const std::string& projectFolder) {
  std::vector<std::string> notices;
  if (lstatPath(restoreJournalPath(projectFolder)).ok()) {
    base::Result<LockHandle> idle = acquireCloudStorageLock(joinPath(ownStorePath(projectFolder), "restore.lock"),
                                                            /*shared=*/true, /*nonBlocking=*/true, /*mustExist=*/true);
    if (!idle.ok() && idle.error().is(kCloudStorageBusy)) {
      notices.push_back("A restore of this folder is moving its files right now, so the changes listed may not be real.");
    } else {
      notices.push_back(interruptedRestoreNotice(projectFolder));
    }
  }
  const restoreLeftovers record = readLeftovers(projectFolder);
  for (const std::string& name : record.Conflicts) {
    const std::string path = leftoverPath(projectFolder, name);
    if (path.empty() || !holdsSomething(path)) continue;
    notices.push_back("Files that were in the way of a restore of this folder were moved to " + path +
                      "; move back what you need, then delete that folder.");
  }
  for (const auto& [name, paths] : record.KeptAside) {
    const std::string path = leftoverPath(projectFolder, name);
    const std::string notice = keptAsideNotice(path, stillKeptAside(path, paths));
    if (!notice.empty()) notices.push_back(notice);
  }
  return notices;
}

}  // namespace store
