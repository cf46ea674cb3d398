#include "internal/store/restore/new_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "internal/ableton/set_reader.h"
#include "internal/store/scan/change_lists.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/fs/store_folders.h"
#include "internal/base/parallel_jobs.h"
#include "internal/base/path_text.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/objects/objects.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/scan/portable_sets.h"
#include "internal/store/scan/project_items.h"
#include "internal/store/records/refs.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/restore/destination_claims.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/restore/saved_sets.h"
#include "internal/store/scan/sample_policy.h"
#include "internal/store/cloud/cloud_resolver.h"

namespace store {

using base::joinPath;
using base::dirName;
using base::absPath;

namespace {

// Each copy mostly waits for the disk and for the hash that checks what it wrote: a few at once
// overlap those waits.
constexpr size_t kFileWriters = 4;

// A checkpoint path becomes a destination path only when it cannot leave the destination.
base::Result<std::string> destinationPath(const std::string& dest, const std::string& relative) {
  if (!validDownloadPath(relative)) {
    return base::Error::New("restore " + relative + ": the checkpoint names a path that cannot be written safely");
  }
  return joinPath(dest, relative);
}

// Moves the ready copy made for this file into place; false when there is none to move (the
// file is then copied from its object).
bool movedReadyCopy(const Commit& commit, const FileEntry& file, const std::string& target, const ReadyCopies* ready) {
  if (ready == nullptr) return false;
  auto copy = ready->blobs.find(file.Path);
  if (copy == ready->blobs.end() || copy->second != file.Blob || !restoreCopiesObjectOf(commit, file)) return false;
  const std::string from = joinPath(ready->folder, file.Path);
  base::Result<FileInfo> info = lstatPath(from);
  if (!info.ok() || !info->isRegular() || info->size != file.Size) return false;
  return platform::renameNoReplace(from.c_str(), target.c_str()) == 0;
}

// A file a restore could have written: regular, readable and writable by its owner, without
// execute or special bits. The checkpoint records no modes, so nothing finer can be matched.
bool plainRestorableFile(const FileInfo& info) {
  return info.isRegular() && (info.perm() & 07111) == 0 && (info.perm() & 0600) == 0600;
}

}  // namespace

namespace new_folder_detail {

// The folder of the paths asked for one after another, kept open while they stay in it: the
// links made into a folder, and their checks, name each file relative to its open folder instead
// of walking both whole paths again.
class OpenedFolder {
 public:
  // Where to reach path: its open folder and its name, or (when the folder cannot be opened) the
  // whole path as the system resolves it.
  std::pair<int, std::string> at(const std::string& path) {
    const std::string dir = dirName(path);
    if (!opened_ || dir != dir_) {
      dir_ = dir;
      opened_ = true;
      base::Result<FolderHandle> folder = openFolder(dir, false);
      folder_ = folder.ok() ? std::move(folder).value() : FolderHandle();
    }
    if (folder_.fd() < 0) return {AT_FDCWD, path};
    return {folder_.fd(), base::baseName(path)};
  }

