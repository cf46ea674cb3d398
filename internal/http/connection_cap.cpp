/*
 * Keeps an entry per connection with its phase and a running number for when it entered it, and
 * picks the one to close by comparing both. A chosen entry stops counting at once but stays until
 * its owner calls close.
 */
#include "internal/http/connection_cap.h"

#include <algorithm>

namespace tamsel::local_http {

ConnectionCap::Id ConnectionCap::open(Clock::time_point now) {
  const Id id = ++nextId_;
  entries_.emplace(id, Entry{Phase::kNew, ++nextOrder_, now});
  ++counted_;
  return id;
}

bool ConnectionCap::setPhase(Id id, Phase phase) {
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.closedForRoom) return false;
  it->second.phase = phase;
  // Setting the same phase again also renews the order and moves the connection to the back.
  it->second.order = ++nextOrder_;
  return true;
}

void ConnectionCap::close(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // A connection closed for room was already uncounted when chosen.
  if (!it->second.closedForRoom) --counted_;
  entries_.erase(it);
}

std::optional<ConnectionCap::Id> ConnectionCap::closeForRoom(Clock::time_point now, Clock::time_point* retry,
                                                            bool preferred) {
  std::map<Id, Entry>::iterator chosen = entries_.end();
  Clock::time_point firstGraceEnd = Clock::time_point::max();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& entry = it->second;
    if (entry.closedForRoom || entry.phase == Phase::kKept || (entry.phase == Phase::kPaced && !preferred)) continue;
    if (entry.phase == Phase::kNew && now - entry.opened < newGrace_) {
      firstGraceEnd = std::min(firstGraceEnd, entry.opened + newGrace_);
      continue;
    }
    // Relies on the order of the enum: an earlier phase goes first, then the lower order number.
    if (chosen == entries_.end() || entry.phase < chosen->second.phase ||
        (entry.phase == chosen->second.phase && entry.order < chosen->second.order)) {
      chosen = it;
    }
  }
  // Set even when a connection was chosen.
  if (retry != nullptr) *retry = firstGraceEnd;
  if (chosen == entries_.end()) return std::nullopt;
  chosen->second.closedForRoom = true;
  --counted_;
  return chosen->first;
}

std::size_t ConnectionCap::inPhase(Phase phase) const {
  std::size_t count = 0;
  for (const auto& [id, entry] : entries_) {
    if (!entry.closedForRoom && entry.phase == phase) ++count;
  }
  return count;
}

}  // namespace tamsel::local_http
