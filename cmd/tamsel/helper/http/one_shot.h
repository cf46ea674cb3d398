// A signal that fires once and stays fired; any number of threads may wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tamsel {

class OneShot {
 public:
  void fire() {
    std::lock_guard<std::mutex> lock(mu_);
    fired_ = true;
    cv_.notify_all();
  }
  bool fired() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }
  void wait() const {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return fired_; });
  }
  // True when fired within the time.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> time) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, time, [&] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace tamsel
