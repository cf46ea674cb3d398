// The server alone, with handlers of the test: time-outs, keep-alive, the disconnect signal and
// the graceful shutdown.
#include "cmd/tamsel/helper/http/http_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "cmd/tamsel/helper/http/one_shot.h"
#include "cmd/tamsel/helper/http/disconnect_watcher.h"
#include "cmd/tamsel/helper/http/gate.h"
#include "internal/base/hmac_sha256.h"
#include "internal/testing/blocked_thread.h"
#include "internal/testing/http_client.h"
#include "internal/testing/lobby_flood.h"
#include "internal/testing/pipelining_flood.h"
#include "internal/testing/wait_until.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using testing_support::HttpConnection;
using testing_support::httpRequestText;

class ServerTest : public ::testing::Test {
 protected:
  void start(HelperHandler handler, HelperServerOptions options = {200ms, 300ms}) {
    auto listener = HelperListener::listen("127.0.0.1:0");
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    server_ = std::make_unique<HelperServer>(std::move(*listener), std::move(handler), options);
    serving_ = std::thread([this] { served_ = server_->serve(); });
  }
  ~ServerTest() override {
    if (server_) server_->shutdown(5s);
    if (serving_.joinable()) serving_.join();
  }
  std::string get(const std::string& path) { return httpRequestText("GET", path, {{"Host", "x"}}); }

  std::unique_ptr<HelperServer> server_;
  std::thread serving_;
  base::Error served_;
};

void answerOK(HelperRequest&, HelperReply& reply) { reply.write("ok"); }

TEST_F(ServerTest, HeaderSentByteByByteIsCutOffAtTheReadHeaderTimeOut) {
  start(answerOK);
  HttpConnection slow(server_->address());
  const std::string request = get("/slow");
  // A byte every 50 ms or more: the whole header would take seconds, the time-out is 200 ms. The
  // cut is counted in bytes sent, which a loaded machine slows down as much as the server.
  size_t sent = 0;
  bool cut = false;
  for (char c : request) {
    if (!slow.send(std::string(1, c))) {
      cut = true;
      break;
    }
    ++sent;
    if (slow.closedWithin(50ms)) {
      cut = true;
      break;
    }
  }
  EXPECT_TRUE(cut) << "the header went through whole";
  EXPECT_LT(sent, request.size());
}

TEST_F(ServerTest, IdleKeepAliveConnectionIsClosed) {
  start(answerOK);
  HttpConnection connection(server_->address());
  ASSERT_TRUE(connection.send(get("/a")));
  ASSERT_TRUE(connection.read());
  EXPECT_TRUE(connection.closedWithin(20s));  // after 300 ms idle; the bound is for a broken build
}

TEST_F(ServerTest, DisconnectEndsTheRequestContext) {
  OneShot started;
  std::atomic<bool> cancelled{false};
  OneShot finished;
  start([&](HelperRequest& request, HelperReply& reply) {
    started.fire();
    cancelled = testing_support::waitUntil([&] { return static_cast<bool>(request.context.err()); });
    reply.write("late");
    finished.fire();
  });
  {
    HttpConnection connection(server_->address());
    ASSERT_TRUE(connection.send(get("/long")));
    ASSERT_TRUE(started.waitFor(20s));
  }
  ASSERT_TRUE(finished.waitFor(30s));
  EXPECT_TRUE(cancelled);
}

TEST_F(ServerTest, PipelinedRequestDoesNotEndTheContext) {
  // The disconnect watcher's thread, once it waits with this request's socket among its sockets.
  std::atomic<pid_t> watcher{0};
  setDisconnectWatchHookForTests([&](size_t watched) {
    if (watched > 0) watcher = testing_support::currentThreadId();
  });
  struct unhook {
    ~unhook() { setDisconnectWatchHookForTests({}); }
  } unhooked;
  OneShot started;
  OneShot sent;
  std::atomic<int> cancelled{0};
  start([&](HelperRequest& request, HelperReply& reply) {
    // The next request's bytes arrive on the socket while this one runs. A watcher that took them
    // for a disconnect would wake and end this context before it sleeps again; asleep while
    // watching the socket, it saw nothing to act on.
    if (request.path == "/one") {
      started.fire();
      EXPECT_TRUE(sent.waitFor(20s));
      EXPECT_TRUE(testing_support::waitUntil([&] { return watcher.load() != 0; }));
      EXPECT_TRUE(testing_support::waitUntilAsleep(watcher.load()));
    }
    if (request.context.err()) ++cancelled;
    reply.write(request.path);
  });
  HttpConnection connection(server_->address());
  ASSERT_TRUE(connection.send(get("/one")));
  ASSERT_TRUE(started.waitFor(20s));
  ASSERT_TRUE(connection.send(get("/two")));  // pipelined: the first reply is not read yet
  sent.fire();
  auto one = connection.read();
  auto two = connection.read();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->body, "/one");
  EXPECT_EQ(two->body, "/two");
  EXPECT_EQ(cancelled, 0);
}

