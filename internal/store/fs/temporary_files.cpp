#include "internal/store/fs/temporary_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "internal/base/path_text.h"
#include "internal/base/random.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/fs/store_names.h"

namespace store {

namespace {

constexpr const char* kOwnersFolder = "tmp/owners";
constexpr const char* kLockSuffix = ".lock";
// Copies named before owners existed carry no owner; one this old cannot belong to a running
// copy, which rewrites its file all the time.
constexpr auto kUnownedAge = std::chrono::hours(1);

// The lock files this process holds, one per store folder. Kept for the life of the process; in
// a forked child they are the parent's, so the child takes a name and locks of its own.
struct ProcessOwner {
  std::mutex mu;
  pid_t pid = 0;
  std::string name;
  std::map<std::string, int> locks;  // store folder -> locked descriptor

  // A process that ends normally removes its lock files, so the next Init has nothing to look
  // for; after a kill the files stay, and the next Init cleans up after it.
  ~ProcessOwner() {
    if (pid != getpid()) return;
    for (const auto& [storeFolder, fd] : locks) {
      (void)removeFile(base::joinPath(base::joinPath(storeFolder, kOwnersFolder), name + kLockSuffix));
      close(fd);
    }
  }
};

ProcessOwner& processOwner() {
  static ProcessOwner owner;
  return owner;
}

bool isOwnerName(std::string_view name) {
  if (name.size() != 16) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The owner a temporary file's name carries after its prefix ("object-<owner>-<n>"); empty for
// a name from before owners existed ("object-<n>").
std::string ownerOf(std::string_view name, std::string_view prefix) {
  name.remove_prefix(prefix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || !isOwnerName(name.substr(0, dash))) return "";
  return std::string(name.substr(0, dash));
}

// Takes the lock file of a new owner: locked under a hidden name first, then given its own, so
// Init never sees it unlocked. An Init may remove the hidden file in the instant before it is
// locked; then the rename finds it gone and the owner tries again.
base::Result<int> lockNewOwner(const std::string& storeFolder, const std::string& name) {
  const std::string folder = base::joinPath(storeFolder, kOwnersFolder);
  if (base::Error err = mkdirAll(folder, 0755)) return err;
  const std::string hidden = base::joinPath(folder, "." + name + kLockSuffix);
  const std::string final = base::joinPath(folder, name + kLockSuffix);
  for (int attempt = 1;; ++attempt) {
    base::Result<int> fd = openStoreFile(hidden, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd.ok()) return fd.error();
    int err = 0;
    while (flock(*fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        err = errno;
        break;
      }
    }
    if (err == 0 && rename(hidden.c_str(), final.c_str()) == 0) return *fd;
    if (err == 0) err = errno;
    close(*fd);
    (void)removeFile(hidden);
    if (err != ENOENT || attempt == 3) return base::Error::FromErrno(err, "lock", hidden);
  }
}

// An owner's lock file that can be locked without waiting belongs to a process that is gone.
// The lock is returned held (so its name can be removed safely), or -1 while its owner lives.
int lockIfDead(const std::string& lockPath) {
  base::Result<int> fd = openStoreFile(lockPath, O_RDWR | O_NOFOLLOW);
  if (!fd.ok()) return -1;
  if (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    close(*fd);
    return -1;
  }
  return *fd;
}

bool olderThan(int folderFd, const std::string& name, std::chrono::seconds age) {
  struct stat st;
  if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
  return std::chrono::system_clock::now() - modified > age;
}

// Removes from the folder the regular files named prefix + an owner of dead (or, with
// unownedToo, + no owner and older than an hour).
void removeTemporariesIn(const std::string& folder, std::string_view prefix, const std::set<std::string>& dead,
                         bool unownedToo) {
  base::Result<FolderHandle> handle = openFolder(folder, false);
  if (!handle.ok()) return;
  base::Result<std::vector<std::string>> names = listFolderNames(*handle);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix)) continue;
    const std::string owner = ownerOf(name, prefix);
    const bool stale = owner.empty() ? unownedToo && olderThan(handle->fd(), name, kUnownedAge) : dead.count(owner) != 0;
    struct stat st;
    if (!stale || fstatat(handle->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    (void)unlinkat(handle->fd(), name.c_str(), 0);
  }
}

// An atomic write's temporary name: prefix, decimal digits, suffix.
bool isAtomicTempName(std::string_view name, AtomicTempName temp) {
  if (!name.starts_with(temp.prefix) || !name.ends_with(temp.suffix)) return false;
  if (name.size() <= temp.prefix.size() + temp.suffix.size()) return false;
  const std::string_view digits = name.substr(temp.prefix.size(), name.size() - temp.prefix.size() - temp.suffix.size());
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Records are small and written in one go: a temporary an hour old was left by a killed writer.
void removeStaleRecordTemporaries(const std::string& storeFolder) {
  base::Result<FolderHandle> handle = openFolder(storeFolder, false);
  if (!handle.ok()) return;
  base::Result<std::vector<std::string>> names = listFolderNames(*handle);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (!isAtomicTempName(name, kRecordTempName) && !isAtomicTempName(name, kCloudRecordTempName)) continue;
    struct stat st;
    if (fstatat(handle->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!olderThan(handle->fd(), name, kUnownedAge)) continue;
    (void)unlinkat(handle->fd(), name.c_str(), 0);
  }
}

// The library's object folders are two levels of two hexadecimal digits; only real folders are
// entered.
void removeLibraryTemporaries(const std::string& library, const std::set<std::string>& dead) {
  base::Result<FolderHandle> top = openFolder(library, false);
  if (!top.ok()) return;
  base::Result<std::vector<std::string>> first = listFolderNames(*top);
  if (!first.ok()) return;
  for (const std::string& a : *first) {
    if (a.size() != 2 || a.front() == '.') continue;
    const std::string level = base::joinPath(library, a);
    struct stat st;
    if (fstatat(top->fd(), a.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    base::Result<FolderHandle> middle = openFolder(level, false);
    if (!middle.ok()) continue;
    base::Result<std::vector<std::string>> second = listFolderNames(*middle);
    if (!second.ok()) continue;
    for (const std::string& b : *second) {
      if (b.size() != 2 || b.front() == '.') continue;
      if (fstatat(middle->fd(), b.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      removeTemporariesIn(base::joinPath(level, b), ".object-", dead, true);
    }
  }
}

}  // namespace

base::Result<std::string> temporaryOwner(const std::string& storeFolder) {
  ProcessOwner& owner = processOwner();
  std::lock_guard<std::mutex> lock(owner.mu);
  if (owner.pid != getpid()) {
    // A forked child: the descriptors are the parent's; closing them leaves its locks alone.
    for (const auto& entry : owner.locks) close(entry.second);
    owner.locks.clear();
    base::Result<std::string> name = base::randomHex(8);
    if (!name.ok()) return name.error();
    owner.pid = getpid();
    owner.name = *name;
  }
  const std::string key = base::cleanPath(storeFolder);
  if (owner.locks.count(key) == 0) {
    base::Result<int> fd = lockNewOwner(key, owner.name);
    if (!fd.ok()) return fd.error();
    owner.locks[key] = *fd;
  }
  return owner.name;
}

void removeStaleTemporaries(const std::string& storeFolder) {
  std::string mine;
  {
    ProcessOwner& owner = processOwner();
    std::lock_guard<std::mutex> lock(owner.mu);
    if (owner.pid == getpid()) mine = owner.name;
  }
  const std::string owners = base::joinPath(storeFolder, kOwnersFolder);
  std::set<std::string> live;
  std::set<std::string> dead;
  std::vector<std::pair<std::string, int>> deadLocks;  // lock path, held descriptor
  if (base::Result<std::vector<std::string>> names = listFolderNames(owners); names.ok()) {
    for (const std::string& name : *names) {
      if (!name.ends_with(kLockSuffix)) continue;
      // A hidden name is a lock file its owner was killed before naming; while being named it
      // is held, so one that can be locked is left over.
      if (name.front() == '.') {
        const std::string hidden = base::joinPath(owners, name);
        if (const int fd = lockIfDead(hidden); fd >= 0) {
          (void)removeFile(hidden);
          close(fd);
        }
        continue;
      }
      const std::string owner = name.substr(0, name.size() - std::string_view(kLockSuffix).size());
      if (!isOwnerName(owner) || owner == mine) continue;
      const std::string lockPath = base::joinPath(owners, name);
      const int fd = lockIfDead(lockPath);
      if (fd < 0) {
        live.insert(owner);
        continue;
      }
      dead.insert(owner);
      deadLocks.emplace_back(lockPath, fd);
    }
  }
  // A temporary whose owner has no lock file any more was left by a cleanup that was itself cut
  // short: its owner is gone too.
  const std::string tmp = base::joinPath(storeFolder, "tmp");
  std::set<std::string> orphaned = dead;
  if (base::Result<std::vector<std::string>> names = listFolderNames(tmp); names.ok()) {
    for (const std::string& name : *names) {
      if (!name.starts_with("object-")) continue;
      const std::string owner = ownerOf(name, "object-");
      if (!owner.empty() && owner != mine && live.count(owner) == 0) orphaned.insert(owner);
    }
  }
  removeTemporariesIn(tmp, "object-", orphaned, true);
  removeStaleRecordTemporaries(storeFolder);
  if (!dead.empty()) {
    const std::string library =
        base::joinPath(base::joinPath(base::dirName(storeFolder), kLibraryDirName), "objects/sha256");
    removeLibraryTemporaries(library, dead);
  }
  // The lock file goes last, while still locked: until then a cut-short cleanup finds it again.
  for (const auto& [lockPath, fd] : deadLocks) {
    (void)removeFile(lockPath);
    close(fd);
  }
}

}  // namespace store
