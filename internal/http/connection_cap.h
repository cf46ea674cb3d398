// The connection cap of a local HTTP server: which open connection to close when a new one
// arrives at the cap. Another program on the computer can open connections as fast as it likes
// and never read their replies; the cap keeps the server's threads and memory bounded, and the
// choice of what to close keeps the plug-in's own requests answered. In the order they go:
//
//   stalled  a reply waits for a reader that does not read
//   served   waiting for (or reading) a further request after one was answered: it had its turn
//   paced    a program the server does not prefer, made to wait between two of its requests: only
//            a preferred newcomer closes it, so such programs cannot take places from each other
//            by reconnecting, and the plug-in still finds room at once
//   new      waiting for (or reading) its first request
//   kept     running a request, or a client the server keeps: never closed to make room
//
// Within a phase the connection that entered its phase first goes first. A new connection gets a
// grace: until it is that old it is not closed at all, so its request (the plug-in's, just
// accepted) is read even while a flood of pipelined requests keeps every thread busy and each
// reconnect of the flood wants a place. Past its grace a new connection that sent nothing (one
// of many opened and left silent) goes like any other. Plain data: the server guards it with its
// own lock (or its one thread) and closes the chosen connection itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace tamsel::local_http {

class ConnectionCap {
 public:
  enum class Phase { kStalled, kServed, kPaced, kNew, kKept };
  using Id = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  ConnectionCap(std::size_t limit, Clock::duration newGrace) : limit_(limit), newGrace_(newGrace) {}

  // Registers a connection accepted at `now`, in the phase kNew.
  Id open(Clock::time_point now);
  // Moves a connection to another phase; false (and nothing changes) once it was closed to make
  // room, so its owner ends it.
  bool setPhase(Id id, Phase phase);
  // The connection has ended; the cap forgets it.
  void close(Id id);
  // Whether a new connection needs room first.
  bool full() const { return counted_ >= limit_; }
  // Chooses the connection to close for a newcomer at `now` and stops counting it; none when every
  // open connection is kept, new within its grace or (for a newcomer not `preferred`) paced
  // (`retry` then says when the first grace ends, or max() when none will).
  std::optional<Id> closeForRoom(Clock::time_point now, Clock::time_point* retry = nullptr, bool preferred = false);

  // Open connections not yet closed to make room.
  std::size_t counted() const { return counted_; }
  std::size_t limit() const { return limit_; }
  // Counted connections in a phase.
  std::size_t inPhase(Phase phase) const;

 private:
  struct Entry {
    Phase phase;
    std::uint64_t order;  // when the connection entered its phase
    Clock::time_point opened;
    bool closedForRoom = false;
  };
  std::size_t limit_;
  Clock::duration newGrace_;
  std::size_t counted_ = 0;
  std::uint64_t nextId_ = 0;
  std::uint64_t nextOrder_ = 0;
  std::map<Id, Entry> entries_;
};

}  // namespace tamsel::local_http
