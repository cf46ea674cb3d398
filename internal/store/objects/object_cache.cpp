/*
 * Keeps a per-user cache of objects named by their SHA-256, lying in folders named for the
 * digest's first two digits. Publishing copies a source to a temporary file, verifies it and
 * renames it into place; lookup tries the project's stores and the library before this cache.
 * Leases and the trim share one lock file, so a trim runs only when no lease is held. A lease may
 * leave a marker that asks for a trim, which a later release carries out, deleting the least
 * recently used objects until the total fits the limit.
 */
#include "internal/store/objects/object_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "internal/base/json_record.h"
#include "internal/base/numbers.h"
#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/objects.h"
#include "internal/store/fs/platform_fs.h"

namespace store {

namespace {

// Used when PELMO_OBJECT_CACHE_BYTES is unset or blank; counts the bytes of cached objects only.
constexpr int64_t kDefaultCacheLimit = 268435456;  // 256 MiB
constexpr const char* kLeaseLock = ".lease.lock";
// Its presence is the whole message: release looks for the file and does not read it. It stays
// until a trim has completed.
constexpr const char* kTrimMarker = ".trim-needed";

// An unset variable and one holding only spaces both come back empty, so callers treat them alike.
std::string envTrimmed(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return "";
  return std::string(base::trimSpace(value));
}

base::Result<std::string> userCacheDir() {
#ifdef __APPLE__
  std::string home = envTrimmed("HOME");
  if (home.empty()) return base::Error::New("$HOME is not defined");
  return base::joinPath(home, "Library/Caches");
#else
  std::string xdg = envTrimmed("XDG_CACHE_HOME");
  if (!xdg.empty()) {
    // A relative path would move the cache with the working directory, so it is refused rather
    // than resolved.
    if (!base::isAbsPath(xdg)) return base::Error::New("path in $XDG_CACHE_HOME is relative");
    return xdg;
  }
  std::string home = envTrimmed("HOME");
  if (home.empty()) return base::Error::New("neither $XDG_CACHE_HOME nor $HOME are defined");
  return base::joinPath(home, ".cache");
#endif
}

base::Result<std::string> realPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result itself, which is why it is freed below.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return base::Error::FromErrno(errno, "realpath", path);
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// One trim candidate. The two time fields are the file's modification time, split into seconds and
// nanoseconds.
struct cached {
  std::string path;
  int64_t size = 0;
  int64_t whenSec = 0;
  int64_t whenNsec = 0;
};

// Walks the tree under dir in lexical order, calling visit for every entry but dir itself.
base::Error walkSorted(const std::string& dir,
                       const std::function<base::Error(const std::string&, const FileInfo&)>& visit) {
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(dir);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    const std::string path = base::joinPath(dir, name);
    base::Result<FileInfo> info = lstatPath(path);
    if (!info.ok()) return info.error();
    if (base::Error err = visit(path, *info)) return err;
    // The information comes from lstat, so a symlink to a folder is visited as an entry but not
    // entered.
    if (info->isDir()) {
      if (base::Error err = walkSorted(path, visit)) return err;
    }
  }
  return {};
}

// Streams a file through SHA-256, counting its bytes.
base::Error hashFile(const std::string& path, std::string& idOut, int64_t& sizeOut) {
  // O_NONBLOCK keeps the open from waiting should the path be a FIFO with no writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Error::FromErrno(errno, "open", path);
  base::Sha256 hasher;
  std::vector<char> buffer(256 * 1024);
  int64_t total = 0;
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself.
      int err = errno;
      close(fd);
      return base::Error::FromErrno(err, "read", path);
    }
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    total += n;
  }
  close(fd);
  idOut = "sha256:" + hasher.finishHex();
  sizeOut = total;
  return {};
}

bool isRegularFileUnder(const std::string& root, const std::string& path) {
  return downloadRegularFile(root, path).ok();
}

}  // namespace

template <class Fields>
void recordFields(Fields& f, CloudObject& v) {
  // LocalPath is not listed: where an object lies on this machine is no part of its record.
  f.field("id", v.ID)
      .field("kind", v.Kind)
      .field("size", v.Size);
}

void writeJSON(base::json::Writer& w, const CloudObject& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, CloudObject& out) {
  return base::json::readRecord(v, "CloudObject", out);
}

