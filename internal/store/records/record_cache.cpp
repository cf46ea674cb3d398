/*
 * Keeps decoded checkpoint records in a list ordered by last use, with a map from path to list
 * node for lookup. A find compares the caller's file status with the stored one and drops the
 * entry on a mismatch; a store replaces the path's entry and then evicts from the back until the
 * total weight fits. The list, map and total change together under one mutex.
 */
#include "internal/store/records/record_cache.h"

#include <utility>

namespace store {

namespace record_cache_detail {

// An invalid status matches nothing, not even another invalid one.
bool sameFile(const FileInfo& a, const FileInfo& b) {
  return a.valid && b.valid && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec && a.ctimeSec == b.ctimeSec &&
         a.ctimeNsec == b.ctimeNsec;
}

// The weight of a record: one for itself plus one per listed item, so a record with nine files and
// no other lists weighs 10.
size_t entriesOf(const Commit& commit) {
  size_t n = 1 + commit.ProjectDocuments.size();
  if (commit.Files) n += commit.Files->size();
  if (commit.Directories) n += commit.Directories->size();
  if (commit.AbletonSets) n += commit.AbletonSets->size();
  return n;
}

}  // namespace record_cache_detail

// The caller holds mu_. The map is cleared first because the key is read from the list node that
// the last step destroys.
void checkpointRecordCache::eraseLocked(std::list<Entry>::iterator it) {
  total_ -= it->weight;
  byPath_.erase(it->path);
  entries_.erase(it);
}

std::shared_ptr<const Commit> checkpointRecordCache::find(const std::string& path, const FileInfo& status,
                                                          bool verified) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = byPath_.find(path);
  if (found == byPath_.end()) return nullptr;
  auto it = found->second;
  if (!record_cache_detail::sameFile(it->status, status)) {
    // Replaced or rewritten since: the old decoding must never be handed out again.
    eraseLocked(it);
    return nullptr;
  }
  // The entry stays: its decoding is still good for unchecked readers, and the caller can store a
  // checked version over it.
  if (verified && !it->checked) return nullptr;
  // Splicing moves the node without invalidating iterators, so byPath_ needs no update.
  entries_.splice(entries_.begin(), entries_, it);
  return verified ? it->checked : it->decoded;
}

void checkpointRecordCache::store(const std::string& path, const FileInfo& status,
                                  std::shared_ptr<const Commit> decoded, std::shared_ptr<const Commit> checked) {
  if (!status.valid || !decoded) return;
  size_t weight = record_cache_detail::entriesOf(*decoded);
  if (checked) {
    // The check only leaves entries out: with none left out, both are the same record.
    if (record_cache_detail::entriesOf(*checked) == weight) {
      checked = decoded;
    } else {
      weight += record_cache_detail::entriesOf(*checked);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  // The old entry goes even when the new record proves too heavy to keep, so a superseded decoding
  // does not linger.
  if (auto found = byPath_.find(path); found != byPath_.end()) eraseLocked(found->second);
  if (weight > maxEntries_) return;
  entries_.push_front({path, status, std::move(decoded), std::move(checked), weight});
  byPath_[path] = entries_.begin();
  // The new entry is at the front and fits the bound by itself, so eviction stops before reaching
  // it.
  total_ += weight;
  while (total_ > maxEntries_) eraseLocked(std::prev(entries_.end()));
}

void checkpointRecordCache::forget(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto found = byPath_.find(path); found != byPath_.end()) eraseLocked(found->second);
}

void checkpointRecordCache::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
  byPath_.clear();
  total_ = 0;
}

size_t checkpointRecordCache::entryCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

checkpointRecordCache& processCheckpointRecordCache() {
  static checkpointRecordCache* cache = new checkpointRecordCache(size_t{1} << 18);
  return *cache;
}

}  // namespace store
