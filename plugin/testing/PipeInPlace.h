// A named pipe put where a per-user file belongs, as anything with access to the folder could.
// `waitedForWriter` runs an action that may read the file and tells whether it blocked on the
// pipe: when the action has not returned after a long grace, a writer opens the pipe once, which
// lets a blocked open return (at end of file), and the test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace pelmo_testing {

class PipeInPlace {
 public:
  explicit PipeInPlace(const juce::File& file) : path(file.getFullPathName().toStdString()) {
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    made = ::mkfifo(path.c_str(), 0600) == 0;
  }
  ~PipeInPlace() { ::unlink(path.c_str()); }

  bool ok() const { return made; }

  bool waitedForWriter(const std::function<void()>& action) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> unblocked{false};
    std::thread watcher([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (finished.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
      // Still inside the action: open as a writer until that succeeds (a reader waits) or the
      // action ends by itself.
      while (!done) {
        lock.unlock();
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          unblocked = true;
          ::close(fd);
        }
        lock.lock();
        finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
      }
    });
    action();
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    finished.notify_all();
    watcher.join();
    return unblocked;
  }

 private:
  std::string path;
  bool made = false;
};

}  // namespace pelmo_testing