TEST_F(ServerTest, ShutdownLetsTheRunningRequestFinishAndClosesIdleConnections) {
  OneShot started;
  OneShot release;
  start(
      [&](HelperRequest& request, HelperReply& reply) {
        if (request.path == "/long") {
          started.fire();
          release.waitFor(60s);
        }
        reply.write("done");
      },
      {2s, 10s});
  HttpConnection idle(server_->address());
  ASSERT_TRUE(idle.send(get("/quick")));
  ASSERT_TRUE(idle.read());

  HttpConnection busy(server_->address());
  ASSERT_TRUE(busy.send(get("/long")));
  ASSERT_TRUE(started.waitFor(20s));

  base::Error shutdownResult;
  // The limit only has to outlast the steps below, which wait for nothing but conditions.
  std::thread stopper([&] { shutdownResult = server_->shutdown(60s); });
  EXPECT_TRUE(idle.closedWithin(20s));
  // The idle connection leaves the count once its close is done; the busy one stays.
  EXPECT_TRUE(testing_support::waitUntil([&] { return server_->activeConnections() <= 1; }));
  EXPECT_EQ(server_->activeConnections(), 1);
  release.fire();
  auto reply = busy.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "done");
  EXPECT_EQ(reply->header("connection"), "close");
  stopper.join();
  EXPECT_FALSE(shutdownResult) << shutdownResult.message();
  serving_.join();
  EXPECT_TRUE(served_.is(kServerClosed));
}

TEST_F(ServerTest, ShutdownLimitRunsOut) {
  OneShot started;
  OneShot release;
  start([&](HelperRequest&, HelperReply& reply) {
    started.fire();
    release.waitFor(60s);
    reply.write("done");
  });
  HttpConnection busy(server_->address());
  ASSERT_TRUE(busy.send(get("/long")));
  ASSERT_TRUE(started.waitFor(20s));
  EXPECT_TRUE(server_->shutdown(50ms));
  release.fire();
  // The handler uses this test's locals: wait for it before they go.
  EXPECT_FALSE(server_->shutdown(60s));
}

