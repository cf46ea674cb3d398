/*
 * Drives a real pelmo::WebBridge from the page's side: the tests build bridges from shared
 * options, send HTTP requests over loopback sockets and check the replies and what reaches the
 * plug-in's callbacks. A posted batch is only queued when its reply arrives, so a test must pump
 * the message loop with pumpUntil or dispatchPosted before it looks at what the callbacks recorded
 * in the fixture. In the other direction emitEvent hands events to the server, which numbers them
 * from 1 and gives them out by long-poll, read here through poll. One test starts a bare
 * WebBridgeServer to check its choice of port, and the last two call the page-rewriting functions
 * on plain strings with no server at all.
 */
#include "plugin/web/WebBridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internal/http/loopback_listener.h"
#include "internal/testing/http_client.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/testing/MessageLoop.h"
#include "plugin/web/WebBridgeBootstrap.h"

namespace {

using pelmo_testing::dispatchPosted;
using pelmo_testing::pumpUntil;
using testing_support::HttpConnection;
using testing_support::httpExchange;
using testing_support::httpRequestText;

// Holds exactly one inline script, so a test can tell whether the bootstrap was put inside it
// (still one script tag) or added as a second one.
const std::string kPage = "<!doctype html><html><head><script>main();</script></head><body></body></html>";
// Mixes UTF-8 sequences of two, three and four bytes, so a wrong decoding on either path shows up.
// The literal is split after \x9f because the following "e" is a hex digit and would otherwise be
// read as part of the escape.
const std::string kUtf8 = "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x8e\xb9 \xe2\x80\x94 \xe6\xa5\xbd";

// Copies by size and not up to a terminator, so zero bytes inside the text survive; the blob
// resource starts with one.
std::vector<std::byte> bytes(const std::string& text) {
  std::vector<std::byte> result(text.size());
  std::memcpy(result.data(), text.data(), text.size());
  return result;
}

// The callbacks made by options() write into this fixture, so a bridge must be destroyed before
// it. The tests keep their bridges as locals of the test body, which end before the fixture does.
class WebBridgeTest : public ::testing::Test {
 protected:

  // Returns a fresh set of options on each call, which a test may extend before it builds its
  // bridge. The initial state contains "</script><b>" on purpose: written unescaped into the page,
  // it would end the script early.
  pelmo::WebBrowserOptions options() {
    return pelmo::WebBrowserOptions{}
        .withNativeIntegrationEnabled(true)
        .withInitialisationData("pelmoInitialState", juce::JSON::parse(R"({"note":"</script><b>"})"))
        .withNativeFunction("getState",
                            [this](const juce::Array<juce::var>& arguments,
                                   pelmo::WebBrowserOptions::NativeFunctionCompletion completion) {
                              // Arguments are kept as one-line JSON text, so a test can compare a
                              // whole call with a single string.
                              calls.push_back(juce::JSON::toString(juce::var(arguments), true).toStdString());
                              // Completes before the native function returns, so results come out
                              // in the order of the calls.
                              completion(juce::String::fromUTF8(kUtf8.c_str()));
                            })
        .withEventListener("pelmoAction",
                           [this](juce::var payload) {
                             // Only recorded here and checked in the test body, one flag for each
                             // event received.
                             onMessageThread.push_back(juce::MessageManager::existsAndIsCurrentThread());
                             received.push_back(payload);
                           })
        .withResourceProvider([](const juce::String& path) -> std::optional<pelmo::WebBrowserResource> {
          // The root is matched with and without a query, because one test fetches the page as
          // "?v=3". A path that matches neither resource returns nullopt, which the page sees as a
          // 404.
          if (path == "/" || path.startsWith("/?")) return pelmo::WebBrowserResource{bytes(kPage), "text/html; charset=utf-8"};
          // The length is given explicitly because the text begins with a zero byte: 7 counts \0,
          // \xff, \x01, the space and "raw".
          if (path == "/assets/blob.bin") return pelmo::WebBrowserResource{bytes(std::string("\0\xff\x01 raw", 7)), "application/octet-stream"};
          return std::nullopt;
        });
  }

  // The numeric form matters: this text is also sent as the Host header, and the server refuses
  // "localhost" with the same port.
  std::string address(pelmo::WebBridge& bridge) { return "127.0.0.1:" + std::to_string(bridge.getServer().port()); }
  // Begins and ends with a slash, so the paths given to get and post are written without a leading
  // one.
  std::string prefix(pelmo::WebBridge& bridge) { return bridge.getServer().pathPrefix(); }

  std::optional<testing_support::HttpReply> get(pelmo::WebBridge& bridge, const std::string& path) {
    return httpExchange(address(bridge), httpRequestText("GET", prefix(bridge) + path, {{"Host", address(bridge)}}));
  }
  // Sends the Origin the bridge's own page would have. A 204 means the batch was accepted and
  // queued, not that a listener has run.
  std::optional<testing_support::HttpReply> post(pelmo::WebBridge& bridge, const std::string& body) {
    return httpExchange(address(bridge),
                        httpRequestText("POST", prefix(bridge) + "__juce/post",
                                        {{"Host", address(bridge)}, {"Origin", "http://" + address(bridge)},
                                         {"Content-Type", "application/json"}},
                                        body));
  }
  // The events the page would see after `since`, as one long-poll answer; with `from`, the page
  // says it holds the events after it.
  juce::var poll(pelmo::WebBridge& bridge, std::uint64_t since, std::optional<std::uint64_t> from = {}) {
    // A failed request or a status other than 200 gives a void var, whose "events" has size 0, so
    // a caller that expects events fails on its size check.
    auto reply = get(bridge, "__juce/events?since=" + std::to_string(since) +
                                 (from ? "&from=" + std::to_string(*from) : std::string()));
    if (!reply || reply->status != 200) return {};
    return juce::JSON::parse(juce::String::fromUTF8(reply->body.c_str()));
  }

