/*
 * Relays HTTP requests to an upstream server and spoils chosen replies on the way. One thread
 * accepts connections and starts a session thread for each, which reads a request, logs it, takes
 * a fault for it, then answers by itself or forwards it and writes the reply with its own framing.
 * The threads and the public methods share State, whose mu guards the faults, the log, the session
 * list and the stop flag. Threads hold State by plain pointer, so the destructor must join them
 * before it is freed.
 */
#include "internal/testing/fault_proxy.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testing_support {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct FaultProxy::State {
  std::string upstreamHost;
  int upstreamPort = 0;
  // Declared before acceptor, which is built on it and has to be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int port = 0;
  std::thread acceptThread;
  mutable std::mutex mu;
  std::deque<ProxyFault> faults;
  ProxyFault standing;
  std::vector<std::string> log;
  std::vector<std::thread> sessions;
  bool stopping = false;
  std::condition_variable stopped;  // ends the stalls when the proxy goes

  // A stall ends early when the proxy goes, so a long one costs a test nothing at its end.
  void stall(std::chrono::milliseconds length) {
    std::unique_lock<std::mutex> lock(mu);
    // Waiting releases mu, so other sessions go on meanwhile; if stopping is already set, this
    // returns at once.
    stopped.wait_for(lock, length, [&] { return stopping; });
  }

  static bool matches(const ProxyFault& fault, const http::request<http::string_body>& request) {
    if (!fault.method.empty() && fault.method != std::string(request.method_string())) return false;
    return fault.contains.empty() || std::string(request.target()).find(fault.contains) != std::string::npos ||
           request.body().find(fault.contains) != std::string::npos;
  }

  // Removes the first scripted fault that fits and leaves those it skips in place: with a GET
  // fault queued before a PUT fault, a PUT request takes the second and the first still waits. A
  // scripted kNone is used up too and lets its request through untouched, even past a standing
  // fault.
  ProxyFault take(const http::request<http::string_body>& request) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (matches(*it, request)) {
        ProxyFault fault = *it;
        faults.erase(it);
        return fault;
      }
    }
    if (standing.kind != ProxyFault::Kind::kNone && matches(standing, request)) return standing;
    return {};
  }

  void serve(tcp::socket client) {
    boost::system::error_code ec;
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> requestParser;
    // Raised to 1 GiB because Beast's default limit would refuse large uploads.
    requestParser.body_limit(1ull << 30);
    http::read(client, buffer, requestParser, ec);
    if (ec) return;
    http::request<http::string_body> request = requestParser.release();
    const std::string method(request.method_string());
    {
      // Logged before the fault is chosen, so requests that are reset or answered here are listed
      // as well. The block ends before take(), which locks the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(mu);
      log.push_back(method + " " + std::string(request.target()));
    }
    const ProxyFault fault = take(request);
    if (fault.kind == ProxyFault::Kind::kReset) {
      // Closed with a zero linger: the client reads a reset, not an orderly end.
      client.set_option(asio::socket_base::linger(true, 0), ec);
      client.close(ec);
      return;
    }
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    if (fault.kind == ProxyFault::Kind::kStatus) {
      status = fault.status;
      reason = "Scripted";
      body = fault.body.value_or("scripted failure");
    } else {
      tcp::socket upstream(io);
      upstream.connect(tcp::endpoint(asio::ip::make_address(upstreamHost), static_cast<uint16_t>(upstreamPort)), ec);
      if (ec) return;
      request.keep_alive(false);
      http::write(upstream, request, ec);
      if (ec) return;
      boost::beast::flat_buffer upstreamBuffer;
      http::response_parser<http::string_body> responseParser;
      responseParser.body_limit(1ull << 30);
      // A reply to HEAD may declare a length but carries no body; without skip the read would wait
      // for one.
      if (request.method() == http::verb::head) responseParser.skip(true);
      http::read(upstream, upstreamBuffer, responseParser, ec);
      if (ec) return;
      http::response<http::string_body> response = responseParser.release();
      status = static_cast<int>(response.result_int());
      reason = std::string(response.reason());
      for (const auto& field : response) {
        const std::string name(field.name_string());
        // The parser has already joined any chunks, and the head written below states its own
        // length and close, so the upstream's framing fields must not be passed on.
        if (boost::beast::iequals(name, "Content-Length") || boost::beast::iequals(name, "Connection") ||
            boost::beast::iequals(name, "Transfer-Encoding")) {
          continue;
        }
        if (fault.kind == ProxyFault::Kind::kDropETag && boost::beast::iequals(name, "ETag")) continue;
        fields.emplace_back(name, std::string(field.value()));
      }
      body = std::move(response.body());
    }
    int64_t declared = static_cast<int64_t>(body.size());
    // The declared length grows with the body, so 10 bytes become 11 declared and 11 sent: the
    // framing is valid and only a check of the content or the expected size can tell.
    if (fault.kind == ProxyFault::Kind::kExtraByte) {
      body.push_back('!');
      declared = static_cast<int64_t>(body.size());
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(declared) + "\r\nConnection: close\r\n\r\n";
    if (fault.kind == ProxyFault::Kind::kStallBeforeHeaders) stall(fault.stall);
    asio::write(client, asio::buffer(head), ec);
    if (ec) return;
    size_t sent = 0;
    if (fault.kind == ProxyFault::Kind::kStallMidBody || fault.kind == ProxyFault::Kind::kTruncateBody) {
      // The head has already declared the full length. Of 7 bytes, 3 go out now; a truncated reply
      // ends there, a stalled one sends the other 4 after the wait.
      sent = body.size() / 2;
      asio::write(client, asio::buffer(body.data(), sent), ec);
      if (fault.kind == ProxyFault::Kind::kTruncateBody) {
        client.shutdown(tcp::socket::shutdown_both, ec);
        return;
      }
      stall(fault.stall);
    }
    asio::write(client, asio::buffer(body.data() + sent, body.size() - sent), ec);
    client.shutdown(tcp::socket::shutdown_both, ec);
  }
};

