// File-system change watchers, behind an interface so their users can run with the platform's
// watcher, without one, or with a scripted one in tests: one of single files (the file-hash
// cache's) and one of folders' entries (the status cache's watch of a project's folders).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace store {

struct WatchEvent {
  enum class Type {
    kChange,  // something happened at path: the watched file, a watched folder or an entry of one
    // The watch of path has ended (it was deleted, moved off or unmounted): nothing more that
    // happens there is reported, also where a new file or folder takes the same path, and the
    // system may give it the number of the one gone.
    kDropped,
    kError,   // the watcher lost events or failed; nothing it said before can be trusted
    kClosed,  // the watcher has ended; no further events come
  };
  Type type = Type::kChange;
  std::string path;
  base::Error err;
};

class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  // Starts watching the file itself (not its folder); a folder watcher watches the folder and
  // every entry in it (not deeper), and refuses anything but a folder.
  virtual base::Error add(const std::string& path) = 0;
  // Stops watching it; unknown paths are ignored.
  virtual void remove(const std::string& path) = 0;
  // Waits up to timeout for events; an empty list means the time passed quietly. After close()
  // it returns a kClosed event at once.
  virtual std::vector<WatchEvent> wait(std::chrono::milliseconds timeout) = 0;
  // Ends the watcher; a thread blocked in wait() wakes up. Safe from any thread.
  virtual void close() = 0;
};

// The platform's watcher (inotify on Linux, kernel events on macOS), or an error where the
// platform has none or it cannot be created.
base::Result<std::unique_ptr<FileWatcher>> newPlatformFileWatcher();

// The platform's watcher of folders, or an error where the platform has none that names the
// changed entry. Its change events name the entry that changed (folder + "/" + name: created,
// deleted, moved in or out, written, its attributes changed) or the folder itself; the kernel
// queues each one before the call that made the change returns, so a wait of zero milliseconds
// after that call sees it. Queued events that overflowed arrive as one kError.
base::Result<std::unique_ptr<FileWatcher>> newPlatformFolderWatcher();

}  // namespace store
