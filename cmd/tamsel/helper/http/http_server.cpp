#include "cmd/tamsel/helper/http/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/tamsel/helper/http/disconnect_watcher.h"
#include "cmd/tamsel/helper/http/header_lobby.h"
#include "internal/http/bounded_send.h"
#include "internal/http/connection_cap.h"
#include "internal/http/request_framing.h"

namespace tamsel {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

struct HelperServer::State {
  std::unique_ptr<HelperListener> listener;
  HelperHandler handler;
  HelperServerOptions options;
  std::string address;
  DisconnectWatcher watcher;
  // Written once by shutdown() and never read, so it stays readable and wakes every waiter.
  int wakeRead = -1;
  int wakeWrite = -1;

  mutable std::mutex mu;
  std::condition_variable changed;
  bool shuttingDown = false;
  int connections = 0;  // connection threads alive
  int active = 0;       // connections reading or handling a request

  // Every connection that holds a place under the cap, and which one to close when a newcomer
  // finds the cap full. A connection waiting for or reading a further request, or blocked sending
  // a reply to a peer that does not read, can be closed to make room; one whose request is being
  // handled cannot (ConnectionCap). Connections still sending their first header wait in the
  // accepting thread's lobby and hold no place.
  using Phase = local_http::ConnectionCap::Phase;
  local_http::ConnectionCap cap{0, {}};
  std::map<local_http::ConnectionCap::Id, int> sockets;
  // Set while a newcomer waits for room: the next connection to leave a place wakes the
  // accepting thread through the room pipe.
  bool roomWanted = false;
  int roomRead = -1;
  int roomWrite = -1;
  int waitingForRoom = 0;  // newcomers in the lobby with a whole header (for tests)

  // Counts a connection thread and registers its socket; returns the socket's entry.
  uint64_t addConnection(int fd) {
    std::lock_guard<std::mutex> lock(mu);
    ++connections;
    const auto id = cap.open(Clock::now());
    sockets[id] = fd;
    return id;
  }
  void endConnection() {
    std::lock_guard<std::mutex> lock(mu);
    --connections;
    changed.notify_all();
  }
  // With mu held: a place may have come free.
  void roomChanged() {
    changed.notify_all();
    if (roomWanted) {
      roomWanted = false;
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(roomWrite, &byte, 1);
    }
  }
  // False when the connection was shut down to make room (its request is dropped).
  bool setPhase(uint64_t id, Phase phase) {
    std::lock_guard<std::mutex> lock(mu);
    if (!cap.setPhase(id, phase)) return false;
    if (phase != Phase::kKept) roomChanged();  // a newcomer may be waiting for room
    return true;
  }
  // Called by the connection's thread as it ends, before the socket is closed.
  void removeOpen(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu);
    cap.close(id);
    sockets.erase(id);
    roomChanged();
  }
  // Makes room, with mu held, for a newcomer: the connection the cap chooses is shut down for it
  // (its thread ends at once). False when every connection is busy with a request or new within
  // its grace: `retry` then says when a grace ends, and the room pipe wakes the accepting thread
  // when a place comes free sooner. Sends end at their deadline, so no peer that does not read
  // holds a place for long.
  bool makeRoom(Clock::time_point* retry, bool preferred) {
    *retry = Clock::time_point::max();
    while (cap.full()) {
      const auto victim = cap.closeForRoom(Clock::now(), retry, preferred);
      if (!victim) {
        roomWanted = true;
        return false;
      }
      ::shutdown(sockets.at(*victim), SHUT_RDWR);
    }
    return true;
  }

  // Marks a connection busy with a request; false once shutting down (the connection closes).
  bool beginRequest() {
    std::lock_guard<std::mutex> lock(mu);
    if (shuttingDown) return false;
    ++active;
    return true;
  }
  void endRequest() {
    std::lock_guard<std::mutex> lock(mu);
    --active;
    changed.notify_all();
  }
  bool closing() const {
    std::lock_guard<std::mutex> lock(mu);
    return shuttingDown;
  }
};

