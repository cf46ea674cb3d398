/*
 * Binds a socket first and listens on it last, so that its port can be checked, and swapped for
 * another, before a client can connect.
 */
#include "internal/http/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamsel::local_http {

namespace {

// A socket bound to 127.0.0.1:port, not yet listening.
LoopbackListener bound(std::uint16_t port) {
  LoopbackListener result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return result;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return result;
  }
  result.fd = fd;
  // After a bind to port 0, getsockname has put the port the kernel picked into address, so
  // callers compare a real number.
  result.port = ntohs(address.sin_port);
  return result;
}

}  // namespace

LoopbackListener listenOnLoopback(std::uint16_t requested, std::uint16_t avoided) {
  LoopbackListener listener = bound(requested);
  if (listener.fd < 0 && requested != 0) listener = bound(0);
  // A bound port is nonzero, so an avoided port of 0 excludes nothing.
  if (listener.fd >= 0 && listener.port == avoided) {
    // Held until the other port is bound: the system then cannot choose this one again.
    const LoopbackListener held = listener;
    // If this bind fails, the caller gets fd -1, not the avoided port.
    listener = bound(0);
    ::close(held.fd);
  }
  if (listener.fd >= 0 && ::listen(listener.fd, SOMAXCONN) != 0) {
    ::close(listener.fd);
    // Resets the port along with the closed descriptor.
    listener = {};
  }
  return listener;
}

}  // namespace tamsel::local_http
