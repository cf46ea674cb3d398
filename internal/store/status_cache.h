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
//
// Taking the fingerprint walks the whole folder. Where a watch of the folder's folders vouches
// that nothing changed since the fingerprint an answer was kept for (working_state_watch.h), the
// answer is given without the walk; for 300 seconds at most, as the file-hash cache trusts its
// watcher, after which a walk takes the fingerprint again. Without such a watch every poll walks.
//
// A file modified within the last seconds may be written again within the same time stamp, so its
// record alone does not tell that its bytes are still those the answer was made from. Such an
// answer is kept with the content id the status read of each such file: a repeat that walks
// re-hashes only those files (a saved set, not the whole folder) and gets the answer when every
// one still holds the bytes read; once the folder's records have settled, a repeat that finds them
// so trusts the records alone again. A watch that vouches for the folder reports a write whatever
// time stamp it leaves, so such an answer is given without a walk too while the watch's word
// stands; a repeat after that walks and checks the bytes.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/store/fs/durable.h"
#include "internal/store/scan/project_scan.h"
#include "internal/store/scan/scanned_project.h"
#include "internal/store/status.h"
#include "internal/store/working_state_watch.h"

namespace store {

struct statusCacheKey {
  std::string folder;  // absolute project folder
  std::string idea;
  std::string head;
  std::string fingerprint;
  std::string storeFiles;  // the records of the store's files the answer depends on (storeFilesRecord)
  bool operator==(const statusCacheKey&) const = default;
};

class statusCache {
 public:
  explicit statusCache(size_t maxFolders = 16) : maxFolders_(maxFolders) {}

  // The kept answer itself, not a copy: callers may keep what they made of it beside it. An
  // answer kept with checks is given only when each file still has the record and the bytes it
  // was read with (read again here); with settled (the fingerprint of key found nothing recent
  // any more) the checks passed are dropped.
  std::shared_ptr<const Status> find(const statusCacheKey& key, bool settled = true);
  // The folder's answer when the watch's mark is the one its fingerprint was vouched for with
  // (keepUnchanged) within the last 300 seconds, key matching but for its fingerprint (not taken);
  // an answer kept with checks too, its files unread (the watch reports their writes).
  std::shared_ptr<const Status> findUnchanged(const statusCacheKey& key, uint64_t watchMark);
  // Keeps one answer per folder, the newest; the folder asked least recently goes first. With
  // watchMark, a watch vouches that the folder held key's fingerprint at that mark.
  void store(const statusCacheKey& key, std::shared_ptr<const Status> status,
             std::vector<fileReadAs> checks = {}, std::optional<uint64_t> watchMark = std::nullopt);
  // The answer for key, found again by its fingerprint, is vouched for at watchMark from now.
  void keepUnchanged(const statusCacheKey& key, uint64_t watchMark);
  // After a save: the folder's answer describes a head that is gone.
  void dropFolder(const std::string& folder);
  size_t size();

 private:
  struct Entry {
    statusCacheKey key;
    std::shared_ptr<const Status> status;
    std::vector<fileReadAs> checks;
    std::optional<uint64_t> watchMark;
    base::TimePoint markedAt;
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
// the same time stamp, so an answer for it is kept only with checks of its content.
struct workingStateFingerprint {
  std::string digest;
  bool settled = true;
  // While not settled: the regular files modified within those seconds (absolute paths, with their
  // records), and whether those are all that changed besides folders (whose entries the digest
  // holds in full). A recent link, or anything else, leaves no check that could cover it.
  std::vector<std::pair<std::string, FileInfo>> recentFiles;
  bool onlyFilesRecent = true;
  // With a watch: the watch's mark that the digest holds at, when the watch vouches for the
  // folder from it on (a change during the walk moves the mark away from it).
  std::optional<uint64_t> watchMark;
  // With keepRecords: the record of every entry the walk listed, by absolute path.
  WalkedRecords records;
};
// storeFiles: files inside the store folder that the answer depends on (an idea's conversion
// marker): their records count too, and a recent one keeps nothing (it gets no check).
// watch: the folder's watch, which the walk builds where it does not vouch for the folder yet.
base::Result<workingStateFingerprint> fingerprintWorkingState(const std::string& folder,
                                                              const std::vector<std::string>& storeFiles = {},
                                                              workingStateWatch* watch = nullptr,
                                                              bool keepRecords = false);
// The records of those store files (lstat, without a walk), for the key of an answer.
std::string storeFilesRecord(const std::vector<std::string>& storeFiles);

}  // namespace store
