#include "plugin/web/WebBridgeServer.h"

#include <openssl/rand.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/helper/CompactJSON.h"

namespace pelmo {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr std::size_t kHeaderLimit = 16 * 1024;

// 128 random bits as 32 hexadecimal digits; the page's only secret.
std::string randomToken() {
  unsigned char bytes[16] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // No system randomness: JUCE's generator seeded from the clock is the least bad fallback.
    juce::Random random;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random.nextInt(256));
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

bool holdsDotDot(std::string_view path) {
  if (path.find("..") != std::string_view::npos) return true;
  // The same two dots percent-encoded, in any case and mix.
  std::string lowered(path);
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find("%2e%2e") != std::string::npos || lowered.find(".%2e") != std::string::npos ||
         lowered.find("%2e.") != std::string::npos;
}

std::optional<std::uint64_t> sinceParameter(std::string_view query) {
  constexpr std::string_view key = "since=";
  for (std::size_t start = 0; start <= query.size();) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto pair = query.substr(start, end - start);
    if (pair.substr(0, key.size()) == key) {
      const auto digits = pair.substr(key.size());
      if (digits.empty() || digits.size() > 19) return std::nullopt;
      std::uint64_t value = 0;
      for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
      return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

class Session;

}  // namespace

struct WebBridgeServer::State {
  State(ResourceHandler r, EventHandler e) : resources(std::move(r)), events(std::move(e)) {}

  ResourceHandler resources;
  EventHandler events;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::string token;
  int port = 0;
  std::atomic<long long> pollTimeoutMs{25000};

  // The event buffer, shared with emit() on any thread.
  mutable std::mutex mutex;
  std::deque<std::pair<std::uint64_t, std::string>> buffer;
  std::uint64_t lastNumber = 0;

  // The server thread's own: the connections, and those waiting in a long-poll.
  std::vector<std::weak_ptr<Session>> sessions;
  std::vector<std::weak_ptr<Session>> waiting;

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string prefix() const { return "/" + token + "/"; }

  // The events after `since` as the long-poll's answer, or nothing when there are none yet.
  std::optional<std::string> eventsAfter(std::uint64_t since) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (since == lastNumber) return std::nullopt;
    const bool missed = since > lastNumber || (!buffer.empty() && since + 1 < buffer.front().first);
    std::string text = "{\"next\":" + std::to_string(lastNumber) + ",\"missed\":" + (missed ? "true" : "false") +
                       ",\"events\":[";
    bool first = true;
    for (const auto& [number, event] : buffer) {
      if (number <= since && !missed) continue;
      if (!first) text += ',';
      first = false;
      text += event;
    }
    text += "]}";
    return text;
  }

  std::string emptyPoll() const {
    std::lock_guard<std::mutex> lock(mutex);
    return "{\"next\":" + std::to_string(lastNumber) + ",\"missed\":false,\"events\":[]}";
  }

  void accept();
  void wakeWaiting();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(WebBridgeServer::State& server, tcp::socket socket)
      : server(server), stream(std::move(socket)), pollTimer(server.io) {}

  void start() { readRequest(); }

  void close() {
    beast::error_code ignored;
    pollTimer.cancel();
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
  }

  // Ends a connection whose peer may still be sending (a refused body): closing with unread
  // bytes would reset the connection and lose the answer, so the rest is read and dropped first,
  // for a short while at most.
  void drainAndClose() {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(std::chrono::seconds(2));
    drain();
  }

  // A long-poll that waits is answered at once (an event arrived).
  void wake() {
    if (polling) pollTimer.cancel();
  }

 private:
  void readRequest() {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(WebBridgeServer::kBodyLimit);
    stream.expires_after(kReadTimeout);
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      reply(http::status::payload_too_large, "text/plain; charset=utf-8", "Too large.", false);
      return;
    }
    if (ec) {
      close();
      return;
    }
    stream.expires_never();
    handle(parser->release());
  }

