// A file-system change watcher for single files, behind an interface so the file-hash cache can
// run with the platform's watcher, without one, or with a scripted one in tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace store {

struct WatchEvent {
  enum class Type {
    kChange,  // something happened to the watched file at path (any kind of change)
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
  // Starts watching the file itself (not its folder).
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

}  // namespace store