 private:
  bool opened_ = false;
  std::string dir_;
  FolderHandle folder_;
};

// Links the replaced folder's file, found as before, into place. The link itself moves the change
// time; anything else means the file changed meanwhile, and it is not used.
std::optional<FileInfo> linkedVersion(OpenedFolder& from, OpenedFolder& into, const std::string& working,
                                      const std::string& target, const FileInfo& before) {
  const auto [fromFd, fromName] = from.at(working);
  const auto [intoFd, intoName] = into.at(target);
  if (::linkat(fromFd, fromName.c_str(), intoFd, intoName.c_str(), 0) != 0) return std::nullopt;
  if (std::optional<FileInfo> after = lstatAt(intoFd, intoName)) {
    if (after->device == before.device && after->inode == before.inode && after->size == before.size &&
        after->mode == before.mode && after->mtimeSec == before.mtimeSec && after->mtimeNsec == before.mtimeNsec) {
      return after;
    }
  }
  (void)::unlinkat(intoFd, intoName.c_str(), 0);
  return std::nullopt;
}

}  // namespace new_folder_detail

namespace {

// The replaced folder's own file, when it may be linked in place of the file's object: one a
// restore could have written, of the file's size. Its content is proven by the folder's known
// file states or by its hash, never by its name.
std::optional<FileInfo> linkableCandidate(const Commit& commit, const FileEntry& file, const ReadyCopies* ready,
                                          new_folder_detail::OpenedFolder& folder, const std::string& working) {
  if (ready == nullptr || ready->unchangedFrom.empty() || !restoreCopiesObjectOf(commit, file)) return std::nullopt;
  const auto [fd, name] = folder.at(working);
  std::optional<FileInfo> before = lstatAt(fd, name);
  if (!before || !plainRestorableFile(*before) || before->size != file.Size) return std::nullopt;
  return before;
}

base::Error writeRestoredFile(const std::string& projectFolder, const Commit& commit, const FileEntry& file,
                              const std::string& target, const std::map<std::string, const AbletonSetEntry*>& sets,
                              const ReadyCopies* ready) {
  if (movedReadyCopy(commit, file, target, ready)) return {};
  base::Result<std::string> object = verifiedObjectPath(projectFolder, file.Blob);
  if (!object.ok()) return object.error();
  auto set = sets.find(file.Path);
  if (set != sets.end() && set->second->Blob == file.Blob) {
    if (std::optional<std::string> bytes = restoredAbletonSetBytes(projectFolder, *set->second)) {
      if (base::Error err = writeNewFile(target, *bytes)) {
        return base::Error::Wrap("restore " + file.Path + ": " + err.message(), err);
      }
      return {};
    }
  }
  if (base::Error err = copyNewObjectFile(*object, target, file.Blob)) {
    return base::Error::Wrap("restore " + file.Path + ": " + err.message(), err);
  }
  return {};
}

// A record may list entries below a store folder deeper in the tree ("Sub/.tamsel/x"): every
// reader of the store's history leaves them out, and so does a restore, which never writes into
// a store folder. The rest of the checkpoint is restored; a notice says what was left out.
Commit restorableCommit(Commit commit) {
  const size_t files = commit.Files ? commit.Files->size() : 0;
  Commit kept = withoutNestedStoreEntries(std::move(commit));
  const size_t left = files - (kept.Files ? kept.Files->size() : 0);
  if (left > 0) {
    restoreNotice("Pelmo left out " + std::to_string(left) + (left == 1 ? " file" : " files") +
                  " of checkpoint " + shortCheckpointID(kept.ID) +
                  " that lie inside a .tamsel folder below the project's top level; the rest is restored.");
  }
  return kept;
}

// A full disk while a restore writes is told as the destination running out of space: the
// cause names the library object that was being copied, which says nothing to a producer. Called
// after the undo, so it can say whether anything was left behind.
base::Error destinationOutOfSpace(const std::string& dest, bool created, const base::Error& err) {
  const int code = err.findErrno();
  if (code != ENOSPC && code != EDQUOT) return err;
  bool cleared = false;
  if (created) {
    cleared = lstatPath(dest).error().is(base::kNotFound);
  } else {
    base::Result<std::vector<std::string>> names = sortedDirectoryNames(dest);
    cleared = names.ok() && names->empty();
  }
  return base::Error::Wrap(dest + " ran out of space while the checkpoint was restored there; " +
                               (cleared ? "nothing was left there." : "some of its files may be left there."),
                           err);
}

// The records of the replaced folder's files that hold the checkpoint's content, by the
// checkpoint's file index (invalid for the rest): those files are linked as they are, and their
// objects are not looked at. The folder's known file states prove a file's content, else its hash
// does (the cache answers for a recent read of this very file version, else the file is read,
// several at once); never its name.
std::vector<FileInfo> unchangedFiles(const Commit& commit, const ReadyCopies* ready) {
  std::vector<FileInfo> unchanged;
  if (ready == nullptr || ready->unchangedFrom.empty() || !commit.Files) return unchanged;
  const std::vector<FileEntry>& files = *commit.Files;
  unchanged.resize(files.size());  // one job sets each
  // Most files are proven by a record or a recent hash, one look at each on this thread; only the
  // rest are read, several at once.
  std::vector<FileInfo> candidates(files.size());
  std::vector<size_t> toRead;
  new_folder_detail::OpenedFolder folder;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileEntry& file = files[i];
    if (!validDownloadPath(file.Path)) continue;
    const std::string working = joinPath(ready->unchangedFrom, file.Path);
    std::optional<FileInfo> before = linkableCandidate(commit, file, ready, folder, working);
    if (!before) continue;
    const KnownFileState* known =
        ready->unchangedKnown != nullptr ? ready->unchangedKnown->match(file.Path, *before) : nullptr;
    if (known != nullptr && known->blob == file.Blob) {
      unchanged[i] = *before;
    } else if (std::optional<FileHash> hit = processFileCache().recent(working, *before)) {
      if (hit->blob == file.Blob) unchanged[i] = *before;
    } else {
      candidates[i] = *before;
      toRead.push_back(i);
    }
  }
  (void)base::runJobsAtOnce(toRead.size(), kFileWriters, [&](size_t k) -> base::Error {
    const size_t i = toRead[k];
    const std::string working = joinPath(ready->unchangedFrom, files[i].Path);
    base::Result<FileHash> hashed = processFileCache().hashWithStatus(working, candidates[i]);
    if (hashed.ok() && hashed->blob == files[i].Blob && sameFileVersion(candidates[i], hashed->info)) {
      unchanged[i] = candidates[i];
    }
    return {};
  });
  return unchanged;
}

// The objects the restore copies from: those of every file not linked as known.
std::set<std::string> objectsToCopy(const Commit& commit, const std::vector<FileInfo>& unchanged) {
  std::set<std::string> blobs;
  if (!commit.Files) return blobs;
  for (size_t i = 0; i < commit.Files->size(); ++i) {
    if (i >= unchanged.size() || !unchanged[i].valid) blobs.insert((*commit.Files)[i].Blob);
  }
  return blobs;
}

}  // namespace

