#include "plugin/web/WebBridgeServer.h"

#include <openssl/rand.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "internal/http/connection_cap.h"
#include "internal/http/connection_lobby.h"
#include "internal/http/drain_allowance.h"
#include "internal/http/loopback_listener.h"
#include "internal/http/request_framing.h"
#include "plugin/helper/CompactJSON.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/web/WebBridgeEventText.h"
#include "plugin/web/WebBridgeRequest.h"

namespace pelmo {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace request = bridge_request;
using Step = tamsel::local_http::RequestFraming::Step;
using tamsel::local_http::ConnectionCap;
using tamsel::local_http::ConnectionLobby;
using tamsel::local_http::DrainAllowance;

static_assert(WebBridgeServer::kBodyLimit == request::kBodyLimit);

constexpr auto kWriteTimeout = std::chrono::seconds(30);
// A connection in the lobby reads this much at a time: the many that send nothing hold no more.
constexpr std::size_t kLobbyReadBytes = 1024;
constexpr auto kFirstAcceptBackoff = std::chrono::milliseconds(50);
constexpr auto kLastAcceptBackoff = std::chrono::milliseconds(1000);
// What a refused request's connection is read for before it closes, at most; and what all of
// them are read for together in that time.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainBytes = 1024 * 1024;

// The port of the address the plug-in expects its helper on (the fixed one unless moved), which
// the bridge must leave to it: the helper may not have bound it yet, or may be restarting.
std::uint16_t helperPort() {
  return static_cast<std::uint16_t>(juce::URL(corvalenHelperBaseURL()).getPort());
}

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

const char* reasonText(int status) {
  switch (status) {
    case 400:
      return "Bad request.";
    case 403:
      return "Forbidden.";
    case 404:
      return "Not found.";
    case 405:
      return "Method not allowed.";
    case 413:
      return "Too large.";
    case 431:
      return "Header too large.";
    default:
      return "Failed.";
  }
}

class Session;

// One event as kept for the page: its number and name, and its payload with the values that the
// event before of the same name (`base`) carried too left out, to be written whole for a page that
// does not hold that event.
struct BufferedEvent {
  std::uint64_t number = 0;
  std::uint64_t base = 0;  // 0: the payload refers to no other event
  std::string head;        // {"n":<number>,"id":<name>
  WebBridgePayloadText payload;

  std::size_t ownBytes() const { return head.size() + payload.text.size() + payload.references.size(); }
  void append(std::string& out, bool referring) const {
    out += head;
    if (referring) {
      out += ",\"base\":" + std::to_string(base) + ",\"refs\":" + payload.references + ",\"payload\":";
      out += payload.text;
    } else {
      out += ",\"payload\":";
      payload.appendWhole(out);
    }
    out += '}';
  }
};

// What the plug-in emitted last under one name: the payload writer remembers its values.
struct EventSource {
  WebBridgePayloadWriter writer;
  std::uint64_t lastNumber = 0;
};

}  // namespace

struct WebBridgeServer::State {
  State(ResourceHandler r, EventHandler e) : resources(std::move(r)), events(std::move(e)) {}

  ResourceHandler resources;
  EventHandler events;
  // Before the io_context: connections still queued in it are destroyed with it, and count down
  // and leave the lobby or the cap. Every open session by its number; those with a place also by
  // that place. A connection of the page's is kept in its place; a refused request's goes first.
  std::atomic<std::size_t> connections{0};
  std::uint64_t nextSession = 0;
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions;
  ConnectionLobby lobby{kLobbyLimit, tamsel::local_http::kLobbyMinimumStay};
  std::atomic<std::size_t> lobbyLimit{kLobbyLimit};
  // Every refused request's connection drains from this: a program that streams junk and
  // reconnects gets no more read than one connection would.
  DrainAllowance drainAllowance{kDrainBytes, kDrainTime};
  ConnectionCap cap{kConnectionLimit, {}};
  std::map<ConnectionCap::Id, std::weak_ptr<Session>> placed;
  // Arrivals waiting for a place: no read or write of theirs is pending to keep them alive.
  std::map<std::uint64_t, std::shared_ptr<Session>> waitingArrivals;
  std::chrono::milliseconds requestTimeout{kRequestTimeout};
  std::chrono::milliseconds lobbyMinimumStay{tamsel::local_http::kLobbyMinimumStay};
  std::atomic<std::size_t> acceptCalls{0};
  std::atomic<std::size_t> drained{0};
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptBackoff{io};
  std::chrono::milliseconds backoff{0};
  // While no connection can make room for an arrival: until a connection with a place ends.
  asio::steady_timer roomWait{io};
  bool waitingForRoom = false;
  // While the lobby is full and may give up no one yet: newcomers wait in the listen queue until
  // the first stay ends or a connection leaves the lobby.
  asio::steady_timer lobbyWait{io};
  bool acceptPaused = false;
  // From start() until stop() has ended the thread: a connection that ends afterwards (closed by
  // stop(), or destroyed with the io_context) leaves the room wait alone.
  bool serving = false;
  std::thread thread;
  std::string token;
  int port = 0;
  std::uint16_t firstPortOffer = 0;
  std::atomic<long long> pollTimeoutMs{25000};

