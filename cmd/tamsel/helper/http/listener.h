// The helper's TCP listener on a loopback address. The helper serves this computer only, so an
// address whose host is not loopback (127.0.0.0/8, ::1 or localhost) is refused before anything
// listens.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"

namespace tamsel {

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// Splits "host:port" or "[v6-host]:port"; an error when there is no port.
base::Result<HostPort> splitHostPort(const std::string& address);
// "host:port", with an IPv6 host in brackets.
std::string joinHostPort(const std::string& host, const std::string& port);

class HelperListener {
 public:
  // Listens on the address ("127.0.0.1:0" picks a free port).
  static base::Result<std::unique_ptr<HelperListener>> listen(const std::string& address);
  ~HelperListener();
  HelperListener(const HelperListener&) = delete;
  HelperListener& operator=(const HelperListener&) = delete;

  int fd() const { return fd_; }
  // The address actually listened on, e.g. 127.0.0.1:53124.
  const std::string& address() const { return address_; }
  void close();

 private:
  HelperListener(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
  int fd_;
  std::string address_;
};

// The "host:port" text of a socket's own or its peer's address.
std::string socketAddressText(int fd, bool peer);

}  // namespace tamsel
