/*
 * Finds a folder's text by root and by the identity of its status object, and on a miss runs the
 * caller's writer and puts the result at the front of a list trimmed from the back. One mutex
 * guards the list and the counter but is free while the writer runs, so two callers that miss
 * together both write, and the later one's entry stays.
 */
#include "cmd/tamsel/helper/status_reply_cache.h"

namespace tamsel {

base::Result<std::shared_ptr<const std::string>> statusReplyCache::replyFor(
    const std::string& root, const std::shared_ptr<const store::Status>& status, const Writer& write) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->root != root || it->status != status) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().text;
    }
    // Counted before the writer runs, so a write that fails counts too.
    ++writes_;
  }
  // Written outside the lock: other folders' polls need not wait for it.
  auto written = write(*status);
  if (!written.ok()) return written.error();
  auto text = std::make_shared<const std::string>(std::move(written).value());
  std::lock_guard<std::mutex> lock(mu_);
  // Removes the folder's older entry, or one stored by another caller meanwhile, so a root has at
  // most one.
  entries_.remove_if([&](const Entry& e) { return e.root == root; });
  if (maxFolders_ == 0) return text;
  entries_.push_front({root, status, text});
  while (entries_.size() > maxFolders_) entries_.pop_back();
  return text;
}

uint64_t statusReplyCache::writes() {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

statusReplyCache& processStatusReplyCache() {
  static statusReplyCache* cache = new statusReplyCache();
  return *cache;
}

}  // namespace tamsel
