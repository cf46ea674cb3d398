// A loopback HTTP server for tests of the plug-in's transport: it answers each request with
// what the test's handler returns, can hold a reply back, and records what it received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelmo_testing {

// One parsed request, filled by the worker thread that read it and then copied into the server's
// record and passed to the handler.
struct StubRequest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names lower-cased
};

struct StubReply {
  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";
  int delayMs = 0;  // held back this long before the reply (a stuck helper)
  std::string extraHeaders;  // header lines, each ending in CR LF ("Location: ...\r\n")
  // Applied after `delayMs`. It ends early when the server is destroyed.
  bool heldUntilClientLeaves = false;  // held back until the client gave up (a late answer)
  bool closedWithoutReply = false;     // the connection closed unanswered (a helper killed mid-request)
};

// Runs one thread that accepts connections and one worker per connection, which reads a single
// request, records it, asks the handler and replies. The destructor joins them all, so whatever
// the handler captures must live at least as long as the server.
class StubHelperServer {
 public:
  using Handler = std::function<StubReply(const StubRequest&)>;

  explicit StubHelperServer(Handler handler) : handler(std::move(handler)) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so servers in parallel tests do not collide. The
    // number is read back below, before the acceptor starts, so baseURL() is complete once the
    // constructor returns.
    address.sin_port = 0;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
  }

  ~StubHelperServer() {
    // Set first, since the reply delays and the accept loop poll it. Shutting the listener down
    // then wakes an accept() that is blocking.
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    // Once the acceptor has ended no worker can be added, so the list taken below is complete.
    acceptor.join();
    std::vector<std::thread> running;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The workers are joined outside the lock: one that is still recording its request needs
      // this mutex to finish.
      running.swap(workers);
    }
    for (auto& worker : running) worker.join();
  }

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }

  std::vector<StubRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
  // The requests other than health checks.
  std::vector<StubRequest> routeRequests() {
    auto all = requests();
    // A prefix test at position 0: "/health?full=1" is dropped too, while "/v1/health" stays.
    std::erase_if(all, [](const StubRequest& request) { return request.target.rfind("/health", 0) == 0; });
    return all;
  }

  int port = 0;

 private:
  void acceptLoop() {
    while (!stopping) {
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard<std::mutex> lock(mutex);
      workers.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string data;
    char buffer[65536];
    size_t headerEnd = std::string::npos;
    // The headers may arrive in several pieces, so everything read so far is searched again after
    // each one. What follows the blank line is already part of the body.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ::close(client);
        return;
      }
      data.append(buffer, static_cast<size_t>(got));
    }
    StubRequest request;
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' ');
    // For "GET /health HTTP/1.1" the spaces are at 3 and 11, so the target is the 11 - 3 - 1 = 7
    // characters from 4.
    const size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
      size_t end = head.find("\r\n", position);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(position, end - position);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // A header sent twice keeps its last value.
        request.headers[name] = value;
      }
      position = end + 2;
    }
    size_t contentLength = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
      contentLength = std::stoul(it->second);
    }
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < contentLength) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      // A client that stops sending early is still recorded and answered, with the part of the
      // body that came.
      if (got <= 0) break;
      request.body.append(buffer, static_cast<size_t>(got));
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Recorded before the handler and any delay, so a test can see a request whose reply is
      // still being held.
      received.push_back(request);
    }
    // Called without the lock: a handler may call requests(), and handlers of parallel connections
    // may run at the same time.
    const StubReply reply = handler(request);
    // Sleeps in steps of 10 ms so that the destructor need not wait out a long delay; 25 ms
    // becomes three steps.
    for (int waited = 0; waited < reply.delayMs && !stopping; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (reply.heldUntilClientLeaves && !stopping) {
      pollfd closed{client, POLLIN, 0};
      char byte = 0;
      // Peeking tells a closed connection (0) or an error (negative) from bytes that are merely
      // unread, and leaves such bytes in place.
      if (::poll(&closed, 1, 10) > 0 && ::recv(client, &byte, 1, MSG_PEEK) <= 0) break;
    }
    if (reply.closedWithoutReply) {
      ::close(client);
      return;
    }
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\nContent-Type: " +
                           reply.contentType + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                           "\r\n" + reply.extraHeaders + "Connection: close\r\n\r\n" + reply.body;
    size_t sent = 0;
    while (sent < response.size()) {
      // MSG_NOSIGNAL turns a write to a client that has left into an error instead of a SIGPIPE,
      // which would end the test process. A partial send continues from `sent`.
      const ssize_t n = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }

  Handler handler;
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  // Guards `workers` and `received`.
  std::mutex mutex;
  std::vector<std::thread> workers;
  std::vector<StubRequest> received;
};

}  // namespace pelmo_testing
