// One connection's bytes to the helper's HTTP server: first framed with the server's limits as its
// connections frame them (the framing it shares with the page bridge, in reads of its size and of
// uneven sizes that must agree; a body past the limit is cut to it, never refused), then sent to
// the real server through a socket pair: whatever a local program sends (malformed heads, odd
// transfer codings, two Host fields, huge fields, pipelined requests), the server answers or
// closes the connection and the process goes on. The connection cap and the bounded sends it goes
// through are the ones it shares with the page bridge too (internal/http).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "cmd/tamsel/helper/http/http_server.h"
#include "fuzz/framing_driver.h"

namespace {

tamsel::HelperServer& server() {
  static tamsel::HelperServer* instance = [] {
    auto listener = tamsel::HelperListener::listen("127.0.0.1:0");
    if (!listener.ok()) std::abort();
    using std::chrono::milliseconds;
    tamsel::HelperServerOptions options{milliseconds(100), milliseconds(100), milliseconds(100), milliseconds(100)};
    // Both paths of the server: requests whose body is read, and refused ones answered on the head.
    options.admitHeader = [](const tamsel::HelperRequest& request) { return request.path != "/refused"; };
    auto echo = [](tamsel::HelperRequest& request, tamsel::HelperReply& reply) {
      reply.write(request.method + " " + request.path + "\n");
      for (const auto& [key, value] : request.query) reply.write(key + "=" + value + "\n");
      reply.write(request.body);
    };
    return new tamsel::HelperServer(std::move(*listener), echo, options);
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto framed = framing_driver::frameBothWays(tamsel::helperFramingLimits(), input,
                                                    [](const auto&, bool) { return true; });
  for (const auto& request : framed) framing_driver::check(request.refusal != 413);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int client = fds[0];
  std::thread writer([client, data, size] {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
      ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::shutdown(client, SHUT_WR);
  });
  std::thread reader([client] {
    char buffer[65536];
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
  });
  server().serveSocket(fds[1]);  // closes its end
  writer.join();
  reader.join();
  ::close(client);
  return 0;
}