  // Declared first, so JUCE is started before the vars below exist and shut down after they are
  // destroyed. The thread that creates it becomes the message thread, which is why the tests have
  // to pump the loop themselves.
  juce::ScopedJuceInitialiser_GUI gui;
  std::vector<juce::var> received;
  std::vector<bool> onMessageThread;
  std::vector<std::string> calls;
};

TEST_F(WebBridgeTest, RefusesWhatThePageMustNotReach) {
  pelmo::WebBridge bridge(options());
  ASSERT_TRUE(bridge.isServing());
  const auto host = address(bridge);
  const auto root = prefix(bridge);
  EXPECT_EQ(bridge.getResourceProviderRoot(), juce::String("http://" + host + root));
  EXPECT_EQ(root.size(), 34u) << "a 128-bit token in hexadecimal between two slashes";
  // One byte over the limit, the smallest body that must be refused.
  const std::string big(pelmo::WebBridgeServer::kBodyLimit + 1, ' ');
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The statuses tell the checks apart: 404 for a path that is not served, 403 for a wrong Host or
  // Origin, 400 for a malformed request. A Host sent twice is refused in either order, so it
  // doesn't matter which one a parser would pick. A missing Origin is let through, as the POSTs
  // without one fail for other reasons. Resolved, "assets/../" would be the root and answer 200,
  // so its 404 shows that dot segments are not followed.
  const std::vector<Case> cases = {
      {"served", httpRequestText("GET", root, {{"Host", host}}), 200},
      {"wrong prefix", httpRequestText("GET", "/0123456789abcdef0123456789abcdef/", {{"Host", host}}), 404},
      {"no prefix", httpRequestText("GET", "/", {{"Host", host}}), 404},
      {"prefix without its slash", httpRequestText("GET", root.substr(0, root.size() - 1), {{"Host", host}}), 404},
      {"host by name", httpRequestText("GET", root, {{"Host", "localhost:" + std::to_string(bridge.getServer().port())}}), 403},
      {"foreign host", httpRequestText("GET", root, {{"Host", "evil.example"}}), 403},
      {"other port", httpRequestText("GET", root, {{"Host", "127.0.0.1:1"}}), 403},
      {"no host", httpRequestText("GET", root, {}), 403},
      {"two hosts, ours first", httpRequestText("GET", root, {{"Host", host}, {"Host", "evil.example"}}), 400},
      {"two hosts, ours last", httpRequestText("GET", root, {{"Host", "evil.example"}, {"Host", host}}), 400},
      {"foreign origin", httpRequestText("POST", root + "__juce/post", {{"Host", host}, {"Origin", "http://evil.example"}}, "[]"), 403},
      {"null origin", httpRequestText("POST", root + "__juce/post", {{"Host", host}, {"Origin", "null"}}, "[]"), 403},
      {"body over 1 MiB", httpRequestText("POST", root + "__juce/post", {{"Host", host}}, big), 413},
      {"dot dot", httpRequestText("GET", root + "assets/../", {{"Host", host}}), 404},
      {"encoded dot dot", httpRequestText("GET", root + "assets/%2E%2e/", {{"Host", host}}), 404},
      {"outside the table", httpRequestText("GET", root + "favicon.ico", {{"Host", host}}), 404},
      {"post elsewhere", httpRequestText("POST", root + "index.html", {{"Host", host}}, "[]"), 404},
      {"not JSON", httpRequestText("POST", root + "__juce/post", {{"Host", host}}, "[{"), 400},
      {"event without id", httpRequestText("POST", root + "__juce/post", {{"Host", host}}, R"([{"payload":1}])"), 400},
      {"poll without since", httpRequestText("GET", root + "__juce/events", {{"Host", host}}), 400},
      {"other method", httpRequestText("PUT", root, {{"Host", host}}, "x"), 405},
  };
  // Each case has its own exchange and its name in the failure text, so a refusal that closes the
  // connection cannot affect the next case.
  for (const auto& c : cases) {
    const auto reply = httpExchange(host, c.request);
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
  }
  // A batch is posted to the message thread before its reply is sent.
  dispatchPosted();
  EXPECT_TRUE(received.empty()) << "no refused request reached a listener";
}

// Requests Beast refuses or would misread, each on its own connection, before and after the
// prefix: each gets its refusal (the header decides before any body is read), and the server
// goes on serving.
TEST_F(WebBridgeTest, SurvivesEveryRequestItsParserRefuses) {
  pelmo::WebBridge bridge(options());
  const auto host = address(bridge);
  const auto root = prefix(bridge);
  const auto post = root + "__juce/post";
  // A chunked request with an empty body and one trailer field of 70,000 bytes (Beast throws
  // for a field of 64 KiB).
  const auto hugeTrailer = [&](const std::string& method, const std::string& target) {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n";
  };
  // Writes the framing headers literally, so a case can send combinations that a well-behaved
  // client would not. One framing text may hold several headers joined by a line break, as in
  // "chunked twice", or a header that has nothing to do with framing, as in the 16 KiB case.
  const auto framed = [&](const std::string& method, const std::string& target, const std::string& framing,
                          const std::string& rest) {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + framing + "\r\n\r\n" + rest;
  };
  // A complete chunked body: one chunk of 2 bytes, "[]", then the zero-size chunk that ends it.
  const std::string chunk = "2\r\n[]\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The same huge trailer gets three answers, depending on how far the request is read: 404 when
  // the prefix is missing, 400 on a page, which may not carry a body, and 431 on a post, where the
  // trailer itself is reached. In "chunks over 1 MiB" the size 100001 is hexadecimal for
  // 1,048,577, one byte over 1 MiB, and no chunk data follows, so the size line alone must bring
  // the 413.
  const std::vector<Case> cases = {
      {"huge trailer without the prefix", hugeTrailer("GET", "/health"), 404},
      {"huge trailer on a page", hugeTrailer("GET", root), 400},
      {"huge trailer on a post", hugeTrailer("POST", post), 431},
      {"chunked then identity", framed("POST", post, "Transfer-Encoding: chunked, identity", chunk), 400},
      {"identity alone", framed("POST", post, "Transfer-Encoding: identity", "[]"), 400},
      {"gzip", framed("POST", post, "Transfer-Encoding: gzip, chunked", chunk), 400},
      {"chunked twice", framed("POST", post, "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", chunk), 400},
      {"chunked and a length", framed("POST", post, "Transfer-Encoding: chunked\r\nContent-Length: 13", chunk), 400},
      {"two lengths", framed("POST", post, "Content-Length: 2\r\nContent-Length: 3", "[]"), 400},
      {"body on a page", framed("GET", root, "Content-Length: 2", "[]"), 400},
      {"chunked body on the poll", framed("GET", root + "__juce/events?since=0", "Transfer-Encoding: chunked", chunk), 400},
      {"header over 16 KiB", framed("GET", root, "X-Pad: " + std::string(20000, 'p'), ""), 431},
      {"not HTTP", "\x01\x02 nonsense\r\n\r\n", 400},
      {"bad chunk", framed("POST", post, "Transfer-Encoding: chunked", "zz\r\n[]\r\n0\r\n\r\n"), 400},
      {"chunks over 1 MiB", framed("POST", post, "Transfer-Encoding: chunked", "100001\r\n"), 413},
      {"chunk line past the bytes held", framed("POST", post, "Transfer-Encoding: chunked", "1;" + std::string(40000, 'e')),
       431},
  };
  for (const auto& c : cases) {
    const auto reply = httpExchange(host, c.request, std::chrono::seconds(10));
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    // A fresh request after each case shows that the refusal ended no more than its own
    // connection.
    const auto page = get(bridge, "");
    ASSERT_TRUE(page.has_value()) << "still serving after: " << c.name;
    EXPECT_EQ(page->status, 200) << c.name;
  }

  // A body over the limit is refused on its header, before the body is sent.
  HttpConnection large(host);
  // Announces 2 MiB and sends none of it. A server that waited for the body first would give no
  // answer, and the read would time out.
  ASSERT_TRUE(large.send("POST " + post + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 2097152\r\n\r\n"));
  const auto refused = large.read(std::chrono::seconds(10));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 413);

  // A lone "chunked" is a body like any other.
  const std::string events = R"([{"eventId":"pelmoAction","payload":true}])";
  std::string chunks;
  // Cuts the 42-byte body into pieces of 16, 16 and 10 bytes. Chunk sizes are written in
  // hexadecimal, so the size lines read "10", "10" and "a".
  for (std::size_t at = 0; at < events.size(); at += 16) {
    const auto piece = events.substr(at, 16);
    char size[8];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunks += std::string(size) + "\r\n" + piece + "\r\n";
  }
  ASSERT_EQ(httpExchange(host, framed("POST", post, "Transfer-Encoding: chunked", chunks + "0\r\n\r\n"))->status, 204);
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 1; }));
  dispatchPosted();
  EXPECT_EQ(received.size(), 1u) << "no refused request reached a listener";
}

