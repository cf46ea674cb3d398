#include "internal/store/restore/in_place_restores.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace store {

namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable idle;  // notified when the count returns to zero
  int count = 0;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: restores may end during exit
  return *r;
}

// How often a waiter looks at its context; the context has no way to wake it.
constexpr std::chrono::milliseconds kContextPoll{50};

}  // namespace

std::function<void()> beginInPlaceRestore() {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    ++r.count;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, &r] {
    if (done->exchange(true)) return;
    std::lock_guard<std::mutex> lock(r.mu);
    if (--r.count == 0) r.idle.notify_all();
  };
}

bool InPlaceRestoreActive() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.count > 0;
}

base::Error WaitForInPlaceRestores(const Context& context) {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mu);
  while (r.count > 0) {
    lock.unlock();
    if (base::Error err = context.err()) return err;
    lock.lock();
    r.idle.wait_for(lock, kContextPoll, [&] { return r.count == 0; });
  }
  return {};
}

}  // namespace store
