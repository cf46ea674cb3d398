// Where the helper's new connections wait until the header of their first request is whole.
// Another program can open connections by the hundred and send nothing, or send a header a byte
// at a time; held here, all on the accepting thread, they cost a descriptor each and never take
// a place under the connection cap (nor a thread) from anyone. A connection takes such a place
// only once its header has arrived (or been refused), and one that carries the plug-in's token
// takes it before every other.
//
// A header must be whole within the header time-out from the connection's start, or the
// connection closes unanswered. Past its limit the lobby closes the connection that has made the
// least progress: one that sent nothing, then one still sending its header, then one waiting for
// a place; the oldest first, and one that carries the token last. The plug-in's connection sends
// its request at once, so it never waits here behind anyone.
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
  bool hasArrival() const { return arrivals_ > 0; }
  // The next connection to take a place: the plug-in's first, then the others in the order their
  // headers arrived. Only when hasArrival().
  Arrival takeArrival();
  // Connections whose header is whole and that wait for a place (for tests and diagnostics).
  std::size_t arrivals() const { return arrivals_; }

 private:
  // What a connection has done so far; a lower one is closed first.
  enum class Progress { kSilent, kSending, kArrived, kPreferred };
  struct Entry {
    std::uint64_t order;  // when it was accepted, or when its header arrived
    Clock::time_point deadline;
    std::unique_ptr<local_http::RequestFraming> framing;
    Step step = Step::kMore;
    Progress progress = Progress::kSilent;
  };
  void close(std::map<int, Entry>::iterator it);
  std::map<int, Entry>::iterator leastProgress(Progress atMost);

  std::size_t limit_;
  local_http::FramingLimits framing_;
  Clock::duration headerTimeout_;
  std::function<bool(const local_http::RequestFraming&)> prefer_;
  std::map<int, Entry> entries_;  // by socket
  std::size_t arrivals_ = 0;
  std::uint64_t nextOrder_ = 0;
};

}  // namespace tamsel