// Requests sent together on one connection are each answered in turn: the bytes after one request
// are the start of the next, whether a chunked body, a length or no body came before.
TEST_F(WebBridgeTest, AnswersPipelinedRequestsInTurn) {
  pelmo::WebBridge bridge(options());
  const auto host = address(bridge);
  const auto post = prefix(bridge) + "__juce/post";
  const std::string events = R"([{"eventId":"pelmoAction","payload":1}])";
  char size[8];
  // The body is 39 bytes long, so its chunk size line is "27" in hexadecimal.
  std::snprintf(size, sizeof size, "%zx", events.size());
  HttpConnection connection(host);
  // All four requests go out in one send. The first ends with a trailer field after its last
  // chunk, so the server must read past the trailer to find where the second request begins.
  ASSERT_TRUE(connection.send(
      "POST " + post + " HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" +
      events + "\r\n0\r\nX-T: 1\r\n\r\n" + httpRequestText("POST", post, {{"Host", host}}, events) +
      httpRequestText("GET", prefix(bridge) + "nothing-here", {{"Host", host}}) +
      httpRequestText("GET", prefix(bridge), {{"Host", host}})));
  // Reading the statuses in this order checks both the order of the replies and that a 404 leaves
  // the connection open, since the 200 comes after it on the same socket.
  for (const int status : {204, 204, 404, 200}) {
    const auto reply = connection.read();
    ASSERT_TRUE(reply.has_value()) << status;
    EXPECT_EQ(reply->status, status);
  }
  // Both posts carried one event, so two must arrive: bytes taken from the wrong request would
  // lose or spoil one.
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
}

