/*
 * Keeps a fixed number of slots in fds_, each holding a TCP connection that has sent the opening
 * bytes, or -1 where opening failed. The constructor fills the slots; after keepUp() a background
 * thread polls them and refills closed ones in place, until the destructor stops it.
 */
#include "internal/testing/lobby_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testing_support {

LobbyFlood::LobbyFlood(std::string address, std::string opening, int connections)
    : address_(std::move(address)), opening_(std::move(opening)) {
  for (int i = 0; i < connections; ++i) fds_.push_back(open());
}

LobbyFlood::~LobbyFlood() {
  stop_ = true;
  // Joined before the descriptors are closed, since the thread still replaces entries of fds_; its
  // poll returns within 20 ms, so it soon sees stop_.
  if (thread_.joinable()) thread_.join();
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

int LobbyFlood::open() {
  const size_t colon = address_.rfind(':');
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(static_cast<uint16_t>(std::atoi(address_.c_str() + colon + 1)));
  inet_pton(AF_INET, address_.substr(0, colon).c_str(), &in4.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A connection waiting in the server's listen queue is already connected: its bytes wait there.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&in4), sizeof in4) != 0 ||
      (!opening_.empty() && ::send(fd, opening_.data(), opening_.size(), MSG_NOSIGNAL) < 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void LobbyFlood::keepUp() {
  // Call once only: assigning to a joinable std::thread terminates the program.
  thread_ = std::thread([this] {
    std::vector<pollfd> polled;
    char discard[4096];
    while (!stop_) {
      polled.clear();
      for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
      ::poll(polled.data(), polled.size(), 20);
      for (size_t i = 0; i < fds_.size() && !stop_; ++i) {
        int& fd = fds_[i];
        // A slot at -1 is ignored by poll and gets another try each round.
        if (fd >= 0) {
          if (polled[i].revents == 0) continue;
          const ssize_t n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
          // What is left after this is an orderly close (0) or a hard error such as a reset.
          if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) continue;
          ::close(fd);
          ++closed_;
        }
        // Opened again at once, as a program bent on keeping the lobby full does.
        fd = open();
      }
    }
  });
}

}  // namespace testing_support
