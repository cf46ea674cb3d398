/*
 * Sends without blocking and, when the socket takes no more, polls for room with the time left
 * until the deadline. A false result can come after part of the bytes went out, so the connection
 * cannot be reused for another reply.
 */
#include "internal/http/bounded_send.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tamsel::local_http {

bool sendBefore(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                const std::function<bool()>& onFull) {
  using Clock = std::chrono::steady_clock;
  bool full = false;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    // Asked once per call, however often the socket fills again.
    if (!full) {
      full = true;
      if (onFull && !onFull()) return false;
    }
    // The buffers are full: wait for the reader, at most until the deadline.
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd writable{fd, POLLOUT, 0};
      // The time left was rounded down, so one is added: 2.7 ms gives 2 and waits 3, instead of
      // waking just before the deadline.
      const int ready = ::poll(&writable, 1, static_cast<int>(std::min<long long>(left + 1, std::numeric_limits<int>::max())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready > 0) break;  // writable, or failed: the next send says which
    }
  }
  return true;
}

}  // namespace tamsel::local_http