// Works out the path without creating or checking the folder; cloudObjectCacheRoot does both. The
// environment's override wins over the user's cache folder, and a relative override is made
// absolute.
base::Result<std::string> configuredCloudObjectCacheRoot() {
  std::string root = envTrimmed("PELMO_OBJECT_CACHE_DIR");
  if (root.empty()) {
    base::Result<std::string> cache = userCacheDir();
    if (!cache.ok()) return cache.error();
    root = base::joinPath(base::joinPath(*cache, "Pelmo"), "checkpoint-objects");
  }
  return base::absPath(root);
}

base::Result<std::string> cloudObjectCacheRoot() {
  if (base::Error err = validateObjectStorageSeparation()) return err;
  base::Result<std::string> root = configuredCloudObjectCacheRoot();
  if (!root.ok()) return root.error();
  base::Result<FileInfo> info = lstatPath(*root);
  if (info.ok()) {
    // Looks at the root itself, not at what it links to, and does so before mkdirAll, which could
    // accept a link to a folder.
    if (info->isSymlink() || !info->isDir()) return base::Error::New("cloud cache root must be a real directory");
  } else if (!info.error().is(base::kNotFound)) {
    return info.error();
  }
  if (base::Error err = mkdirAll(*root, 0700)) return err;
  // Resolves links in the folders above the root, so later path comparisons all start from one
  // spelling.
  return realPath(*root);
}

// Gives the place an object would have, whether or not it is there: a missing folder or file is
// fine, but something of the wrong type in its place is an error. The root itself is created on
// the way.
base::Result<std::string> CloudObjectCachePath(std::string_view id) {
  if (!validDownloadHash(id)) return base::Error::New("invalid cloud object ID");
  base::Result<std::string> root = cloudObjectCacheRoot();
  if (!root.ok()) return root.error();
  // Skips the 7 characters of "sha256:". A digest beginning ab12 then lies at ab/ab12... under the
  // root.
  const std::string hex(id.substr(7));
  const std::string dir = base::joinPath(*root, hex.substr(0, 2));
  const std::string path = base::joinPath(dir, hex);
  base::Result<FileInfo> dirInfo = lstatPath(dir);
  if (dirInfo.ok()) {
    if (!dirInfo->isDir()) return base::Error::New("invalid cloud cache object directory");
  } else if (!dirInfo.error().is(base::kNotFound)) {
    return dirInfo.error();
  }
  base::Result<FileInfo> fileInfo = lstatPath(path);
  if (fileInfo.ok()) {
    if (!fileInfo->isRegular()) return base::Error::New("invalid cloud cache object file");
  } else if (!fileInfo.error().is(base::kNotFound)) {
    return fileInfo.error();
  }
  return path;
}

// Held through a shared pointer; mu guards released and lock, so the lock is given up once even if
// release is called from several threads.
struct CloudObjectLease::State {
  std::mutex mu;
  LockHandle lock;
  std::string root;
  bool released = false;
};

CloudObjectLease& CloudObjectLease::operator=(CloudObjectLease&& other) noexcept {
  if (this != &other) {
    // The lease held until now is released explicitly, so that its pending trim is still looked
    // at; merely replacing the pointer would skip that.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool CloudObjectLease::held() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return !state_->released;
}

void CloudObjectLease::release() {
  if (!state_) return;
  // Copied out under the mutex because the trim below runs after it is unlocked; the trim can be
  // slow and needs nothing from the state.
  std::string root;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->released) return;
    state_->released = true;
    state_->lock.release();
    root = state_->root;
  }
  // The last holder to leave trims; while another lease is held the trim finds the lock busy.
  if (lstatPath(base::joinPath(root, kTrimMarker)).ok()) (void)TrimCloudObjectCache();
}

base::Result<CloudObjectLease> acquireCloudObjectLease(bool trimRequested) {
  base::Result<std::string> root = cloudObjectCacheRoot();
  if (!root.ok()) return root.error();
  // Taken before the marker is looked at: while this lease is held no trim can get the lock, so
  // none can remove the marker in between.
  base::Result<LockHandle> lock = acquireCloudStorageLock(base::joinPath(*root, kLeaseLock), true, false, false);
  if (!lock.ok()) return lock.error();
  if (trimRequested) {
    const std::string marker = base::joinPath(*root, kTrimMarker);
    base::Result<FileInfo> info = lstatPath(marker);
    // A marker that exists already serves this request too and is not rewritten.
    if (!info.ok()) {
      if (!info.error().is(base::kNotFound)) return info.error();
      if (base::Error err = writeFileAtomically(marker, "{}\n", 0600)) return err;
    }
  }
  CloudObjectLease lease;
  lease.state_ = std::make_shared<CloudObjectLease::State>();
  lease.state_->lock = std::move(lock).value();
  lease.state_->root = *root;
  return lease;
}

