#include "internal/store/scan/project_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/objects/resolver.h"

namespace store {

namespace {

using platform::FaultPoint;

constexpr size_t kCopyBufferSize = 256 * 1024;

// Streams in to out through a fixed buffer.
base::Error streamCopy(int in, int out, const std::string& source, const std::string& destination) {
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "read", source);
    }
    if (n == 0) return {};
    std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      if (int injected = platform::injectedFault(FaultPoint::kCopyWrite)) {
        return base::Error::FromErrno(injected, "write", destination);
      }
      ssize_t w = write(out, chunk.data(), chunk.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return base::Error::FromErrno(errno, "write", destination);
      }
      chunk.remove_prefix(static_cast<size_t>(w));
    }
  }
}

base::Error copyInto(const std::string& source, const std::string& destination, int outFlags) {
  // O_NONBLOCK so that opening a pipe cannot block; only regular files (or links to them) are
  // copied, a pipe, socket or device would copy nothing sensible or never end.
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return base::Error::FromErrno(errno, "open", source);
  struct stat st;
  if (fstat(in, &st) != 0) {
    int err = errno;
    close(in);
    return base::Error::FromErrno(err, "stat", source);
  }
  if (!S_ISREG(st.st_mode)) {
    close(in);
    return base::Error::New("copy " + source + ": not a regular file");
  }
  int out = platform::openNoFollow(destination.c_str(), O_WRONLY | outFlags, 0644);
  if (out < 0) {
    int err = errno;
    close(in);
    return base::Error::FromErrno(err, "open", destination);
  }
  base::Error err = streamCopy(in, out, source, destination);
  close(in);
  if (close(out) != 0 && !err) err = base::Error::FromErrno(errno, "close", destination);
  return err;
}

bool exists(const std::string& path) { return lstatPath(path).ok(); }

// Renames from to to only when to is absent. Where the volume cannot refuse atomically, the
// destination is checked first.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
  int err = platform::renameNoReplace(from.c_str(), to.c_str());
  if (err != ENOTSUP && err != EINVAL && err != ENOSYS) return err;
  if (exists(to)) return EEXIST;
  if (rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

// Removes the folder at path and everything under it. Entries are told apart by the listing's
// kind, so a folder of thousands of files costs no look at each before its removal, and each file
// is removed relative to the open folder, not by its whole path.
base::Error removeFolderTree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? base::Error() : base::Error::FromErrno(errno, "open", path);
  const int listed = dup(fd);
  if (listed < 0) {
    const int err = errno;
    close(fd);
    return base::Error::FromErrno(err, "open", path);
  }
  struct CloseOnReturn {
    int fd;
    ~CloseOnReturn() { close(fd); }
  } folder{fd};
  base::Result<std::vector<ListedEntry>> entries = readDirectoryEntries(listed, path, EntryDetail::kKind);
  if (!entries.ok()) return entries.error();
  for (const ListedEntry& entry : *entries) {
    const std::string child = base::joinPath(path, entry.name);
    if (entry.isDir) {
      if (base::Error err = removeFolderTree(child)) return err;
    } else if (unlinkat(folder.fd, entry.name.c_str(), 0) != 0 && errno != ENOENT) {
      // A folder that took the place of a file since the listing is removed as a folder.
      if (errno == EISDIR || errno == EPERM) {
        if (base::Error err = removeAll(child)) return err;
        continue;
      }
      return base::Error::FromErrno(errno, "remove", child);
    }
  }
  if (rmdir(path.c_str()) != 0 && errno != ENOENT) return base::Error::FromErrno(errno, "remove", path);
  return {};
}

}  // namespace

base::Error removeAll(const std::string& path) {
  base::Result<FileInfo> info = lstatPath(path);
  if (!info.ok()) return info.error().is(base::kNotFound) ? base::Error() : info.error();
  if (info->isDir()) return removeFolderTree(path);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return base::Error::FromErrno(errno, "remove", path);
  return {};
}

