#include "plugin/web/WebViewReaderWait.h"

#include <poll.h>

#include <array>
#include <atomic>

namespace pelmo {
namespace {

// Each slot holds a descriptor plus one, 0 when free: zero-initialised before any code runs.
std::array<std::atomic<int>, 64> readers{};

}  // namespace

void watchViewReader(int fd) {
  if (fd < 0) return;
  for (auto& slot : readers) {
    int empty = 0;
    if (slot.compare_exchange_strong(empty, fd + 1)) return;
  }
}

void forgetViewReader(int fd) {
  if (fd < 0) return;
  for (auto& slot : readers) {
    int known = fd + 1;
    if (slot.compare_exchange_strong(known, 0)) return;
  }
}

bool isViewReader(int fd) {
  if (fd < 0) return false;
  for (const auto& slot : readers) {
    if (slot.load(std::memory_order_relaxed) == fd + 1) return true;
  }
  return false;
}

}  // namespace pelmo

#if defined(__linux__)
extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeout);

extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  // The view's reader: its wake-up pipe first, then the replies' pipe.
  if (timeout == 0 && count == 2 && pelmo::isViewReader(fds[1].fd)) timeout = -1;
  return __real_poll(fds, count, timeout);
}
#endif
