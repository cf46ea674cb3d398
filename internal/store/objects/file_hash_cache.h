// The process-wide cache of file hashes. An entry is trusted only while the file's version
// (device, inode, size, mode, modification and change time) is unchanged and the entry was
// verified recently: 300 seconds for files a watcher reports changes of, 30 seconds otherwise.
// Reads detect a file that changes while it is read and try again.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "internal/base/error.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/file_watcher.h"

namespace store {

using CacheClock = std::chrono::steady_clock;

// Same version: both exist, are regular files, are the same file (device and inode), and size,
// mode, modification time and change time (to the nanosecond) are equal.
bool sameFileVersion(const FileInfo& a, const FileInfo& b);

struct cachedFile {
  std::string path;  // absolute
  FileInfo info;     // the file's state when it was hashed
  std::string blob;  // object id
  CacheClock::time_point verified;
  CacheClock::time_point used;
};

// One file of a scan to hash (and perhaps store).
struct snapshotFileJob {
  std::string path;      // absolute path to read; for a link the scan saves, the link's path
  std::string relative;  // relative path, NFC
  FileInfo info;         // the walk's record of a regular file; invalid for a link
};

struct snapshotFileResult {
  std::string blob;
  FileInfo info;
  base::Error err;
};

struct FileHash {
  std::string blob;  // "sha256:" + 64 hex
  FileInfo info;     // the file's state after the read (or as checked on a hit)
  bool read = false; // the content was read by this call, not taken from the cache
};

struct FileCacheOptions {
  bool watchEnabled = true;
  size_t limit = 32768;
  size_t maxWatches = 128;
  // The cache's clock; tests move it by hand.
  std::function<CacheClock::time_point()> now = [] { return CacheClock::now(); };
  // Creates the watcher on first use; the platform's watcher by default.
  std::function<base::Result<std::unique_ptr<FileWatcher>>()> makeWatcher = [] { return newPlatformFileWatcher(); };
  // How long the watcher thread waits for events before looking at the idle sweep. The sweep is
  // due once a minute; a shorter wait would only wake an idle helper for nothing.
  std::chrono::milliseconds pollInterval{60000};
  // Test hook: runs after a read's content was copied, before the file's state is checked again.
  std::function<void(const std::string& path, int attempt)> afterCopy;
};

class fileCache {
 public:
  explicit fileCache(FileCacheOptions options = {});
  ~fileCache();
  fileCache(const fileCache&) = delete;
  fileCache& operator=(const fileCache&) = delete;

  // The id of the file at path. With fresh set, or with a copy target (an open file descriptor
  // that receives the content), the file is always read.
  base::Result<FileHash> hashTo(const std::string& path, bool fresh, int copyFd);
  base::Result<FileHash> hash(const std::string& path, bool fresh) { return hashTo(path, fresh, -1); }
  // The id of a regular file whose status (not following a link) the caller has just taken: the
  // entry is checked against that status instead of one more query of the file.
  base::Result<FileHash> hashWithStatus(const std::string& path, const FileInfo& status);
  // The id recorded for the regular file in exactly the status the caller has just taken (not
  // following a link), while verified within its window; nothing is read or queried.
  std::optional<FileHash> recent(const std::string& path, const FileInfo& status);
  // Reads the file at an absolute path until a read is stable (at most 3 attempts).
  base::Result<FileHash> readStableTo(const std::string& absPath, int copyFd);
  // Records the id of a file the caller has just written and hashed as it wrote it, so that the
  // next hash of it reads nothing. info: the file's state after the write, as the caller took it
  // (the file is not queried again); a lookup uses the entry only while the file has that state.
  void remember(const std::string& path, const std::string& blob, const FileInfo& info);
  // The id last recorded for the path, whatever its age; "" when none. Nothing is read.
  std::string hint(const std::string& path);

  void invalidate(const std::string& absPath);
  void invalidateAll();
  // Removes entries unused for 300 seconds (the watcher thread runs it every 60 seconds).
  void sweepIdle();

  // For tests and diagnostics.
  size_t size();
  bool watched(const std::string& absPath);

 private:
  using Lru = std::list<cachedFile>;

  base::Result<FileHash> hashOf(const std::string& path, bool fresh, int copyFd, const FileInfo* known);
  void watchLocked(const std::string& absPath);
  void removeLocked(Lru::iterator element);
  // The id recorded for that very version of the file, when verified within its window.
  std::optional<FileHash> recentLocked(const std::string& absPath, const FileInfo& version, CacheClock::time_point now);
  void unwatchLocked(const std::string& absPath);
  void watchEvents(FileWatcher* watcher);

  FileCacheOptions options_;
  std::mutex mu_;
  std::array<std::mutex, 64> stripes_;
  std::unordered_map<std::string, Lru::iterator> entries_;
  Lru lru_;
  std::unique_ptr<FileWatcher> watcher_;
  std::thread watchThread_;
  std::set<std::string> watches_;
  bool started_ = false;
  uint64_t generation_ = 0;
  std::unordered_map<std::string, int> inFlight_;
};

// The one instance of the process: watching enabled, 32768 entries. Never destroyed.
fileCache& processFileCache();

}  // namespace store
