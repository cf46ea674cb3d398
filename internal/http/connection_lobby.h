// The lobby of a local HTTP server: the connections accepted but still waiting for the header of
// their first request. Another program can open connections by the hundred and send nothing, or
// send a header a byte at a time; in the lobby they cost a descriptor each and take no place under
// the connection cap (ConnectionCap) from anyone. A connection leaves the lobby for a place once
// its header has arrived (or been refused); one the server prefers (the plug-in's, the page's)
// before every other, the rest in the order their headers arrived.
//
// The lobby has its own, larger limit. Past it, a newcomer comes in only for a connection given up:
// the one that has held its place longest without a whole header (one byte sent counts no more
// than none), else a waiting arrival, the first to arrive; each only once it has stayed the
// minimum stay, and never a preferred one. When none can go, the server accepts no one until the first stay ends or a
// connection leaves: the newcomers wait in the listen queue, where their requests arrive meanwhile,
// and a program that reopens every connection closed cannot cycle the lobby faster than its
// limit per minimum stay. So a connection that sends its request a moment after connecting is read
// before it can be given up, however many others keep reconnecting.
//
// Plain data without sockets or clocks: the server keeps the connections, reads what has arrived
// before it asks which to give up, times their headers out and closes the ones this chooses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace tamsel::local_http {

// How long a connection stays in a full lobby at least before it is given up for a newcomer: well
// above the moment a client takes between connecting and sending, and well below the plug-in's
// 700 ms health probe, which may wait that long in the listen queue behind a flood.
inline constexpr std::chrono::milliseconds kLobbyMinimumStay{250};

class ConnectionLobby {
 public:
  // What a connection has done so far: its header is not whole yet, or it has arrived (preferred
  // or not) and waits for a place.
  enum class Progress { kUnheard, kArrived, kPreferred };
  using Id = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  ConnectionLobby(std::size_t limit, Clock::duration minimumStay)
      : limit_(limit == 0 ? 1 : limit), minimumStay_(minimumStay) {}

  // Whether a newcomer needs a connection given up first.
  bool full() const { return entries_.size() >= limit_; }
  // The connection to give up for a newcomer at `now` (see above); none when none may go yet. The
  // owner reads what it has sent first: one whose header has arrived meanwhile is advanced, and
  // the choice asked again.
  std::optional<Id> toGiveUp(Clock::time_point now) const;
  // When a full lobby may next give up a connection without one leaving first; max() when only a
  // connection that leaves makes room.
  Clock::time_point nextRoom() const;
  // Registers a connection accepted at `now`, unheard. Only when !full().
  void add(Id id, Clock::time_point now);
  // Records that a connection's header arrived (preferred or not) and it waits for a place. Never
  // moves a connection back.
  void advance(Id id, Progress progress);
  // Forgets a connection that ended or was given up; nothing when it is not here.
  void remove(Id id);
  // The unheard connection accepted first, its stay over or not (for a server out of descriptors).
  std::optional<Id> oldestUnheard() const;

  // Whether a connection waits for a place.
  bool hasArrival() const { return arrivals_ > 0; }
  // Whether the next to take a place is a preferred one. Only when hasArrival().
  bool preferredArrival() const;
  // The next connection to take a place, forgotten here: a preferred one first, then the others
  // in the order their headers arrived. Only when hasArrival().
  Id takeArrival();

  // Connections whose header arrived and that wait for a place.
  std::size_t arrivals() const { return arrivals_; }
  // Every connection in the lobby.
  std::size_t size() const { return entries_.size(); }
  std::size_t limit() const { return limit_; }

 private:
  struct Entry {
    Progress progress = Progress::kUnheard;
    std::uint64_t order = 0;  // when it was accepted, or when its header arrived
    Clock::time_point accepted;
  };
  static bool arrived(Progress progress) { return progress >= Progress::kArrived; }
  bool stayed(const Entry& entry, Clock::time_point now) const;
  // The first in order among those of `progress`.
  std::map<Id, Entry>::const_iterator first(Progress progress) const;
  std::map<Id, Entry>::const_iterator nextArrival() const;

  std::size_t limit_;
  Clock::duration minimumStay_;
  std::map<Id, Entry> entries_;
  std::size_t arrivals_ = 0;
  std::uint64_t nextOrder_ = 0;
};

}  // namespace tamsel::local_http
