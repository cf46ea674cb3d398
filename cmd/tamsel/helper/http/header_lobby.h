// Where the helper's new connections wait until the header of their first request is whole, all
// on the accepting thread: the sockets, their framings and their header time-outs. Which one is
// given up for a newcomer and which takes the next place is the shared lobby's choice
// (internal/http/connection_lobby.h); the plug-in's connection, told by its token, is preferred.
//
// What a connection has sent is read before it is judged: a newcomer is read as soon as it is
// accepted (its request is often whole already), and one about to be given up is read first, so
// neither is closed with its request waiting unread in its socket.
//
// A header must be whole within the header time-out from the connection's start, or the
// connection closes unanswered.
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
  // connection thread with its framing, which holds the header and what followed it, and with
  // what `prefer` said of that header (asked once a header: a claim it accepts may be spent).
  struct Arrival {
    int fd = -1;
    std::unique_ptr<local_http::RequestFraming> framing;
    Step step = Step::kMore;
    bool preferred = false;
  };

  // `prefer` tells from a whole header whether the connection is the plug-in's.
  HeaderLobby(std::size_t limit, Clock::duration minimumStay, local_http::FramingLimits framing,
              Clock::duration headerTimeout, std::function<bool(const local_http::RequestFraming&)> prefer);
  // Closes every connection still held.
  ~HeaderLobby();
  HeaderLobby(const HeaderLobby&) = delete;
  HeaderLobby& operator=(const HeaderLobby&) = delete;

  // Makes room for a newcomer at `now`, closing the connection the lobby gives up (after reading
  // it: one whose header turns out whole stays, as an arrival); false when none may go yet, and
  // the newcomer must wait in the listen queue until nextRoom() or until a connection leaves.
  bool makeRoom(Clock::time_point now);
  // Whether makeRoom() would find room at `now` (it reads and closes nothing).
  bool mayTakeNewcomer(Clock::time_point now) const { return !order_.full() || order_.toGiveUp(now).has_value(); }
  // When makeRoom() may next succeed without a connection leaving first; max() when only one
  // that leaves makes room.
  Clock::time_point nextRoom() const { return order_.nextRoom(); }
  // Takes a connection just accepted (after makeRoom()) and reads what it has sent already.
  void add(int fd, Clock::time_point now);
  // Closes the unheard connection accepted first, whatever its stay (an accept that ran out of
  // descriptors makes room so); false when there is none.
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
  // Whether the next to take a place is a preferred one. Only when hasArrival().
  bool preferredArrival() const { return order_.preferredArrival(); }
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
    bool preferred = false;
  };
  static bool arrived(Step step) { return step == Step::kHeader || step == Step::kRefused; }
  void close(int fd);
  // Reads what the connection has sent, without waiting; closes it when its peer has gone. True
  // when it is still in the lobby without a whole header.
  bool readNow(int fd);

  local_http::FramingLimits framing_;
  Clock::duration headerTimeout_;
  std::function<bool(const local_http::RequestFraming&)> prefer_;
  local_http::ConnectionLobby order_;
  std::map<int, Entry> entries_;  // by socket
};

}  // namespace tamsel