namespace {

// A header of up to 64 KiB; a body of up to kHelperBodyLimit is read, the first bytes of a longer
// one are kept for the handler, which answers for itself (its first JSON value may fit).
constexpr local_http::FramingLimits kFraming{64 * 1024, 64 * 1024, kHelperBodyLimit, local_http::Excess::kTruncate};
constexpr size_t kReadChunk = 64 * 1024;

enum class Wait { kReadable, kTimedOut, kShutdown, kFailed };

// Waits until the socket has data, the deadline passes or (when watchShutdown) the server shuts
// down. A deadline of max() waits without limit.
Wait waitReadable(int fd, int wakeFd, bool watchShutdown, Clock::time_point deadline) {
  while (true) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Wait::kTimedOut;
      timeout = static_cast<int>(std::min<long long>(left + 1, std::numeric_limits<int>::max()));
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int n = ::poll(fds, watchShutdown ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if (n == 0) continue;  // re-check the deadline
    if (fds[0].revents != 0) return Wait::kReadable;
    if (watchShutdown && fds[1].revents != 0) return Wait::kShutdown;
  }
}

// Waits `pause` unless the server shuts down first; false when it does.
bool pauseUnlessShutdown(int wakeFd, Clock::duration pause) {
  const Clock::time_point deadline = Clock::now() + pause;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    pollfd wake{wakeFd, POLLIN, 0};
    const int n = ::poll(&wake, 1, static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
    if (n < 0 && errno != EINTR) return true;
    if (n > 0) return false;
  }
}

// Whether the socket has bytes to read (or its end) right now.
bool readableNow(int fd) {
  pollfd socket{fd, POLLIN, 0};
  return ::poll(&socket, 1, 0) > 0;
}

// Reads what the socket has into `into`; 0 at the end of the stream or on an error.
size_t receive(int fd, std::span<char> into) {
  while (true) {
    ssize_t n = ::recv(fd, into.data(), into.size(), 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

// Reads the rest of a request's header, or of its body, each read waiting until `deadline()`.
// kMore when the stream ended, failed or the server shut down first, or, when `stalled` is set,
// when the deadline passed.
local_http::RequestFraming::Step readOn(local_http::RequestFraming& framing, local_http::RequestFraming::Step step,
                                        int fd, int wakeFd, const std::function<Clock::time_point()>& deadline,
                                        bool* stalled = nullptr) {
  while (step == local_http::RequestFraming::Step::kMore) {
    const Wait waited = waitReadable(fd, wakeFd, true, deadline());
    if (stalled) *stalled = waited == Wait::kTimedOut;
    if (waited != Wait::kReadable) break;
    const auto space = framing.space(kReadChunk);
    const size_t count = receive(fd, space);
    if (count == 0) break;
    step = framing.received(count);
  }
  return step;
}

// Every send of a reply ends by the server's send deadline: a peer that does not read loses its
// connection instead of holding a thread. `onFull` is told when the peer stops keeping up.
bool sendAll(int fd, std::string_view bytes, std::chrono::milliseconds limit,
             const std::function<bool()>& onFull = {}) {
  return local_http::sendBefore(fd, bytes, Clock::now() + limit, onFull);
}

std::string httpDate() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

std::string serializeReply(const HelperReply& reply, bool headRequest, bool close) {
  int status = reply.status() == 0 ? 200 : reply.status();
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : reply.headers()) {
    if (equalFoldASCII(name, "Content-Length") || equalFoldASCII(name, "Connection")) continue;
    out += name + ": " + value + "\r\n";
  }
  if (!reply.header("Content-Type") && !reply.body().empty()) out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(reply.body().size()) + "\r\n";
  out += "Date: " + httpDate() + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!headRequest) out += reply.body();
  return out;
}

bool writeBareError(int fd, std::chrono::milliseconds limit, int status, std::string_view text) {
  std::string body = std::to_string(status) + " " + std::string(text);
  return sendAll(fd,
          "HTTP/1.1 " + body + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
          limit);
}

// Answers a request the framing refused; true when the answer went out.
bool refuse(int fd, std::chrono::milliseconds limit, int status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return writeBareError(fd, limit, status, std::string_view(reason.data(), reason.size()));
}

// Closes after a reply while the client may still be sending (a body past the limit): closing at
// once with unread data would reset the connection and could destroy the reply in flight.
void lingeringClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  auto deadline = Clock::now() + std::chrono::milliseconds(500);
  char discard[kReadChunk];
  size_t discarded = 0;
  while (discarded < 16 * kHelperBodyLimit && waitReadable(fd, -1, false, deadline) == Wait::kReadable) {
    const size_t count = receive(fd, discard);
    if (count == 0) break;
    discarded += count;
  }
}

HelperRequest makeRequest(const http::request_header<>& message, const std::string& localAddress) {
  HelperRequest request;
  request.method = std::string(message.method_string().data(), message.method_string().size());
  request.target = std::string(message.target().data(), message.target().size());
  size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = parseQuery(std::string_view(request.target).substr(question + 1));
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string().data(), field.name_string().size()),
                                 std::string(field.value().data(), field.value().size()));
  }
  request.localAddress = localAddress;
  return request;
}

