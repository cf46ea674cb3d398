#include "cmd/tamsel/helper/header_lobby.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd/tamsel/helper/http_server.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using Clock = HeaderLobby::Clock;

// One connection into the lobby: the lobby holds one end, the test plays the peer on the other.
struct Peer {
  int lobbySide = -1;
  int fd = -1;
  Peer() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    lobbySide = pair[0];
    fd = pair[1];
  }
  ~Peer() { ::close(fd); }
  void send(const std::string& bytes) const { EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }
  // Whether the lobby has closed its end.
  bool closed() const {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }
};

// Lets the lobby read whatever its connections have sent.
void readAll(HeaderLobby& lobby, Clock::time_point now) {
  std::vector<pollfd> fds;
  lobby.watch(fds);
  ::poll(fds.data(), fds.size(), 0);
  lobby.read(fds, now);
}

HeaderLobby lobbyOf(std::size_t limit) {
  return HeaderLobby(limit, helperFramingLimits(), 10s, [](const local_http::RequestFraming& framing) {
    return framing.header().find("X-Token") != framing.header().end();
  });
}

// Past its limit the lobby closes what has made the least progress: a connection that sent
// nothing, then one still sending its header, the oldest first; the plug-in's waits for a place.
TEST(HeaderLobbyTest, ClosesTheConnectionOfLeastProgress) {
  HeaderLobby lobby = lobbyOf(3);
  const auto now = Clock::now();
  Peer silent, sending, plugin, later, last;
  lobby.add(silent.lobbySide, now);
  lobby.add(sending.lobbySide, now);
  lobby.add(plugin.lobbySide, now);
  sending.send("GET /a HTTP/1.1\r\n");
  plugin.send("GET /plugin HTTP/1.1\r\nHost: x\r\nX-Token: t\r\n\r\n");
  readAll(lobby, now);
  EXPECT_EQ(lobby.arrivals(), 1u);

  lobby.add(later.lobbySide, now);
  EXPECT_TRUE(silent.closed());
  later.send("GET /b");
  readAll(lobby, now);
  lobby.add(last.lobbySide, now);
  EXPECT_TRUE(sending.closed());
  EXPECT_FALSE(later.closed());
  EXPECT_FALSE(plugin.closed());

  ASSERT_TRUE(lobby.hasArrival());
  HeaderLobby::Arrival arrival = lobby.takeArrival();
  EXPECT_EQ(arrival.fd, plugin.lobbySide);
  EXPECT_EQ(arrival.step, HeaderLobby::Step::kHeader);
  EXPECT_EQ(arrival.framing->header().target(), "/plugin");
  ::close(arrival.fd);
}

// The plug-in's header takes the first place even when others' headers came before it; a header
// that never ends is closed at its time-out, unanswered.
TEST(HeaderLobbyTest, PluginFirstAndHeadersEndInTime) {
  HeaderLobby lobby = lobbyOf(10);
  const auto now = Clock::now();
  Peer first, plugin, slow;
  lobby.add(first.lobbySide, now);
  lobby.add(plugin.lobbySide, now);
  lobby.add(slow.lobbySide, now);
  first.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
  readAll(lobby, now);
  plugin.send("GET /plugin HTTP/1.1\r\nHost: x\r\nX-Token: t\r\n\r\n");
  slow.send("GET /slow HTTP/1.1\r\n");
  readAll(lobby, now);
  EXPECT_EQ(lobby.nextDeadline(), now + 10s);
  readAll(lobby, now + 10s);
  EXPECT_TRUE(slow.closed());
  EXPECT_EQ(lobby.nextDeadline(), Clock::time_point::max());

  std::vector<std::string> order;
  while (lobby.hasArrival()) {
    HeaderLobby::Arrival arrival = lobby.takeArrival();
    order.emplace_back(arrival.framing->header().target());
    ::close(arrival.fd);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/plugin", "/first"}));
}

}  // namespace
}  // namespace tamsel