  // The payload writers, by event name; emit() holds this while it writes, and takes the buffer's
  // lock only to queue what it wrote.
  std::mutex writing;
  std::map<std::string, EventSource> sources;

  // The event buffer, shared with emit() on any thread. A value's text shared by several events
  // counts once.
  mutable std::mutex mutex;
  std::deque<BufferedEvent> buffer;
  std::map<const std::string*, std::size_t> sharedTextUses;
  std::size_t bufferBytes = 0;
  std::uint64_t lastNumber = 0;

  // The server thread's own: the connections waiting in a long-poll.
  std::vector<std::weak_ptr<Session>> waiting;

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string prefix() const { return "/" + token + "/"; }

  // The page asks for the events after `since`: it has read every one up to there, and they go.
  void acknowledge(std::uint64_t since) {
    std::lock_guard<std::mutex> lock(mutex);
    if (since > lastNumber) return;
    while (!buffer.empty() && buffer.front().number <= since) dropOldest();
  }

  void push(BufferedEvent event) {
    bufferBytes += event.ownBytes();
    for (const auto& hole : event.payload.holes) {
      if (sharedTextUses[hole.second.get()]++ == 0) bufferBytes += hole.second->size();
    }
    buffer.push_back(std::move(event));
  }

  void dropOldest() {
    auto& event = buffer.front();
    bufferBytes -= event.ownBytes();
    for (const auto& hole : event.payload.holes) {
      const auto uses = sharedTextUses.find(hole.second.get());
      if (--uses->second == 0) {
        bufferBytes -= hole.second->size();
        sharedTextUses.erase(uses);
      }
    }
    buffer.pop_front();
  }