using Step = local_http::RequestFraming::Step;

// Reads the next request's header, unless it arrived already in the lobby (`arrived`). A header
// still arriving at shutdown is dropped unanswered: no handler has seen it, and a client that
// stopped mid-header must not hold the helper's exit for the whole time-out.
Step readRequestHeader(HelperServer::State& state, int fd, local_http::RequestFraming& framing,
                       std::optional<Step> arrived, Clock::time_point deadline, bool& lingering) {
  const Step step = arrived ? *arrived : readOn(framing, framing.begin(), fd, state.wakeRead, [&] { return deadline; });
  // A refused request may still be arriving (a header or trailer past the limit): the
  // connection closes lingering, so the refusal is not lost to a reset.
  if (step == Step::kRefused) lingering = refuse(fd, state.options.sendTimeout, framing.refusal());
  return step;
}

// Reads an admitted request's body, after a "100 Continue" when the client waits for one; each
// read may wait at most the stall time-out. The connection goes on after kComplete or kOverLimit
// only; a refusal is answered here (`lingering` then says how the connection must close).
Step readRequestBody(HelperServer::State& state, int fd, local_http::RequestFraming& framing, bool& lingering) {
  const auto& options = state.options;
  const auto& head = framing.header();
  auto expect = head.find(http::field::expect);
  if (framing.hasBody() && expect != head.end() &&
      equalFoldASCII(std::string_view(expect->value().data(), expect->value().size()), "100-continue")) {
    sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", options.sendTimeout);
  }
  bool stalled = false;
  const Step step = readOn(framing, framing.readBody(), fd, state.wakeRead,
                           [&] { return Clock::now() + options.bodyStallTimeout; }, &stalled);
  if (step == Step::kMore && stalled) writeBareError(fd, options.sendTimeout, 408, "Request Timeout");
  if (step == Step::kRefused) lingering = refuse(fd, options.sendTimeout, framing.refusal());
  return step;
}

// Runs the handler chain while the client's disconnect is watched; false when a layer outside
// the chain threw, and `reply` is then a bare 500 (the connection's state is unknown).
bool handleRequest(HelperServer::State& state, int fd, HelperRequest& request, HelperReply& reply) {
  const uint64_t watch = state.watcher.add(fd, request.context);
  bool handled = true;
  try {
    state.handler(request, reply);
  } catch (...) {
    // The chain catches handler faults itself; this guards the layers outside it.
    reply.reset();
    reply.setHeader("Content-Type", "text/plain; charset=utf-8");
    reply.writeStatus(500);
    reply.write("500 Internal Server Error");
    handled = false;
  }
  state.watcher.remove(watch);
  return handled;
}

