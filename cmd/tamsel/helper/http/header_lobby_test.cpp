#include "cmd/tamsel/helper/http/header_lobby.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd/tamsel/helper/http/http_server.h"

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

// The targets of the arrivals in the order they take places; their connections are closed.
std::vector<std::string> takeEveryArrival(HeaderLobby& lobby) {
  std::vector<std::string> order;
  while (lobby.hasArrival()) {
    HeaderLobby::Arrival arrival = lobby.takeArrival();
    order.emplace_back(arrival.framing->header().target());
    ::close(arrival.fd);
  }
  return order;
}

HeaderLobby lobbyOf(std::size_t limit) {
  return HeaderLobby(limit, 100ms, helperFramingLimits(), 10s, [](const local_http::RequestFraming& framing) {
    return framing.header().find("X-Token") != framing.header().end();
  });
}

// A newcomer is read as soon as it is taken in, and one about to be given up is read first: a
// request waiting in its socket is never closed unread. A full lobby gives up the connection that
// has waited longest without a whole header (a byte sent counts for nothing), once it has stayed;
// until then it takes no newcomer. The plug-in's request is never given up.
TEST(HeaderLobbyTest, ReadsBeforeItJudgesAndGivesUpTheLongestUnheardOnceItStayed) {
  HeaderLobby lobby = lobbyOf(3);
  const auto t0 = Clock::now();
  Peer oneByte, silent, plugin, later;
  oneByte.send("G");
  ASSERT_TRUE(lobby.makeRoom(t0));
  lobby.add(oneByte.lobbySide, t0);
  lobby.add(silent.lobbySide, t0 + 10ms);
  plugin.send("GET /plugin HTTP/1.1\r\nHost: x\r\nX-Token: t\r\n\r\n");
  lobby.add(plugin.lobbySide, t0 + 20ms);
  EXPECT_EQ(lobby.arrivals(), 1u) << "the newcomer's request was not read when it was taken in";

  EXPECT_FALSE(lobby.mayTakeNewcomer(t0 + 50ms));
  EXPECT_FALSE(lobby.makeRoom(t0 + 50ms));
  EXPECT_EQ(lobby.nextRoom(), t0 + 100ms);
  EXPECT_FALSE(oneByte.closed());
  EXPECT_TRUE(lobby.mayTakeNewcomer(t0 + 100ms));
  ASSERT_TRUE(lobby.makeRoom(t0 + 100ms));
  EXPECT_TRUE(oneByte.closed());
  EXPECT_FALSE(silent.closed());
  lobby.add(later.lobbySide, t0 + 100ms);

  // Its request came after the last read: it is read, not closed, and the newcomer waits a round.
  silent.send("GET /silent HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(lobby.makeRoom(t0 + 150ms));
  EXPECT_FALSE(silent.closed());
  EXPECT_EQ(lobby.arrivals(), 2u);

  EXPECT_EQ(takeEveryArrival(lobby), (std::vector<std::string>{"/plugin", "/silent"}));
  EXPECT_FALSE(later.closed());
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

  EXPECT_EQ(takeEveryArrival(lobby), (std::vector<std::string>{"/plugin", "/first"}));
}

}  // namespace
}  // namespace tamsel
