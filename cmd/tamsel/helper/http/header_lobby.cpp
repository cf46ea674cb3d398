/*
 * Holds accepted sockets while their first request header comes in, and gives each one up as an
 * arrival or closes it. Each socket is kept twice under its descriptor: in entries_ with its
 * framing and deadline, and in order_, which ranks it. add() and read() both go through readNow(),
 * which feeds received bytes to the framing and tells order_ once the header is whole or refused.
 * makeRoom() has to succeed before add(), and takeArrival() passes the socket on to its caller.
 */
#include "cmd/tamsel/helper/http/header_lobby.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tamsel {

namespace {

constexpr std::size_t kLobbyReadChunk = 64 * 1024;

}  // namespace

HeaderLobby::HeaderLobby(std::size_t limit, Clock::duration minimumStay, local_http::FramingLimits framing,
                         Clock::duration headerTimeout, std::function<bool(const local_http::RequestFraming&)> prefer)
    : framing_(framing), headerTimeout_(headerTimeout), prefer_(std::move(prefer)), order_(limit, minimumStay) {}

HeaderLobby::~HeaderLobby() {
  for (auto& [fd, entry] : entries_) ::close(fd);
}

// The kernel may hand the same number to the next accepted socket, so both records of it go along
// with the descriptor.
void HeaderLobby::close(int fd) {
  order_.remove(static_cast<local_http::ConnectionLobby::Id>(fd));
  entries_.erase(fd);
  ::close(fd);
}

bool HeaderLobby::makeRoom(Clock::time_point now) {
  while (order_.full()) {
    const auto chosen = order_.toGiveUp(now);
    if (!chosen) return false;
    const int fd = static_cast<int>(*chosen);
    if (!arrived(entries_.at(fd).step)) {
      // Its request may have come since the last read: then it goes on to a place first, and the
      // newcomer waits for the next round.
      if (readNow(fd)) {
        // True means still no whole header after this read, so it is given up. If readNow() closed
        // it instead, neither branch runs and the loop checks again for room.
        close(fd);
      } else if (entries_.contains(fd)) {
        return false;
      }
      continue;
    }
    close(fd);  // a waiting arrival, not the plug-in's, that has stayed
  }
  return true;
}

void HeaderLobby::add(int fd, Clock::time_point now) {
  order_.add(static_cast<local_http::ConnectionLobby::Id>(fd), now);
  Entry entry{now + headerTimeout_, std::make_unique<local_http::RequestFraming>(framing_)};
  entry.step = entry.framing->begin();
  entries_.emplace(fd, std::move(entry));
  // Both records must exist before this read, which may already advance the connection or close
  // it.
  readNow(fd);
}

bool HeaderLobby::closeUnheard() {
  const auto unheard = order_.oldestUnheard();
  if (!unheard) return false;
  close(static_cast<int>(*unheard));
  return true;
}

void HeaderLobby::watch(std::vector<pollfd>& fds) const {
  for (const auto& [fd, entry] : entries_) {
    if (!arrived(entry.step)) fds.push_back({fd, POLLIN, 0});
  }
}

bool HeaderLobby::readNow(int fd) {
  auto it = entries_.find(fd);
  if (it == entries_.end()) return false;
  Entry& entry = it->second;
  if (arrived(entry.step)) return false;
  const auto space = entry.framing->space(kLobbyReadChunk);
  const ssize_t count = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    // Nothing was read, so the space taken above is handed back with zero bytes and the connection
    // stays.
    entry.framing->received(0);
    return true;
  }
  if (count <= 0) {
    // Gone before its header was whole: nothing to answer.
    close(fd);
    return false;
  }
  entry.step = entry.framing->received(static_cast<std::size_t>(count));
  if (!arrived(entry.step)) return true;
  // A refused header is never shown to prefer_, and without a prefer_ no connection is preferred.
  const bool preferred = entry.step == Step::kHeader && prefer_ && prefer_(*entry.framing);
  entry.preferred = preferred;
  order_.advance(static_cast<local_http::ConnectionLobby::Id>(fd), preferred ? Progress::kPreferred : Progress::kArrived);
  return false;
}

void HeaderLobby::read(std::span<const pollfd> polled, Clock::time_point now) {
  for (const pollfd& p : polled) {
    if (p.revents != 0) readNow(p.fd);
  }
  for (auto it = entries_.begin(); it != entries_.end();) {
    const int fd = it->first;
    // Checked after the reads, so a header completed in this same round is kept even if its
    // deadline has passed.
    const bool late = !arrived(it->second.step) && it->second.deadline <= now;
    // Step on first: close() erases the entry, which would leave an iterator to it invalid.
    ++it;
    if (late) close(fd);
  }
}

HeaderLobby::Clock::time_point HeaderLobby::nextDeadline() const {
  Clock::time_point first = Clock::time_point::max();
  for (const auto& [fd, entry] : entries_) {
    if (!arrived(entry.step) && entry.deadline < first) first = entry.deadline;
  }
  return first;
}

HeaderLobby::Arrival HeaderLobby::takeArrival() {
  const int fd = static_cast<int>(order_.takeArrival());
  auto it = entries_.find(fd);
  Arrival arrival{fd, std::move(it->second.framing), it->second.step, it->second.preferred};
  // The descriptor stays open and is now the caller's to close; with the entry gone, the
  // destructor won't touch it.
  entries_.erase(it);
  return arrival;
}

}  // namespace tamsel