// Serves the connection's requests; true when it should close lingering (the client may still
// be sending). `arrived`, when set, is how the first request's header ended in the lobby, and
// `arrivedPreferred` what the lobby's preferHeader said of it.
bool serveRequests(const std::shared_ptr<HelperServer::State>& state, int fd, uint64_t openId,
                   local_http::RequestFraming& framing, std::optional<Step> arrived, bool arrivedPreferred) {
  const std::string localAddress = socketAddressText(fd, false);
  const auto& options = state->options;
  Clock::time_point headerDeadline = Clock::now() + options.readHeaderTimeout;
  bool first = true;
  bool lingering = false;
  int strangerReplies = 0;
  while (true) {
    if (!arrived && !framing.holdsBytes()) {
      Clock::time_point wait = first ? headerDeadline : Clock::now() + options.idleTimeout;
      if (waitReadable(fd, state->wakeRead, true, wait) != Wait::kReadable) break;
    }
    if (!state->beginRequest()) break;
    struct EndRequest {
      HelperServer::State& state;
      ~EndRequest() { state.endRequest(); }
    } endRequest{*state};
    if (!first) headerDeadline = Clock::now() + options.readHeaderTimeout;
    first = false;

    const bool fromLobby = arrived.has_value();
    Step step = readRequestHeader(*state, fd, framing, std::exchange(arrived, std::nullopt), headerDeadline, lingering);
    if (step != Step::kHeader) break;

    HelperRequest request = makeRequest(framing.header(), localAddress);
    // A refused request is answered on its header alone: its body is never waited for, so a
    // client without the token cannot hold a connection (or the helper's exit) by sending slowly.
    const bool admitted = !options.admitHeader || options.admitHeader(request);
    // A refused request's body, if any, is still on its way: the connection cannot be reused.
    const bool unreadBody = !admitted && framing.hasBody();
    // Asked once a request, on its header (the lobby asked already for the first): the plug-in's
    // health claim is accepted once, so asking again would take the plug-in for a stranger.
    const bool plugins = !options.preferHeader || (fromLobby ? arrivedPreferred : options.preferHeader(request));

    bool overLimit = false;
    if (admitted) {
      step = readRequestBody(*state, fd, framing, lingering);
      if (step != Step::kComplete && step != Step::kOverLimit) break;
      overLimit = step == Step::kOverLimit;
      request.body = std::move(framing.body());
    }
    request.bodyOverLimit = overLimit;
    const bool headRequest = framing.header().method() == http::verb::head;
    const bool keepAlive = framing.keepAlive();
    HelperReply reply;
    if (!state->setPhase(openId, HelperServer::State::Phase::kKept)) break;
    if (!handleRequest(*state, fd, request, reply)) overLimit = true;  // close: its state is unknown

    // A refused request's connection ends with its reply: a peer that pipelines refused requests
    // and never reads has one reply queued, not thousands. A program without the token is paced
    // below and ends after its share of replies.
    if (!plugins) ++strangerReplies;
    bool close = overLimit || unreadBody || !admitted || !keepAlive || state->closing() ||
                 (!plugins && strangerReplies >= options.strangerRepliesPerConnection);
    // Once its reply backs up the connection may be closed for room: a peer that stops reading
    // holds it only until a newcomer needs the place, or until the send deadline.
    bool sent = sendAll(fd, serializeReply(reply, headRequest, close), options.sendTimeout,
                        [&] { return state->setPhase(openId, HelperServer::State::Phase::kStalled); });
    if (!sent || close) {
      lingering = sent && (overLimit || unreadBody);
      // A refused connection keeps its place a moment before it ends, paced like a stranger's:
      // a program that reconnects at once after each refusal gets a few a second, not thousands.
      if (sent && !admitted && !lingering && state->setPhase(openId, HelperServer::State::Phase::kPaced)) {
        pauseUnlessShutdown(state->wakeRead, options.strangerPace);
      }
      break;
    }
    if (!plugins) {
      if (!state->setPhase(openId, HelperServer::State::Phase::kPaced)) break;
      if (!pauseUnlessShutdown(state->wakeRead, options.strangerPace)) break;
      // A next request already here is read still paced; an idle connection may go for anyone.
      if (framing.holdsBytes() || readableNow(fd)) continue;
    }
    if (!state->setPhase(openId, HelperServer::State::Phase::kServed)) break;
  }
  return lingering;
}

