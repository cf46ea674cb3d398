// Checkpoint records kept decoded, process-wide. One pull or sync reads the same head record a
// dozen times from different steps, and decoding (and hashing) a record of thousands of files
// costs milliseconds each time. A record is named by its content and never rewritten, so an entry
// is keyed by its file's path (store + id) and kept only while that file's status (device,
// inode, size, change and modification times) is the one it was read under: a record file
// replaced or removed is read again, or its absence reported, as without the cache. An entry
// remembers whether its bytes were hashed against the id once, so a verifying reader needs no
// second hash in this process. Bounded by the records' entries, least recently used first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal/store/fs/durable.h"
#include "internal/store/records/commit.h"

namespace store {

class checkpointRecordCache {
 public:
  explicit checkpointRecordCache(size_t maxEntries) : maxEntries_(maxEntries) {}

  // The record read from path while the file had this status; with verified, only one whose
  // bytes were hashed against its id and passed the download checks (then the checked record).
  std::shared_ptr<const Commit> find(const std::string& path, const FileInfo& status, bool verified);
  // Keeps a record just decoded from the file with that status. checked, when given, is the
  // record after its bytes were verified and its paths checked.
  void store(const std::string& path, const FileInfo& status, std::shared_ptr<const Commit> decoded,
             std::shared_ptr<const Commit> checked);
  // Forgets what was kept for path (a record file removed or about to be replaced).
  void forget(const std::string& path);
  void clear();
  size_t entryCount();

  // How often a record was decoded from its bytes, and how often its bytes were hashed against
  // its id, by this process (what the cache saves shows in tests).
  uint64_t decodes() const { return decodes_.load(); }
  uint64_t verifications() const { return verifications_.load(); }
  void countDecode() { decodes_.fetch_add(1); }
  void countVerification() { verifications_.fetch_add(1); }

 private:
  struct Entry {
    std::string path;
    FileInfo status;
    std::shared_ptr<const Commit> decoded;
    std::shared_ptr<const Commit> checked;  // null until verified
    size_t weight;
  };
  void eraseLocked(std::list<Entry>::iterator it);
  std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> byPath_;
  size_t total_ = 0;
  size_t maxEntries_;
  std::atomic<uint64_t> decodes_{0};
  std::atomic<uint64_t> verifications_{0};
};

// The process-wide instance, bounded to about a quarter of a million file and folder entries
// (some tens of MiB); never destroyed.
checkpointRecordCache& processCheckpointRecordCache();

}  // namespace store
