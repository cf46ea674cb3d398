// A listening TCP socket on 127.0.0.1 that is never on a port another program of ours owns: the
// page bridge takes a port the system chooses, and that port must never be the helper's, or the
// plug-in would find "its" helper's address taken by its own host.
#pragma once

#include <cstdint>

namespace tamsel::local_http {

struct LoopbackListener {
  int fd = -1;  // -1 when no socket could be made; close-on-exec and non-blocking otherwise
  std::uint16_t port = 0;
};

// Listens on 127.0.0.1:`requested` (0: a port the system chooses), never on `avoided`: a socket
// that lands there is held while another port is taken, so the system cannot hand it out again.
// When `requested` cannot be bound a port the system chooses is taken instead.
LoopbackListener listenOnLoopback(std::uint16_t requested, std::uint16_t avoided);

}  // namespace tamsel::local_http