// Idle connections that never send a byte cannot crowd out the page: past the lobby's limit the
// oldest of them makes room for a newcomer, and a connection of the page's is never pushed out.
TEST_F(WebBridgeTest, BoundsIdleConnectionsWithoutLockingOutThePage) {
  pelmo::WebBridge bridge(options());
  const auto host = address(bridge);
  HttpConnection page(host);
  // The page's connection must have sent a request with the right prefix, and had its answer,
  // before the idle ones arrive. That is what sets it apart from a connection that has said
  // nothing.
  ASSERT_TRUE(page.send(httpRequestText("GET", prefix(bridge), {{"Host", host}})));
  ASSERT_EQ(page.read()->status, 200);
  std::vector<std::unique_ptr<HttpConnection>> idle;
  const auto limit = bridge.getServer().lobbyLimit();
  // Ten more than the lobby holds, so at least the first ones must be pushed out. The pointers
  // keep the client ends open, so a close seen later comes from the server.
  for (std::size_t i = 0; i < limit + 10; ++i) idle.push_back(std::make_unique<HttpConnection>(host));
  // The page plus limit + 10 idle connections make limit + 11 accepts. Afterwards at most limit +
  // 1 may be open: a full lobby and the page's own connection.
  ASSERT_TRUE(pumpUntil(
      [&] { return bridge.getServer().acceptAttempts() >= limit + 11 && bridge.getServer().openConnections() <= limit + 1; },
      10000));
  EXPECT_TRUE(idle.front()->closedWithin(std::chrono::seconds(5))) << "the oldest idle connection made room";
  ASSERT_TRUE(page.send(httpRequestText("GET", prefix(bridge), {{"Host", host}})));
  const auto again = page.read();
  ASSERT_TRUE(again.has_value()) << "the page's own connection stays";
  EXPECT_EQ(again->status, 200);
  const auto fresh = get(bridge, "");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->status, 200);
}

// Out of descriptors, the server leaves the connection queued and waits before it tries again,
// instead of calling accept in a loop; it serves the connection once descriptors are free.
TEST_F(WebBridgeTest, BacksOffWhenOutOfDescriptors) {
  pelmo::WebBridge bridge(options());
  const auto host = address(bridge);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free number, so every descriptor below it is in use. Closing it again
  // frees exactly that one.
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  // The baseline is taken before the limit drops, so that only attempts made during the shortage
  // are counted.
  const auto before = bridge.getServer().acceptAttempts();
  // The client's socket takes the last descriptor the limit leaves: none is left for accept.
  rlimit tight = saved;
  // The limit is one more than the highest number allowed. If the lowest free descriptor is 20,
  // the limit becomes 21, the client's socket takes 20 and accept has none left. Descriptors that
  // are already open keep working.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Connecting and sending work although the server cannot accept yet: the kernel completes the
  // connection and holds it, with its bytes, in the listener's queue.
  HttpConnection waiting(host);
  ASSERT_TRUE(waiting.send(httpRequestText("GET", prefix(bridge), {{"Host", host}})));
  // Counted over 700 ms from the first attempt (a loaded machine may start the server late).
  for (int waited = 0; waited < 20000 && bridge.getServer().acceptAttempts() == before; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // Read before the limit is restored, so the accept that finally succeeds is not counted with the
  // failed ones.
  const auto attempts = bridge.getServer().acceptAttempts() - before;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(attempts, 1u);
  // A loop without a pause would try far more often than this in 700 ms.
  EXPECT_LE(attempts, 8u) << "a few attempts, spaced out";
  // The request was sent during the shortage, so this answer shows that the queued connection was
  // kept and picked up without a new connection to wake the server.
  const auto reply = waiting.read(std::chrono::seconds(10));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
}

// No process the plug-in starts may hold the bridge's sockets.
TEST_F(WebBridgeTest, ItsSocketsAreClosedOnExec) {
  pelmo::WebBridge bridge(options());
  const auto host = address(bridge);
  // Stays open during the scan, so that the server's accepted socket is there to be found as well
  // as its listener.
  HttpConnection held(host);
  ASSERT_TRUE(held.send(httpRequestText("GET", prefix(bridge), {{"Host", host}})));
  ASSERT_EQ(held.read()->status, 200);
  int found = 0;
  // Tries descriptor numbers one by one; getsockname fails for a number that is closed or not a
  // socket, and those are skipped.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    // Compares the local port. The server's accepted socket shares the listener's port, while the
    // client's end of the same connection, in this same process, has a port of its own and is left
    // out.
    if (ntohs(local.sin_port) != bridge.getServer().port()) continue;
    ++found;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  EXPECT_EQ(found, 2) << "the listener and the one connection";
}

TEST_F(WebBridgeTest, ServesResourcesWithTheBootstrapInThePagesOneScript) {
  pelmo::WebBridge bridge(options());
  const auto page = get(bridge, "?v=3");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->header("cache-control"), "no-store");
  const auto& html = page->body;
  size_t scripts = 0;
  // Counts opening tags only, since "</script" does not contain "<script". A count of one means
  // the bootstrap went into the page's own script.
  for (auto at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) ++scripts;
  EXPECT_EQ(scripts, 1u) << html;
  const auto bootstrap = html.find("window.__JUCE__ = {");
  ASSERT_NE(bootstrap, std::string::npos);
  EXPECT_LT(bootstrap, html.find("main();")) << "the bootstrap runs before the page's own script";
  EXPECT_NE(html.find(R"("pelmoInitialState":[{"note":"\u003c/script\u003e\u003cb\u003e"}])"), std::string::npos)
      << "initialisation data as arrays, with no way to end the script early";
  EXPECT_NE(html.find(R"("__juce__functions":["getState"])"), std::string::npos);
  EXPECT_NE(html.find("\"" + prefix(bridge) + "__juce/\""), std::string::npos);

  const auto blob = get(bridge, "assets/blob.bin");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->body, std::string("\0\xff\x01 raw", 7)) << "other resources pass byte for byte";
}

