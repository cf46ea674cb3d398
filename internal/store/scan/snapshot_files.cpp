#include "internal/store/scan/snapshot_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "internal/base/cpu.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/objects.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/records/refs.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/fs/temporary_files.h"
#include "internal/store/ideas/workspace.h"

namespace store {

namespace {

bool isAbletonSetPath(const std::string& path) {
  std::string base = base::baseName(path);
  return base.size() >= 4 && base::toLower(std::string_view(base).substr(base.size() - 4)) == ".als";
}

// Relative path (NFC) -> object id of the head checkpoint of the folder's current idea; empty
// on any failure, which only costs a copy.
std::map<std::string, std::string> previousIDs(const std::string& projectFolder, const Commit* parent) {
  std::map<std::string, std::string> ids;
  if (parent != nullptr) {
    if (parent->Files) {
      for (const FileEntry& f : *parent->Files) ids[base::nfc(f.Path)] = f.Blob;
    }
    return ids;
  }
  auto idea = currentIdeaID(projectFolder);
  if (!idea.ok()) return ids;
  auto ref = readRef(projectFolder, *idea);
  if (!ref.ok() || ref->empty()) return ids;
  auto head = LoadCommit(projectFolder, *ref);
  if (!head.ok() || !head->Files) return ids;
  for (const FileEntry& f : *head->Files) ids[base::nfc(f.Path)] = f.Blob;
  return ids;
}

// The library file of the object still has the record it had when it was found intact: the same
// file, not written since (objects are never written after their rename into place).
bool keptObjectRecord(const std::string& projectFolder, const std::string& id, const FileInfo& known) {
  if (!validDownloadHash(id)) return false;
  auto now = lstatPath(objectPath(projectFolder, id));
  return now.ok() && sameFileVersion(*now, known);
}

// The record of the object's library file, just found intact or stored; invalid when it cannot be read.
FileInfo libraryObjectRecord(const std::string& projectFolder, const std::string& id) {
  if (!validDownloadHash(id)) return {};
  auto info = lstatPath(objectPath(projectFolder, id));
  return info.ok() && info->isRegular() ? *info : FileInfo{};
}

}  // namespace

int snapshotHashWorkers(size_t jobCount, bool storing) {
  if (jobCount == 0) return 0;
  if (!storing) return 1;
  return static_cast<int>(std::min<size_t>({static_cast<size_t>(base::cpuCount()), 4, jobCount}));
}

void LibraryFolderFlushes::add(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  folders_.insert(folder);
}

base::Error LibraryFolderFlushes::flush() {
  std::set<std::string> folders;
  {
    std::lock_guard<std::mutex> lock(mu_);
    folders.swap(folders_);
  }
  // Each flush waits for the medium; a few at once overlap those waits.
  std::vector<std::string> list(folders.begin(), folders.end());
  std::vector<base::Error> errors(list.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < list.size(); i = next.fetch_add(1)) {
      errors[i] = syncCloudStorageDirectory(list[i]);
    }
  };
  size_t workers = std::min<size_t>(4, list.size());
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  for (const base::Error& err : errors) {
    if (err) return err;
  }
  return {};
}

std::vector<snapshotFileResult> hashSnapshotFiles(const std::string& projectFolder,
                                                  const std::vector<snapshotFileJob>& jobs, bool storing,
                                                  LibraryFolderFlushes* deferred, const Commit* parent,
                                                  FileStateIndex* known) {
  std::vector<snapshotFileResult> results(jobs.size());
  std::map<std::string, std::string> previous;
  if (storing) previous = previousIDs(projectFolder, parent);
  // Every read below starts after this time, so a file settled at it was settled at its read.
  const base::TimePoint readFrom = storeNow();
  std::vector<KnownFileState> learned(known != nullptr ? jobs.size() : 0);

  auto runJob = [&](size_t i) {
    const snapshotFileJob& job = jobs[i];
    snapshotFileResult& out = results[i];
    // Sets are stored later, after their portable copy is made.
    const bool storesHere = storing && !isAbletonSetPath(job.path);
    if (known != nullptr && job.info.isRegular()) {
      if (const KnownFileState* same = known->match(job.relative, job.info)) {
        std::optional<FileInfo> object;
        if (!storesHere) {
          object = same->object;
        } else if (same->object.valid && keptObjectRecord(projectFolder, same->blob, same->object)) {
          object = same->object;
        } else if (reusableSnapshotObject(projectFolder, same->blob)) {
          object = libraryObjectRecord(projectFolder, same->blob);
        }
        if (object) {
          out.blob = same->blob;
          out.info = job.info;
          learned[i] = {same->file, same->blob, *object};
          return;
        }
      }
    }
    base::Result<StoredSnapshotFile> stored = base::Error();
    if (storesHere) {
      std::string expected = processFileCache().hint(job.path);
      if (expected.empty()) {
        if (auto it = previous.find(job.relative); it != previous.end()) expected = it->second;
      }
      stored = storeSnapshotFile(projectFolder, job.path, expected, deferred);
    } else {
      // The walk's record of the file is moments old: the cache may answer from it.
      stored = hashFileAndMaybeStore(projectFolder, job.path, false, &job.info);
    }
    if (!stored.ok()) {
      out.err = stored.error();
      return;
    }
    out.blob = stored->blob;
    out.info = stored->info;
    // Only what this scan read is learned: the cache's answers are trusted for seconds, not for good.
    if (known != nullptr && stored->read) {
      const FileInfo object = storesHere ? libraryObjectRecord(projectFolder, stored->blob) : FileInfo{};
      learned[i] = {stored->info, stored->blob, object};
    }
  };
  auto learn = [&] {
    if (known == nullptr) return;
    std::set<std::string> paths;
    for (size_t i = 0; i < jobs.size(); ++i) {
      paths.insert(jobs[i].relative);
      if (!learned[i].blob.empty()) known->learn(jobs[i].relative, learned[i], readFrom);
    }
    if (storing) known->keepOnly(paths);
  };

  int workers = snapshotHashWorkers(jobs.size(), storing);
  if (workers <= 1) {
    for (size_t i = 0; i < jobs.size(); ++i) runJob(i);
    learn();
    return results;
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers));
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) runJob(i);
    });
  }
  for (std::thread& t : threads) t.join();
  learn();
  return results;
}

