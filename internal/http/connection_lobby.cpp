#include "internal/http/connection_lobby.h"

namespace tamsel::local_http {

std::map<ConnectionLobby::Id, ConnectionLobby::Entry>::const_iterator ConnectionLobby::first(Progress progress) const {
  auto chosen = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.progress != progress) continue;
    if (chosen == entries_.end() || it->second.order < chosen->second.order) chosen = it;
  }
  return chosen;
}

bool ConnectionLobby::stayed(const Entry& entry, Clock::time_point now) const {
  return now - entry.accepted >= minimumStay_;
}

std::optional<ConnectionLobby::Id> ConnectionLobby::toGiveUp(Clock::time_point now) const {
  // The unheard accepted first has stayed longest: when its stay is not over, no other's is.
  if (const auto unheard = first(Progress::kUnheard); unheard != entries_.end() && stayed(unheard->second, now)) {
    return unheard->first;
  }
  // A waiting arrival that is not preferred (another program's request) goes before a newcomer
  // waits, once it has stayed too; a preferred one never goes for an unknown newcomer.
  auto chosen = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.progress != Progress::kArrived || !stayed(it->second, now)) continue;
    if (chosen == entries_.end() || it->second.order < chosen->second.order) chosen = it;
  }
  if (chosen == entries_.end()) return std::nullopt;
  return chosen->first;
}

ConnectionLobby::Clock::time_point ConnectionLobby::nextRoom() const {
  auto next = Clock::time_point::max();
  for (const auto& [id, entry] : entries_) {
    if (entry.progress != Progress::kPreferred && entry.accepted + minimumStay_ < next) {
      next = entry.accepted + minimumStay_;
    }
  }
  return next;
}

void ConnectionLobby::add(Id id, Clock::time_point now) {
  entries_[id] = Entry{Progress::kUnheard, ++nextOrder_, now};
}

void ConnectionLobby::advance(Id id, Progress progress) {
  auto it = entries_.find(id);
  if (it == entries_.end() || progress <= it->second.progress) return;
  if (!arrived(it->second.progress)) ++arrivals_;
  // Arrivals take their places in the order their headers arrived.
  it->second.order = ++nextOrder_;
  it->second.progress = progress;
}

void ConnectionLobby::remove(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (arrived(it->second.progress)) --arrivals_;
  entries_.erase(it);
}

std::optional<ConnectionLobby::Id> ConnectionLobby::oldestUnheard() const {
  const auto unheard = first(Progress::kUnheard);
  if (unheard == entries_.end()) return std::nullopt;
  return unheard->first;
}

std::map<ConnectionLobby::Id, ConnectionLobby::Entry>::const_iterator ConnectionLobby::nextArrival() const {
  const auto preferred = first(Progress::kPreferred);
  return preferred != entries_.end() ? preferred : first(Progress::kArrived);
}

bool ConnectionLobby::preferredArrival() const { return nextArrival()->second.progress == Progress::kPreferred; }

ConnectionLobby::Id ConnectionLobby::takeArrival() {
  const Id id = nextArrival()->first;
  remove(id);
  return id;
}

}  // namespace tamsel::local_http
