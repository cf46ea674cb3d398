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
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/objects/file_hash_cache.h"

namespace store {

namespace {

// Time stamps of the file system may be as coarse as this: a file written twice within it can
// keep its size and time stamps.
constexpr std::chrono::seconds kSettleTime{2};
// How long a watch's word stands for an answer without a walk: a change no event reports (a file
// written through a link from outside the folder, a file system the kernel does not hear from)
// shows within this time.
constexpr std::chrono::seconds kWatchTrustTime{300};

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

struct FingerprintWalk {
  workingStateWatch* watch = nullptr;
  base::Sha256 digest;
  int64_t settledBefore = 0;  // nanoseconds since the epoch
  bool settled = true;
  std::vector<std::pair<std::string, FileInfo>> recentFiles;
  bool onlyFilesRecent = true;
  WalkedRecords* records = nullptr;

  // abs: the entry's absolute path, for a regular file that may need a check of its content.
  void note(std::string_view rel, const FileInfo& info, const std::string& abs = {}) {
    addRecord(digest, rel, info);
    // A regular file's bytes are settled once its modification time is: a write moves that time
    // to its own, away from a settled one. Only a writer that sets the time back could hide its
    // write, and that moves the change time, which the digest holds. So a recent change time
    // alone (a link made, as a pull or a restore in place makes of each unchanged file, or a
    // permission changed) needs no check of the file's bytes.
    const bool modifiedRecently = nanosOf(info.mtimeSec, info.mtimeNsec) >= settledBefore;
    const bool changedRecently = nanosOf(info.ctimeSec, info.ctimeNsec) >= settledBefore;
    if (!modifiedRecently && (!changedRecently || info.isRegular())) return;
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
    if (watch != nullptr) watch->enterFolder(abs);
    const int fd = open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // An unreadable folder is part of the state as it is; the scan reports it.
      digest.update("unreadable:" + rel + "\n");
      return false;
    }
    base::Result<std::vector<ListedEntry>> listed = readDirectoryEntries(fd, abs, EntryDetail::kStatus);
    if (!listed.ok()) return listed.error();
    for (ListedEntry& entry : *listed) {
      if (!workingStateLeavesOut(rel, entry.name)) entries.push_back(std::move(entry));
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
      if (records != nullptr) records->emplace(childAbs, entry.info);
      if (entry.info.isSymlink()) {
        if (watch != nullptr) watch->cannotFollow();
        // A link's own record does not change when the file it leads to does. A recent target
        // gets no check of its content (noted without a path): an answer for it is not kept.
        if (auto target = statPath(childAbs); target.ok()) note(childRel + " ->", *target);
      } else if (entry.info.isDir() && !workingStateSkipsContents(level.rel, entry.name)) {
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

std::shared_ptr<const Status> statusCache::findUnchanged(const statusCacheKey& key, uint64_t watchMark) {
  const base::TimePoint now = storeNow();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key.folder == key.folder; });
  if (it == entries_.end() || it->key.idea != key.idea || it->key.head != key.head ||
      it->key.storeFiles != key.storeFiles || it->watchMark != watchMark ||
      now - it->markedAt >= kWatchTrustTime || now < it->markedAt) {
    return nullptr;
  }
  entries_.splice(entries_.begin(), entries_, it);
  return it->status;
}

void statusCache::store(const statusCacheKey& key, std::shared_ptr<const Status> status,
                        std::vector<fileReadAs> checks, std::optional<uint64_t> watchMark) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.remove_if([&](const Entry& e) { return e.key.folder == key.folder; });
  if (maxFolders_ == 0) return;
  entries_.push_front({key, std::move(status), std::move(checks), watchMark, storeNow()});
  while (entries_.size() > maxFolders_) entries_.pop_back();
}

void statusCache::keepUnchanged(const statusCacheKey& key, uint64_t watchMark) {
  const base::TimePoint now = storeNow();
  std::lock_guard<std::mutex> lock(mu_);
  for (Entry& e : entries_) {
    if (e.key == key) {
      e.watchMark = watchMark;
      e.markedAt = now;
    }
  }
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
                                                              const std::vector<std::string>& storeFiles,
                                                              workingStateWatch* watch, bool keepRecords) {
  // A path holding NUL names another folder than it says (the system stops at the NUL).
  if (folder.find('\0') != std::string::npos) return base::Error::New("folder path holds a NUL character");
  FingerprintWalk w;
  w.watch = watch;
  WalkedRecords records;
  if (keepRecords) w.records = &records;
  const std::optional<uint64_t> begun = watch != nullptr ? watch->beginWalk() : std::nullopt;
  w.settledBefore =
      std::chrono::duration_cast<std::chrono::nanoseconds>((storeNow() - kSettleTime).time_since_epoch()).count();
  auto top = lstatPath(folder);
  base::Error err = top.ok() ? base::Error() : top.error();
  if (top.ok()) w.note("", *top);
  if (!err) err = w.walk(folder);
  const bool vouched = watch != nullptr && watch->endWalk(begun, !err);
  if (err) return err;
  for (const std::string& path : storeFiles) {
    if (auto info = lstatPath(path); info.ok()) {
      w.note("store:" + path, *info);
    } else {
      w.digest.update("absent:" + path + "\n");
    }
  }
  return workingStateFingerprint{w.digest.finishHex(), w.settled, std::move(w.recentFiles), w.onlyFilesRecent,
                                 vouched ? begun : std::nullopt, std::move(records)};
}

std::string storeFilesRecord(const std::vector<std::string>& storeFiles) {
  base::Sha256 digest;
  for (const std::string& path : storeFiles) {
    if (auto info = lstatPath(path); info.ok()) {
      addRecord(digest, path, *info);
    } else {
      digest.update("absent:" + path + "\n");
    }
  }
  return digest.finishHex();
}

}  // namespace store