void serveConnection(const std::shared_ptr<HelperServer::State>& state, int fd, uint64_t openId,
                     std::unique_ptr<local_http::RequestFraming> framing, std::optional<Step> arrived,
                     bool arrivedPreferred) {
  bool lingering = false;
  try {
    lingering = serveRequests(state, fd, openId, *framing, arrived, arrivedPreferred);
  } catch (...) {
    // Nothing that goes wrong on one connection may end the helper: the connection ends.
    writeBareError(fd, state->options.sendTimeout, 400, "Bad Request");
  }
  // Still registered while it lingers, and closable: a newcomer at the cap may cut it short.
  if (lingering && state->setPhase(openId, HelperServer::State::Phase::kServed)) lingeringClose(fd);
  state->removeOpen(openId);
  ::close(fd);
}

// Gives a connection whose header has arrived its place under the cap and its thread.
void startConnection(const std::shared_ptr<HelperServer::State>& state, HeaderLobby::Arrival arrival) {
  const int fd = arrival.fd;
  const uint64_t openId = state->addConnection(fd);
  try {
    std::thread([state, fd, openId, framing = std::move(arrival.framing), step = arrival.step,
                 preferred = arrival.preferred]() mutable {
      try {
        serveConnection(state, fd, openId, std::move(framing), step, preferred);
      } catch (...) {
        // serveConnection answers its own faults; this only keeps the process alive.
      }
      state->endConnection();
    }).detach();
  } catch (const std::system_error&) {
    // No thread for this connection: drop it and keep serving the others.
    state->removeOpen(openId);
    ::close(fd);
    state->endConnection();
  }
}

// Gives places to the lobby's arrivals while there is room or a connection to close for it;
// when a newcomer must wait, says until when at most (a grace ends; the room pipe may wake the
// accepting thread sooner). max() when no newcomer waits.
Clock::time_point admitArrivals(const std::shared_ptr<HelperServer::State>& state, HeaderLobby& lobby) {
  Clock::time_point retry = Clock::time_point::max();
  while (lobby.hasArrival()) {
    {
      std::lock_guard<std::mutex> lock(state->mu);
      if (state->shuttingDown) break;
      if (!state->makeRoom(&retry, lobby.preferredArrival())) break;
    }
    startConnection(state, lobby.takeArrival());
    retry = Clock::time_point::max();
  }
  std::lock_guard<std::mutex> lock(state->mu);
  state->waitingForRoom = static_cast<int>(lobby.arrivals());
  return retry;
}

// Accepts what the listen queue holds into the lobby, each read at once, while the lobby has room
// or a connection it may give up; the listener's failure, if any. A few at a time, so that the
// lobby's readable connections are read between two batches of a flood.
base::Error acceptInto(const HelperServer::State& state, int listenFd, HeaderLobby& lobby) {
  for (int i = 0; i < 32; ++i) {
    if (!lobby.makeRoom(Clock::now())) return {};
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return {};
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors: one that has not sent its header yet gives way, or connections must
        // end first; the helper does not fail.
        if (lobby.closeUnheard()) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return {};
      }
      return base::Error::FromErrno(err, "accept", state.address);
    }
    // The connection's thread reads and writes with blocking calls (an accepted socket may take
    // the listener's non-blocking mode on some systems).
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK) != 0) {
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    lobby.add(fd, Clock::now());
  }
  return {};
}

// How many connections the lobby holds at most: the option, within the descriptors the process
// may open, less those of the connections with a place and the helper's own files.
size_t lobbyLimit(const HelperServerOptions& options) {
  size_t limit = static_cast<size_t>(std::max(1, options.maxWaitingConnections));
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    const rlim_t reserved = 2 * static_cast<rlim_t>(std::max(1, options.maxConnections)) + 64;
    const rlim_t left = descriptors.rlim_cur > reserved + 16 ? descriptors.rlim_cur - reserved : 16;
    limit = std::min<size_t>(limit, static_cast<size_t>(left));
  }
  return limit;
}

int millisUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left + 1, 0, std::numeric_limits<int>::max()));
}

}  // namespace

const local_http::FramingLimits& helperFramingLimits() { return kFraming; }

