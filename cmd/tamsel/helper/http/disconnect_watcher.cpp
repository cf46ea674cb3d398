/*
 * One thread sleeps in poll on a wake-up pipe and on the registered sockets, and cancels the
 * context of an entry whose socket reports that its peer has gone. add and remove change the entry
 * map under mu_ and then write a byte to the pipe, so that the thread rebuilds its poll set from
 * the map. The destructor ends the loop through the same pipe, after setting stop_. An entry is
 * erased in the locked step that cancels it, so it is cancelled at most once.
 */
#include "cmd/tamsel/helper/http/disconnect_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace tamsel {

namespace {

std::mutex hookMu;
std::function<void(size_t)>& watchHook() {
  static std::function<void(size_t)> hook;
  return hook;
}

void runWatchHook(size_t watched) {
  std::lock_guard<std::mutex> lock(hookMu);
  if (watchHook()) watchHook()(watched);
}

}  // namespace

void setDisconnectWatchHookForTests(std::function<void(size_t)> hook) {
  std::lock_guard<std::mutex> lock(hookMu);
  watchHook() = std::move(hook);
}

DisconnectWatcher::DisconnectWatcher() {
  int fds[2];
  if (::pipe(fds) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    for (int fd : fds) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  thread_ = std::thread([this] { run(); });
}

DisconnectWatcher::~DisconnectWatcher() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake();
  // The join comes before the closes because the thread still polls and reads the pipe until it
  // has seen stop_.
  thread_.join();
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void DisconnectWatcher::wake() {
  char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost when this write fails.
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &byte, 1);
}

uint64_t DisconnectWatcher::add(int fd, store::Context context) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = nextID_++;
    entries_.emplace(id, Entry{fd, std::move(context)});
  }
  wake();
  return id;
}

void DisconnectWatcher::remove(uint64_t id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.erase(id);
  }
  wake();
}

void DisconnectWatcher::run() {
#ifdef POLLRDHUP
  // The peer's FIN, without being woken by requests the client pipelined behind this one.
  constexpr short kWatched = POLLRDHUP;
#else
  constexpr short kWatched = POLLIN;
#endif
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  while (true) {
    // Slot 0 is the pipe, and its id 0 matches no entry because nextID_ starts at 1. From slot 1
    // on, ids[i] belongs to fds[i].
    fds.assign(1, pollfd{wakeRead_, POLLIN, 0});
    ids.assign(1, 0);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
      for (const auto& [id, entry] : entries_) {
        fds.push_back(pollfd{entry.fd, kWatched, 0});
        ids.push_back(id);
      }
    }
    runWatchHook(fds.size() - 1);
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    // Without this drain the next poll would return at once. No change is lost: callers edit the
    // map before they write the byte, and the map is read again after the drain.
    if (fds[0].revents != 0) {
      char drain[64];
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto it = entries_.find(ids[i]);
      if (it == entries_.end() || it->second.fd != fds[i].fd) continue;  // removed meanwhile
#ifndef POLLRDHUP
      if ((fds[i].revents & (POLLHUP | POLLERR)) == 0) {
        char byte;
        if (::recv(fds[i].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0) {
          // Pipelined data, not a disconnect: stop watching rather than spin on it.
          entries_.erase(it);
          continue;
        }
      }
#endif
      it->second.context.cancel();
      entries_.erase(it);
    }
  }
}

}  // namespace tamsel