base::Error ensureDestinationReady(const std::string& path) {
  base::Result<FileInfo> info = statPath(path);
  if (!info.ok()) {
    if (info.error().is(base::kNotFound)) return mkdirAll(path, 0755);
    return info.error();
  }
  if (!info->isDir()) return base::Error::New(path + " exists and is not a directory");
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(path);
  if (!names.ok()) return names.error();
  if (!names->empty()) return base::Error::New(path + " already exists and is not empty");
  return {};
}

base::Error copyFile(const std::string& source, const std::string& destination) {
  return copyInto(source, destination, O_CREAT | O_TRUNC);
}

base::Error copyNewObjectFile(const std::string& source, const std::string& destination, std::string_view id) {
  base::Result<FileHash> written = base::Error();
  const int cloned = platform::cloneNewFile(source.c_str(), destination.c_str());
  if (cloned == EEXIST) return base::Error::FromErrno(EEXIST, "open", destination);
  if (cloned == 0) {
    // The clone holds the source's blocks as they were when it was made: reading it back checks
    // exactly what the destination holds.
    written = processFileCache().hash(destination, true);
  } else {
    const int out = platform::openNoFollow(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) return base::Error::FromErrno(errno, "open", destination);
    // One pass: the bytes hashed are the bytes written (a source changing meanwhile is read again).
    written = processFileCache().hashTo(source, true, out);
    if (close(out) != 0 && written.ok()) written = base::Error::FromErrno(errno, "close", destination);
  }
  if (written.ok() && written->blob == id) return {};
  unlink(destination.c_str());
  if (!written.ok()) return written.error();
  base::Error mismatch = errObjectChecksumMismatch();
  return base::Error::Wrap(mismatch.message() + ": " + std::string(id), mismatch);
}

base::Error copyPath(const std::string& source, const std::string& destination) {
  base::Result<FileInfo> info = statPath(source);
  if (!info.ok()) return info.error();
  if (info->isDir()) return copyDir(source, destination, info->perm());
  if (base::Error err = mkdirAll(base::dirName(destination), 0755)) return err;
  return copyFile(source, destination);
}

base::Error copyDir(const std::string& source, const std::string& destination, mode_t mode) {
  if (base::Error err = mkdirAll(destination, mode & 07777)) return err;
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(source);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    const std::string from = base::joinPath(source, name);
    const std::string to = base::joinPath(destination, name);
    base::Result<FileInfo> info = lstatPath(from);
    if (!info.ok()) return info.error();
    if (info->isDir()) {
      if (mkdir(to.c_str(), info->perm()) != 0 && errno != EEXIST) return base::Error::FromErrno(errno, "mkdir", to);
      if (base::Error err = copyDir(from, to, info->perm())) return err;
      continue;
    }
    if (info->isSymlink()) {
      base::Result<FileInfo> target = statPath(from);
      if (!target.ok()) return target.error();
      if (target->isDir()) return base::Error::New("copy " + from + ": symbolic link to a directory");
    }
    if (base::Error err = copyFile(from, to)) return err;
  }
  return {};
}

base::Error moveProjectItem(const std::string& from, const std::string& to, bool* copied) {
  if (copied != nullptr) *copied = false;
  int renameErr = platform::injectedFault(FaultPoint::kMoveRename);
  if (renameErr == 0) renameErr = renameWithoutReplacing(from, to);
  if (renameErr == 0) return {};
  const base::Error renameError = base::Error::FromErrno(renameErr, "rename", from + " " + to);
  base::Result<FileInfo> dest = lstatPath(to);
  if (dest.ok()) {
    return base::Error::Wrap("destination already exists after rename failed: " + renameError.message(), renameError);
  }
  if (!dest.error().is(base::kNotFound)) {
    return base::Error::Wrap("check destination after rename failed: " + dest.error().message(), dest.error());
  }
  // The source itself may be gone or unreadable; that is not a reason to copy.
  base::Result<FileInfo> sourceInfo = lstatPath(from);
  if (!sourceInfo.ok()) return renameError;

  const std::string partial = to + ".pelmo-partial.tmp";
  if (base::Error err = removeAll(partial)) return err;
  if (base::Error err = copyPath(from, partial)) {
    (void)removeAll(partial);
    return err;
  }
  if (int err = renameWithoutReplacing(partial, to)) {
    (void)removeAll(partial);
    return base::Error::FromErrno(err, "rename", partial + " " + to);
  }
  base::Error removeErr;
  if (int injected = platform::injectedFault(FaultPoint::kMoveRemoveSource)) {
    removeErr = base::Error::FromErrno(injected, "remove", from);
  } else {
    removeErr = removeAll(from);
  }
  if (base::Error err = removeErr) {
    // A single file is removed whole or not at all: the source is still complete, so the landed
    // copy goes again. A folder may be partly removed already: then the complete copy at the
    // destination is the one that keeps every file.
    if (!sourceInfo->isDir()) (void)removeAll(to);
    return base::Error::Wrap("remove copied source: " + err.message(), err);
  }
  if (copied != nullptr) *copied = true;
  return {};
}

