/*
 * Keeps the models in a list ordered by last use, with a running byte total, both guarded by one
 * mutex. Lookups and inserts move an entry to the front, and eviction takes from the back. Models
 * are handed out as shared pointers, so one that is evicted stays valid for whoever still holds
 * it.
 */
#include "internal/store/records/stored_model_cache.h"

#include "internal/ableton/model_json.h"

namespace store {

std::shared_ptr<const ableton::Manifest> storedModelCache::find(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->path != path) continue;
    // splice relinks the node without copying the entry.
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().model;
  }
  return nullptr;
}

void storedModelCache::store(const std::string& path, std::shared_ptr<const ableton::Manifest> model) {
  // Weighed outside the lock: a large model takes a while to walk.
  const size_t bytes = ableton::approximateBytes(*model);
  std::lock_guard<std::mutex> lock(mu_);
  // The old entry goes before the size check, so its bytes are not counted twice and an oversized
  // replacement leaves nothing under that path.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->path != path) continue;
    total_ -= it->bytes;
    entries_.erase(it);
    break;
  }
  if (bytes > maxBytes_) return;
  entries_.push_front({path, std::move(model), bytes});
  total_ += bytes;
  // Stops at the new entry at the latest, since it fits the bound alone.
  while (total_ > maxBytes_) {
    total_ -= entries_.back().bytes;
    entries_.pop_back();
  }
}

void storedModelCache::dropUnder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string prefix = folder;
  // The closing slash keeps "/p/.tamsel" from matching "/p/.tamsel2/…".
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->path.starts_with(prefix)) {
      total_ -= it->bytes;
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t storedModelCache::totalBytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

size_t storedModelCache::entryCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

storedModelCache& processStoredModelCache() {
  static storedModelCache* cache = new storedModelCache(size_t{256} << 20);
  return *cache;
}

}  // namespace store
