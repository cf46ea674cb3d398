/*
 * Opens a lock file through openStoreFile, takes flock on the new descriptor and hands that
 * descriptor to a LockHandle, which owns it until release.
 */
#include "internal/store/fs/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "internal/store/fs/store_folders.h"

namespace store {

base::Error errCloudStorageBusy() {
  static const base::Error err = base::Error::New("cloud storage is in use", &kCloudStorageBusy);
  return err;
}

LockHandle& LockHandle::operator=(LockHandle&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up before the other one is taken over.
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void LockHandle::release() {
  if (fd_ < 0) return;
  int fd = fd_;
  // Cleared before unlocking, so a repeated release returns early and cannot close a reused
  // descriptor number.
  fd_ = -1;
  flock(fd, LOCK_UN);
  close(fd);
}

base::Result<LockHandle> acquireCloudStorageLock(const std::string& path, bool shared, bool nonBlocking,
                                                 bool mustExist) {
  int flags = O_RDWR;
  if (!mustExist) flags |= O_CREAT;
  base::Result<int> opened = openStoreFile(path, flags | O_NOFOLLOW, 0600);
  if (!opened.ok()) return opened.error();
  const int fd = *opened;
  int op = shared ? LOCK_SH : LOCK_EX;
  if (nonBlocking) op |= LOCK_NB;
  while (flock(fd, op) != 0) {
    int err = errno;
    // A signal can interrupt a waiting flock; the wait simply starts again.
    if (err == EINTR) continue;
    close(fd);
    if (err == EWOULDBLOCK) return errCloudStorageBusy();
    return base::Error::FromErrno(err, "flock", path);
  }
  return LockHandle(fd);
}

}  // namespace store
