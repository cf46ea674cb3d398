// inotify-backed watchers (Linux) of single files and of folders' entries. Each path gets its own
// watch; two paths of one inode share the kernel's watch descriptor, so descriptors map to sets
// of paths. An event about an entry of a watched folder names the entry.
#include "internal/store/fs/file_watcher.h"

#if defined(__linux__)

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

namespace store {
namespace {

// IN_ATTRIB also reports a changed link count. A file unlinked or replaced by a rename while still
// open elsewhere shows up that way first; IN_DELETE_SELF comes only once the inode itself goes.
constexpr uint32_t kFileWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
// IN_DONT_FOLLOW and IN_ONLYDIR: a folder replaced by a link or a file before the watch is added
// is refused rather than followed somewhere else.
constexpr uint32_t kFolderWatchMask = kFileWatchMask | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DONT_FOLLOW | IN_ONLYDIR;

// mu_ guards byPath_ and byWatch_, which must change together: each path in one has its descriptor
// in the other. It is not held during poll or read, so add and remove can run while another thread
// blocks in wait.
class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(int fd, int wakeFd, uint32_t mask) : fd_(fd), wakeFd_(wakeFd), mask_(mask) {}
  // Owns both descriptors. No thread may still be inside wait() here; close() only wakes it.
  ~InotifyWatcher() override {
    ::close(fd_);
    ::close(wakeFd_);
  }

  base::Error add(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (byPath_.count(path)) return {};
    // For an inode already watched the kernel returns the existing descriptor, so a second path,
    // such as a hard link, joins the same set below.
    int wd = inotify_add_watch(fd_, path.c_str(), mask_);
    if (wd < 0) return base::Error::FromErrno(errno, "watch", path);
    byPath_[path] = wd;
    byWatch_[wd].insert(path);
    return {};
  }

  void remove(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = byPath_.find(path);
    if (it == byPath_.end()) return;
    int wd = it->second;
    byPath_.erase(it);
    auto& paths = byWatch_[wd];
    paths.erase(path);
    // The kernel's watch goes only with its last path; removing it earlier would silence the other
    // paths of that inode.
    if (paths.empty()) {
      byWatch_.erase(wd);
      inotify_rm_watch(fd_, wd);
    }
  }

  std::vector<WatchEvent> wait(std::chrono::milliseconds timeout) override {
    std::vector<WatchEvent> events;
    if (closed_.load()) {
      events.push_back({WatchEvent::Type::kClosed, {}, {}});
      return events;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // No lock is held here. A timeout of 0 only looks at what is queued; an interrupting signal
    // gives an empty list, perhaps before the time has passed.
    int n = poll(fds, 2, static_cast<int>(timeout.count()));
    if (n < 0) {
      if (errno != EINTR) events.push_back({WatchEvent::Type::kError, {}, base::Error::FromErrno(errno, "poll", "")});
      return events;
    }
    // Closing wins over file events that are ready at the same moment; those are not delivered.
    if (closed_.load() || (fds[1].revents & POLLIN)) {
      events.push_back({WatchEvent::Type::kClosed, {}, {}});
      return events;
    }
    if (!(fds[0].revents & POLLIN)) return events;
    alignas(inotify_event) char buffer[16384];
    // Takes as many whole events as fit; the rest stay queued for the next wait.
    ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno != EAGAIN && errno != EINTR) {
        events.push_back({WatchEvent::Type::kError, {}, base::Error::FromErrno(errno, "read", "inotify")});
      }
      return events;
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (ssize_t off = 0; off < got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
      // len is the size of the name with its zero padding, or 0 without a name. With a 16-byte
      // header and a name padded to 16, the next event starts 32 bytes on.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // Tested before the lookup because an overflow event belongs to no watch: its wd is -1.
      if (ev->mask & IN_Q_OVERFLOW) {
        events.push_back({WatchEvent::Type::kError, {}, base::Error::New("file watcher lost events")});
        continue;
      }
      auto it = byWatch_.find(ev->wd);
      // Events still queued for a watch that remove() ended land here, including the IN_IGNORED
      // which inotify_rm_watch itself causes, so a removed path gets no kDropped.
      if (it == byWatch_.end()) continue;
      for (const auto& path : it->second) {
        // An entry "a" of the watched folder "/p" gives "/p/a"; an event about the folder itself
        // has no name and gives "/p".
        events.push_back({WatchEvent::Type::kChange, ev->len > 0 ? path + "/" + ev->name : path, {}});
      }
      if (ev->mask & IN_IGNORED) {
        // The kernel dropped the watch (file deleted or unmounted): forget it.
        for (const auto& path : it->second) {
          events.push_back({WatchEvent::Type::kDropped, path, {}});
          // Without this, a later add() of the same path would find it here and return success
          // without a new watch.
          byPath_.erase(path);
        }
        byWatch_.erase(it);
      }
    }
    return events;
  }

  void close() override {
    closed_.store(true);
    uint64_t one = 1;
    // The counter is never read back, so wakeFd_ stays readable and a wait() that passed its first
    // closed_ check still returns from poll.
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }

 private:
  int fd_;
  int wakeFd_;
  uint32_t mask_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::map<std::string, int> byPath_;
  std::map<int, std::set<std::string>> byWatch_;
};

// Both descriptors are non-blocking, so a read that finds nothing after poll gives EAGAIN instead
// of hanging.
base::Result<std::unique_ptr<FileWatcher>> newInotifyWatcher(uint32_t mask) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return base::Error::FromErrno(errno, "inotify_init", "");
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // Kept because the close below may overwrite errno.
    int e = errno;
    ::close(fd);
    return base::Error::FromErrno(e, "eventfd", "");
  }
  return std::unique_ptr<FileWatcher>(std::make_unique<InotifyWatcher>(fd, wake, mask));
}

}  // namespace

base::Result<std::unique_ptr<FileWatcher>> newPlatformFileWatcher() { return newInotifyWatcher(kFileWatchMask); }

base::Result<std::unique_ptr<FileWatcher>> newPlatformFolderWatcher() { return newInotifyWatcher(kFolderWatchMask); }

}  // namespace store

#elif !defined(__APPLE__)

namespace store {
base::Result<std::unique_ptr<FileWatcher>> newPlatformFileWatcher() {
  return base::Error::New("file watching is not supported on this platform");
}
base::Result<std::unique_ptr<FileWatcher>> newPlatformFolderWatcher() {
  return base::Error::New("folder watching is not supported on this platform");
}
}  // namespace store

#endif
