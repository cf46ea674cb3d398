/*
 * Opens, creates, lists and removes store files without following links inside the store folder. A
 * path is split at the store folder: the part before it is resolved by the system as usual, and
 * the elements from there on are opened one at a time, each relative to the descriptor of the one
 * before. openFolder does this walk and returns the last folder as a FolderHandle. File operations
 * open the parent folder that way and then act on the bare name within it, so the checked folder
 * is the one they use.
 */
#include "internal/store/fs/store_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/base/path_text.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/store_names.h"

namespace store {

namespace {

// The path split where the store folder begins: the part the system may resolve, and the
// elements from the store folder on, each to be opened without following links.
struct SplitPath {
  std::string outside;
  // Views into the path given to splitAtStoreFolder, which must outlive them.
  std::vector<std::string_view> inside;
};

// Splits at the first element equal to kStoreDirName. With S for that name, "/p/S/refs//x" gives
// outside "/p/" and inside S, refs, x; empty and "." elements are skipped. Without S the whole
// path is outside.
SplitPath splitAtStoreFolder(std::string_view path) {
  SplitPath split;
  size_t start = 0;
  bool found = false;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!found && part == kStoreDirName) {
      found = true;
      split.outside = std::string(path.substr(0, start));
    }
    if (found && !part.empty() && part != ".") split.inside.push_back(part);
    start = end + 1;
  }
  if (!found) split.outside = std::string(path);
  // A relative path that starts with the store folder, or an empty one, is resolved from the
  // current folder.
  if (split.outside.empty()) split.outside = ".";
  return split;
}

int openDirectory(int at, const char* name, bool follow) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  for (;;) {
    int fd = openat(at, name, flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Looks at the entry itself, not at what it points to; a missing entry or a failed call counts as
// no link.
bool isLinkAt(int at, const std::string& name) {
  struct stat st;
  return fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Creates the folder and its missing parents the way the system resolves the path (the part
// of a path outside any store folder).
base::Error makeFoldersFollowing(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno(ENOTDIR, "mkdir", path);
  }
  const std::string parent = base::dirName(path);
  // The recursion ends at the root, at the current folder or where a path is its own parent.
  if (parent != path && parent != "." && parent != "/") {
    if (base::Error err = makeFoldersFollowing(parent, mode)) return err;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    // Saved because the stat below may overwrite errno.
    int err = errno;
    // Another writer may have created it meanwhile; a folder is all that is asked for.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno(err, "mkdir", path);
  }
  return {};
}

}  // namespace

base::Error linkInStoreError(const std::string& path) {
  return base::Error::New(path +
                              " is a link; Pelmo keeps a project's history only in real folders and files and does "
                              "not follow links inside its .tamsel folder. Put the real folder or file back in "
                              "place of the link.",
                          &kLinkInStore);
}

// The store folder itself counts as inside, since it is the first element of that part.
bool insideStoreFolder(std::string_view path) { return !splitAtStoreFolder(path).inside.empty(); }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed here, which lets openFolder step down a tree without
    // piling up open folders.
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) close(fd_);
}

base::Result<FolderHandle> openFolder(const std::string& path, bool create, mode_t mode,
                                      const std::string& errorPath) {
  // Errors name the path the caller was asked for, so a failure on a parent folder still points to
  // the file.
  const std::string& shown = errorPath.empty() ? path : errorPath;
  const char* op = create ? "mkdir" : "open";
  const SplitPath split = splitAtStoreFolder(path);
  if (create) {
    if (base::Error err = makeFoldersFollowing(split.outside, mode)) return err;
  }
  // Links are followed up to the store folder, so a project may itself be reached through a link.
  int fd = openDirectory(AT_FDCWD, split.outside.c_str(), true);
  if (fd < 0) return base::Error::FromErrno(errno, op, shown);
  FolderHandle folder(fd, split.outside);
  std::string reached = split.outside;
  for (std::string_view part : split.inside) {
    const std::string name(part);
    reached = base::joinPath(reached, name);
    int next = openDirectory(folder.fd(), name.c_str(), false);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is accepted because another writer may have been first; the open that follows
      // decides whether the entry is a real folder.
      if (mkdirat(folder.fd(), name.c_str(), mode) != 0 && errno != EEXIST) {
        return base::Error::FromErrno(errno, op, shown);
      }
      next = openDirectory(folder.fd(), name.c_str(), false);
    }
    if (next < 0) {
      // isLinkAt makes a system call of its own, so the errno of the failed open is kept first.
      const int err = errno;
      // The entry is examined because the errno alone does not say reliably that a link was the
      // cause.
      if (isLinkAt(folder.fd(), name)) return linkInStoreError(reached);
      return base::Error::FromErrno(err, op, shown);
    }
    folder = FolderHandle(next, reached);
  }
  return folder;
}

// The parent folder must already exist: O_CREAT in flags creates the file only.
base::Result<int> openStoreFile(const std::string& path, int flags, mode_t mode) {
  const std::string name = base::baseName(path);
  base::Result<FolderHandle> folder = openFolder(base::dirName(path), false, 0755, path);
  if (!folder.ok()) return folder.error();
  const bool inside = insideStoreFolder(path);
  // Outside the store folder a link is followed unless the caller passes O_NOFOLLOW, as
  // acquireCloudStorageLock does.
  if (inside) flags |= O_NOFOLLOW;
  for (;;) {
    int fd = openat(folder->fd(), name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    const int err = errno;
    if (inside && isLinkAt(folder->fd(), name)) return linkInStoreError(path);
    return base::Error::FromErrno(err, "open", path);
  }
}

base::Result<std::vector<std::string>> listFolderNames(const FolderHandle& folder) {
  // The listing gets a descriptor of its own: the listing closes it, the handle keeps its own.
  const int fd = fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return base::Error::FromErrno(errno, "open", folder.path());
  base::Result<std::vector<ListedEntry>> entries = readDirectoryEntries(fd, folder.path(), EntryDetail::kName);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (ListedEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

base::Result<std::vector<std::string>> listFolderNames(const std::string& path) {
  base::Result<FolderHandle> folder = openFolder(path, false);
  if (!folder.ok()) return folder.error();
  return listFolderNames(*folder);
}

base::Error removeFile(const std::string& path) {
  base::Result<FolderHandle> folder = openFolder(base::dirName(path), false, 0755, path);
  if (!folder.ok()) {
    // Without the parent folder there is no file, which is the state the caller wants.
    if (folder.error().is(base::kNotFound)) return {};
    return folder.error();
  }
  // With flags 0, unlinkat removes a link itself and not its target, and it does not remove
  // folders. A file that is already gone counts as success.
  if (unlinkat(folder->fd(), base::baseName(path).c_str(), 0) != 0 && errno != ENOENT) {
    return base::Error::FromErrno(errno, "remove", path);
  }
  return {};
}

}  // namespace store
