#include "internal/store/restore/in_place_restores.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "internal/store/fs/durable.h"
#include "internal/store/restore/journal.h"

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

base::Result<LockHandle> holdAgainstInPlaceRestore(const std::string& projectFolder) {
  const base::Error running = base::Error::New(
      "Pelmo is restoring this project folder to another checkpoint right now, so nothing was saved. Save again "
      "when the restore has finished.",
      &kInPlaceRestoreRunning);
  base::Result<std::string> lockPath = restoreLockPath(projectFolder);
  if (!lockPath.ok()) return lockPath.error();
  base::Result<LockHandle> lock = acquireCloudStorageLock(*lockPath, /*shared=*/true, /*nonBlocking=*/true, false);
  if (!lock.ok()) return lock.error().is(kCloudStorageBusy) ? running : lock.error();
  // A journal nobody is working on is recovered by the next opening of the store, not here.
  base::Result<FileInfo> journal = lstatPath(restoreJournalPath(projectFolder));
  if (journal.ok()) return running;
  if (!journal.error().is(base::kNotFound)) return journal.error();
  return lock;
}

}  // namespace store