FaultProxy::FaultProxy(std::string upstreamHost, int upstreamPort) : state_(std::make_shared<State>()) {
  state_->upstreamHost = std::move(upstreamHost);
  state_->upstreamPort = upstreamPort;
  // Port 0 lets the system pick a free port, which can be read back only after bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  State* s = state_.get();
  state_->acceptThread = std::thread([s] {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket client(s->io);
      s->acceptor.accept(client, ec);
      // Taken after accept returns, so that the blocking call does not keep mu from the sessions.
      std::lock_guard<std::mutex> lock(s->mu);
      if (s->stopping) return;
      if (ec) continue;
      s->sessions.emplace_back([s, c = std::move(client)]() mutable { s->serve(std::move(c)); });
    }
  });
}

FaultProxy::~FaultProxy() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    // Set under mu so that a stall cannot miss the notification between testing the flag and going
    // to sleep.
    state_->stopping = true;
  }
  state_->stopped.notify_all();
  // Wakes the blocked accept with one last connection.
  boost::system::error_code ec;
  tcp::socket wake(state_->io);
  wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(state_->port)), ec);
  state_->acceptThread.join();
  // Joined without holding mu, since a session may still need it to finish. The accept thread has
  // ended, so no new session can appear.
  std::vector<std::thread> sessions;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    sessions.swap(state_->sessions);
  }
  for (std::thread& t : sessions) t.join();
}

std::string FaultProxy::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void FaultProxy::script(std::vector<ProxyFault> faults) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Replaces whatever is left of an earlier script.
  state_->faults.assign(faults.begin(), faults.end());
}

void FaultProxy::setStandingFault(ProxyFault fault) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->standing = std::move(fault);
}

std::vector<std::string> FaultProxy::requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->log;
}

}  // namespace testing_support