base::Error writeRestoredFiles(const std::string& projectFolder, const Commit& commit, const std::string& dest,
                               const ReadyCopies* ready, std::set<std::string>* linked,
                               const std::vector<FileInfo>& unchanged) {
  std::map<std::string, const AbletonSetEntry*> sets;
  if (commit.AbletonSets) {
    for (const AbletonSetEntry& set : *commit.AbletonSets) sets.emplace(set.Path, &set);
  }
  if (commit.Directories) {
    for (const DirectoryEntry& dir : *commit.Directories) {
      if (dir.Path.empty()) continue;
      base::Result<std::string> target = destinationPath(dest, dir.Path);
      if (!target.ok()) return target.error();
      if (base::Error err = mkdirAll(*target, 0755)) return err;
    }
  }
  if (commit.Files) {
    const std::vector<FileEntry>& files = *commit.Files;
    std::vector<std::string> targets;
    targets.reserve(files.size());
    // Every folder exists before the first file is written: the writers never race to make one.
    // Each is made once, however many files it holds.
    std::set<std::string> made;
    for (const FileEntry& file : files) {
      base::Result<std::string> target = destinationPath(dest, file.Path);
      if (!target.ok()) return target.error();
      if (made.insert(dirName(*target)).second) {
        if (base::Error err = mkdirAll(dirName(*target), 0755)) return err;
      }
      targets.push_back(std::move(target).value());
    }
    // Sets may print a notice while they are written: the calling thread writes them in record order.
    auto writtenFromSet = [&](size_t i) {
      auto set = sets.find(files[i].Path);
      return set != sets.end() && set->second->Blob == files[i].Blob;
    };
    std::vector<char> linkedFiles(files.size(), 0);  // one writer sets each
    const bool notePlaced = ready != nullptr && ready->placed != nullptr;
    std::vector<FileInfo> placed(notePlaced ? files.size() : 0);  // one writer sets each
    // Files the folder holds unchanged are linked on this thread: links made into one folder at
    // once only queue for its lock. The writers copy the rest.
    std::vector<size_t> toWrite;
    new_folder_detail::OpenedFolder linkFrom;
    new_folder_detail::OpenedFolder linkInto;
    for (size_t i = 0; i < files.size(); ++i) {
      if (i >= unchanged.size() || !unchanged[i].valid) {
        toWrite.push_back(i);
        continue;
      }
      std::optional<FileInfo> link = new_folder_detail::linkedVersion(
          linkFrom, linkInto, joinPath(ready->unchangedFrom, files[i].Path), targets[i], unchanged[i]);
      if (!link) {
        // Changed since it was found: its object is copied, and was not made available for that.
        base::Result<std::string> object = ResolveCloudObject(Context(), projectFolder, files[i].Blob);
        if (!object.ok()) return base::Error::Wrap("restore " + files[i].Path + ": " + object.error().message(), object.error());
        toWrite.push_back(i);
        continue;
      }
      linkedFiles[i] = 1;
      if (notePlaced) placed[i] = *link;
      if (base::Error err = restoreFaultPoint("new-folder:file-written")) return err;
    }
    if (base::Error err = base::runJobsAtOnce(
            toWrite.size(), kFileWriters,
            [&](size_t k) -> base::Error {
              const size_t i = toWrite[k];
              if (base::Error err = writeRestoredFile(projectFolder, commit, files[i], targets[i], sets, ready)) {
                return err;
              } else if (notePlaced) {
                if (base::Result<FileInfo> written = lstatPath(targets[i]); written.ok()) placed[i] = *written;
              }
              return restoreFaultPoint("new-folder:file-written");
            },
            [&](size_t k) { return writtenFromSet(toWrite[k]); })) {
      return err;
    }
    for (size_t i = 0; notePlaced && i < files.size(); ++i) {
      if (placed[i].valid) (*ready->placed)[files[i].Path] = placed[i];
    }
    if (linked) {
      for (size_t i = 0; i < files.size(); ++i) {
        if (linkedFiles[i]) linked->insert(targets[i]);
      }
    }
  }
  return localizeRestoredAbletonSets(dest, commit);
}

