#include "internal/store/status_cache.h"

#include <dirent.h>
#include <errno.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/ideas/linked_repository.h"

namespace store {

namespace {

// Time stamps of the file system may be as coarse as this: a file written twice within it can
// keep its size and time stamps.
constexpr std::chrono::seconds kSettleTime{2};

int64_t nanosOf(int64_t sec, int64_t nsec) { return sec * 1'000'000'000 + nsec; }

void addRecord(base::Sha256& digest, std::string_view rel, const FileInfo& info) {
  std::string record(rel);
  record.push_back('\0');
  for (int64_t n : {static_cast<int64_t>(info.mode), info.size, static_cast<int64_t>(info.device),
                    static_cast<int64_t>(info.inode), info.mtimeSec, info.mtimeNsec, info.ctimeSec, info.ctimeNsec}) {
    record += std::to_string(n);
    record.push_back(',');
  }
  record.push_back('\n');
  digest.update(record);
}

struct FingerprintWalk {
  base::Sha256 digest;
  int64_t settledBefore = 0;  // nanoseconds since the epoch
  bool settled = true;

  void note(std::string_view rel, const FileInfo& info) {
    addRecord(digest, rel, info);
    if (nanosOf(info.mtimeSec, info.mtimeNsec) >= settledBefore || nanosOf(info.ctimeSec, info.ctimeNsec) >= settledBefore) {
      settled = false;
    }
  }

  // The folder's sorted entry names; false with an unreadable folder (noted in the digest).
  base::Result<bool> list(const std::string& abs, const std::string& rel, std::vector<std::string>& names) {
    DIR* dir = opendir(abs.c_str());
    if (dir == nullptr) {
      // An unreadable folder is part of the state as it is; the scan reports it.
      digest.update("unreadable:" + rel + "\n");
      return false;
    }
    errno = 0;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
      errno = 0;
    }
    const int readErr = errno;
    closedir(dir);
    if (readErr != 0) return base::Error::FromErrno(readErr, "readdir", abs);
    std::sort(names.begin(), names.end());
    return true;
  }

  // Depth first in name order, with a stack of its own: a deep tree cannot exhaust the thread's.
  base::Error walk(const std::string& root) {
    struct Level {
      std::string abs;
      std::string rel;
      std::vector<std::string> names;
      size_t next = 0;
    };
    std::vector<Level> stack;
    auto enter = [&](const std::string& abs, const std::string& rel) -> base::Error {
      Level level{abs, rel, {}, 0};
      auto listed = list(abs, rel, level.names);
      if (!listed.ok()) return listed.error();
      if (*listed) stack.push_back(std::move(level));
      return {};
    };
    if (base::Error err = enter(root, "")) return err;
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.names.size()) {
        stack.pop_back();
        continue;
      }
      const std::string& name = level.names[level.next++];
      if (level.rel.empty() && name == kStoreDirName) continue;
      const std::string childAbs = base::joinPath(level.abs, name);
      const std::string childRel = level.rel.empty() ? name : level.rel + "/" + name;
      auto info = lstatPath(childAbs);
      if (!info.ok()) {
        digest.update("gone:" + childRel + "\n");
        continue;
      }
      note(childRel, *info);
      if (info->isSymlink()) {
        // A link's own record does not change when the file it leads to does.
        if (auto target = statPath(childAbs); target.ok()) note(childRel + " ->", *target);
      } else if (info->isDir()) {
        if (base::Error err = enter(childAbs, childRel)) return err;  // may move the stack
      }
    }
    return {};
  }
};

}  // namespace

std::optional<Status> statusCache::find(const statusCacheKey& key) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key.folder != key.folder) continue;
    if (!(it->key == key)) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().status;
  }
  return std::nullopt;
}

void statusCache::store(const statusCacheKey& key, const Status& status) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.remove_if([&](const Entry& e) { return e.key.folder == key.folder; });
  if (maxFolders_ == 0) return;
  entries_.push_front({key, status});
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

base::Result<workingStateFingerprint> fingerprintWorkingState(const std::string& folder) {
  // A path holding NUL names another folder than it says (the system stops at the NUL).
  if (folder.find('\0') != std::string::npos) return base::Error::New("folder path holds a NUL character");
  FingerprintWalk w;
  w.settledBefore =
      std::chrono::duration_cast<std::chrono::nanoseconds>((storeNow() - kSettleTime).time_since_epoch()).count();
  auto top = lstatPath(folder);
  if (!top.ok()) return top.error();
  w.note("", *top);
  if (base::Error err = w.walk(folder)) return err;
  return workingStateFingerprint{w.digest.finishHex(), w.settled};
}

}  // namespace store