// Covers both shapes of a post, a single event object and an array, and checks that order holds
// inside a batch and from one post to the next.
TEST_F(WebBridgeTest, PageEventsReachListenersInOrderOnTheMessageThread) {
  pelmo::WebBridge bridge(options());
  const auto utf8 = "{\"eventId\":\"pelmoAction\",\"payload\":{\"action\":\"note\",\"text\":\"" + kUtf8 + "\"}}";
  ASSERT_EQ(post(bridge, utf8)->status, 204);
  std::string batch = "[";
  for (int i = 1; i <= 20; ++i)
    batch += (i > 1 ? "," : "") + std::string("{\"eventId\":\"pelmoAction\",\"payload\":{\"n\":") + std::to_string(i) + "}}";
  // An event nobody listens for is accepted with the rest of its batch and must neither stop it
  // nor hold up the post that follows.
  batch += ",{\"eventId\":\"nobodyListens\",\"payload\":null}]";
  ASSERT_EQ(post(bridge, batch)->status, 204);
  ASSERT_EQ(post(bridge, R"({"eventId":"pelmoAction","payload":{"n":21}})")->status, 204);
  // 1 text event, 20 from the batch and 1 from the last post make 22; the event without a listener
  // adds nothing.
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 22; }));
  EXPECT_EQ(received[0]["text"].toString().toStdString(), kUtf8) << "UTF-8 intact";
  // Index 0 holds the text event, so the event numbered n sits at index n.
  for (int i = 1; i <= 21; ++i) EXPECT_EQ(static_cast<int>(received[static_cast<size_t>(i)]["n"]), i);
  for (const bool flag : onMessageThread) EXPECT_TRUE(flag);
}

TEST_F(WebBridgeTest, PluginEventsReachThePageInOrderByLongPoll) {
  pelmo::WebBridge bridge(options());
  for (int i = 1; i <= 5; ++i) {
    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty("n", i);
    payload->setProperty("text", juce::String::fromUTF8(kUtf8.c_str()));
    bridge.emitEvent("pelmoState", juce::var(payload.release()));
  }
  // Since 0 asks from the very first event, as events are numbered from 1.
  const auto first = poll(bridge, 0);
  ASSERT_TRUE(first["events"].isArray());
  ASSERT_EQ(first["events"].size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(first["events"][i]["id"].toString(), "pelmoState");
    EXPECT_EQ(static_cast<int>(first["events"][i]["payload"]["n"]), i + 1);
  }
  EXPECT_EQ(first["events"][0]["payload"]["text"].toString().toStdString(), kUtf8);
  // "next" is the number of the last event in the answer and serves as the "since" of the
  // following poll: after events 1 to 5 it is 5.
  EXPECT_EQ(static_cast<int>(first["next"]), 5);
  EXPECT_FALSE(static_cast<bool>(first["missed"]));
  // Since 3 means that events up to 3 have been read, so 4 and 5 come back.
  const auto later = poll(bridge, 3);
  ASSERT_EQ(later["events"].size(), 2);
  EXPECT_EQ(static_cast<int>(later["events"][0]["payload"]["n"]), 4);

  // A poll with nothing new waits until the next event, then answers at once.
  HttpConnection waiting(address(bridge));
  ASSERT_TRUE(waiting.send(httpRequestText("GET", prefix(bridge) + "__juce/events?since=5", {{"Host", address(bridge)}})));
  // The read gives up after 200 ms but leaves the connection open; the same poll is answered
  // below, once an event is emitted.
  EXPECT_FALSE(waiting.read(std::chrono::milliseconds(200)).has_value()) << "held open";
  bridge.emitEvent("pelmoClipboard", "six");
  const auto woken = waiting.read(std::chrono::seconds(5));
  ASSERT_TRUE(woken.has_value());
  const auto six = juce::JSON::parse(juce::String::fromUTF8(woken->body.c_str()));
  ASSERT_EQ(six["events"].size(), 1);
  EXPECT_EQ(six["events"][0]["payload"].toString(), "six");

  // With nothing at all, it answers empty when its time is up.
  bridge.getServer().setPollTimeout(std::chrono::milliseconds(50));
  // An empty answer repeats the number the page sent, so the page can poll again from the same
  // place.
  const auto empty = poll(bridge, 6);
  EXPECT_EQ(empty["events"].size(), 0);
  EXPECT_EQ(static_cast<int>(empty["next"]), 6);
}

TEST_F(WebBridgeTest, APageFarBehindIsToldItMissedEvents) {
  pelmo::WebBridge bridge(options());
  // Ten events more than the buffer keeps, so events 1 to 10 are pushed out and 11 is the oldest
  // left. Each payload equals its event's number.
  const int total = static_cast<int>(pelmo::WebBridgeServer::kEventBufferLimit) + 10;
  for (int i = 1; i <= total; ++i) bridge.emitEvent("pelmoState", i);
  // The page has read up to 2, but 3 to 10 are gone. The answer is flagged as missed and starts at
  // 11. A page that has read up to 10 needs 11 next and has lost nothing.
  const auto answer = poll(bridge, 2);
  EXPECT_TRUE(static_cast<bool>(answer["missed"]));
  ASSERT_EQ(answer["events"].size(), static_cast<int>(pelmo::WebBridgeServer::kEventBufferLimit));
  EXPECT_EQ(static_cast<int>(answer["events"][0]["payload"]), 11);
  EXPECT_FALSE(static_cast<bool>(poll(bridge, 10)["missed"])) << "event 11 is the oldest kept";
}