  // The events after `since` as the long-poll's answer, or nothing when there are none yet. The
  // page holds the events after `from` up to `since`: an event whose payload refers to one of
  // those, or to one earlier in the same answer, is written with its references; any other is
  // written whole. A page that missed events gets the kept ones, and holds only those afterwards.
  std::optional<std::string> eventsAfter(std::uint64_t since, std::uint64_t from) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (since == lastNumber) return std::nullopt;
    const bool missed = since > lastNumber || buffer.empty() || since + 1 < buffer.front().number;
    const auto firstSent = missed ? (buffer.empty() ? lastNumber + 1 : buffer.front().number) : since + 1;
    const auto held = missed ? firstSent - 1 : std::min(from, since);
    std::string text = "{\"next\":" + std::to_string(lastNumber) + ",\"from\":" + std::to_string(held) +
                       ",\"missed\":" + (missed ? "true" : "false") + ",\"events\":[";
    bool first = true;
    for (const auto& event : buffer) {
      if (event.number < firstSent) continue;
      if (!first) text += ',';
      first = false;
      event.append(text, event.base != 0 && event.base > held);
    }
    text += "]}";
    return text;
  }

  std::string emptyPoll(std::uint64_t from) const {
    std::lock_guard<std::mutex> lock(mutex);
    return "{\"next\":" + std::to_string(lastNumber) + ",\"from\":" + std::to_string(std::min(from, lastNumber)) +
           ",\"missed\":false,\"events\":[]}";
  }

  void accept();
  void acceptOne();
  void admit(int descriptor);
  void closeInLobby(std::uint64_t session);
  void pauseAccepting();
  void leftLobby();
  void admitArrivals();
  bool makeRoom(bool pages);
  void waitForRoom();
  void wakeWaiting();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(WebBridgeServer::State& server, tcp::socket socket, std::uint64_t number)
      : server(server), stream(std::move(socket)), pollTimer(server.io), number(number) {
    server.connections.fetch_add(1);
  }
  ~Session() {
    server.lobby.remove(number);
    if (!place) server.leftLobby();
    server.sessions.erase(number);
    if (place) {
      server.cap.close(*place);
      server.placed.erase(*place);
      // Its place is free: an arrival waiting for room takes it now.
      if (server.serving && server.waitingForRoom) server.roomWait.cancel();
    }
    server.connections.fetch_sub(1);
  }

  std::uint64_t sessionNumber() const { return number; }

  void start() { readRequest(); }

  // Leaves the lobby for `granted`: the request whose header arrived there goes on.
  void takePlace(ConnectionCap::Id granted) {
    place = granted;
    switch (arrival) {
      case Step::kHeader:
        onJudged();
        return;
      case Step::kRefused:
        refuse(framing.refusal());
        return;
      default:  // kOverLimit: refused as soon as known
        refuse(413);
        return;
    }
  }

  void close() {
    beast::error_code ignored;
    pollTimer.cancel();
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
  }

  // Ends a connection whose peer may still be sending (a refused body): closing with unread
  // bytes would reset the connection and lose the answer, so the rest is read and dropped first,
  // for a short while and a few bytes at most.
  void drainAndClose() {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drainUntil = std::chrono::steady_clock::now() + kDrainTime;
    drainLeft = kDrainBytes;
    stream.expires_at(drainUntil);
    drain();
  }

  // A long-poll that waits is answered at once (an event arrived).
  void wake() {
    if (polling) pollTimer.cancel();
  }

 private:
  // The header first, alone: everything is decided on it before any body is read. The read
  // time-out covers the whole request.
  void readRequest() {
    stream.expires_after(server.requestTimeout);
    onFramed(framing.begin());
  }

  void onFramed(Step step) {
    if (!place && step != Step::kMore && step != Step::kClosed) {
      arrive(step);
      return;
    }
    switch (step) {
      case Step::kMore:
        readMore();
        return;
      case Step::kHeader:
        onHeader();
        return;
      case Step::kComplete:
        handle(framing.body());
        return;
      case Step::kRefused:
        refuse(framing.refusal());
        return;
      case Step::kOverLimit:  // refused as soon as known: the framing never cuts a body here
        refuse(413);
        return;
      case Step::kClosed:
        close();
        return;
    }
  }

  // A connection that ends or times out before its request is whole just closes.
  void readMore() {
    const auto space = framing.space(place ? request::kReadBufferLimit : kLobbyReadBytes);
    stream.async_read_some(asio::buffer(space.data(), space.size()),
                           [self = shared_from_this()](beast::error_code ec, std::size_t count) {
                             if (ec) {
                               self->close();
                               return;
                             }
                             self->onFramed(self->framing.received(count));
                           });
  }

  // The first header has arrived in the lobby (or was refused there): the connection waits for a
  // place, before every other when it is the page's.
  void arrive(Step step) {
    arrival = step;
    bool page = false;
    if (step == Step::kHeader) {
      verdict = request::judge(framing.header(), framing.hasBody(), server.host(), server.prefix());
      page = verdict.status == 0;
    }
    server.lobby.advance(number, page ? ConnectionLobby::Progress::kPreferred : ConnectionLobby::Progress::kArrived);
    server.waitingArrivals[number] = shared_from_this();
    server.admitArrivals();
  }

  void onHeader() {
    verdict = request::judge(framing.header(), framing.hasBody(), server.host(), server.prefix());
    onJudged();
  }

  void onJudged() {
    if (verdict.status != 0) {
      refuse(verdict.status);
      return;
    }
    // A page's own connection: never pushed out for a newcomer.
    server.cap.setPhase(*place, ConnectionCap::Phase::kKept);
    keepAlive = framing.keepAlive();
    if (!verdict.readsBody) {
      handle({});
      return;
    }
    onFramed(framing.readBody());
  }

  // Whatever of the request was not read stays unread: the connection ends after the answer.
  void refuse(int status) {
    keepAlive = false;
    // Its connection ends after the answer: the first to go when an arrival needs its place.
    server.cap.setPhase(*place, ConnectionCap::Phase::kServed);
    reply(static_cast<http::status>(status), "text/plain; charset=utf-8", reasonText(status));
  }

  void handle(const std::string& requestBody) {
    stream.expires_never();
    switch (verdict.route) {
      case request::Route::post:
        receiveEvents(requestBody);
        return;
      case request::Route::events:
        poll(verdict.since, verdict.from);
        return;
      case request::Route::resource:
        break;
    }
    std::optional<WebBridgeServer::Answer> answer;
    try {
      if (server.resources) answer = server.resources(verdict.path);
    } catch (...) {
      answer.reset();
    }
    if (!answer) {
      reply(http::status::not_found, "text/plain; charset=utf-8", reasonText(404));
      return;
    }
    reply(http::status::ok, answer->mimeType, std::move(answer->body));
  }

  void receiveEvents(const std::string& text) {
    juce::var parsed;
    const auto result = juce::JSON::parse(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), parsed);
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
      reply(http::status::bad_request, "text/plain; charset=utf-8", reasonText(400));
      return;
    }
    try {
      if (server.events) server.events(events);
    } catch (...) {
      reply(http::status::internal_server_error, "text/plain; charset=utf-8", reasonText(500));
      return;
    }
    reply(http::status::no_content, "", "");
  }

  void poll(std::uint64_t since, std::uint64_t from) {
    server.acknowledge(since);
    if (auto ready = server.eventsAfter(since, from)) {
      reply(http::status::ok, "application/json; charset=utf-8", std::move(*ready));
      return;
    }
    polling = true;
    pollSince = since;
    pollFrom = from;
    server.waiting.push_back(weak_from_this());
    pollTimer.expires_after(std::chrono::milliseconds(server.pollTimeoutMs.load()));
    pollTimer.async_wait([self = shared_from_this()](beast::error_code) { self->finishPoll(); });
  }

  void finishPoll() {
    if (!polling) return;
    auto ready = server.eventsAfter(pollSince, pollFrom);
    if (!ready) {
      // Woken, but the new events were taken by nobody of ours (or none came): answer empty when
      // the wait is over, else wait on.
      if (std::chrono::steady_clock::now() < pollTimer.expiry()) {
        server.waiting.push_back(weak_from_this());
        pollTimer.async_wait([self = shared_from_this()](beast::error_code) { self->finishPoll(); });
        return;
      }
      ready = server.emptyPoll(pollFrom);
    }
    polling = false;
    reply(http::status::ok, "application/json; charset=utf-8", std::move(*ready));
  }

  void reply(http::status status, const std::string& mimeType, std::string text) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    if (!mimeType.empty()) response->set(http::field::content_type, mimeType);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->body() = std::move(text);
    response->keep_alive(keepAlive);
    response->prepare_payload();
    stream.expires_after(kWriteTimeout);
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

  // The limits hold for the whole drain, checked after each read: the stream's time-out alone
  // never fires while every read finds bytes waiting, so a peer streaming junk would keep the
  // server reading at full speed for as long as it liked. Each read takes from the allowance all
  // draining connections share; when it is spent the connection waits for it, unread, until its
  // own deadline.
  void drain() {
    const auto now = std::chrono::steady_clock::now();
    if (drainLeft == 0 || now >= drainUntil) {
      close();
      return;
    }
    const std::size_t granted = server.drainAllowance.take(std::min(sizeof discard, drainLeft), now);
    if (granted == 0) {
      pollTimer.expires_at(std::min(server.drainAllowance.renewed(), drainUntil));
      pollTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec) {
          self->close();
          return;
        }
        self->drain();
      });
      return;
    }
    stream.async_read_some(asio::buffer(discard, granted),
                           [self = shared_from_this(), granted](beast::error_code ec, std::size_t count) {
                             self->server.drainAllowance.giveBack(granted - std::min(count, granted));
                             self->server.drained.fetch_add(count);
                             if (ec || count >= self->drainLeft) {
                               self->close();
                               return;
                             }
                             self->drainLeft -= count;
                             self->drain();
                           });
  }

  WebBridgeServer::State& server;
  char discard[4096];
  beast::tcp_stream stream;
  tamsel::local_http::RequestFraming framing{request::kFraming};
  // The decision on the request being read.
  request::Verdict verdict;
  asio::steady_timer pollTimer;
  bool polling = false;
  bool keepAlive = true;
  const std::uint64_t number;
  // Its place under the cap once its first header has arrived; none while in the lobby.
  std::optional<ConnectionCap::Id> place;
  Step arrival = Step::kMore;
  std::uint64_t pollSince = 0;
  std::uint64_t pollFrom = 0;
  std::chrono::steady_clock::time_point drainUntil;
  std::size_t drainLeft = 0;
};

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

