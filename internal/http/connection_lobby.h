// The lobby of a local HTTP server: the connections accepted but still waiting for the header of
// their first request. Another program can open connections by the hundred and send nothing, or
// send a header a byte at a time; in the lobby they cost a descriptor each and take no place under
// the connection cap (ConnectionCap) from anyone. A connection leaves the lobby for a place once
// its header has arrived (or been refused); one the server prefers (the plug-in's, the page's)
// before every other, the rest in the order their headers arrived.
//
// The lobby has its own, larger limit. Past it, the connection that has made the least progress
// is closed for a newcomer: one that sent nothing, then one still sending its header, then one
// waiting for a place, then a preferred one; within each the oldest first. Plain data without
// sockets or clocks: the server keeps the connections, reads them, times their headers out and
// closes the ones this chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace tamsel::local_http {

class ConnectionLobby {
 public:
  // What a connection has done so far; a lower one is closed first.
  enum class Progress { kSilent, kSending, kArrived, kPreferred };
  using Id = std::uint64_t;

  explicit ConnectionLobby(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

  // Registers a connection just accepted, silent. When the lobby was full, the connection of least
  // progress is forgotten first and returned: its owner closes it.
  std::optional<Id> add(Id id);
  // Records what a connection has done: it sent bytes, or its header arrived (preferred or not)
  // and it waits for a place. Never moves a connection back.
  void advance(Id id, Progress progress);
  // Forgets a connection that ended in the lobby; nothing when it is not here.
  void remove(Id id);
  // The connection of least progress among those that made no more than `atMost`, oldest first.
  std::optional<Id> leastProgress(Progress atMost) const;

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
    Progress progress = Progress::kSilent;
    std::uint64_t order = 0;  // when it was accepted, or when its header arrived
  };
  static bool arrived(Progress progress) { return progress >= Progress::kArrived; }
  std::map<Id, Entry>::const_iterator nextArrival() const;

  std::size_t limit_;
  std::map<Id, Entry> entries_;
  std::size_t arrivals_ = 0;
  std::uint64_t nextOrder_ = 0;
};

}  // namespace tamsel::local_http
