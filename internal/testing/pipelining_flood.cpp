#include "internal/testing/pipelining_flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace testing_support {

namespace {

constexpr int kSmallBuffer = 4096;
constexpr int kSmallSegment = 536;

}  // namespace

PipeliningFlood::PipeliningFlood(std::string address, std::string request, int connections)
    : address_(std::move(address)), connections_(static_cast<size_t>(connections)) {
  for (int i = 0; i < 64; ++i) batch_ += request;
  for (auto& connection : connections_) open(connection);
}

PipeliningFlood::~PipeliningFlood() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (auto& connection : connections_) ::close(connection.fd);
}

void PipeliningFlood::open(Connection& connection) {
  if (connection.fd >= 0) ::close(connection.fd);
  connection = Connection{};
  const size_t colon = address_.rfind(':');
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(static_cast<uint16_t>(std::atoi(address_.c_str() + colon + 1)));
  inet_pton(AF_INET, address_.substr(0, colon).c_str(), &in4.sin_addr);
  connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Small buffers: the server's replies back up after a few, and ours soon after it stops reading.
  // A small segment size announced to the server keeps its send buffer small too (the system sizes
  // it by the segment size), so it stops reading after a few hundred replies, not a few thousand.
  ::setsockopt(connection.fd, SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof kSmallBuffer);
  ::setsockopt(connection.fd, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
  ::setsockopt(connection.fd, IPPROTO_TCP, TCP_MAXSEG, &kSmallSegment, sizeof kSmallSegment);
  if (connection.fd < 0 || ::connect(connection.fd, reinterpret_cast<sockaddr*>(&in4), sizeof in4) != 0) {
    // The server has gone (or the system is out of sockets): this connection sits the flood out.
    if (connection.fd >= 0) ::close(connection.fd);
    connection.fd = -1;
    return;
  }
  ::fcntl(connection.fd, F_SETFL, ::fcntl(connection.fd, F_GETFL) | O_NONBLOCK);
}

bool PipeliningFlood::pump(Connection& connection) {
  if (connection.fd < 0) return true;
  while (true) {
    // Whole requests only: a send may take part of the batch, the next goes on from there.
    const ssize_t n =
        ::send(connection.fd, batch_.data() + connection.offset, batch_.size() - connection.offset, MSG_NOSIGNAL);
    if (n > 0) {
      connection.offset = (connection.offset + static_cast<size_t>(n)) % batch_.size();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

void PipeliningFlood::reopenIfClosed(Connection& connection, short revents) {
  if ((revents & (POLLERR | POLLHUP | POLLRDHUP)) == 0 && (revents & POLLOUT) == 0) return;
  if ((revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0 || !pump(connection)) {
    ++closed_;
    open(connection);
    pump(connection);
  }
}

bool PipeliningFlood::pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> all(connections_.size());
  for (size_t i = 0; i < connections_.size(); ++i) all[i] = {connections_[i].fd, POLLOUT | POLLRDHUP, POLLOUT};
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (size_t i = 0; i < all.size(); ++i) reopenIfClosed(connections_[i], all[i].revents);
    for (size_t i = 0; i < all.size(); ++i) all[i] = {connections_[i].fd, POLLOUT | POLLRDHUP, 0};
    // A short wait: the condition is checked again even when no connection takes more.
    ::poll(all.data(), all.size(), 10);
  }
  return true;
}

int PipeliningFlood::backedUpSockets(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    unsigned slot = 0, localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
    unsigned long sendQueue = 0, receiveQueue = 0;
    if (std::sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X %8lX:%8lX", &slot, &localAddress, &localPort,
                    &remoteAddress, &remotePort, &state, &sendQueue, &receiveQueue) != 8)
      continue;
    if (static_cast<int>(localPort) == port && state == 1 && sendQueue > 0) ++count;
  }
  return count;
}

void PipeliningFlood::keepUp() {
  thread_ = std::thread([this] {
    while (!stop_) {
      std::vector<pollfd> all;
      for (auto& connection : connections_) all.push_back({connection.fd, POLLOUT | POLLRDHUP, 0});
      // The time-out only lets the thread see that the flood is over.
      if (::poll(all.data(), all.size(), 20) <= 0) continue;
      for (size_t i = 0; i < all.size(); ++i) reopenIfClosed(connections_[i], all[i].revents);
    }
  });
}

bool PipeliningFlood::anyClosedWithin(std::chrono::milliseconds limit) {
  std::vector<pollfd> all;
  for (auto& connection : connections_) all.push_back({connection.fd, POLLRDHUP, 0});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = ::poll(all.data(), all.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    for (const auto& p : all) {
      if ((p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0) return true;
    }
  }
}

}  // namespace testing_support