void WebBridgeServer::State::accept() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      accept();
      return;
    }
    acceptOne();
  });
}

// Taken with close-on-exec from the start: a child process started meanwhile on another thread
// (the web view's) must never hold a connection of the page. Every connection is taken into the
// lobby at once, where its first header is awaited without a place.
void WebBridgeServer::State::acceptOne() {
  // A full lobby gives up the connection that has waited longest without a whole header, once it
  // has stayed; else the newcomers wait in the listen queue.
  if (lobby.full()) {
    const auto givenUp = lobby.toGiveUp(std::chrono::steady_clock::now());
    if (!givenUp) {
      pauseAccepting();
      return;
    }
    closeInLobby(*givenUp);
  }
  acceptCalls.fetch_add(1);
  const int descriptor = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (descriptor < 0) {
    const int error = errno;
    if (outOfDescriptors(error)) {
      // A lobby connection that has sent nothing gives way; with none, the connection stays
      // queued, and accepting again at once would only spin.
      if (const auto unheard = lobby.oldestUnheard()) {
        closeInLobby(*unheard);
        accept();
        return;
      }
      backoff = backoff.count() == 0 ? kFirstAcceptBackoff : std::min(backoff * 2, kLastAcceptBackoff);
      acceptBackoff.expires_after(backoff);
      acceptBackoff.async_wait([this](beast::error_code ec) {
        if (!ec && acceptor.is_open()) accept();
      });
      return;
    }
    accept();
    return;
  }
  backoff = std::chrono::milliseconds(0);
  admit(descriptor);
  accept();
}

