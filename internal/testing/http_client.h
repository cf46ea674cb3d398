// A small HTTP/1.1 client over raw sockets for tests of the helper: it sends exactly the bytes
// a test writes (odd headers, partial requests, byte-by-byte sends) and reads replies with a
// time limit. Loopback only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // The first value of a header (name in lower case); empty when absent.
  std::string header(const std::string& name) const;
};

class HttpConnection {
 public:
  // Connects to "host:port" or "[v6]:port"; aborts the test program when that fails.
  explicit HttpConnection(const std::string& address);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // False when the peer has gone.
  bool send(const std::string& bytes);
  // One reply, or nothing when the connection ends or the time passes first. A reply to HEAD
  // has no body whatever its Content-Length says.
  std::optional<HttpReply> read(std::chrono::milliseconds limit = std::chrono::seconds(10), bool toHead = false);
  // True when the peer closes the connection within the limit (pending data is skipped).
  bool closedWithin(std::chrono::milliseconds limit);
  void close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string buffered_;
};

// A whole request: method, target, headers and body; Content-Length is added when a body is given
// or the method is POST.
std::string httpRequestText(const std::string& method, const std::string& target,
                            const std::vector<std::pair<std::string, std::string>>& headers,
                            const std::string& body = "");

// One request on a fresh connection.
std::optional<HttpReply> httpExchange(const std::string& address, const std::string& request,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace testing_support