  void handle(const http::request<http::string_body>& request) {
    keepAlive = request.keep_alive();
    if (request[http::field::host] != server.host()) {
      reply(http::status::forbidden, "text/plain; charset=utf-8", "Forbidden.");
      return;
    }
    const std::string_view target(request.target().data(), request.target().size());
    const auto prefix = server.prefix();
    if (target.substr(0, prefix.size()) != prefix || holdsDotDot(target)) {
      reply(http::status::not_found, "text/plain; charset=utf-8", "Not found.");
      return;
    }
    const std::string path(target.substr(prefix.size() - 1));
    const auto question = path.find('?');
    const std::string route = path.substr(0, question);
    const std::string_view query =
        question == std::string::npos ? std::string_view() : std::string_view(path).substr(question + 1);

    if (request.method() == http::verb::post) {
      const auto origin = request[http::field::origin];
      if (!origin.empty() && origin != "http://" + server.host()) {
        reply(http::status::forbidden, "text/plain; charset=utf-8", "Forbidden.");
        return;
      }
      if (route != "/__juce/post") {
        reply(http::status::not_found, "text/plain; charset=utf-8", "Not found.");
        return;
      }
      receiveEvents(request.body());
      return;
    }
    if (request.method() != http::verb::get) {
      reply(http::status::method_not_allowed, "text/plain; charset=utf-8", "Method not allowed.");
      return;
    }
    if (route == "/__juce/events") {
      const auto since = sinceParameter(query);
      if (!since) {
        reply(http::status::bad_request, "text/plain; charset=utf-8", "Bad request.");
        return;
      }
      poll(*since);
      return;
    }
    std::optional<WebBridgeServer::Answer> answer;
    try {
      if (server.resources) answer = server.resources(path);
    } catch (...) {
      answer.reset();
    }
    if (!answer) {
      reply(http::status::not_found, "text/plain; charset=utf-8", "Not found.");
      return;
    }
    reply(http::status::ok, answer->mimeType, std::move(answer->body));
  }

  void receiveEvents(const std::string& body) {
    juce::var parsed;
    const auto result = juce::JSON::parse(juce::String::fromUTF8(body.data(), static_cast<int>(body.size())), parsed);
    juce::var events;
    if (result.wasOk() && parsed.isArray()) {
      events = parsed;
    } else if (result.wasOk() && parsed.isObject()) {
      events = juce::Array<juce::var>{parsed};
    }
    bool valid = events.isArray();
    if (valid) {
      for (const auto& event : *events.getArray()) {
        if (!event.isObject() || !event.getProperty("eventId", {}).isString()) valid = false;
      }
    }
    if (!valid) {
      reply(http::status::bad_request, "text/plain; charset=utf-8", "Bad request.");
      return;
    }
    try {
      if (server.events) server.events(events);
    } catch (...) {
      reply(http::status::internal_server_error, "text/plain; charset=utf-8", "Failed.");
      return;
    }
    reply(http::status::no_content, "", "");
  }

  void poll(std::uint64_t since) {
    if (auto ready = server.eventsAfter(since)) {
      reply(http::status::ok, "application/json; charset=utf-8", std::move(*ready));
      return;
    }
    polling = true;
    pollSince = since;
    server.waiting.push_back(weak_from_this());
    pollTimer.expires_after(std::chrono::milliseconds(server.pollTimeoutMs.load()));
    pollTimer.async_wait([self = shared_from_this()](beast::error_code) { self->finishPoll(); });
  }

  void finishPoll() {
    if (!polling) return;
    auto ready = server.eventsAfter(pollSince);
    if (!ready) {
      // Woken, but the new events were taken by nobody of ours (or none came): answer empty when
      // the wait is over, else wait on.
      if (std::chrono::steady_clock::now() < pollTimer.expiry()) {
        server.waiting.push_back(weak_from_this());
        pollTimer.async_wait([self = shared_from_this()](beast::error_code) { self->finishPoll(); });
        return;
      }
      ready = server.emptyPoll();
    }
    polling = false;
    reply(http::status::ok, "application/json; charset=utf-8", std::move(*ready));
  }