void WebBridgeServer::State::admit(int descriptor) {
  beast::error_code ec;
  tcp::socket socket(io);
  socket.assign(tcp::v4(), descriptor, ec);
  if (ec) {
    ::close(descriptor);
    return;
  }
  auto session = std::make_shared<Session>(*this, std::move(socket), ++nextSession);
  sessions[session->sessionNumber()] = session;
  lobby.add(session->sessionNumber(), std::chrono::steady_clock::now());
  session->start();
}

// Closes a connection the lobby has given up (or gives up now).
void WebBridgeServer::State::closeInLobby(std::uint64_t number) {
  lobby.remove(number);
  const auto it = sessions.find(number);
  if (it != sessions.end()) {
    if (auto session = it->second.lock()) session->close();
  }
  waitingArrivals.erase(number);
}

void WebBridgeServer::State::pauseAccepting() {
  acceptPaused = true;
  lobbyWait.expires_at(lobby.nextRoom());
  lobbyWait.async_wait([this](beast::error_code) {
    acceptPaused = false;
    if (serving && acceptor.is_open()) accept();
  });
}

// A connection has left the lobby: a newcomer waiting in the listen queue may come in.
void WebBridgeServer::State::leftLobby() {
  if (serving && acceptPaused) lobbyWait.cancel();
}

// Gives places to the lobby's arrivals, the page's first, while there is room (or, for the page's,
// a connection to close for it); the rest wait in the lobby until a connection with a place ends.
void WebBridgeServer::State::admitArrivals() {
  while (lobby.hasArrival()) {
    if (!makeRoom(lobby.preferredArrival())) return;
    const auto number = lobby.takeArrival();
    leftLobby();
    const auto it = waitingArrivals.find(number);
    if (it == waitingArrivals.end()) continue;
    const auto session = std::move(it->second);
    waitingArrivals.erase(it);
    const auto place = cap.open(std::chrono::steady_clock::now());
    placed[place] = session;
    session->takePlace(place);
  }
}

// Room for an arrival. Only the page's closes another connection for it: the refused request's
// that has had its place longest (a page's connection never goes). Any other waits for a
// connection to end; closing for it would let a flood of refused requests (pipelined, never read)
// close each other as fast as they reconnect, and a refused request's connection ends within its
// drain limit anyway.
bool WebBridgeServer::State::makeRoom(bool pages) {
  if (!cap.full()) return true;
  if (!pages) {
    waitForRoom();
    return false;
  }
  if (const auto evicted = cap.closeForRoom(std::chrono::steady_clock::now())) {
    if (auto session = placed[*evicted].lock()) session->close();
    placed.erase(*evicted);
    return true;
  }
  waitForRoom();
  return false;
}