base::Result<CloudObjectLease> AcquireCloudObjectLease(bool trimRequested) {
  return acquireCloudObjectLease(trimRequested);
}

base::Result<LockHandle> cloudCacheExclusive() {
  base::Result<std::string> root = cloudObjectCacheRoot();
  if (!root.ok()) return root.error();
  // Locks the same file as the leases, with the opposite mode flags, so it conflicts with every
  // lease held.
  return acquireCloudStorageLock(base::joinPath(*root, kLeaseLock), false, true, false);
}

base::Result<int64_t> cloudObjectCacheLimit() {
  const std::string text = envTrimmed("PELMO_OBJECT_CACHE_BYTES");
  if (text.empty()) return kDefaultCacheLimit;
  std::optional<int64_t> value = base::parseInt64(text);
  // Zero is allowed and makes the trim delete until no cached bytes are left. Text that is no
  // number is an error rather than a silent return to the default.
  if (!value || *value < 0) return base::Error::New("PELMO_OBJECT_CACHE_BYTES must be a nonnegative integer");
  return *value;
}

base::Error TrimCloudObjectCache() {
  base::Result<LockHandle> lock = cloudCacheExclusive();
  if (!lock.ok()) {
    // Busy counts as success: the marker is still in place, so a later release tries again.
    if (lock.error().is(kCloudStorageBusy)) return {};
    return lock.error();
  }
  return trimCloudObjectCacheLocked();
}

// The caller must hold the lock from cloudCacheExclusive. Without it, objects could vanish while a
// lease holder is using them.
base::Error trimCloudObjectCacheLocked() {
  base::Result<std::string> root = cloudObjectCacheRoot();
  if (!root.ok()) return root.error();
  base::Result<int64_t> limit = cloudObjectCacheLimit();
  if (!limit.ok()) return limit.error();
  std::vector<cached> entries;
  int64_t total = 0;
  const auto visit = [&](const std::string& path, const FileInfo& info) -> base::Error {
    if (!info.isRegular()) return {};
    const std::string id = "sha256:" + base::baseName(path);
    if (!validDownloadHash(id)) return {};
    const std::string hex = id.substr(7);
    // Only a file at exactly its digest's place counts as an object. Temporary files, or a
    // digest-named file in the wrong folder, are neither added to the total nor deleted.
    if (path != base::joinPath(base::joinPath(*root, hex.substr(0, 2)), hex)) return {};
    entries.push_back(cached{path, info.size, info.mtimeSec, info.mtimeNsec});
    total += info.size;
    return {};
  };
  // Cached objects lie in the folders named for their digest's first two digits: the cache's
  // other folders (the download receipts, one a project file) hold none and are not walked.
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(*root);
  if (!names.ok()) return names.error();
  const auto hexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (const std::string& name : *names) {
    if (name.size() != 2 || !hexDigit(name[0]) || !hexDigit(name[1])) continue;
    const std::string dir = base::joinPath(*root, name);
    base::Result<FileInfo> info = lstatPath(dir);
    if (!info.ok()) return info.error();
    if (!info->isDir()) continue;
    if (base::Error err = walkSorted(dir, visit)) return err;
  }
  // Oldest first; the nanoseconds decide between files of the same second.
  std::sort(entries.begin(), entries.end(), [](const cached& a, const cached& b) {
    return a.whenSec != b.whenSec ? a.whenSec < b.whenSec : a.whenNsec < b.whenNsec;
  });
  // With a limit of 100 and sizes 60, 50 and 40 from oldest to newest, the total is 150; deleting
  // the 60 leaves 90 and the loop stops. A file that is already gone counts as deleted.
  for (size_t i = 0; i < entries.size() && total > *limit; ++i) {
    if (unlink(entries[i].path.c_str()) != 0 && errno != ENOENT) {
      return base::Error::FromErrno(errno, "remove", entries[i].path);
    }
    total -= entries[i].size;
  }
  // Removed last, so a trim that failed above leaves the marker and is asked for again.
  const std::string marker = base::joinPath(*root, kTrimMarker);
  if (unlink(marker.c_str()) != 0 && errno != ENOENT) return base::Error::FromErrno(errno, "remove", marker);
  return {};
}

// Compares the digest only; object.Size is not looked at, so callers that care about the size
// check it themselves.
base::Error verifyRawCloudObjectHash(const CloudObject& object) {
  std::string got;
  int64_t size = 0;
  if (base::Error err = hashFile(object.LocalPath, got, size)) return err;
  if (got == object.ID) return {};
  return base::Error::New(object.Kind + " checksum mismatch: got " + got);
}

