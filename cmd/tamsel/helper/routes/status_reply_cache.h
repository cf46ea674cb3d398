// The JSON text of the last reply of each project folder to a poll the window repeats, kept beside
// the store's answer it was written from. While nothing in a folder changes, the store hands every
// poll that same answer object (store::GetSharedStatus, store::SharedHistorySummaries), so the
// window's poll every few seconds is answered with the kept text instead of converting and
// writing thousands of file changes or checkpoints again.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/error.h"
#include "internal/store/records/history.h"
#include "internal/store/status.h"

namespace tamsel {

template <class Answer>
class replyTextCache {
 public:
  using Writer = std::function<base::Result<std::string>(const Answer&)>;

  explicit replyTextCache(size_t maxFolders = 16) : maxFolders_(maxFolders) {}

  // The reply text for the answer to root: the kept text when it was written from this very
  // answer object, else write's (kept when it succeeds). A text is never matched by content,
  // only by the answer it came from, which it keeps alive.
  base::Result<std::shared_ptr<const std::string>> replyFor(const std::string& root,
                                                            const std::shared_ptr<const Answer>& answer,
                                                            const Writer& write) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->root != root || it->answer != answer) continue;
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().text;
      }
      ++writes_;
    }
    // Written outside the lock: other folders' polls need not wait for it.
    auto written = write(*answer);
    if (!written.ok()) return written.error();
    auto text = std::make_shared<const std::string>(std::move(written).value());
    std::lock_guard<std::mutex> lock(mu_);
    entries_.remove_if([&](const Entry& e) { return e.root == root; });
    if (maxFolders_ == 0) return text;
    entries_.push_front({root, answer, text});
    while (entries_.size() > maxFolders_) entries_.pop_back();
    return text;
  }

  // How many replies were written rather than taken from the kept ones.
  uint64_t writes() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }

 private:
  struct Entry {
    std::string root;
    std::shared_ptr<const Answer> answer;
    std::shared_ptr<const std::string> text;
  };
  std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  size_t maxFolders_;
  uint64_t writes_ = 0;
};

using statusReplyCache = replyTextCache<store::Status>;
using historyReplyCache = replyTextCache<store::HistorySummaries>;

// The process-wide instances; never destroyed.
statusReplyCache& processStatusReplyCache();
historyReplyCache& processHistoryReplyCache();

}  // namespace tamsel