HelperServer::HelperServer(std::unique_ptr<HelperListener> listener, HelperHandler handler,
                           HelperServerOptions options)
    : state_(std::make_shared<State>()) {
  state_->address = listener->address();
  state_->listener = std::move(listener);
  state_->handler = std::move(handler);
  state_->options = options;
  state_->cap = local_http::ConnectionCap(static_cast<size_t>(std::max(1, options.maxConnections)), options.newConnectionGrace);
  int fds[2] = {-1, -1};
  if (::pipe(fds) == 0) {
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  }
  state_->wakeRead = fds[0];
  state_->wakeWrite = fds[1];
  int room[2] = {-1, -1};
  if (::pipe(room) == 0) {
    for (int fd : room) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  state_->roomRead = room[0];
  state_->roomWrite = room[1];
}

HelperServer::~HelperServer() {
  shutdown(std::chrono::milliseconds(0));
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->changed.wait(lock, [&] { return state_->connections == 0; });
  lock.unlock();
  ::close(state_->wakeRead);
  ::close(state_->wakeWrite);
  ::close(state_->roomRead);
  ::close(state_->roomWrite);
}

std::string HelperServer::address() const { return state_->address; }

int HelperServer::activeConnections() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->active;
}

int HelperServer::stalledSends() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<int>(state_->cap.inPhase(State::Phase::kStalled));
}

int HelperServer::servedConnections() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<int>(state_->cap.inPhase(State::Phase::kServed));
}

int HelperServer::waitingForRoom() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->waitingForRoom;
}

void HelperServer::serveSocket(int fd) {
  uint64_t openId = state_->addConnection(fd);
  serveConnection(state_, fd, openId, std::make_unique<local_http::RequestFraming>(kFraming), std::nullopt, false);
  state_->endConnection();
}

base::Error HelperServer::serve() {
  std::shared_ptr<State> state = state_;
  const int listenFd = state->listener->fd();
  ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
  const auto& options = state->options;
  HeaderLobby lobby(lobbyLimit(options), options.lobbyMinimumStay, kFraming, options.readHeaderTimeout,
                    [&options](const local_http::RequestFraming& framing) {
                      return options.preferHeader && options.preferHeader(makeRequest(framing.header(), ""));
                    });
  std::vector<pollfd> fds;
  Clock::time_point roomRetry = Clock::time_point::max();
  base::Error result;
  while (true) {
    // A full lobby that may give up no one yet leaves newcomers in the listen queue (their requests
    // arrive there meanwhile) until a stay ends or a connection leaves.
    const bool accepting = lobby.mayTakeNewcomer(Clock::now());
    const Clock::time_point lobbyRoom = accepting ? Clock::time_point::max() : lobby.nextRoom();
    fds.clear();
    fds.push_back({accepting ? listenFd : -1, POLLIN, 0});
    fds.push_back({state->wakeRead, POLLIN, 0});
    fds.push_back({state->roomRead, POLLIN, 0});
    lobby.watch(fds);
    const Clock::time_point wake = std::min({roomRetry, lobby.nextDeadline(), lobbyRoom});
    if (::poll(fds.data(), fds.size(), millisUntil(wake)) < 0) {
      if (errno == EINTR) continue;
      result = base::Error::FromErrno(errno, "accept", state->address);
      break;
    }
    if (fds[1].revents != 0 || state->closing()) {
      result = base::Error::New("http: Server closed", &kServerClosed);
      break;
    }
    if (fds[2].revents != 0) {
      char drain[64];
      while (::read(state->roomRead, drain, sizeof drain) > 0) {
      }
    }
    lobby.read(std::span<const pollfd>(fds).subspan(3), Clock::now());
    if (fds[0].revents != 0) {
      if (base::Error err = acceptInto(*state, listenFd, lobby)) {
        result = err;
        break;
      }
    }
    roomRetry = admitArrivals(state, lobby);
  }
  state->listener->close();
  return result;
}

base::Error HelperServer::shutdown(std::chrono::milliseconds limit) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->shuttingDown) {
      state_->shuttingDown = true;
      state_->changed.notify_all();
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(state_->wakeWrite, &byte, 1);
    }
  }
  std::unique_lock<std::mutex> lock(state_->mu);
  if (!state_->changed.wait_for(lock, limit, [&] { return state_->active == 0; })) {
    return base::Error::New("context deadline exceeded");
  }
  return {};
}

}  // namespace tamsel