// Makes target hold the object id, or returns an error and leaves target as it was. The source is
// only read.
base::Error publishCloudCacheObject(const std::string& source, const std::string& target, std::string_view id,
                                    int64_t size) {
  const CloudObject targetObject{std::string(id), "blob", size, target, ""};
  base::Result<FileInfo> existing = lstatPath(target);
  // A good copy is kept and not written again. The cheap checks come first, so a file of the wrong
  // size is not hashed; a damaged one falls through and is replaced by the rename below.
  if (existing.ok() && existing->isRegular() && existing->size == size && verifyRawCloudObjectHash(targetObject).ok()) {
    return {};
  }
  const std::string dir = base::dirName(target);
  if (base::Error err = mkdirAll(dir, 0700)) return err;

  // Made in the target's own folder, so the rename stays within one file system and can replace
  // the target in one step.
  base::Result<TempFile> tmp = createTempFile(dir, ".cache-", "", 0600);
  if (!tmp.ok()) return tmp.error();
  int out = tmp->fd;
  const std::string tmpPath = tmp->path;
  int in = -1;
  // Every way out closes both files and removes the temporary name if it is still there.
  auto finish = [&](base::Error err) {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (err) unlink(tmpPath.c_str());
    return err;
  };
  in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return finish(base::Error::FromErrno(errno, "open", source));
  std::vector<char> buffer(256 * 1024);
  int64_t copied = 0;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return finish(base::Error::FromErrno(errno, "read", source));
    }
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    // A write may take only part of the chunk, so the rest is offered again.
    while (!chunk.empty()) {
      ssize_t w = write(out, chunk.data(), chunk.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return finish(base::Error::FromErrno(errno, "write", tmpPath));
      }
      chunk.remove_prefix(static_cast<size_t>(w));
    }
    copied += n;
  }
  // Catches a source that shrank or grew against the size the caller expected, before the costlier
  // sync and hash.
  if (copied != size) return finish(base::Error::New("cloud cache object changed during copy"));
  // Synced before the rename, so the final name does not come to stand for data that has not
  // reached the disk.
  if (int err = platform::fullSync(out)) return finish(base::Error::FromErrno(err, "sync", tmpPath));
  int closeResult = close(out);
  // Marks the descriptor as closed even if close failed; otherwise finish would close the number
  // again, which might by then belong to another file.
  out = -1;
  if (closeResult != 0) return finish(base::Error::FromErrno(errno, "close", tmpPath));
  const CloudObject tmpObject{std::string(id), "blob", size, tmpPath, ""};
  // Reads the finished temporary file back, so the check covers the bytes as written and not just
  // those read from the source. A mismatch removes the file before it gets the final name.
  if (base::Error err = verifyRawCloudObjectHash(tmpObject)) return finish(err);
  if (rename(tmpPath.c_str(), target.c_str()) != 0) {
    return finish(base::Error::FromErrno(errno, "rename", tmpPath + " " + target));
  }
  return finish({});
}

// Searches the project's store, its legacy place, the library and the cache, in that order. An
// invalid ID gives an empty string; an object found nowhere gives the project path, so a returned
// path does not prove that a file exists.
std::string LookupObjectPath(const std::string& projectFolder, std::string_view id) {
  if (!validDownloadHash(id)) return "";
  const std::string projectPath = objectPath(projectFolder, id);
  if (isRegularFileUnder(mainProjectFolder(projectFolder), projectPath)) return projectPath;
  const std::string legacy = legacyObjectPath(projectFolder, id);
  if (isRegularFileUnder(repositoryRoot(projectFolder), legacy)) return legacy;
  base::Result<std::string> library = CloudObjectLibraryPath(id);
  // Going up two folders from the object gives the library's root, which the regular-file check
  // starts from. An error from the library or the cache is treated as a miss.
  if (library.ok() && isRegularFileUnder(base::dirName(base::dirName(*library)), *library)) return *library;
  base::Result<std::string> cache = CloudObjectCachePath(id);
  if (cache.ok() && isRegularFileUnder(base::dirName(base::dirName(*cache)), *cache)) {
    // Touching a hit makes the trim's oldest-first order one of least recent use.
    (void)utimensat(AT_FDCWD, cache->c_str(), nullptr, 0);
    return *cache;
  }
  return projectPath;
}

}  // namespace store
