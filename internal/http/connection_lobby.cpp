#include "internal/http/connection_lobby.h"

namespace tamsel::local_http {

std::optional<ConnectionLobby::Id> ConnectionLobby::add(Id id) {
  std::optional<Id> closed;
  if (entries_.size() >= limit_) {
    closed = leastProgress(Progress::kPreferred);
    remove(*closed);
  }
  entries_[id] = Entry{Progress::kSilent, ++nextOrder_};
  return closed;
}

void ConnectionLobby::advance(Id id, Progress progress) {
  auto it = entries_.find(id);
  if (it == entries_.end() || progress <= it->second.progress) return;
  if (arrived(progress)) {
    if (!arrived(it->second.progress)) ++arrivals_;
    // Arrivals take their places in the order their headers arrived.
    it->second.order = ++nextOrder_;
  }
  it->second.progress = progress;
}

void ConnectionLobby::remove(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (arrived(it->second.progress)) --arrivals_;
  entries_.erase(it);
}

std::optional<ConnectionLobby::Id> ConnectionLobby::leastProgress(Progress atMost) const {
  auto chosen = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& entry = it->second;
    if (entry.progress > atMost) continue;
    if (chosen == entries_.end() || entry.progress < chosen->second.progress ||
        (entry.progress == chosen->second.progress && entry.order < chosen->second.order)) {
      chosen = it;
    }
  }
  if (chosen == entries_.end()) return std::nullopt;
  return chosen->first;
}

std::map<ConnectionLobby::Id, ConnectionLobby::Entry>::const_iterator ConnectionLobby::nextArrival() const {
  auto chosen = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& entry = it->second;
    if (!arrived(entry.progress)) continue;
    if (chosen == entries_.end() || entry.progress > chosen->second.progress ||
        (entry.progress == chosen->second.progress && entry.order < chosen->second.order)) {
      chosen = it;
    }
  }
  return chosen;
}

bool ConnectionLobby::preferredArrival() const { return nextArrival()->second.progress == Progress::kPreferred; }

ConnectionLobby::Id ConnectionLobby::takeArrival() {
  const Id id = nextArrival()->first;
  remove(id);
  return id;
}

}  // namespace tamsel::local_http
