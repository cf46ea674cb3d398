// Completing a compact downloaded checkout: its working files are copies of objects the snapshot
// library lacks, listed in S/checkout-cache.json. Every path and identifier of that record and of
// its checkpoint is checked before it forms a path, and nothing changes until all entries passed.
#include "internal/store/scan/hydration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>

#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/objects.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/records/refs.h"
#include "internal/store/scan/snapshot_files.h"
#include "internal/store/ideas/workspace.h"

namespace store {

namespace {

// Closes a descriptor and removes a temporary file on every way out unless released.
struct TempGuard {
  int fd = -1;
  std::string path;
  ~TempGuard() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
};

struct FileGuard {
  int fd = -1;
  ~FileGuard() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

base::Result<bool> hydrateDownloadObject(const std::string& projectFolder, const std::string& workingPath,
                                         const checkoutCacheFileEntry& entry) {
  FileGuard source{platform::openNoFollow(workingPath.c_str(), O_RDONLY | O_NONBLOCK)};
  if (source.fd < 0) return base::Error::FromErrno(errno, "open", workingPath);
  base::Result<TempFile> temp = createTempFile(ownStorePath(projectFolder), "hydrate-", "", 0600);
  if (!temp.ok()) return temp.error();
  TempGuard guard{temp->fd, temp->path};

  // One pass: the copy and its hash.
  base::Sha256 hasher;
  int64_t copied = 0;
  base::Error copyErr;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(source.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      copyErr = base::Error::FromErrno(errno, "read", workingPath);
      break;
    }
    if (n == 0) break;
    hasher.update(std::string_view(buffer, static_cast<size_t>(n)));
    copied += n;
    for (ssize_t written = 0; written < n && !copyErr;) {
      const int injected = platform::injectedFault(platform::FaultPoint::kCopyWrite);
      ssize_t w = injected != 0 ? (errno = injected, -1)
                                : write(guard.fd, buffer + written, static_cast<size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        copyErr = base::Error::FromErrno(errno, "write", guard.path);
      } else {
        written += w;
      }
    }
    if (copyErr) break;
  }
  if (!copyErr) {
    if (int err = platform::fullSync(guard.fd)) copyErr = base::Error::FromErrno(err, "sync", guard.path);
  }
  const int closed = close(guard.fd);
  const int closeErrno = errno;
  guard.fd = -1;
  if (copyErr) return copyErr;
  if (closed != 0) return base::Error::FromErrno(closeErrno, "close", guard.path);

  // A working file edited since the download is no copy of the object: it stays listed.
  if (copied != entry.Size || "sha256:" + hasher.finishHex() != entry.Blob) return false;

  base::Result<std::string> target = ProjectObjectLibraryPath(projectFolder, entry.Blob);
  if (!target.ok()) return target.error();
  if (rename(guard.path.c_str(), target->c_str()) != 0) return base::Error::FromErrno(errno, "rename", guard.path);
  guard.path.clear();
  if (base::Error err = syncCloudStorageDirectory(base::dirName(*target))) return err;
  return true;
}

base::Error hydrateDownloadCheckout(const std::string& projectFolder) {
  const std::string& P = projectFolder;
  const std::string cachePath = base::joinPath(ownStorePath(P), "checkout-cache.json");
  if (base::Error err = downloadRegularFile(P, cachePath)) {
    if (err.is(base::kNotFound)) return {};
    return err;
  }
  if (!samePath(repositoryRoot(P), ownStorePath(P))) {
    return base::Error::New("compact checkout cannot reference an external repository");
  }
  checkoutCache cache;
  if (base::Error err = readJSON(cachePath, cache)) return err;
  if (cache.Version != 1 || !validDownloadHash(cache.CheckpointID)) {
    return base::Error::New("unsupported compact checkout marker");
  }
  if (base::Error err = downloadRegularFile(P, commitPath(P, cache.CheckpointID))) return err;
  base::Result<Commit> commit = LoadCommit(P, cache.CheckpointID);
  if (!commit.ok()) return commit.error();
  if (commit->ID != cache.CheckpointID) return base::Error::New("compact checkout checkpoint mismatch");
  if (base::Error err = validateDownloadCommit(*commit)) return err;

  // Every entry must be a file of the checkpoint, which passed the download rules above, before
  // any of its paths or ids is used.
  std::set<std::tuple<std::string, std::string, int64_t>> checkpointFiles;
  if (commit->Files) {
    for (const FileEntry& file : *commit->Files) checkpointFiles.emplace(file.Path, file.Blob, file.Size);
  }
  for (const checkoutCacheFileEntry& entry : cache.Files) {
    if (!checkpointFiles.count({entry.Path, entry.Blob, entry.Size})) {
      return base::Error::New("compact checkout marker references a file outside its checkpoint");
    }
  }

  std::unordered_set<std::string> present;
  for (const checkoutCacheFileEntry& entry : cache.Files) {
    if (present.count(entry.Blob)) continue;
    const std::string object = objectPath(P, entry.Blob);
    base::Error reach = downloadRegularFile(P, object);
    if (!reach) {
      base::Result<StoredSnapshotFile> hashed = hashFileAndMaybeStore(P, object, false);
      if (!hashed.ok()) return hashed.error();
      if (hashed->blob != entry.Blob) return base::Error::New("compact checkout contains a corrupt original object");
      present.insert(entry.Blob);
      continue;
    }
    if (!reach.is(base::kNotFound)) return reach;
    const std::string working = base::joinPath(P, entry.Path);
    if (base::Error err = downloadRegularFile(P, working)) {
      if (err.is(base::kNotFound)) continue;  // tried again at the next opening
      return err;
    }
    base::Result<bool> stored = hydrateDownloadObject(P, working, entry);
    if (!stored.ok()) return stored.error();
    if (*stored) present.insert(entry.Blob);
  }

  checkoutCache remaining{cache.Version, cache.CheckpointID, {}};
  for (const checkoutCacheFileEntry& entry : cache.Files) {
    if (!present.count(entry.Blob)) remaining.Files.push_back(entry);
  }
  if (remaining.Files.empty()) {
    if (unlink(cachePath.c_str()) != 0 && errno != ENOENT) return base::Error::FromErrno(errno, "remove", cachePath);
    return {};
  }
  if (remaining.Files.size() == cache.Files.size()) return {};
  // The durable atomic write: a crash leaves the old or the new record.
  return writeJSON(cachePath, remaining);
}

}  // namespace store
