// The bridge's server on its own, against other programs on the computer that connect to it: what
// they send or leave unsent must neither keep the host busy nor keep the page's requests out.
#include "plugin/web/WebBridgeServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/testing/http_client.h"
#include "internal/testing/lobby_flood.h"
#include "plugin/testing/WaitUntil.h"

namespace {

using testing_support::HttpConnection;
using testing_support::httpRequestText;
using pelmo_testing::waitUntil;

std::unique_ptr<pelmo::WebBridgeServer> pageServer() {
  return std::make_unique<pelmo::WebBridgeServer>(
      [](const std::string& path) -> std::optional<pelmo::WebBridgeServer::Answer> {
        if (path == "/") return pelmo::WebBridgeServer::Answer{"<!doctype html>", "text/html"};
        return std::nullopt;
      },
      [](const juce::var&) {});
}

std::string hostOf(const pelmo::WebBridgeServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

struct Streamed {
  std::size_t bytes = 0;
  bool endedByPeer = false;
};

// Sends `piece` again and again, `pause` apart, without reading, until the peer ends the
// connection, `most` bytes have gone or `limit` has passed.
Streamed streamUntilEnded(int fd, const std::string& piece, std::chrono::milliseconds pause, std::size_t most,
                          std::chrono::seconds limit) {
  timeval wait{0, 100 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  const auto end = std::chrono::steady_clock::now() + limit;
  Streamed streamed;
  while (streamed.bytes < most && std::chrono::steady_clock::now() < end) {
    const auto sent = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (sent < 0) {
      streamed.endedByPeer = true;
      break;
    }
    streamed.bytes += static_cast<std::size_t>(sent);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return streamed;
}

// A refused request's connection is read to its end for a short while and a few bytes in all,
// not for as long as its peer keeps sending: neither a fast stream of junk nor a trickle keeps the
// server reading.
TEST(WebBridgeServerPeers, StopsReadingARefusedRequestsJunkSoon) {
  auto server = pageServer();
  ASSERT_TRUE(server->start());
  const auto host = hostOf(*server);
  struct Case {
    const char* name;
    std::string piece;
    std::chrono::milliseconds pause;
  };
  const std::vector<Case> cases = {
      {"a fast stream", std::string(64 * 1024, 'j'), std::chrono::milliseconds(0)},
      {"a trickle", "j", std::chrono::milliseconds(20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection junk(host);
    ASSERT_TRUE(junk.send(httpRequestText("GET", "/nope", {{"Host", host}})));
    // Far past the 1 MiB drained plus what both sockets buffer, and far below what a server that
    // reads on moves in a few seconds; the time is only a backstop for a server that hangs.
    const auto streamed = streamUntilEnded(junk.fd(), c.piece, c.pause, 64 * 1024 * 1024, std::chrono::seconds(60));
    EXPECT_TRUE(streamed.endedByPeer) << streamed.bytes << " bytes sent and still read";
  }
  EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
}

// Silent connections opened before and after the page's new one (as another program on the
// computer may keep them open) wait in the lobby without a place: the page's connection, however
// long it waits to send, is answered, and none of them is accepted and closed in turn, which would
// keep the host busy while the program reopens them.
TEST(WebBridgeServerPeers, ThePagesSlowNewConnectionIsAnsweredBesideAFloodOfSilentOnes) {
  struct Case {
    int before;
    int after;
  };
  for (const auto& c : {Case{40, 0}, Case{200, 40}}) {
    SCOPED_TRACE(std::to_string(c.before) + " before, " + std::to_string(c.after) + " after");
    auto server = pageServer();
    // Longer than the test can take, so that the page's wait, however slow the machine, is inside it.
    server->setRequestTimeout(std::chrono::minutes(10));
    ASSERT_TRUE(server->start());
    const auto host = hostOf(*server);
    const auto everyone = static_cast<std::size_t>(c.before + 1 + c.after);
    ASSERT_LT(everyone, server->lobbyLimit());
    std::vector<std::unique_ptr<HttpConnection>> flood;
    for (int i = 0; i < c.before; ++i) flood.push_back(std::make_unique<HttpConnection>(host));
    HttpConnection page(host);
    for (int i = 0; i < c.after; ++i) flood.push_back(std::make_unique<HttpConnection>(host));
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() == everyone; }))
        << server->openConnections() << " of " << everyone << " taken in";
    ASSERT_TRUE(page.send(httpRequestText("GET", server->pathPrefix(), {{"Host", host}})));
    const auto reply = page.read();
    ASSERT_TRUE(reply.has_value()) << "the page's connection was closed or not served";
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(server->openConnections(), everyone);
    EXPECT_EQ(server->acceptAttempts(), everyone) << "silent connections were closed and came again";
  }
}

// Connections that send one byte and reconnect whenever closed, a few more than the lobby holds:
// a connection of the page's accepted a moment before its request arrived counted as the least
// advanced, and the next newcomer closed it. Every request of the page's, each on a new connection
// as a click's POST may be and sent a moment after connecting, is answered. The minimum stay here
// is twenty times that moment.
TEST(WebBridgeServerPeers, EveryPageRequestIsAnsweredBesideReconnectingOneByteConnections) {
  auto server = pageServer();
  server->setLobbyMinimumStay(std::chrono::seconds(2));
  ASSERT_TRUE(server->start());
  const auto host = hostOf(*server);
  testing_support::LobbyFlood flood(host, "G", static_cast<int>(server->lobbyLimit()) + 4);
  flood.keepUp();
  ASSERT_TRUE(waitUntil([&] { return flood.closedByServer() > 0; })) << "the lobby never filled";
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    HttpConnection page(host);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string request =
        i % 2 == 0 ? httpRequestText("GET", server->pathPrefix(), {{"Host", host}})
                   : httpRequestText("POST", server->pathPrefix() + "__juce/post",
                                     {{"Host", host}, {"Origin", "http://" + host}, {"Content-Type", "application/json"}},
                                     R"([{"eventId":"pelmoAction","payload":{"action":"click","id":"save-snapshot"}}])");
    ASSERT_TRUE(page.send(request));
    const auto reply = page.read(std::chrono::seconds(30));
    if (reply && reply->status == (i % 2 == 0 ? 200 : 204)) ++answered;
  }
  EXPECT_EQ(answered, 10);
}

// A program that streams junk into refused requests on many connections (or reconnects as soon as
// one is closed) gets no more read than one connection would: all refused connections drain from
// one allowance, so the server stops reading them long before it has taken 1 MiB from each.
TEST(WebBridgeServerPeers, RefusedConnectionsTogetherAreDrainedForLittle) {
  auto server = pageServer();
  ASSERT_TRUE(server->start());
  const auto host = hostOf(*server);
  constexpr int kConnections = 16;
  std::vector<std::unique_ptr<HttpConnection>> junk;
  for (int i = 0; i < kConnections; ++i) {
    junk.push_back(std::make_unique<HttpConnection>(host));
    ASSERT_TRUE(junk.back()->send(httpRequestText("GET", "/nope", {{"Host", host}})));
  }
  for (auto& connection : junk) {
    const auto streamed = streamUntilEnded(connection->fd(), std::string(64 * 1024, 'j'), std::chrono::milliseconds(0),
                                           64 * 1024 * 1024, std::chrono::seconds(60));
    EXPECT_TRUE(streamed.endedByPeer) << streamed.bytes << " bytes sent and still read";
  }
  EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
  // Each drain ends 2 s after its refusal, and the allowance is 1 MiB every 2 s: however slowly the
  // refusals went out, a few allowances at most, never one per connection.
  EXPECT_LE(server->drainedBytes(), std::size_t{4} * 1024 * 1024) << "each refused connection was read for its own 1 MiB";
}

// When every place is held by a connection of the page's, newcomers whose request has arrived wait
// for one: the page's first, then another program's refused request, each answered once a place
// comes free, none dropped unanswered. Another program's request never closes one of the page's.
TEST(WebBridgeServerPeers, ArrivalsWaitForAPlaceWhenThePageHoldsEvery) {
  auto server = pageServer();
  ASSERT_TRUE(server->start());
  const auto host = hostOf(*server);
  const auto page = httpRequestText("GET", server->pathPrefix(), {{"Host", host}});
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (std::size_t i = 0; i < pelmo::WebBridgeServer::kConnectionLimit; ++i) {
    held.push_back(std::make_unique<HttpConnection>(host));
    ASSERT_TRUE(held.back()->send(page));
    const auto reply = held.back()->read();
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->status, 200);
  }
  HttpConnection other(host);
  ASSERT_TRUE(other.send(httpRequestText("GET", "/nope", {{"Host", host}})));
  HttpConnection late(host);
  ASSERT_TRUE(late.send(page));
  ASSERT_TRUE(waitUntil([&] { return server->openConnections() == held.size() + 2; }));
  EXPECT_FALSE(late.read(std::chrono::milliseconds(200)).has_value()) << "a page's connection was closed for it";

  held.front()->close();
  const auto pages = late.read();
  ASSERT_TRUE(pages.has_value()) << "the page's newcomer was dropped";
  EXPECT_EQ(pages->status, 200);
  held.back()->close();
  const auto refused = other.read();
  ASSERT_TRUE(refused.has_value()) << "the waiting request was dropped unanswered";
  EXPECT_EQ(refused->status, 404);
}

}  // namespace