// The page's long-poll says which events it has read: those are dropped at once, so a large
// state published again and again is held once, not hundreds of times; unread events are bounded
// by bytes as well as by number.
TEST_F(WebBridgeTest, DropsEventsOnceThePageHasReadThem) {
  pelmo::WebBridge bridge(options());
  auto& server = bridge.getServer();
  // The poll with nothing new below would otherwise wait for the full default time.
  server.setPollTimeout(std::chrono::milliseconds(50));
  for (int i = 1; i <= 5; ++i) bridge.emitEvent("pelmoState", i);
  ASSERT_EQ(poll(bridge, 0)["events"].size(), 5);
  EXPECT_EQ(server.bufferedEvents(), 5u) << "an answer may be lost: kept until the page asks past it";
  // Asking since 3 confirms events 1 to 3, which are dropped, and leaves 4 and 5 in the buffer.
  // Sending an event is not enough to drop it.
  ASSERT_EQ(poll(bridge, 3)["events"].size(), 2);
  EXPECT_EQ(server.bufferedEvents(), 2u);
  poll(bridge, 5);
  EXPECT_EQ(server.bufferedEvents(), 0u);
  EXPECT_EQ(server.bufferedEventBytes(), 0u);

  // Events 6 to 15 carry a 1 MiB text each, so here the byte limit decides what stays. At least
  // one event must remain even so, and the page, which asks from 5, is told that it missed some.
  const juce::String big(std::string(1024 * 1024, 'x'));
  for (int i = 0; i < 10; ++i) bridge.emitEvent("pelmoState", big);
  EXPECT_LE(server.bufferedEventBytes(), pelmo::WebBridgeServer::kEventBufferBytes);
  EXPECT_GE(server.bufferedEvents(), 1u);
  const auto behind = poll(bridge, 5);
  EXPECT_TRUE(static_cast<bool>(behind["missed"]));
  EXPECT_EQ(static_cast<int>(behind["next"]), 15);
}

// A state sent ten times a second carries the same long list each time, as the same object: a
// page that holds the event before gets it as a reference to that event's list, and any other
// page (just served, or one that missed events) gets it whole. Kept events hold its text once.
TEST_F(WebBridgeTest, ALargeValueSentAgainGoesAsAReferenceOnlyToAPageThatHoldsIt) {
  pelmo::WebBridge bridge(options());
  auto& server = bridge.getServer();
  juce::Array<juce::var> rowList;
  // About 100 characters in each of 2000 rows make a list of over 200,000 bytes, large enough to
  // be worth a reference.
  for (int i = 0; i < 2000; ++i) rowList.add(juce::String("row ") + juce::String(i) + juce::String::repeatedString("x", 100));
  // Copies of this var share one underlying array, so events built from it carry the same object.
  // Building another var from rowList makes a new array with equal contents.
  const juce::var rows(rowList);
  const auto rowsText = juce::JSON::toString(rows, true);
  // Builds new outer objects on each call and shares only the rows passed in, so a reference can
  // stand only for the part at list, rows.
  auto state = [](int n, const juce::var& listRows) {
    auto list = std::make_unique<juce::DynamicObject>();
    list->setProperty("revision", 1);
    list->setProperty("rows", listRows);
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("n", n);
    object->setProperty("list", juce::var(list.release()));
    return juce::var(object.release());
  };
  // The four events get the numbers 1 to 4, and n is chosen to match. The event in between has
  // another name, which shows that the base is looked up by name and is not simply the event
  // before.
  bridge.emitEvent("pelmoState", state(1, rows));
  bridge.emitEvent("pelmoClipboard", "between");
  bridge.emitEvent("pelmoState", state(3, rows));
  bridge.emitEvent("pelmoState", state(4, juce::var(rowList)));  // equal rows, another object

  // From 0 says that the page holds everything since the start. Event 1 is therefore known to it
  // by the time it reads event 3 in the same answer.
  const auto all = poll(bridge, 0, 0);
  ASSERT_EQ(all["events"].size(), 4);
  EXPECT_EQ(static_cast<int>(all["from"]), 0);
  EXPECT_FALSE(all["events"][0].hasProperty("base"));
  EXPECT_EQ(juce::JSON::toString(all["events"][0]["payload"]["list"]["rows"], true), rowsText);
  const auto referring = all["events"][2];
  EXPECT_EQ(static_cast<int>(referring["n"]), 3);
  EXPECT_EQ(static_cast<int>(referring["base"]), 1) << "the last event of its own name";
  // Each reference is a path into the payload. The page takes the value at that path from event 1
  // and puts it where event 3 has a void.
  EXPECT_EQ(juce::JSON::toString(referring["refs"], true), R"([["list", "rows"]])");
  EXPECT_TRUE(referring["payload"]["list"]["rows"].isVoid());
  EXPECT_EQ(static_cast<int>(referring["payload"]["n"]), 3);
  EXPECT_FALSE(all["events"][3].hasProperty("base")) << "a new object is sent whole, whatever it holds";
  EXPECT_EQ(juce::JSON::toString(all["events"][3]["payload"]["list"]["rows"], true), rowsText);

  // Event 3 to pages that hold event 1, that read it but were served after it, and that never
  // said what they hold.
  EXPECT_TRUE(poll(bridge, 2, 0)["events"][0]["payload"]["list"]["rows"].isVoid());
  // With from 1 the page holds only events after 1, so event 1 is no use to it as a base. Without
  // from, nothing can be assumed. Both must get the rows whole, even though asking since 2 has
  // already confirmed event 1.
  for (const auto& answer : {poll(bridge, 2, 1), poll(bridge, 2)}) {
    ASSERT_EQ(answer["events"].size(), 2);
    EXPECT_FALSE(answer["events"][0].hasProperty("base"));
    EXPECT_EQ(juce::JSON::toString(answer["events"][0]["payload"]["list"]["rows"], true), rowsText);
  }

  // A page far behind gets the kept events, the first whole, and holds only those afterwards.
  const int total = static_cast<int>(pelmo::WebBridgeServer::kEventBufferLimit) + 10;
  for (int i = 0; i < total; ++i) bridge.emitEvent("pelmoState", state(5 + i, rows));
  // Less than twice the text leaves room for the small parts of the events but not for a second
  // copy of the list. Event 4, with its own equal list, has been pushed out by now.
  EXPECT_LT(server.bufferedEventBytes(), 2 * static_cast<std::size_t>(rowsText.getNumBytesAsUTF8()))
      << "the list's text is kept once";
  // The page claims to hold all events, yet those after 4 are partly gone, so its claim no longer
  // counts: "from" moves to just before the first kept event. If the event count alone decides,
  // that event is 15, "from" is 14 and event 16 refers to 15.
  const auto behind = poll(bridge, 4, 0);
  ASSERT_TRUE(static_cast<bool>(behind["missed"]));
  const auto& kept = *behind["events"].getArray();
  const int firstKept = static_cast<int>(kept.getFirst()["n"]);
  EXPECT_EQ(static_cast<int>(behind["from"]), firstKept - 1);
  EXPECT_FALSE(kept.getFirst().hasProperty("base"));
  EXPECT_EQ(juce::JSON::toString(kept.getFirst()["payload"]["list"]["rows"], true), rowsText);
  EXPECT_EQ(static_cast<int>(kept[1]["base"]), firstKept);
}