TEST_F(ServerTest, ExpectContinueGetsItsInterimReply) {
  start([](HelperRequest& request, HelperReply& reply) { reply.write(request.body); });
  HttpConnection connection(server_->address());
  ASSERT_TRUE(connection.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  // The client waits for this before it sends the body.
  pollfd p{connection.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  char interim[64] = {};
  ASSERT_GT(::recv(connection.fd(), interim, sizeof interim - 1, 0), 0);
  EXPECT_EQ(std::string(interim), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(connection.send("hello"));
  auto reply = connection.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
}

TEST_F(ServerTest, ChunkedBodyAndQuery) {
  start([](HelperRequest& request, HelperReply& reply) {
    reply.write(request.path + "|" + request.queryValue("projectRoot") + "|" + request.body + "|" +
                std::to_string(request.hasQueryKey("checkpointId")));
  });
  auto reply = testing_support::httpExchange(
      server_->address(),
      "POST /history?projectRoot=%2Ftmp%2FMy+Song&checkpointId= HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
      "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/history|/tmp/My Song|abc|1");
}

TEST_F(ServerTest, MalformedRequestGets400AndClose) {
  start(answerOK);
  HttpConnection connection(server_->address());
  ASSERT_TRUE(connection.send("NOT HTTP\r\n\r\n"));
  auto reply = connection.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_TRUE(connection.closedWithin(20s));
}

// Requests the parser refuses end their connection with a 4xx; the server goes on serving.
TEST_F(ServerTest, RefusedRequestsEndTheirConnectionNotTheServer) {
  std::atomic<int> handled{0};
  start([&](HelperRequest& request, HelperReply& reply) {
    ++handled;
    reply.write(request.path);
  });
  const std::string huge(70000, 'a');
  std::string manyFields;
  while (manyFields.size() < 70000) manyFields += "X-F: 1\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      // A trailer, like a header, must fit in the 64 KiB the server holds: 431, as the bridge answers.
      {"trailer field over the parser's limit",
       "GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Big: " + huge + "\r\n\r\n", 431},
      {"trailer of many small fields past the limit",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + manyFields, 431},
      {"chunk line that never ends",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + huge, 431},
      {"chunked then identity, with a request hidden in the body",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: "
       "x\r\n\r\n",
       400},
      {"gzip then chunked", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
      {"identity alone", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n", 400},
      {"two fields",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    HttpConnection connection(server_->address());
    ASSERT_TRUE(connection.send(c.request)) << c.name;
    auto reply = connection.read();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_TRUE(connection.closedWithin(10s)) << c.name;
  }
  EXPECT_EQ(handled, 0);
  auto fine = testing_support::httpExchange(
      server_->address(), "POST /y HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->body, "/y");
}

// A refused request ends its connection with the reply: a program that pipelines such requests and
// never reads has one reply queued, not thousands. A program without the plug-in's token is
// answered at its pace and its connection ends after its share of replies; the plug-in's
// connection is served as long as it asks.
TEST_F(ServerTest, RefusedConnectionsCloseAndStrangersGetTheirShare) {
  HelperServerOptions options{1min, 1min, 1min, 1min};
  options.admitHeader = [](const HelperRequest& request) { return request.path != "/refused"; };
  options.preferHeader = [](const HelperRequest& request) { return request.header("X-Token").has_value(); };
  options.strangerPace = 1ms;
  options.strangerRepliesPerConnection = 3;
  start([](HelperRequest& request, HelperReply& reply) { reply.write(request.path); }, options);
  struct Case {
    const char* name;
    std::string request;
    int replies;  // before the server closes; -1: all that were sent
  };
  const Case cases[] = {
      {"refused", get("/refused"), 1},
      {"refused, with the token", httpRequestText("GET", "/refused", {{"Host", "x"}, {"X-Token", "t"}}), 1},
      {"a stranger's", get("/health"), 3},
      {"the plug-in's", httpRequestText("GET", "/status", {{"Host", "x"}, {"X-Token", "t"}}), -1},
  };
  constexpr int kPipelined = 6;
  for (const Case& c : cases) {
    HttpConnection connection(server_->address());
    // Pipelined: the later requests are there before the first reply.
    std::string requests;
    for (int i = 0; i < kPipelined; ++i) requests += c.request;
    ASSERT_TRUE(connection.send(requests)) << c.name;
    const int expected = c.replies < 0 ? kPipelined : c.replies;
    for (int i = 0; i < expected; ++i) ASSERT_TRUE(connection.read()) << c.name << ", reply " << i;
    if (c.replies < 0) {
      EXPECT_FALSE(connection.closedWithin(10ms)) << c.name;
    } else {
      EXPECT_TRUE(connection.closedWithin(10s)) << c.name;
    }
  }
}

// The plug-in's health check is served as the plug-in's once: a program that saw its claim (it
// held the port while the helper was down) and sends it again is paced like any stranger, on the
// connection that first used it and on any other. Each of the plug-in's checks has a fresh nonce.
TEST_F(ServerTest, AReplayedHealthClaimIsPacedLikeAStranger) {
  helperAuth auth;
  auth.token = std::string(64, 'e');
  HelperServerOptions options{1min, 1min, 1min, 1min};
  options.preferHeader = carriesHelperToken(auth);
  options.strangerPace = 1ms;
  options.strangerRepliesPerConnection = 3;
  start([](HelperRequest& request, HelperReply& reply) { reply.write(request.path); }, options);
  int nonces = 0;
  auto check = [&](std::optional<std::string> nonce) {
    if (!nonce) nonce = std::string(63, 'a') + "0123456789abcdef"[nonces++];
    return httpRequestText("GET", "/health",
                           {{"Host", "x"},
                            {"X-Pelmo-Health-Nonce", *nonce},
                            {"X-Pelmo-Health-Claim", base::hmacSha256Hex(auth.token, "claim:" + *nonce)}});
  };
  const std::string seen(64, 'c');
  struct Case {
    const char* name;
    std::function<std::string()> request;
    int replies;  // before the server closes; -1: all that were sent
  };
  const Case cases[] = {
      {"fresh claims", [&] { return check(std::nullopt); }, -1},
      {"one claim over and over", [&] { return check(seen); }, 1 + 3},
      {"that claim on another connection", [&] { return check(seen); }, 3},
  };
  constexpr int kPipelined = 6;
  for (const Case& c : cases) {
    HttpConnection connection(server_->address());
    std::string requests;
    for (int i = 0; i < kPipelined; ++i) requests += c.request();
    ASSERT_TRUE(connection.send(requests)) << c.name;
    const int expected = c.replies < 0 ? kPipelined : c.replies;
    for (int i = 0; i < expected; ++i) ASSERT_TRUE(connection.read()) << c.name << ", reply " << i;
    if (c.replies < 0) {
      EXPECT_FALSE(connection.closedWithin(10ms)) << c.name;
    } else {
      EXPECT_TRUE(connection.closedWithin(10s)) << c.name;
    }
  }
}

// Programs without the token that fill every place keep them while paced, so reconnecting cannot
// churn the places among them; the plug-in's newcomer closes one and is answered at once.
TEST_F(ServerTest, PacedStrangersKeepTheirPlacesButThePluginGetsOne) {
  HelperServerOptions options{1min, 1min, 1min, 1min};
  options.maxConnections = 2;
  options.newConnectionGrace = 1h;
  options.strangerPace = 1h;
  options.preferHeader = [](const HelperRequest& request) { return request.header("X-Token").has_value(); };
  start([](HelperRequest& request, HelperReply& reply) { reply.write(request.path); }, options);
  std::vector<std::unique_ptr<HttpConnection>> strangers;
  for (int i = 0; i < 2; ++i) {
    strangers.push_back(std::make_unique<HttpConnection>(server_->address()));
    ASSERT_TRUE(strangers.back()->send(get("/stranger") + get("/stranger")));
    ASSERT_TRUE(strangers.back()->read()) << "stranger " << i;
  }
  HttpConnection late(server_->address());
  ASSERT_TRUE(late.send(get("/late")));
  ASSERT_TRUE(testing_support::waitUntil([&] { return server_->waitingForRoom() == 1; }));
  EXPECT_FALSE(late.read(10ms));
  auto reply = testing_support::httpExchange(
      server_->address(), httpRequestText("GET", "/plugin", {{"Host", "x"}, {"X-Token", "t"}}), 30s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/plugin");
  // The place the plug-in took was a paced stranger's: one of them is closed, the other waits on.
  ASSERT_TRUE(testing_support::waitUntil([&] {
    return strangers[0]->closedWithin(1ms) || strangers[1]->closedWithin(1ms);
  }));
}

// Past the cap, the connection that has waited longest for a further request makes room for the
// new one, once past its grace.
TEST_F(ServerTest, IdleConnectionsPastTheCapMakeRoom) {
  HelperServerOptions options{1min, 1min, 1min};
  options.maxConnections = 3;
  options.newConnectionGrace = 50ms;
  start(answerOK, options);
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<HttpConnection>(server_->address()));
    ASSERT_TRUE(idle.back()->send(get("/first")));
    ASSERT_TRUE(idle.back()->read());
    // The server marks a connection answered only after the client has read the answer: wait for
    // it, so that the connections became idle in the order they were opened.
    ASSERT_TRUE(testing_support::waitUntil([&] { return server_->servedConnections() == i + 1; }));
  }
  auto reply = testing_support::httpExchange(server_->address(), get("/health"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ok");
  EXPECT_TRUE(idle[0]->closedWithin(20s));
  // The others still get their answers.
  ASSERT_TRUE(idle[2]->send(get("/late")));
  auto late = idle[2]->read();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "ok");
}

// Connections running requests are never closed for room: a new one waits until one ends.
TEST_F(ServerTest, NewConnectionWaitsWhileEveryConnectionRunsARequest) {
  HelperServerOptions options{1min, 1min, 1min};
  options.maxConnections = 2;
  std::atomic<int> blocked{0};
  OneShot release;
  start([&](HelperRequest& request, HelperReply& reply) {
    if (request.path == "/block") {
      ++blocked;
      release.wait();
    }
    reply.write(request.path);
  }, options);
  HttpConnection first(server_->address());
  HttpConnection second(server_->address());
  ASSERT_TRUE(first.send(get("/block")));
  ASSERT_TRUE(second.send(get("/block")));
  ASSERT_TRUE(testing_support::waitUntil([&] { return blocked.load() == 2; }));
  HttpConnection third(server_->address());
  ASSERT_TRUE(third.send(get("/third")));
  // The server has the newcomer's header and waits, without a deadline, for a connection to end:
  // until then nothing can answer the third.
  ASSERT_TRUE(testing_support::waitUntil([&] { return server_->waitingForRoom() == 1; }))
      << "the server never waited for room";
  EXPECT_FALSE(third.read(10ms));
  release.fire();
  auto reply = third.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/third");
  EXPECT_TRUE(first.read());
  EXPECT_TRUE(second.read());
}

// Connections that send nothing, far more than the cap, hold no place: a newcomer is answered at
// once while they stay open, and each is still served when it speaks. Their grace would keep
// them all an hour if they held places.
TEST_F(ServerTest, ConnectionsThatSendNothingHoldNoPlace) {
  HelperServerOptions options{1min, 1min, 1min};
  options.maxConnections = 4;
  options.newConnectionGrace = 1h;
  start(answerOK, options);
  std::vector<std::unique_ptr<HttpConnection>> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<HttpConnection>(server_->address()));
  for (int i = 0; i < 3; ++i) {
    auto reply = testing_support::httpExchange(server_->address(), get("/fresh"), 20s);
    ASSERT_TRUE(reply) << "newcomer " << i;
    EXPECT_EQ(reply->body, "ok");
  }
  for (auto& connection : silent) EXPECT_FALSE(connection->closedWithin(1ms));
  ASSERT_TRUE(silent[0]->send(get("/late")));
  EXPECT_TRUE(silent[0]->read());
}

// Connections that send one byte and reconnect whenever closed, a few more than the lobby holds:
// each newcomer used to close the one accepted just before it, unread, though the plug-in's request
// was waiting in its socket. Every request of the plug-in's, sent at once on a new connection, is
// answered.
TEST_F(ServerTest, PluginRequestsBesideReconnectingOneByteConnectionsAreAnswered) {
  HelperServerOptions options{1min, 1min, 1min};
  options.maxWaitingConnections = 16;
  options.preferHeader = [](const HelperRequest& request) { return request.header("X-Token").has_value(); };
  start(answerOK, options);
  testing_support::LobbyFlood flood(server_->address(), "G", options.maxWaitingConnections + 4);
  flood.keepUp();
  ASSERT_TRUE(testing_support::waitUntil([&] { return flood.closedByServer() > 0; })) << "the lobby never filled";
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    auto reply = testing_support::httpExchange(
        server_->address(), httpRequestText("GET", "/plugin", {{"Host", "x"}, {"X-Token", "t"}}), 30s);
    if (reply && reply->body == "ok") ++answered;
  }
  EXPECT_EQ(answered, 20);
}

// A client that sends its request a moment after connecting, beside silent connections that
// reconnect whenever closed: it is read before it can be given up, whether it waited in the
// listen queue or in the lobby. Before, the flood cycled the lobby so fast that it was closed
// within milliseconds. The minimum stay here is ten times the client's pause.
TEST_F(ServerTest, ARequestSentAMomentAfterConnectingBesideASilentFloodIsAnswered) {
  HelperServerOptions options{1min, 1min, 1min};
  options.maxWaitingConnections = 16;
  options.lobbyMinimumStay = 2s;
  start(answerOK, options);
  testing_support::LobbyFlood flood(server_->address(), "", options.maxWaitingConnections + 8);
  flood.keepUp();
  for (int i = 0; i < 3; ++i) {
    HttpConnection late(server_->address());
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(late.send(get("/late")));
    auto reply = late.read(30s);
    ASSERT_TRUE(reply) << "request " << i << " was closed unanswered";
    EXPECT_EQ(reply->body, "ok");
  }
}

// When every place is taken, the plug-in's request (it carries the token) takes the first place
// that comes free, ahead of the newcomers that came before it.
TEST_F(ServerTest, PluginRequestTakesTheFirstFreePlace) {
  HelperServerOptions options{1min, 1min, 1min};
  options.maxConnections = 1;
  options.newConnectionGrace = 1h;
  options.preferHeader = [](const HelperRequest& request) { return request.header("X-Token").has_value(); };
  std::mutex mu;
  std::vector<std::string> order;
  std::atomic<int> blocked{0};
  OneShot release;
  start([&](HelperRequest& request, HelperReply& reply) {
    {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(request.path);
    }
    if (request.path == "/block") {
      ++blocked;
      release.wait();
    }
    reply.write(request.path);
  }, options);
  HttpConnection running(server_->address());
  ASSERT_TRUE(running.send(get("/block")));
  ASSERT_TRUE(testing_support::waitUntil([&] { return blocked.load() == 1; }));
  std::vector<std::unique_ptr<HttpConnection>> others;
  for (int i = 0; i < 3; ++i) {
    others.push_back(std::make_unique<HttpConnection>(server_->address()));
    ASSERT_TRUE(others.back()->send(get("/other")));
    ASSERT_TRUE(testing_support::waitUntil([&] { return server_->waitingForRoom() == i + 1; }));
  }
  HttpConnection plugin(server_->address());
  ASSERT_TRUE(plugin.send(httpRequestText("GET", "/plugin", {{"Host", "x"}, {"X-Token", "t"}})));
  ASSERT_TRUE(testing_support::waitUntil([&] { return server_->waitingForRoom() == 4; }));
  release.fire();
  auto reply = plugin.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/plugin");
  for (auto& other : others) EXPECT_TRUE(other->read());
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[1], "/plugin");
}

// A peer that pipelines requests and never reads: its replies back up, and the connection ends at
// the send deadline even when no newcomer needs its place.
TEST_F(ServerTest, ReplyThatCannotBeSentEndsItsConnection) {
  HelperServerOptions options{1min, 1min, 1min, 100ms};
  start(answerOK, options);
  testing_support::PipeliningFlood flood(server_->address(), get("/health"), 1);
  flood.keepUp();
  EXPECT_TRUE(testing_support::waitUntil([&] { return flood.closedByServer() > 0; }));
}

// At the cap, connections whose replies back up make room first: newcomers are answered while
// the others are held by peers that never read, and an idle kept-alive connection (the plug-in's)
// outlives them. Sends never time out here, so only that choice lets the newcomers in.
TEST_F(ServerTest, NonReadingConnectionsMakeRoomFirst) {
  HelperServerOptions options{1min, 1min, 1min, 1h};
  options.maxConnections = 4;
  start(answerOK, options);
  HttpConnection idle(server_->address());
  ASSERT_TRUE(idle.send(get("/first")));
  ASSERT_TRUE(idle.read());
  testing_support::PipeliningFlood flood(server_->address(), get("/health"), 3);
  ASSERT_TRUE(flood.pumpUntil([&] { return server_->stalledSends() == 3; }, 60s));
  for (int i = 0; i < 2; ++i) {
    auto reply = testing_support::httpExchange(server_->address(), get("/fresh"), 10s);
    ASSERT_TRUE(reply) << "newcomer " << i;
    EXPECT_EQ(reply->body, "ok");
  }
  EXPECT_TRUE(flood.anyClosedWithin(10s));
  ASSERT_TRUE(idle.send(get("/again")));
  auto again = idle.read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "ok");
}

// The attack as another local program made it: as many connections as the cap allows, each
// pipelining GET /health and never reading. A fresh connection is still answered.
TEST_F(ServerTest, FullCapOfNonReadingConnectionsKeepsNoNewcomerOut) {
  HelperServerOptions options{1min, 1min, 1min, 1h};
  start(answerOK, options);
  const int cap = options.maxConnections;
  testing_support::PipeliningFlood flood(server_->address(), get("/health"), cap);
  ASSERT_TRUE(flood.pumpUntil([&] { return server_->stalledSends() == cap; }, 120s));
  auto reply = testing_support::httpExchange(server_->address(), get("/health"), 10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ok");
}

TEST(ListenerTest, OnlyLoopbackAddresses) {
  for (const char* address : {"0.0.0.0:0", ":0", "192.168.1.10:0", "example.test:0", "[::]:0"}) {
    auto listener = HelperListener::listen(address);
    ASSERT_FALSE(listener.ok()) << address;
    EXPECT_NE(listener.error().message().find("not a loopback address"), std::string::npos)
        << listener.error().message();
  }
  for (const char* address : {"127.0.0.1:0", "localhost:0", "127.0.0.2:0"}) {
    auto listener = HelperListener::listen(address);
    EXPECT_TRUE(listener.ok()) << address << ": " << listener.error().message();
  }
  EXPECT_FALSE(HelperListener::listen("127.0.0.1").ok());
  EXPECT_FALSE(HelperListener::listen("127.0.0.1:99999").ok());
}

}  // namespace
}  // namespace tamsel