namespace {

// Makes room for one item at its place in the destination before it moves there; the names it
// sets aside go into the result.
using MakeRoom = std::function<base::Error(const std::string& name, const std::string& to, MovedItems& result)>;

// The one loop of both moves: every item of source but the store's own, in listing order, gets
// room made (when makeRoom is set), its parent folder, a call of beforeMove (when set), then moves.
MovedItems moveEachItem(const std::string& sourceFolder, const std::string& destinationFolder,
                        const MakeRoom& makeRoom, const std::function<base::Error(const std::string&)>& beforeMove) {
  MovedItems result;
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(sourceFolder);
  if (!names.ok()) {
    result.error = names.error();
    return result;
  }
  if (samePath(sourceFolder, destinationFolder)) return result;
  for (const std::string& name : *names) {
    if (isStoreItemName(name)) continue;
    const std::string from = base::joinPath(sourceFolder, name);
    const std::string to = base::joinPath(destinationFolder, name);
    if (makeRoom) {
      if (base::Error err = makeRoom(name, to, result)) {
        result.error = err;
        return result;
      }
    }
    if (base::Error err = mkdirAll(base::dirName(to), 0755)) {
      result.error = err;
      return result;
    }
    if (beforeMove) {
      if (base::Error err = beforeMove(name)) {
        result.error = err;
        return result;
      }
    }
    bool copied = false;
    if (base::Error err = moveProjectItem(from, to, &copied)) {
      result.error = base::Error::Wrap(
          "move project item " + base::quote(name) + " from " + from + " to " + to + ": " + err.message(), err);
      return result;
    }
    result.moved.push_back(name);
    if (copied) result.copied.push_back(name);
  }
  return result;
}

}  // namespace

MovedItems moveProjectContents(const std::string& sourceFolder, const std::string& destinationFolder) {
  return moveEachItem(sourceFolder, destinationFolder, nullptr, nullptr);
}

MovedItems moveProjectContentsReplacing(const std::string& sourceFolder, const std::string& destinationFolder,
                                        const std::string& backupFolder,
                                        const std::function<base::Error(const std::string&)>& beforeMove) {
  const MakeRoom setAside = [&](const std::string& name, const std::string& to, MovedItems& result) -> base::Error {
    base::Result<FileInfo> dest = lstatPath(to);
    if (!dest.ok()) {
      if (dest.error().is(base::kNotFound)) return {};
      return base::Error::Wrap(
          "check destination for project item " + base::quote(name) + ": " + dest.error().message(), dest.error());
    }
    if (backupFolder.empty()) {
      return base::Error::New("destination already exists for project item " + base::quote(name));
    }
    const std::string backup = base::joinPath(backupFolder, name);
    if (base::Error err = mkdirAll(base::dirName(backup), 0755)) return err;
    if (base::Error err = moveProjectItem(to, backup)) {
      return base::Error::Wrap("backup regenerated project item " + base::quote(name) + " from " + to + " to " +
                                   backup + ": " + err.message(),
                               err);
    }
    result.backedUp.push_back(name);
    return {};
  };
  return moveEachItem(sourceFolder, destinationFolder, setAside, beforeMove);
}

}  // namespace store