TEST_F(WebBridgeTest, NativeFunctionsCompleteOverTheBridge) {
  pelmo::WebBridge bridge(options());
  // Two calls travel in one batch, and the second names a function that was not registered. Both
  // must be answered, or the page's promise for the second would never settle.
  ASSERT_EQ(post(bridge, R"([{"eventId":"__juce__invoke","payload":{"name":"getState","params":[1,"two"],"resultId":7}},)"
                         R"({"eventId":"__juce__invoke","payload":{"name":"missing","params":[],"resultId":8}}])")
                ->status,
            204);
  // Waits on the event counter instead of a poll: the completions are emitted while this thread
  // pumps its loop, and a blocking poll here would keep it from doing so.
  ASSERT_TRUE(pumpUntil([&] { return bridge.getServer().lastEventNumber() == 2; }));
  const auto answer = poll(bridge, 0);
  ASSERT_EQ(answer["events"].size(), 2);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], R"([1, "two"])");
  EXPECT_EQ(answer["events"][0]["id"].toString(), "__juce__complete");
  // The resultId of the call comes back as promiseId, which is how the page matches an answer to
  // its promise.
  EXPECT_EQ(static_cast<int>(answer["events"][0]["payload"]["promiseId"]), 7);
  EXPECT_EQ(answer["events"][0]["payload"]["result"].toString().toStdString(), kUtf8);
  EXPECT_EQ(static_cast<int>(answer["events"][1]["payload"]["promiseId"]), 8);
  EXPECT_TRUE(answer["events"][1]["payload"]["result"].isVoid()) << "an unknown function completes empty";
}

// Tells whether something listens on the loopback port by trying to connect; the connection is
// closed at once and no data is sent.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
  ::close(fd);
  return connected;
}

// The plug-in starts its helper on its address only when it finds nothing there: until then the
// port is free, and a bridge that took it when the system offered it would leave the helper
// unable to listen and the window naming its own host as the port's holder.
TEST(WebBridgeServerPortTest, NeverTakesThePortTheHelperIsExpectedOn) {
  // Port 0 lets the system pick a free port. The listener is closed again, so the number can be
  // offered to the server while nothing holds it.
  const auto probe = tamsel::local_http::listenOnLoopback(0, 0);
  ASSERT_GE(probe.fd, 0);
  const std::uint16_t moved = probe.port;
  ::close(probe.fd);
  const auto fixedPort = static_cast<std::uint16_t>(juce::URL(corvalenHelperURLChars).getPort());
  struct Case {
    const char* name;
    juce::String baseURL;
    std::uint16_t offered;
  };
  for (const Case& c : {Case{"a helper address a test moved", "http://127.0.0.1:" + juce::String(moved), moved},
                        Case{"the fixed helper address", juce::String(), fixedPort}}) {
    SCOPED_TRACE(c.name);
    corvalenTesting::setHelperBaseURL(c.baseURL);
    // The callbacks do nothing, since only the choice of port matters here: no resource is served
    // and events are ignored.
    pelmo::WebBridgeServer server([](const std::string&) { return std::nullopt; }, [](const juce::var&) {});
    // Makes the first port offered the very one the server has to decline. Left to the system,
    // that clash would happen only by chance.
    server.setFirstPortOffer(c.offered);
    ASSERT_TRUE(server.start());
    EXPECT_NE(server.port(), c.offered);
    EXPECT_GT(server.port(), 0);
    server.stop();
  }
  // The helper address is shared by the whole process, so it is put back for the tests that
  // follow.
  corvalenTesting::setHelperBaseURL({});
}