base::Error localizeRestoredAbletonSets(const std::string& dest, const Commit& commit) {
  if (!commit.AbletonSets) return {};
  for (const AbletonSetEntry& set : *commit.AbletonSets) {
    if (set.Path.empty() || isAbletonBackupPath(set.Path)) continue;
    auto fail = [&](const base::Error& err) {
      return base::Error::Wrap("localize restored Ableton Set " + set.Path + ": " + err.message(), err);
    };
    base::Result<std::string> path = destinationPath(dest, set.Path);
    if (!path.ok()) return fail(path.error());
    base::Result<std::string> bytes = readFileBytes(*path, kSetFileMaxBytes);
    if (!bytes.ok()) return fail(bytes.error());
    base::Result<ableton::Manifest> model = ableton::ParseBytes(*bytes, dest);
    if (!model.ok()) continue;  // a set that does not parse stays as written
    std::optional<FileRewriteMap> rewrites = projectLocalAbletonFileRefRewrite(dest, &*model);
    if (!rewrites) continue;
    base::Result<RelocatedSetBytes> relocated = relocatedAbletonSetBytes(*bytes, *rewrites);
    if (!relocated.ok()) return fail(relocated.error());
    if (!relocated->changed) continue;
    base::Result<FileInfo> info = lstatPath(*path);
    if (!info.ok()) return fail(info.error());
    if (base::Error err = writeFileAtomically(*path, relocated->bytes, info->perm() & 0777)) return fail(err);
  }
  return {};
}