  void reply(http::status status, const std::string& mimeType, std::string body, bool mayKeepAlive = true) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    if (!mimeType.empty()) response->set(http::field::content_type, mimeType);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->body() = std::move(body);
    response->keep_alive(keepAlive && mayKeepAlive);
    response->prepare_payload();
    stream.expires_after(kReadTimeout);
    http::async_write(stream, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->close();
                          return;
                        }
                        if (!response->keep_alive()) {
                          self->drainAndClose();
                          return;
                        }
                        self->readRequest();
                      });
  }

  void drain() {
    stream.async_read_some(asio::buffer(discard), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->drain();
    });
  }

  WebBridgeServer::State& server;
  char discard[16384];
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  asio::steady_timer pollTimer;
  bool polling = false;
  bool keepAlive = true;
  std::uint64_t pollSince = 0;
};

template <typename T>
void pruneExpired(std::vector<std::weak_ptr<T>>& list) {
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& weak) { return weak.expired(); }), list.end());
}

}  // namespace

void WebBridgeServer::State::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      accept();
      return;
    }
    auto session = std::make_shared<Session>(*this, std::move(socket));
    pruneExpired(sessions);
    sessions.push_back(session);
    session->start();
    accept();
  });
}

void WebBridgeServer::State::wakeWaiting() {
  auto woken = std::move(waiting);
  waiting.clear();
  for (auto& weak : woken) {
    if (auto session = weak.lock()) session->wake();
  }
}

WebBridgeServer::WebBridgeServer(ResourceHandler resources, EventHandler events)
    : state(std::make_shared<State>(std::move(resources), std::move(events))) {}

WebBridgeServer::~WebBridgeServer() { stop(); }

bool WebBridgeServer::start() {
  if (state->thread.joinable()) return true;
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    state->acceptor.close(ec);
    return false;
  }
  state->port = state->acceptor.local_endpoint().port();
  state->token = randomToken();
  state->accept();
  state->thread = std::thread([s = state.get()] {
    try {
      s->io.run();
    } catch (...) {
      // A failure inside a handler ends serving; the page then shows its bridge error.
    }
  });
  return true;
}

void WebBridgeServer::stop() {
  if (!state->thread.joinable()) return;
  state->io.stop();
  state->thread.join();
  // The server thread is gone: its connections are closed here, so a page still connected sees
  // the bridge end now rather than when the server object goes.
  beast::error_code ignored;
  state->acceptor.close(ignored);
  for (auto& weak : state->sessions) {
    if (auto session = weak.lock()) session->close();
  }
}

std::string WebBridgeServer::root() const {
  if (state->token.empty()) return {};
  return "http://" + state->host() + state->prefix();
}

int WebBridgeServer::port() const { return state->port; }

std::string WebBridgeServer::pathPrefix() const { return state->prefix(); }

void WebBridgeServer::emit(const juce::String& eventId, const juce::var& payload) {
  auto event = std::make_unique<juce::DynamicObject>();
  event->setProperty("id", eventId);
  event->setProperty("payload", payload);
  const auto text = toCompactJSON(juce::var(event.release())).toStdString();
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->buffer.emplace_back(++state->lastNumber, text);
    while (state->buffer.size() > kEventBufferLimit) state->buffer.pop_front();
  }
  asio::post(state->io, [s = state.get()] { s->wakeWaiting(); });
}

std::uint64_t WebBridgeServer::lastEventNumber() const {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->lastNumber;
}

void WebBridgeServer::setPollTimeout(std::chrono::milliseconds timeout) { state->pollTimeoutMs = timeout.count(); }

}  // namespace pelmo