bool reusableSnapshotObject(const std::string& projectFolder, const std::string& id) {
  if (!validDownloadHash(id)) return false;
  auto path = ProjectObjectLibraryPath(projectFolder, id);
  if (!path.ok()) return false;
  auto hashed = processFileCache().hash(*path, false);
  return hashed.ok() && hashed->blob == id;
}

base::Result<StoredSnapshotFile> storeSnapshotFile(const std::string& projectFolder, const std::string& absPath,
                                                   const std::string& expectedID, LibraryFolderFlushes* deferred) {
  std::optional<FileHash> firstLook;
  if (!expectedID.empty() && reusableSnapshotObject(projectFolder, expectedID)) {
    auto h = processFileCache().hash(absPath, true);
    if (!h.ok()) return h.error();
    // Unchanged, the file is the object just found intact.
    if (h->blob == expectedID || reusableSnapshotObject(projectFolder, h->blob)) {
      return StoredSnapshotFile{h->blob, h->info, true};
    }
    firstLook = *h;
  }

  const std::string storeFolder = repositoryRoot(projectFolder);
  const std::string tmpDir = base::joinPath(storeFolder, "tmp");
  if (auto err = mkdirAll(tmpDir, 0755)) return err;
  auto owner = temporaryOwner(storeFolder);
  if (!owner.ok()) return owner.error();
  auto temp = createTempFile(tmpDir, "object-" + *owner + "-", "", 0600);
  if (!temp.ok()) return temp.error();
  int fd = temp->fd;
  const std::string tempPath = temp->path;
  // The temporary file goes on every exit: the object appears only by the rename below.
  struct Cleanup {
    int& fd;
    const std::string& path;
    ~Cleanup() {
      if (fd >= 0) close(fd);
      unlink(path.c_str());
    }
  } cleanup{fd, tempPath};

  auto copied = processFileCache().hashTo(absPath, true, fd);
  if (!copied.ok()) return copied.error();
  if (firstLook && (firstLook->blob != copied->blob || !sameFileVersion(firstLook->info, copied->info))) {
    return base::Error::New("file changed while storing: " + absPath + "; try again after saving");
  }
  if (int e = platform::fullSync(fd); e != 0) return base::Error::FromErrno(e, "sync", tempPath);
  int closed = close(fd);
  fd = -1;
  if (closed != 0) return base::Error::FromErrno(errno, "close", tempPath);

  // Another writer may have stored the same content meanwhile: then the copy is not needed. (The
  // reuse test of reusableSnapshotObject, with the library path formed once.)
  auto target = ProjectObjectLibraryPath(projectFolder, copied->blob);
  if (!target.ok()) return target.error();
  if (auto existing = processFileCache().hash(*target, false); existing.ok() && existing->blob == copied->blob) {
    return StoredSnapshotFile{copied->blob, copied->info, true};
  }
  if (rename(tempPath.c_str(), target->c_str()) != 0) return base::Error::FromErrno(errno, "rename", tempPath);
  processFileCache().invalidate(*target);
  if (deferred != nullptr) {
    deferred->add(base::dirName(*target));
  } else if (auto err = syncCloudStorageDirectory(base::dirName(*target))) {
    return err;
  }
  return StoredSnapshotFile{copied->blob, copied->info, true};
}

base::Result<StoredSnapshotFile> hashFileAndMaybeStore(const std::string& projectFolder, const std::string& path,
                                                       bool storing, const FileInfo* seen) {
  if (storing) return storeSnapshotFile(projectFolder, path, processFileCache().hint(path));
  auto h = seen != nullptr && seen->isRegular() ? processFileCache().hashWithStatus(path, *seen)
                                                : processFileCache().hash(path, false);
  if (!h.ok()) return h.error();
  return StoredSnapshotFile{h->blob, h->info, h->read};
}

}  // namespace store
