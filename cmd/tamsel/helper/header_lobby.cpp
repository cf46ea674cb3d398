/*
 * Holds accepted sockets in a map keyed by descriptor until their first request header is whole or
 * refused. Callers poll what watch() lists and pass it to read(), which feeds each framing and
 * raises the entry's progress; takeArrival() then hands descriptor and framing over. Progress,
 * with order breaking ties, decides both who is closed for room and who leaves first, and
 * arrivals_ counts the entries at kArrived or above.
 */
#include "cmd/tamsel/helper/header_lobby.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tamsel {

namespace {

constexpr std::size_t kLobbyReadChunk = 64 * 1024;

}  // namespace

HeaderLobby::HeaderLobby(std::size_t limit, local_http::FramingLimits framing, Clock::duration headerTimeout,
                         std::function<bool(const local_http::RequestFraming&)> prefer)
    : limit_(limit == 0 ? 1 : limit), framing_(framing), headerTimeout_(headerTimeout), prefer_(std::move(prefer)) {}

HeaderLobby::~HeaderLobby() {
  for (auto& [fd, entry] : entries_) ::close(fd);
}

void HeaderLobby::close(std::map<int, Entry>::iterator it) {
  if (it->second.progress >= Progress::kArrived) --arrivals_;
  ::close(it->first);
  entries_.erase(it);
}

std::map<int, HeaderLobby::Entry>::iterator HeaderLobby::leastProgress(Progress atMost) {
  auto chosen = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& entry = it->second;
    if (entry.progress > atMost) continue;
    if (chosen == entries_.end() || entry.progress < chosen->second.progress ||
        (entry.progress == chosen->second.progress && entry.order < chosen->second.order)) {
      chosen = it;
    }
  }
  return chosen;
}

void HeaderLobby::add(int fd, Clock::time_point now) {
  // A limit of at least 1 means a full map is never empty, so leastProgress() finds an entry here.
  // Even a preferred arrival can be closed when nothing ranks lower.
  if (entries_.size() >= limit_) close(leastProgress(Progress::kPreferred));
  Entry entry{++nextOrder_, now + headerTimeout_, std::make_unique<local_http::RequestFraming>(framing_)};
  entry.step = entry.framing->begin();
  entries_.emplace(fd, std::move(entry));
}

bool HeaderLobby::closeUnheard() {
  auto it = leastProgress(Progress::kSending);
  if (it == entries_.end()) return false;
  close(it);
  return true;
}

void HeaderLobby::watch(std::vector<pollfd>& fds) const {
  for (const auto& [fd, entry] : entries_) {
    if (entry.progress < Progress::kArrived) fds.push_back({fd, POLLIN, 0});
  }
}

void HeaderLobby::read(std::span<const pollfd> polled, Clock::time_point now) {
  for (const pollfd& p : polled) {
    if (p.revents == 0) continue;
    auto it = entries_.find(p.fd);
    // A descriptor may have left the map since it was polled, and an arrived entry takes no more
    // bytes here.
    if (it == entries_.end() || it->second.progress >= Progress::kArrived) continue;
    Entry& entry = it->second;
    const auto space = entry.framing->space(kLobbyReadChunk);
    // One recv per connection and pass keeps a fast sender from holding up the rest; MSG_DONTWAIT
    // keeps the accepting thread from blocking.
    const ssize_t count = ::recv(p.fd, space.data(), space.size(), MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      entry.framing->received(0);
      continue;
    }
    if (count <= 0) {
      // Gone before its header was whole: nothing to answer.
      close(it);
      continue;
    }
    entry.progress = Progress::kSending;
    entry.step = entry.framing->received(static_cast<std::size_t>(count));
    if (entry.step == Step::kHeader || entry.step == Step::kRefused) {
      const bool preferred = entry.step == Step::kHeader && prefer_ && prefer_(*entry.framing);
      entry.progress = preferred ? Progress::kPreferred : Progress::kArrived;
      // Renumbering makes arrivals queue by header completion, not accept: of connections 1 and 2,
      // if 2 completes first it becomes 3, the other 4, and 2 goes first among equals.
      entry.order = ++nextOrder_;
      ++arrivals_;
    }
  }
  // Runs after the reads, so a header completed in this pass survives a deadline that has just
  // passed. The next iterator is taken first because close() erases the current one.
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (it->second.progress < Progress::kArrived && it->second.deadline <= now) close(it);
    it = next;
  }
}

HeaderLobby::Clock::time_point HeaderLobby::nextDeadline() const {
  Clock::time_point first = Clock::time_point::max();
  for (const auto& [fd, entry] : entries_) {
    if (entry.progress < Progress::kArrived && entry.deadline < first) first = entry.deadline;
  }
  return first;
}

HeaderLobby::Arrival HeaderLobby::takeArrival() {
  auto chosen = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& entry = it->second;
    if (entry.progress < Progress::kArrived) continue;
    if (chosen == entries_.end() || entry.progress > chosen->second.progress ||
        (entry.progress == chosen->second.progress && entry.order < chosen->second.order)) {
      chosen = it;
    }
  }
  // Needs an arrival, or chosen is end(). The entry is erased without closing its socket, which
  // the caller now owns.
  Arrival arrival{chosen->first, std::move(chosen->second.framing), chosen->second.step};
  --arrivals_;
  entries_.erase(chosen);
  return arrival;
}

}  // namespace tamsel
