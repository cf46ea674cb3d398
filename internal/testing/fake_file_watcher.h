// A scripted file watcher for tests: it records which paths are watched and delivers the events
// a test pushes or posts, so its user's reactions can be checked without timing on the kernel.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/store/fs/file_watcher.h"

namespace store {

class FakeFileWatcher final : public FileWatcher {
 public:
  base::Error add(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (failAdds_) return base::Error::New("watch " + path + ": refused");
    watched_.insert(path);
    return {};
  }
  void remove(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    watched_.erase(path);
  }
  std::vector<WatchEvent> wait(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mu_);
    waitedFor_ = timeout;
    cv_.wait_for(lock, timeout, [this] { return closed_ || !pending_.empty(); });
    std::vector<WatchEvent> events(pending_.begin(), pending_.end());
    pending_.clear();
    if (closed_) events.push_back({WatchEvent::Type::kClosed, {}, {}});
    ++delivered_;
    delivery_.notify_all();
    return events;
  }
  void close() override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  // Queues an event and waits until the watcher thread has taken it and come back for more, so
  // that its effect on the cache is visible when this returns.
  void push(WatchEvent event) {
    std::unique_lock<std::mutex> lock(mu_);
    pending_.push_back(std::move(event));
    cv_.notify_all();
    uint64_t target = delivered_ + 2;
    delivery_.wait_for(lock, std::chrono::seconds(5), [&] { return delivered_ >= target || closed_; });
  }
  // Queues an event for a reader that asks when it wants (a wait of no time), without waiting.
  void post(WatchEvent event) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back(std::move(event));
    cv_.notify_all();
  }
  bool watching(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return watched_.count(path) != 0;
  }
  size_t watchCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return watched_.size();
  }
  // The time limit of the latest wait (zero before the first).
  std::chrono::milliseconds waitedFor() {
    std::lock_guard<std::mutex> lock(mu_);
    return waitedFor_;
  }
  void failAdds(bool fail) {
    std::lock_guard<std::mutex> lock(mu_);
    failAdds_ = fail;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable delivery_;
  std::deque<WatchEvent> pending_;
  std::set<std::string> watched_;
  bool closed_ = false;
  bool failAdds_ = false;
  uint64_t delivered_ = 0;
  std::chrono::milliseconds waitedFor_{0};
};

}  // namespace store
