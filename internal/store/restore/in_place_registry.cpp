/*
 * Keeps a mutex-guarded count of running in-place restores and lets callers wait until it is zero.
 * Each stretch from zero back to zero has its own Signal, fired by the restore that ends last. A
 * waiter takes the current Signal under the registry's mutex, sleeps on it with that mutex
 * released, then reads the count again.
 */
#include "internal/store/restore/in_place_registry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace store {

namespace {

// A signal armed when the count leaves zero and fired when it returns there.
struct Signal {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
};

struct Registry {
  std::mutex mu;
  int count = 0;
  std::shared_ptr<Signal> signal = std::make_shared<Signal>();
};

Registry& registry() {
  static Registry r;
  return r;
}

void fire(const std::shared_ptr<Signal>& signal) {
  std::lock_guard<std::mutex> lock(signal->mu);
  signal->fired = true;
  signal->cv.notify_all();
}

}  // namespace

std::function<void()> beginInPlaceRestore() {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    // A fired signal stays fired, so each stretch needs a fresh one; with the old one, waiters
    // would loop without sleeping.
    if (r.count == 0) r.signal = std::make_shared<Signal>();
    ++r.count;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done] {
    if (done->exchange(true)) return;
    Registry& reg = registry();
    std::shared_ptr<Signal> toFire;
    {
      std::lock_guard<std::mutex> lock(reg.mu);
      if (--reg.count == 0) toFire = reg.signal;
    }
    if (toFire) fire(toFire);
  };
}

bool InPlaceRestoreActive() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.count > 0;
}

base::Error WaitForInPlaceRestores(const Context& ctx) {
  for (;;) {
    std::shared_ptr<Signal> signal;
    {
      Registry& r = registry();
      std::lock_guard<std::mutex> lock(r.mu);
      if (r.count == 0) return {};
      signal = r.signal;
    }
    // If the signal fires before this lock is taken, the flag still shows it, so no wake-up is
    // lost.
    std::unique_lock<std::mutex> lock(signal->mu);
    // The context has no waitable handle, so it is looked at every few milliseconds.
    while (!signal->fired) {
      if (base::Error err = ctx.err()) return err;
      signal->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
}

}  // namespace store
