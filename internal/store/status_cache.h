// Status answers kept per project folder, so that the window's status poll of an unchanged
// working state costs a walk of the folder's file records instead of a read of its sets.
//
// An answer is keyed by the project folder, its current idea, the idea's head checkpoint and a
// fingerprint of the working state: the path, type, size, modification time, change time and
// inode of every entry below the folder, except inside the store folder and the snapshot
// library's objects (written by saves, each named by its content, so never changed). Any edit, rename,
// replacement or permission change gives another fingerprint, and a new head another key; a save
// drops the folder's answer at once.
// What the fingerprint cannot see, the state of samples outside the folder that a set points at,
// is trusted until something in the folder changes, as the scan trusts the head for unchanged sets.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/error.h"
#include "internal/store/status.h"

namespace store {

struct statusCacheKey {
  std::string folder;  // absolute project folder
  std::string idea;
  std::string head;
  std::string fingerprint;
  bool operator==(const statusCacheKey&) const = default;
};

class statusCache {
 public:
  explicit statusCache(size_t maxFolders = 16) : maxFolders_(maxFolders) {}

  // The kept answer itself, not a copy: callers may keep what they made of it beside it.
  std::shared_ptr<const Status> find(const statusCacheKey& key);
  // Keeps one answer per folder, the newest; the folder asked least recently goes first.
  void store(const statusCacheKey& key, std::shared_ptr<const Status> status);
  // After a save: the folder's answer describes a head that is gone.
  void dropFolder(const std::string& folder);
  size_t size();

 private:
  struct Entry {
    statusCacheKey key;
    std::shared_ptr<const Status> status;
  };
  std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  size_t maxFolders_;
};

// The process-wide instance; never destroyed.
statusCache& processStatusCache();

// The fingerprint of the working state below folder (the store folder at its top and the
// library's objects aside), and
// whether it is settled: an entry changed within the last two seconds may change again within
// the same time stamp, so an answer for it is not kept.
struct workingStateFingerprint {
  std::string digest;
  bool settled = true;
};
base::Result<workingStateFingerprint> fingerprintWorkingState(const std::string& folder);

}  // namespace store