void WebBridgeServer::State::waitForRoom() {
  if (waitingForRoom) return;
  waitingForRoom = true;
  roomWait.expires_at(asio::steady_timer::time_point::max());
  roomWait.async_wait([this](beast::error_code) {
    waitingForRoom = false;
    if (serving) admitArrivals();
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
  // Close-on-exec from the start, as every connection: no child process holds the listener. Never
  // on the helper's port: the plug-in would then find its helper's address taken by its own host.
  const auto listener = tamsel::local_http::listenOnLoopback(state->firstPortOffer, helperPort());
  if (listener.fd < 0) return false;
  state->acceptor.assign(tcp::v4(), listener.fd, ec);
  if (ec) {
    ::close(listener.fd);
    return false;
  }
  state->port = state->acceptor.local_endpoint().port();
  state->token = randomToken();
  // A quarter of the descriptors the host may open at most: its own files always find one.
  std::size_t lobbyLimit = kLobbyLimit;
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
    lobbyLimit = std::clamp<std::size_t>(static_cast<std::size_t>(descriptors.rlim_cur / 4), 1, kLobbyLimit);
  state->lobby = ConnectionLobby(lobbyLimit, state->lobbyMinimumStay);
  state->lobbyLimit = lobbyLimit;
  state->serving = true;
  state->accept();
  state->thread = std::thread([s = state.get()] {
    // A handler that throws ends its own connection (its captures go with the unwinding), never
    // the serving: the loop runs on until the server is stopped.
    for (;;) {
      try {
        s->io.run();
        return;
      } catch (...) {
      }
    }
  });
  return true;
}

void WebBridgeServer::stop() {
  if (!state->thread.joinable()) return;
  state->io.stop();
  state->thread.join();
  state->serving = false;
  // The server thread is gone: its connections are closed here, so a page still connected sees
  // the bridge end now rather than when the server object goes.
  beast::error_code ignored;
  state->acceptor.close(ignored);
  // Held while they close: a session that goes erases itself from the list.
  std::vector<std::shared_ptr<Session>> open;
  for (auto& [number, weak] : state->sessions) {
    if (auto session = weak.lock()) open.push_back(std::move(session));
  }
  for (auto& session : open) session->close();
  state->waitingArrivals.clear();
}

std::string WebBridgeServer::root() const {
  if (state->token.empty()) return {};
  return "http://" + state->host() + state->prefix();
}

int WebBridgeServer::port() const { return state->port; }

std::string WebBridgeServer::pathPrefix() const { return state->prefix(); }

void WebBridgeServer::emit(const juce::String& eventId, const juce::var& payload) {
  std::lock_guard<std::mutex> writing(state->writing);
  auto& source = state->sources[eventId.toStdString()];
  BufferedEvent event;
  event.payload = source.writer.write(payload);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    event.number = ++state->lastNumber;
    if (event.payload.referencesAny()) event.base = source.lastNumber;
    source.lastNumber = event.number;
    event.head = "{\"n\":" + std::to_string(event.number) + ",\"id\":" + toCompactJSON(eventId).toStdString();
    state->push(std::move(event));
    while (state->buffer.size() > kEventBufferLimit ||
           (state->bufferBytes > kEventBufferBytes && state->buffer.size() > 1))
      state->dropOldest();
  }
  asio::post(state->io, [s = state.get()] { s->wakeWaiting(); });
}

std::uint64_t WebBridgeServer::lastEventNumber() const {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->lastNumber;
}

void WebBridgeServer::setFirstPortOffer(std::uint16_t port) { state->firstPortOffer = port; }

void WebBridgeServer::setLobbyMinimumStay(std::chrono::milliseconds stay) { state->lobbyMinimumStay = stay; }

void WebBridgeServer::setRequestTimeout(std::chrono::milliseconds timeout) { state->requestTimeout = timeout; }

void WebBridgeServer::setPollTimeout(std::chrono::milliseconds timeout) { state->pollTimeoutMs = timeout.count(); }

std::size_t WebBridgeServer::bufferedEvents() const {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->buffer.size();
}

std::size_t WebBridgeServer::bufferedEventBytes() const {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->bufferBytes;
}

std::size_t WebBridgeServer::openConnections() const { return state->connections.load(); }

std::size_t WebBridgeServer::acceptAttempts() const { return state->acceptCalls.load(); }

std::size_t WebBridgeServer::drainedBytes() const { return state->drained.load(); }

std::size_t WebBridgeServer::lobbyLimit() const { return state->lobbyLimit.load(); }

}  // namespace pelmo