TEST_F(WebBridgeTest, NothingIsDeliveredOnceTheBridgeIsGone) {
  auto bridge = std::make_unique<pelmo::WebBridge>(options());
  // Port and host are copied now because the bridge can't be asked once it is gone.
  const int port = bridge->getServer().port();
  const auto host = address(*bridge);
  // A long-poll held open, and events that have reached the server but not the message thread.
  HttpConnection waiting(host);
  ASSERT_TRUE(waiting.send(httpRequestText("GET", prefix(*bridge) + "__juce/events?since=0", {{"Host", host}})));
  ASSERT_EQ(post(*bridge, R"({"eventId":"pelmoAction","payload":{"n":1}})")->status, 204);
  ASSERT_EQ(post(*bridge, R"({"eventId":"__juce__invoke","payload":{"name":"getState","params":[],"resultId":1}})")->status, 204);
  // Destroyed before the loop has been pumped, so both batches are still queued. The fixture their
  // callbacks write to lives on, and a late delivery would be seen in received or calls.
  bridge.reset();
  EXPECT_TRUE(waiting.closedWithin(std::chrono::seconds(2))) << "open connections end with the bridge";
  dispatchPosted();  // the batches posted before their replies
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(accepts(port)) << "nothing listens any more";
}

TEST_F(WebBridgeTest, AListenerThatClosesTheBridgeStopsTheBatch) {
  // Declared before the bridge is built because the listener captures it by reference and resets
  // it, destroying the bridge while its own batch is being delivered.
  std::unique_ptr<pelmo::WebBridge> bridge;
  // A local counter that hides the fixture's list of the same name.
  int calls = 0;
  bridge = std::make_unique<pelmo::WebBridge>(options().withEventListener("close", [&](juce::var) {
    ++calls;
    bridge.reset();
  }));
  const auto host = address(*bridge);
  // The second "close" and the "pelmoAction" must not be delivered, as the first "close" has
  // already ended the bridge. These events have no payload, which is accepted; only the eventId is
  // required.
  const auto request = httpRequestText("POST", prefix(*bridge) + "__juce/post", {{"Host", host}},
                                       R"([{"eventId":"close"},{"eventId":"close"},{"eventId":"pelmoAction"}])");
  ASSERT_EQ(httpExchange(host, request)->status, 204);
  ASSERT_TRUE(pumpUntil([&] { return bridge == nullptr; }));
  dispatchPosted();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(received.empty());
}

TEST(WebBridgeBootstrap, GoesIntoTheFirstInlineScriptOrAScriptOfItsOwn) {
  // The first script without a src gets the bootstrap at its start, because browsers ignore the
  // content of a script that has one. Without an inline script, a new one goes before the closing
  // head tag, and without a head it goes to the front of the page. Tag names match in either case.
  const struct {
    const char* page;
    const char* expected;
  } cases[] = {
      {"<head><script src=\"x.js\"></script><SCRIPT type=\"module\">go()</SCRIPT>",
       "<head><script src=\"x.js\"></script><SCRIPT type=\"module\">B;go()</SCRIPT>"},
      {"<html><head></head><body>no script</body></html>", "<html><head><script>B;</script></head><body>no script</body></html>"},
      {"plain", "<script>B;</script>plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(pelmo::withWebBridgeBootstrap(c.page, "B;"), c.expected) << c.page;
}

// A page with its own Content-Security-Policy could not reach the bridge, so the bridge's address
// is added to the sources it may connect to. The rest of the policy has to stay as it was.
TEST(WebBridgeBootstrap, OpensOnlyTheBridgeToAPolicyThatLimitsConnections) {
  const std::string bridge = "http://127.0.0.1:5/t/__juce/";
  const auto meta = [](const std::string& policy) {
    return "<head><meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\"></head>";
  };
  // 'none' is replaced because it only counts when it stands alone; other lists get the bridge
  // appended. With no connect-src, browsers fall back to default-src, so a new connect-src repeats
  // those sources and adds the bridge: default-src 'self' gives connect-src 'self' plus the
  // address. A policy with neither directive does not limit connections and is left alone. Names
  // match in either case, and a rewritten policy loses its extra spaces and trailing semicolon.
  const struct {
    std::string page;
    std::string expected;
  } cases[] = {
      {meta("default-src 'none'; connect-src 'none'; base-uri 'none'"),
       meta("default-src 'none'; connect-src " + bridge + "; base-uri 'none'")},
      {meta("connect-src 'self' https://a.example"), meta("connect-src 'self' https://a.example " + bridge)},
      {meta("default-src 'self'; img-src data:"), meta("default-src 'self'; img-src data:; connect-src 'self' " + bridge)},
      {meta("img-src data:"), meta("img-src data:")},
      {"<META HTTP-EQUIV=\"content-security-policy\" CONTENT=\"Connect-Src  'NONE';\">",
       "<META HTTP-EQUIV=\"content-security-policy\" CONTENT=\"connect-src " + bridge + "\">"},
      {"<meta charset=\"utf-8\"><p>no policy</p>", "<meta charset=\"utf-8\"><p>no policy</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(pelmo::withWebBridgeConnectSource(c.page, bridge), c.expected) << c.page;
}

}  // namespace