base::Result<Commit> restoreToNewFolderFor(const Context& ctx, const std::string& projectFolder,
                                           const std::string& reference, const std::string& dest,
                                           const RestoreAfterWrite& afterWrite, const std::string& ideaID,
                                           const RestoreRecordStep& recordStep, const ReadyCopies* ready) {
  // The lease keeps a cache trim from deleting objects this restore reads; it goes last, after
  // the claim was finished or undone.
  base::Result<CloudObjectLease> lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  if (dest.empty()) return base::Error::New("destination is required");
  base::Result<Commit> resolved = ResolveCommit(*root, reference);
  if (!resolved.ok()) return resolved.error();
  base::Result<Commit> commit = restorableCommit(std::move(resolved).value());
  base::Result<std::string> target = absPath(dest);
  if (!target.ok()) return target.error();
  if (std::optional<PathCollisionError> collision = checkoutPathCollision(&*commit)) {
    return base::Error::New(collision->Error());
  }
  const std::vector<FileInfo> unchanged = unchangedFiles(*commit, ready);
  const std::set<std::string> copied = objectsToCopy(*commit, unchanged);
  if (ready != nullptr && ready->unchangedKnown != nullptr) {
    // The library objects a save found intact and that kept their records since are as good as
    // read: their check below finds them in the hash cache.
    ready->unchangedKnown->forEachObject([&](const std::string& blob, const FileInfo& object) {
      if (copied.count(blob)) processFileCache().remember(objectPath(*root, blob), blob, object);
    });
  }
  if (base::Error err = EnsureCheckpointObjects(ctx, *root, commit->ID, &copied)) return err;
  if (base::Error err = ensureSavedSetObjects(ctx, *root, *commit)) return err;

  base::Result<restoreDestinationClaim> claimed = claimRestoreDestination(*target, ideaID);
  if (!claimed.ok()) return claimed.error();
  restoreDestinationClaim& claim = *claimed;

  std::set<std::string> linked;
  base::Error err = writeRestoredFiles(*root, *commit, *target, ready, &linked, unchanged);
  if (!err && afterWrite) err = afterWrite(*root, *commit, *target);
  if (!err && !recordStep) err = claim.finish(linked);
  if (!err && recordStep) {
    base::Error syncErr = claim.sync(linked);
    base::Error recordErr = syncErr ? base::Error() : recordStep(*root, *target);
    bool recorded = (!syncErr && !recordErr) || ideaRecordedAt(*target, ideaID);
    if (recorded) {
      // The idea exists now: its folder is kept whatever the release or the record step said.
      if (claim.release()) claim.releaseLock();
      return commit;
    }
    forgetUnrecordedIdea(*target, ideaID);
    err = syncErr ? syncErr : recordErr;
  }
  if (err) {
    claim.undo();
    return destinationOutOfSpace(*target, claim.created(), err);
  }
  return commit;
}

base::Result<Commit> restoreToNewFolder(const Context& ctx, const std::string& projectFolder,
                                        const std::string& reference, const std::string& dest,
                                        const RestoreAfterWrite& afterWrite) {
  return restoreToNewFolderFor(ctx, projectFolder, reference, dest, afterWrite, "", nullptr);
}

base::Error refuseDestinationInsideProject(const std::string& projectFolder, const std::string& dest) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  base::Result<std::string> target = absPath(dest);
  if (!target.ok()) return target.error();
  const std::string realRoot = resolveExistingAncestors(*root);
  const std::string realTarget = resolveExistingAncestors(*target);
  // The store and library of a linked idea folder live in its main project's folder.
  const std::string store = resolveExistingAncestors(repositoryRoot(*root));
  const std::string library = joinPath(dirName(store), kLibraryDirName);
  for (const std::string& folder : {realRoot, store, library}) {
    if (samePath(realTarget, folder) || pathInside(realTarget, folder)) {
      return base::Error::New("restore destination " + *target + " lies inside the project folder " + *root +
                              " or its store; choose a folder outside it");
    }
  }
  return {};
}

base::Result<Commit> RestoreContext(const Context& ctx, const std::string& projectFolder, const std::string& reference,
                                    const std::string& dest) {
  // A copy written into the project would become part of its next checkpoint, and one written
  // into the store or the library would mix with the history itself.
  if (!dest.empty()) {
    if (base::Error err = refuseDestinationInsideProject(projectFolder, dest)) return err;
  }
  return restoreToNewFolderFor(ctx, projectFolder, reference, dest, nullptr, "", nullptr);
}

base::Result<Commit> Restore(const std::string& projectFolder, const std::string& reference,
                             const std::string& dest, const ReadyCopies* ready) {
  return restoreToNewFolderFor(Context(), projectFolder, reference, dest, nullptr, "", nullptr, ready);
}

}  // namespace store
