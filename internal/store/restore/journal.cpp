/*
 * Keeps the on-disk record of an in-place restore and builds the tables stored beside it. The
 * journal struct is turned into JSON and back here, and its folder names become paths only through
 * folders(), which checks them first. The size and content tables both come from one recursive
 * walk that hands each entry to a visitor; the visitor decides whether the entry needs a status
 * lookup or a hash. Errors stop a walk at once, so a caller gets a complete table or none.
 */
#include "internal/store/restore/journal.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/base/random.h"
#include "internal/store/fs/durable.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/base/path_text.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/restore/folder_entries.h"
#include "internal/store/ideas/workspace.h"

namespace store {

using base::joinPath;

namespace {

// An absent file counts as success, so clearRestoreJournal can be run again after it stopped
// between two removals.
base::Error removeFile(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return base::Error::FromErrno(errno, "remove", path);
}

// Visits a folder's entry before descending into it, so a visitor sees "Samples" before
// "Samples/a.wav". The null status tells the visitor that only the kind is known.
template <class Visit>
base::Error walkBelow(const std::string& path, const std::string& rel, Visit& visit) {
  base::Result<std::vector<ListedEntry>> entries = sortedDirectoryEntries(path, EntryDetail::kKind);
  if (!entries.ok()) return entries.error();
  for (const ListedEntry& entry : *entries) {
    const std::string child = joinPath(path, entry.name);
    const std::string childRel = rel + "/" + entry.name;
    if (base::Error err = visit(child, childRel, entry.isDir, nullptr)) return err;
    if (entry.isDir) {
      if (base::Error err = walkBelow(child, childRel, visit)) return err;
    }
  }
  return {};
}

// Walks path (relative rel) without following links, calling visit for every entry with whether
// it is a folder and, for the top item alone, its status: below it entries are listed with their
// kind only, and visit looks up the status of those it needs (a folder of thousands of samples
// costs one listing, not a look at each file).
template <class Visit>
base::Error walkItem(const std::string& path, const std::string& rel, Visit& visit) {
  base::Result<FileInfo> info = lstatPath(path);
  if (!info.ok()) return info.error();
  if (base::Error err = visit(path, rel, info->isDir(), &*info)) return err;
  // A top-level item that is not a folder ends here, after its single visit.
  if (!info->isDir()) return {};
  return walkBelow(path, rel, visit);
}

// The status the walk gave, else a look at the entry.
base::Result<FileInfo> entryStatus(const std::string& path, const FileInfo* given) {
  if (given != nullptr) return *given;
  return lstatPath(path);
}

}  // namespace

void writeJSON(base::json::Writer& w, const restoreJournal& v) {
  w.beginObject();
  base::json::field(w, "version", v.Version);
  base::json::field(w, "phase", v.Phase);
  base::json::field(w, "stage", v.Stage);
  base::json::fieldIfSet(w, "backup", v.Backup);
  base::json::fieldIfSet(w, "conflictBackup", v.ConflictBackup);
  base::json::fieldIfSet(w, "restored", v.Restored);
  base::json::fieldIfSet(w, "moving", v.Moving);
  base::json::fieldIfSet(w, "ref", v.Ref);
  base::json::fieldIfSet(w, "finish", v.Finish);
  base::json::fieldIfSet(w, "checkpointId", v.CheckpointID);
  base::json::fieldIfSet(w, "targetDaw", v.TargetDAW);
  base::json::fieldIfSet(w, "document", v.Document);
  // Written only when true; the struct's default of false stands for a journal without the field.
  if (v.Finished) base::json::field(w, "finished", v.Finished);
  w.endObject();
}

// The field names must match those writeJSON uses, or a saved value does not come back. Folder
// names are taken as read here; folders() is where they are checked.
base::Error readJSON(const base::json::Value& v, restoreJournal& out) {
  base::json::ObjectReader r(v, "restoreJournal");
  r.field("version", out.Version);
  r.field("phase", out.Phase);
  r.field("stage", out.Stage);
  r.field("backup", out.Backup);
  r.field("conflictBackup", out.ConflictBackup);
  r.field("restored", out.Restored);
  r.field("moving", out.Moving);
  r.field("ref", out.Ref);
  r.field("finish", out.Finish);
  r.field("checkpointId", out.CheckpointID);
  r.field("targetDaw", out.TargetDAW);
  r.field("document", out.Document);
  r.field("finished", out.Finished);
  return r.error();
}

restoreJournal::Folders restoreJournal::folders(const std::string& projectFolder) const {
  const std::string tmp = restoreTmpFolder(projectFolder);
  // Callers must take "" as no folder; joining an unchecked name such as "../x" would lead out of
  // tmp.
  auto resolve = [&](const std::string& name) { return plainEntryName(name) ? joinPath(tmp, name) : std::string(); };
  // Filled by position, so the order must follow the declaration of Folders.
  return {resolve(Stage), resolve(Backup), resolve(ConflictBackup)};
}

std::string restoreJournalPath(const std::string& projectFolder) {
  return joinPath(ownStorePath(projectFolder), "restore-journal.json");
}

std::string restoredFilesPath(const std::string& projectFolder) {
  return joinPath(ownStorePath(projectFolder), "restore-files.json");
}

std::string restoredContentsPath(const std::string& projectFolder) {
  return joinPath(ownStorePath(projectFolder), "restore-contents.json");
}

base::Result<std::string> restoreLockPath(const std::string& projectFolder) {
  // The lock file can only be created once its folder exists. Nothing is locked here; the caller
  // gets just the path.
  if (base::Error err = mkdirAll(ownStorePath(projectFolder), 0755)) return err;
  return joinPath(ownStorePath(projectFolder), "restore.lock");
}

// Based on the repository's root, not on ownStorePath as the journal is: for a linked idea folder
// the two lie in different project folders.
std::string restoreTmpFolder(const std::string& projectFolder) { return joinPath(repositoryRoot(projectFolder), "tmp"); }

base::Error writeRestoreJournal(const std::string& projectFolder, restoreJournal& journal) {
  // Stamps the caller's own object too, which is why the journal is not const.
  journal.Version = 1;
  if (base::Error err = mkdirAll(ownStorePath(projectFolder), 0755)) return err;
  return writeJSON(restoreJournalPath(projectFolder), journal);
}

base::Error clearRestoreJournal(const std::string& projectFolder) {
  // The journal goes first. If a later removal fails, only tables without a journal remain, never
  // a journal whose tables are gone.
  if (base::Error err = removeFile(restoreJournalPath(projectFolder))) return err;
  if (base::Error err = removeFile(restoredFilesPath(projectFolder))) return err;
  return removeFile(restoredContentsPath(projectFolder));
}

base::Result<std::vector<std::string>> projectItemNames(const std::string& folder) {
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(folder);
  if (!names.ok()) return names.error();
  std::vector<std::string> items;
  for (std::string& name : *names) {
    if (!isStoreItemName(name)) items.push_back(std::move(name));
  }
  return items;
}

// No file has size -1, so an empty file (0) stays distinct from a folder.
int64_t itemSize(const FileInfo& info) { return info.isDir() ? -1 : info.size; }

base::Result<std::map<std::string, int64_t>> itemSizes(const std::string& folder,
                                                       const std::vector<std::string>& names) {
  std::map<std::string, int64_t> sizes;
  // For the name "Samples" holding a 10-byte a.wav, the table becomes "Samples" -> -1 and
  // "Samples/a.wav" -> 10.
  auto visit = [&](const std::string& path, const std::string& rel, bool isDir, const FileInfo* given) -> base::Error {
    if (isDir) {
      sizes[rel] = -1;
      return {};
    }
    base::Result<FileInfo> info = entryStatus(path, given);
    if (!info.ok()) return info.error();
    sizes[rel] = itemSize(*info);
    return {};
  };
  for (const std::string& name : names) {
    // A name that no longer exists fails the whole table instead of being skipped.
    if (base::Error err = walkItem(joinPath(folder, name), name, visit)) return err;
  }
  return sizes;
}

base::Result<std::map<std::string, std::string>> itemContents(const std::string& folder,
                                                              const std::vector<std::string>& names,
                                                              const std::map<std::string, std::string>& known,
                                                              std::map<std::string, int64_t>* sizes,
                                                              const std::map<std::string, FileInfo>* placed) {
  std::map<std::string, std::string> contents;
  auto visit = [&](const std::string& path, const std::string& rel, bool isDir, const FileInfo* given) -> base::Error {
    if (isDir) {
      if (sizes != nullptr) (*sizes)[rel] = -1;
      return {};
    }
    auto id = known.find(rel);
    // A non-null status means the top item, already looked up by walkItem, so the record would
    // save nothing there. Without a regular-file record, the entry falls through to the lookup
    // below.
    if (id != known.end() && placed != nullptr && given == nullptr) {
      if (auto record = placed->find(rel); record != placed->end() && record->second.isRegular()) {
        if (sizes != nullptr) (*sizes)[rel] = record->second.size;
        contents[rel] = id->second;
        return {};
      }
    }
    base::Result<FileInfo> info = entryStatus(path, given);
    if (!info.ok()) return info.error();
    // Set before the regular-file test, so a symbolic link gets a size but no content id.
    if (sizes != nullptr) (*sizes)[rel] = itemSize(*info);
    if (!info->isRegular()) return {};
    // A known id is used only after the status shows a regular file; a link now at that path gets
    // none.
    if (id != known.end()) {
      contents[rel] = id->second;
      return {};
    }
    base::Result<FileHash> hashed = processFileCache().hash(path, true);
    if (!hashed.ok()) return hashed.error();
    contents[rel] = hashed->blob;
    return {};
  };
  for (const std::string& name : names) {
    if (base::Error err = walkItem(joinPath(folder, name), name, visit)) return err;
  }
  return contents;
}

// Only the last "*" is replaced: "a*b*c" keeps its first star, and a pattern without one gets the
// random text appended. The parent must already exist, since mkdir makes one level only.
base::Result<std::string> makePatternFolder(const std::string& parent, const std::string& pattern) {
  size_t star = pattern.rfind('*');
  for (int attempt = 0; attempt < 16; ++attempt) {
    base::Result<std::string> random = base::randomHex(8);
    if (!random.ok()) return random.error();
    std::string name = star == std::string::npos ? pattern + *random
                                                 : pattern.substr(0, star) + *random + pattern.substr(star + 1);
    const std::string path = joinPath(parent, name);
    // mkdir checks and claims the name in one step, so a folder that already exists is never
    // returned as new.
    if (mkdir(path.c_str(), 0700) == 0) return path;
    // Only a taken name is worth another try; other failures, such as a missing parent, would not
    // be cured by a new name.
    if (errno != EEXIST) return base::Error::FromErrno(errno, "mkdir", path);
  }
  return base::Error::New("could not choose a new folder name in " + parent);
}

}  // namespace store
