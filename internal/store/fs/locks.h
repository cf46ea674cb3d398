// Advisory whole-file locks of the store (refs, ideas, restore, cloud storage, object cache).
//
// The lock is taken with flock on a descriptor of its own, so two acquisitions inside one
// process exclude each other exactly like two processes do: a thread must never take a lock it
// already holds through another handle.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace store {

// A lock that is held by someone else when the caller asked not to wait.
inline constexpr base::ErrorKind kCloudStorageBusy{"cloud storage is in use"};
// The busy error, text "cloud storage is in use"; test it with err.is(kCloudStorageBusy).
base::Error errCloudStorageBusy();

// A held lock. Move-only; the destructor releases it. release() unlocks and closes at most once.
class LockHandle {
 public:
  LockHandle() = default;
  explicit LockHandle(int fd) : fd_(fd) {}
  LockHandle(LockHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockHandle& operator=(LockHandle&& other) noexcept;
  LockHandle(const LockHandle&) = delete;
  LockHandle& operator=(const LockHandle&) = delete;
  ~LockHandle() { release(); }

  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens the lock file (never through a symbolic link; created 0600 unless mustExist) and locks
// it, shared or exclusive, waiting unless nonBlocking. A lock held elsewhere with nonBlocking
// gives errCloudStorageBusy(); open failures are returned as they are (not-found kind for a
// missing file with mustExist). This never removes lock files.
base::Result<LockHandle> acquireCloudStorageLock(const std::string& path, bool shared, bool nonBlocking,
                                                 bool mustExist);

}  // namespace store
