/*
 * Turns a textual address into a listening TCP socket and turns socket addresses back into text.
 * Listening splits host from port, checks the port and matches the host to a loopback address
 * before it creates a socket, so a refused address opens no descriptor. The resulting listener
 * owns its descriptor and keeps the address read back from the bound socket.
 */
#include "cmd/tamsel/helper/http/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/quote.h"

namespace tamsel {

// Splits by position alone: neither part is validated, and either may come back empty, as the host
// does for ":80".
base::Result<HostPort> splitHostPort(const std::string& address) {
  auto missingPort = [&] { return base::Error::New("address " + address + ": missing port in address"); };
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string::npos) return base::Error::New("address " + address + ": missing ']' in address");
    if (close + 1 >= address.size() || address[close + 1] != ':') return missingPort();
    // For "[::1]:80" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    return HostPort{address.substr(1, close - 1), address.substr(close + 2)};
  }
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return missingPort();
  // An unbracketed "::1:80" has its first colon at 0 and its last at 3; where the host ends would
  // be ambiguous, so it is refused.
  if (address.find(':') != colon) return base::Error::New("address " + address + ": too many colons in address");
  return HostPort{address.substr(0, colon), address.substr(colon + 1)};
}

std::string joinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

namespace {

std::string sockaddrText(const sockaddr_storage& storage) {
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return joinHostPort(text, std::to_string(ntohs(in6.sin6_port)));
  }
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
  inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
  return joinHostPort(text, std::to_string(ntohs(in4.sin_port)));
}

base::Error notLoopback(const std::string& address) {
  return base::Error::New("helper address " + base::quote(address) +
                          " is not a loopback address: the helper serves this computer only");
}

}  // namespace

std::string socketAddressText(int fd, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  // Empty text stands for failure, for example when the peer of an unconnected socket is asked
  // for.
  if (rc != 0) return {};
  return sockaddrText(storage);
}

base::Result<std::unique_ptr<HelperListener>> HelperListener::listen(const std::string& address) {
  auto parts = splitHostPort(address);
  if (!parts.ok()) return base::Error::WithPrefix("listen tcp: ", parts.error());
  int port = 0;
  const std::string& portText = parts->port;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars stops at the first character that is not part of the number, so "80x" parses as 80
  // and is caught by the end check; "-1" and "70000" parse whole and fail the range.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    return base::Error::New("listen tcp: address " + address + ": invalid port");
  }

  sockaddr_storage storage{};
  socklen_t length = 0;
  std::string host = lowerASCII(parts->host);
  in_addr v4{};
  in6_addr v6{};
  if (host == "localhost" || inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if (host == "localhost") v4.s_addr = htonl(INADDR_LOOPBACK);
    if ((ntohl(v4.s_addr) >> 24) != 127) return notLoopback(address);
    auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(static_cast<uint16_t>(port));
    in4.sin_addr = v4;
    length = sizeof in4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return notLoopback(address);
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    in6.sin6_addr = v6;
    length = sizeof in6;
  } else {
    return notLoopback(address);
  }

  int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Error::FromErrno(errno, "listen tcp", address);
  int one = 1;
  // Lets a new run bind the port while connections of the previous run linger in TIME_WAIT; it
  // does not let two listeners share the port.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return base::Error::FromErrno(err, "listen tcp", address);
  }
  // The address is read after bind, so a requested port 0 shows the port the system picked.
  return std::unique_ptr<HelperListener>(new HelperListener(fd, socketAddressText(fd, false)));
}

HelperListener::~HelperListener() { close(); }

// Resetting to -1 makes a repeated call, or the destructor after it, harmless; otherwise a reused
// descriptor number could be closed.
void HelperListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tamsel
