// Where the helper's new connections wait until the header of their first request is whole, all
// on the accepting thread: the sockets, their framings and their header time-outs. Which one
// closes past the limit and which takes the next place is the shared lobby's choice
// (internal/http/connection_lobby.h); the plug-in's connection, told by its token, is preferred.
//
// A header must be whole within the header time-out from the connection's start, or the
// connection closes unanswered. The plug-in's connection sends its request at once, so it never
// waits here behind anyone.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "internal/http/connection_lobby.h"
#include "internal/http/request_framing.h"

namespace tamsel {

class HeaderLobby {
 public:
  using Clock = std::chrono::steady_clock;
  using Step = local_http::RequestFraming::Step;

  // A connection whose first header is whole (kHeader) or refused (kRefused): it goes to a
  // connection thread with its framing, which holds the header and what followed it.
  struct Arrival {
    int fd = -1;
    std::unique_ptr<local_http::RequestFraming> framing;
    Step step = Step::kMore;
  };

  // `prefer` tells from a whole header whether the connection is the plug-in's.
  HeaderLobby(std::size_t limit, local_http::FramingLimits framing, Clock::duration headerTimeout,
              std::function<bool(const local_http::RequestFraming&)> prefer);
  // Closes every connection still held.
  ~HeaderLobby();
  HeaderLobby(const HeaderLobby&) = delete;
  HeaderLobby& operator=(const HeaderLobby&) = delete;

  // Takes an accepted connection; closes the one of least progress when past the limit.
  void add(int fd, Clock::time_point now);
  // Closes the connection that sent least, one still without a whole header (an accept that ran
  // out of descriptors makes room so); false when there is none.
  bool closeUnheard();
  // Appends what to poll: every connection still reading its header.
  void watch(std::vector<pollfd>& fds) const;
  // Reads what `polled` (entries appended by watch()) found readable, then closes the
  // connections whose stream ended or whose header time-out passed by `now`.
  void read(std::span<const pollfd> polled, Clock::time_point now);
  // When the next header time-out passes; max() when no header is awaited.
  Clock::time_point nextDeadline() const;

  // Whether a connection waits for a place.
  bool hasArrival() const { return order_.hasArrival(); }
  // The next connection to take a place: the plug-in's first, then the others in the order their
  // headers arrived. Only when hasArrival().
  Arrival takeArrival();
  // Connections whose header is whole and that wait for a place (for tests and diagnostics).
  std::size_t arrivals() const { return order_.arrivals(); }

 private:
  using Progress = local_http::ConnectionLobby::Progress;
  struct Entry {
    Clock::time_point deadline;
    std::unique_ptr<local_http::RequestFraming> framing;
    Step step = Step::kMore;
  };
  static bool arrived(Step step) { return step == Step::kHeader || step == Step::kRefused; }
  void close(int fd);

  local_http::FramingLimits framing_;
  Clock::duration headerTimeout_;
  std::function<bool(const local_http::RequestFraming&)> prefer_;
  local_http::ConnectionLobby order_;
  std::map<int, Entry> entries_;  // by socket
};

}  // namespace tamsel
