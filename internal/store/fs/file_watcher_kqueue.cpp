// Kernel-event watcher of single files (macOS): one descriptor opened for events only per file,
// vnode events on it, and a user event to wake a waiting thread on close.
#include "internal/store/fs/file_watcher.h"

#if defined(__APPLE__)

#include <fcntl.h>
#include <sys/event.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

namespace store {
namespace {

// The kernel tells events apart by ident and filter together, so this number cannot collide with a
// watched descriptor of the same value.
constexpr uintptr_t kWakeIdent = 1;

// Each watched path has one descriptor, kept in two maps that mirror each other and change
// together under mu_. The kernel reports a descriptor and wait() turns it back into a path. init()
// must succeed before the watcher is used, since close() relies on the user event it registers.
// close() only marks the watcher closed and wakes a waiter; the descriptors stay open until the
// destructor.
class KqueueWatcher final : public FileWatcher {
 public:
  explicit KqueueWatcher(int kq) : kq_(kq) {}
  ~KqueueWatcher() override {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [fd, path] : byFd_) ::close(fd);
    ::close(kq_);
  }

  base::Error add(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Adding a path twice succeeds and keeps the first descriptor, so one remove() ends the watch.
    if (byPath_.count(path)) return {};
    int fd = open(path.c_str(), O_EVTONLY | O_CLOEXEC);
    if (fd < 0) return base::Error::FromErrno(errno, "watch", path);
    struct kevent change;
    // EV_CLEAR resets the event once it is fetched; without it one change would be reported again
    // by every later wait().
    EV_SET(&change, static_cast<uintptr_t>(fd), EVFILT_VNODE, EV_ADD | EV_CLEAR,
           NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE | NOTE_LINK, 0, nullptr);
    if (kevent(kq_, &change, 1, nullptr, 0, nullptr) < 0) {
      // close() may overwrite errno, so the cause is saved first.
      int e = errno;
      ::close(fd);
      return base::Error::FromErrno(e, "watch", path);
    }
    byPath_[path] = fd;
    byFd_[fd] = path;
    return {};
  }

  void remove(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = byPath_.find(path);
    if (it == byPath_.end()) return;
    // The byPath_ entry goes last because the iterator supplies the descriptor for the two steps
    // before it.
    byFd_.erase(it->second);
    ::close(it->second);  // closing the descriptor removes its kernel event
    byPath_.erase(it);
  }

  std::vector<WatchEvent> wait(std::chrono::milliseconds timeout) override {
    std::vector<WatchEvent> events;
    if (closed_.load()) {
      events.push_back({WatchEvent::Type::kClosed, {}, {}});
      return events;
    }
    struct kevent got[64];
    // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 s and 500000000 ns.
    timespec ts{static_cast<time_t>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000000)};
    // mu_ is not held while blocked here, so add() and remove() can run during a wait.
    int n = kevent(kq_, nullptr, 0, got, 64, &ts);
    if (n < 0) {
      // An interrupted wait returns an empty list, just as a timeout does.
      if (errno != EINTR) events.push_back({WatchEvent::Type::kError, {}, base::Error::FromErrno(errno, "kevent", "")});
      return events;
    }
    // close() may have run during the wait; kClosed then replaces whatever changes were fetched
    // with it.
    if (closed_.load()) {
      events.push_back({WatchEvent::Type::kClosed, {}, {}});
      return events;
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (int i = 0; i < n; ++i) {
      if (got[i].filter == EVFILT_USER) continue;
      if (got[i].flags & EV_ERROR) {
        events.push_back({WatchEvent::Type::kError, {}, base::Error::New("file watcher failed")});
        continue;
      }
      // A file removed after kevent returned but before the lock was taken is no longer in the
      // map, and its event is dropped.
      auto it = byFd_.find(static_cast<int>(got[i].ident));
      if (it != byFd_.end()) events.push_back({WatchEvent::Type::kChange, it->second, {}});
    }
    return events;
  }

  void close() override {
    // The flag is set before the trigger, or a woken thread could still read false and return an
    // empty list instead of kClosed.
    closed_.store(true);
    struct kevent wake;
    EV_SET(&wake, kWakeIdent, EVFILT_USER, 0, NOTE_TRIGGER, 0, nullptr);
    kevent(kq_, &wake, 1, nullptr, 0, nullptr);
  }

  base::Error init() {
    struct kevent user;
    EV_SET(&user, kWakeIdent, EVFILT_USER, EV_ADD | EV_CLEAR, 0, 0, nullptr);
    if (kevent(kq_, &user, 1, nullptr, 0, nullptr) < 0) return base::Error::FromErrno(errno, "kevent", "");
    return {};
  }

 private:
  int kq_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::map<std::string, int> byPath_;
  std::map<int, std::string> byFd_;
};

}  // namespace

base::Result<std::unique_ptr<FileWatcher>> newPlatformFileWatcher() {
  int kq = kqueue();
  if (kq < 0) return base::Error::FromErrno(errno, "kqueue", "");
  auto watcher = std::make_unique<KqueueWatcher>(kq);
  // On failure the unique_ptr destroys the watcher, which closes kq.
  if (auto err = watcher->init()) return err;
  return std::unique_ptr<FileWatcher>(std::move(watcher));
}

// Kernel events on a folder say only that something in it changed, not which entry; until the
// system's folder-event stream serves here, status walks the folder on every poll.
base::Result<std::unique_ptr<FileWatcher>> newPlatformFolderWatcher() {
  return base::Error::New("folder watching is not supported on this platform");
}

}  // namespace store

#endif
