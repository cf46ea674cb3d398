/*
 * A small blocking HTTP/1.1 client on a raw socket. The constructor connects, send() writes
 * request text as given, and read() parses one reply at a time out of buffered_, which keeps
 * surplus bytes for the next call. A failed connect aborts the program, while later failures and
 * time-outs come back as false or an empty optional. httpExchange() runs a single request on a
 * connection of its own.
 */
#include "internal/testing/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// read() stores names in lower case and the comparison is exact, so ask in lower case. The first
// of repeated headers wins, and a missing one looks the same as an empty one.
std::string HttpReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

HttpConnection::HttpConnection(const std::string& address) {
  // The last colon, as a bracketed IPv6 host has colons of its own. The host must be numeric,
  // since inet_pton resolves no names.
  size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  int port = std::atoi(address.c_str() + colon + 1);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (!host.empty() && host.front() == '[') {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6.sin6_addr);
    length = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &in4.sin_addr);
    length = sizeof in4;
  }
  fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    std::fprintf(stderr, "connect %s failed: errno %d\n", address.c_str(), errno);
    std::abort();
  }
}

HttpConnection::~HttpConnection() { close(); }

void HttpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Cleared so that a second close, such as the destructor's, cannot hit a descriptor number
  // reused since.
  fd_ = -1;
}

bool HttpConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error here instead of a SIGPIPE that could end the program.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Reads more into buffer before the deadline; false at the end, on an error or on time-out.
bool readMore(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
  // Worked out anew on each call, so a peer that sends in small pieces cannot stretch the limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

}  // namespace

std::optional<HttpReply> HttpConnection::read(std::chrono::milliseconds limit, bool toHead) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    size_t end;
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore(fd_, buffered_, deadline)) return std::nullopt;
    }
    HttpReply reply;
    std::string head = buffered_.substr(0, end);
    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 206 Partial Content" the first space is at 8, so parsing starts at 9 and stops
    // at the next space: 206.
    reply.status = std::atoi(statusLine.c_str() + statusLine.find(' ') + 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      // The last header line has no line end, since head stops before the blank line.
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers.emplace_back(lower(line.substr(0, colon)), value);
      pos = next + 2;
    }
    buffered_.erase(0, end + 4);
    if (reply.status == 100) continue;  // an interim reply; the real one follows
    // A reply to HEAD may declare a length without sending a body. With no Content-Length the
    // lookup gives "" and the body counts as empty.
    size_t length = toHead ? 0 : static_cast<size_t>(std::atoll(reply.header("content-length").c_str()));
    while (buffered_.size() < length) {
      if (!readMore(fd_, buffered_, deadline)) return std::nullopt;
    }
    reply.body = buffered_.substr(0, length);
    buffered_.erase(0, length);
    return reply;
  }
}

bool HttpConnection::closedWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Under a millisecond left would round to 0 and spin, and a negative time would make poll wait
    // without end, so at least 1 is passed.
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Data that still arrives is dropped and the wait goes on; a receive error counts as closed,
    // like an orderly end.
    if (n <= 0) return true;
  }
  return false;
}

std::string httpRequestText(const std::string& method, const std::string& target,
                            const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  // An empty POST still states length 0, which tells the server that no body follows.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  return text;
}

std::optional<HttpReply> httpExchange(const std::string& address, const std::string& request,
                                      std::chrono::milliseconds limit) {
  HttpConnection connection(address);
  if (!connection.send(request)) return std::nullopt;
  // The limit starts here, after sending. Searching backwards from 0 can match only at the very
  // start of the request.
  return connection.read(limit, request.rfind("HEAD ", 0) == 0);
}

}  // namespace testing_support
