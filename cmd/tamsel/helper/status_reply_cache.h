// The JSON text of the last status reply of each project folder, kept beside the store's answer
// it was written from. While nothing in a folder changes, the store hands every poll that same
// answer object (store::GetSharedStatus), so the window's poll every few seconds is answered
// with the kept text instead of converting and writing thousands of file changes again.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/error.h"
#include "internal/store/status.h"

namespace tamsel {

class statusReplyCache {
 public:
  using Writer = std::function<base::Result<std::string>(const store::Status&)>;

  explicit statusReplyCache(size_t maxFolders = 16) : maxFolders_(maxFolders) {}

  // The reply text for the answer to root: the kept text when it was written from this very
  // answer object, else write's (kept when it succeeds). A text is never matched by content,
  // only by the answer it came from, which it keeps alive.
  base::Result<std::shared_ptr<const std::string>> replyFor(const std::string& root,
                                                            const std::shared_ptr<const store::Status>& status,
                                                            const Writer& write);
  // How many replies were written rather than taken from the kept ones.
  uint64_t writes();

 private:
  struct Entry {
    std::string root;
    std::shared_ptr<const store::Status> status;
    std::shared_ptr<const std::string> text;
  };
  std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  size_t maxFolders_;
  uint64_t writes_ = 0;
};

// The process-wide instance; never destroyed.
statusReplyCache& processStatusReplyCache();

}  // namespace tamsel
