#include "internal/store/fs/platform_fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <sys/clonefile.h>
#elif defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace store::platform {

namespace {
std::mutex hookMu;
FaultHook& hookSlot() {
  static FaultHook hook;
  return hook;
}
}  // namespace

void setFaultHook(FaultHook hook) {
  std::lock_guard<std::mutex> lock(hookMu);
  hookSlot() = std::move(hook);
}

int injectedFault(FaultPoint point) {
  FaultHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMu);
    if (!hookSlot()) return 0;
    hook = hookSlot();
  }
  return hook(point);
}

namespace {
std::mutex readHookMu;
// Set while a hook is installed, so that reads outside tests cost one relaxed load.
std::atomic<bool> readHookSet{false};
ReadHook& readHookSlot() {
  static ReadHook hook;
  return hook;
}
}  // namespace

void setReadHook(ReadHook hook) {
  std::lock_guard<std::mutex> lock(readHookMu);
  readHookSet.store(static_cast<bool>(hook), std::memory_order_relaxed);
  readHookSlot() = std::move(hook);
}

void noteRead(const std::string& path) {
  if (!readHookSet.load(std::memory_order_relaxed)) return;
  ReadHook hook;
  {
    std::lock_guard<std::mutex> lock(readHookMu);
    if (!readHookSlot()) return;
    hook = readHookSlot();
  }
  hook(path);
}

int ordinarySync(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void startWriteback(int fd, int64_t offset, int64_t length) {
#if defined(__linux__)
  (void)sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

int fullSync(int fd) {
#ifdef __APPLE__
  for (;;) {
    if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
    if (errno == EINTR) continue;
    // Volumes that do not support the full flush (network shares, some external drives) still
    // get the ordinary one.
    if (errno == ENOTSUP || errno == ENOTTY || errno == EINVAL) return ordinarySync(fd);
    return errno;
  }
#else
  return ordinarySync(fd);
#endif
}

int openNoFollow(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int renameNoReplace(const char* from, const char* to) {
#if defined(__APPLE__)
  if (renamex_np(from, to, RENAME_EXCL) == 0) return 0;
  return errno;
#elif defined(__linux__)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  return errno;
#else
  (void)from;
  (void)to;
  return ENOSYS;
#endif
}

int cloneNewFile(const char* source, const char* destination) {
  if (int injected = injectedFault(FaultPoint::kCloneFile)) return injected;
#if defined(__APPLE__)
  // The clone gets the caller's ownership, as a copy would, and a link is never followed.
  if (clonefile(source, destination, CLONE_NOFOLLOW | CLONE_NOOWNERCOPY) != 0) return errno;
  // A clone keeps the source's permission bits, and a stored object's are private: the file gets
  // those of a new copy.
  if (chmod(destination, 0644) != 0) {
    const int err = errno;
    unlink(destination);
    return err;
  }
  return 0;
#elif defined(__linux__)
  const int in = open(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat st;
  if (fstat(in, &st) != 0) {
    const int err = errno;
    close(in);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    close(in);
    return EINVAL;
  }
  const int out = openNoFollow(destination, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) {
    const int err = errno;
    close(in);
    return err;
  }
  int err = 0;
  while (ioctl(out, FICLONE, in) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    break;
  }
  close(in);
  if (close(out) != 0 && err == 0) err = errno;
  if (err != 0) unlink(destination);
  return err;
#else
  (void)source;
  (void)destination;
  return ENOTSUP;
#endif
}

}  // namespace store::platform
