#include "internal/store/status_cache.h"

#include <errno.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/file_hash_cache.h"

namespace store {

namespace {

// Time stamps of the file system may be as coarse as this: a file written twice within it can
// keep its size and time stamps.
constexpr std::chrono::seconds kSettleTime{2};

int64_t nanosOf(int64_t sec, int64_t nsec) { return sec * 1'000'000'000 + nsec; }

void addRecord(base::Sha256& digest, std::string_view rel, const FileInfo& info) {
  // Written into one buffer: a folder of thousands of files is fingerprinted on every poll.
  char numbers[8 * 21];
  char* at = numbers;
  for (int64_t n : {static_cast<int64_t>(info.mode), info.size, static_cast<int64_t>(info.device),
                    static_cast<int64_t>(info.inode), info.mtimeSec, info.mtimeNsec, info.ctimeSec, info.ctimeNsec}) {
    at = std::to_chars(at, numbers + sizeof numbers, n).ptr;
    *at++ = ',';
  }
  digest.update(rel);
  digest.update(std::string_view("\0", 1));
  digest.update(std::string_view(numbers, static_cast<size_t>(at - numbers)));
  digest.update("\n");
}

// The snapshot library's objects (objects in the top-level library folder): the scan never looks
// inside, and a checkpoint's objects never change once written. The folder's own record still
// counts, so a file or link in its place is seen.
bool isLibraryObjects(std::string_view parentRel, std::string_view name) {
  return parentRel.find('/') == std::string_view::npos && base::equalFold(parentRel, kLibraryDirName) &&
         base::equalFold(name, "objects");
}

struct FingerprintWalk {
  base::Sha256 digest;
  int64_t settledBefore = 0;  // nanoseconds since the epoch
  bool settled = true;
  std::vector<std::pair<std::string, FileInfo>> recentFiles;
  bool onlyFilesRecent = true;

  // abs: the entry's absolute path, for a regular file that may need a check of its content.
  void note(std::string_view rel, const FileInfo& info, const std::string& abs = {}) {
    addRecord(digest, rel, info);
    if (nanosOf(info.mtimeSec, info.mtimeNsec) < settledBefore && nanosOf(info.ctimeSec, info.ctimeNsec) < settledBefore) {
      return;
    }
    settled = false;
    if (info.isRegular() && !abs.empty()) {
      recentFiles.emplace_back(abs, info);
    } else if (!info.isDir()) {
      onlyFilesRecent = false;
    }
  }

  // The folder's entries with their records, sorted by name (the store folder at the top aside);
  // false with an unreadable folder (noted in the digest).
  base::Result<bool> list(const std::string& abs, const std::string& rel, std::vector<ListedEntry>& entries) {
    const int fd = open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // An unreadable folder is part of the state as it is; the scan reports it.
      digest.update("unreadable:" + rel + "\n");
      return false;
    }
    base::Result<std::vector<ListedEntry>> listed = readDirectoryEntries(fd, abs, EntryDetail::kStatus);
    if (!listed.ok()) return listed.error();
    for (ListedEntry& entry : *listed) {
      if (!(rel.empty() && entry.name == kStoreDirName)) entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    return true;
  }

  // Depth first in name order, with a stack of its own: a deep tree cannot exhaust the thread's.
  base::Error walk(const std::string& root) {
    struct Level {
      std::string abs;
      std::string rel;
      std::vector<ListedEntry> entries;
      size_t next = 0;
    };
    std::vector<Level> stack;
    auto enter = [&](const std::string& abs, const std::string& rel) -> base::Error {
      Level level{abs, rel, {}, 0};
      auto listed = list(abs, rel, level.entries);
      if (!listed.ok()) return listed.error();
      if (*listed) stack.push_back(std::move(level));
      return {};
    };
    if (base::Error err = enter(root, "")) return err;
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.entries.size()) {
        stack.pop_back();
        continue;
      }
      const ListedEntry& entry = level.entries[level.next++];
      const std::string childRel = level.rel.empty() ? entry.name : level.rel + "/" + entry.name;
      // An entry without status went away between the listing and its status.
      if (!entry.info.valid) {
        digest.update("gone:" + childRel + "\n");
        continue;
      }
      const std::string childAbs = base::joinPath(level.abs, entry.name);
      note(childRel, entry.info, childAbs);
      if (entry.info.isSymlink()) {
        // A link's own record does not change when the file it leads to does. A recent target
        // gets no check of its content (noted without a path): an answer for it is not kept.
        if (auto target = statPath(childAbs); target.ok()) note(childRel + " ->", *target);
      } else if (entry.info.isDir() && !isLibraryObjects(level.rel, entry.name)) {
        if (base::Error err = enter(childAbs, childRel)) return err;  // may move the stack
      }
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<const Status> statusCache::find(const statusCacheKey& key, bool settled) {
  std::shared_ptr<const Status> found;
  std::vector<fileReadAs> checks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key.folder == key.folder; });
    if (it == entries_.end() || !(it->key == key)) return nullptr;
    entries_.splice(entries_.begin(), entries_, it);
    if (it->checks.empty()) return it->status;
    found = it->status;
    checks = it->checks;
  }
  // Read outside the lock: other folders' polls need not wait for a set's bytes.
  for (const fileReadAs& check : checks) {
    auto now = processFileCache().hash(check.path, true);
    if (!now.ok() || now->blob != check.blob || !sameFileVersion(now->info, check.info)) return nullptr;
  }
  if (settled) {
    std::lock_guard<std::mutex> lock(mu_);
    for (Entry& e : entries_) {
      if (e.key == key && e.status == found) e.checks.clear();
    }
  }
  return found;
}

void statusCache::store(const statusCacheKey& key, std::shared_ptr<const Status> status,
                        std::vector<fileReadAs> checks) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.remove_if([&](const Entry& e) { return e.key.folder == key.folder; });
  if (maxFolders_ == 0) return;
  entries_.push_front({key, std::move(status), std::move(checks)});
  while (entries_.size() > maxFolders_) entries_.pop_back();
}

void statusCache::dropFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.remove_if([&](const Entry& e) { return e.key.folder == folder; });
}

size_t statusCache::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

statusCache& processStatusCache() {
  static statusCache* cache = new statusCache();
  return *cache;
}

base::Result<workingStateFingerprint> fingerprintWorkingState(const std::string& folder,
                                                              const std::vector<std::string>& storeFiles) {
  // A path holding NUL names another folder than it says (the system stops at the NUL).
  if (folder.find('\0') != std::string::npos) return base::Error::New("folder path holds a NUL character");
  FingerprintWalk w;
  w.settledBefore =
      std::chrono::duration_cast<std::chrono::nanoseconds>((storeNow() - kSettleTime).time_since_epoch()).count();
  auto top = lstatPath(folder);
  if (!top.ok()) return top.error();
  w.note("", *top);
  if (base::Error err = w.walk(folder)) return err;
  for (const std::string& path : storeFiles) {
    if (auto info = lstatPath(path); info.ok()) {
      w.note("store:" + path, *info);
    } else {
      w.digest.update("absent:" + path + "\n");
    }
  }
  return workingStateFingerprint{w.digest.finishHex(), w.settled, std::move(w.recentFiles), w.onlyFilesRecent};
}

}  // namespace store
