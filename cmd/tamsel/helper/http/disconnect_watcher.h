// Notices a client that goes away while its request runs, so the request's context ends and a
// long handler can stop early. One thread watches the sockets of every running request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "internal/store/fs/cancel_context.h"

namespace tamsel {

class DisconnectWatcher {
 public:
  DisconnectWatcher();
  ~DisconnectWatcher();
  DisconnectWatcher(const DisconnectWatcher&) = delete;
  DisconnectWatcher& operator=(const DisconnectWatcher&) = delete;

  // Cancels context when the peer of the socket closes or resets it; returns the watch's id.
  uint64_t add(int fd, store::Context context);
  // Stops the watch; after it returns the context is no longer touched for this watch.
  void remove(uint64_t id);

 private:
  struct Entry {
    int fd;
    store::Context context;
  };
  void run();
  void wake();

  std::mutex mu_;
  std::map<uint64_t, Entry> entries_;
  uint64_t nextID_ = 1;
  bool stop_ = false;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;
};

// Runs on a watcher's thread before each of its waits, with how many sockets the wait watches.
// For tests only: a test learns the thread and then sees it asleep in a wait that watches a socket.
void setDisconnectWatchHookForTests(std::function<void(size_t)> hook);

}  // namespace tamsel
