// The helper's HTTP/1.1 server: one thread per connection, keep-alive, the request read whole
// (body up to kHelperBodyLimit) before the handler runs, and a graceful shutdown that stops
// accepting, closes idle connections and waits for running requests.
//
// Time-outs: a request's header must arrive within the read-header time-out (from the
// connection's start, or from the first byte of a later request); a kept-alive connection may
// wait for its next request for the idle time-out; a body may pause between two reads for at
// most the body-stall time-out (the plug-in sends its small bodies at once). Nothing limits the
// handler: a checkpoint of a large project runs for minutes.
//
// A reply goes out within the send time-out or its connection ends, so a peer that never reads
// holds a thread for that long at most.
//
// A new connection first waits in the accepting thread's lobby (header_lobby.h) until the header
// of its first request is whole: connections that send nothing, or send slowly, hold no thread
// and no place. A full lobby gives up the connection that has waited longest without a whole
// header, once it has stayed a minimum stay; until then newcomers wait in the listen queue. At most maxConnections connections with a whole header are served at once. A
// newcomer past the cap closes a connection to make room: first the one whose reply has waited
// longest for its reader, then the one that has waited longest for a further request, then the
// oldest new one past its grace (ConnectionCap); when none can go, newcomers wait in the lobby
// until one can, the plug-in's (preferHeader) first. So idle, slow, flooding or non-reading
// clients cannot keep the plug-in out, and the threads stay bounded.
//
// Requests are framed as the page bridge frames them (internal/http/request_framing.h). A request
// that framing refuses (malformed, a header, chunk line or trailer too large, two Host fields, a
// transfer coding other than a lone "chunked" or one beside a Content-Length) is answered 400 or
// 431 and its connection closed; no fault on a connection ends the process. A body past
// kHelperBodyLimit reaches the handler cut to the limit and marked, and its connection closes.
//
// A request whose header the admission check refuses is answered without reading its body (and
// without "100 Continue"): the handler sees it with an empty body and the connection closes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cmd/tamsel/helper/http/exchange.h"
#include "cmd/tamsel/helper/http/listener.h"
#include "internal/base/error.h"
#include "internal/http/connection_lobby.h"

namespace tamsel {

namespace local_http {
struct FramingLimits;
}

// The limits the server frames requests with (internal/http/request_framing.h).
const local_http::FramingLimits& helperFramingLimits();

// serve() returns this once shutdown() has stopped the server.
inline constexpr base::ErrorKind kServerClosed{"server closed"};

struct HelperServerOptions {
  std::chrono::milliseconds readHeaderTimeout{10000};
  std::chrono::milliseconds idleTimeout{120000};
  std::chrono::milliseconds bodyStallTimeout{10000};
  // A reply (or a refusal) must be sent whole within this, else its connection ends: the plug-in
  // reads its replies at once, so only a peer that stops reading meets it.
  std::chrono::milliseconds sendTimeout{10000};
  // Decides on the header alone whether the body may be read; empty admits every request.
  std::function<bool(const HelperRequest&)> admitHeader;
  // Tells on the header alone whether a request is the plug-in's (it carries the run's token): its
  // connection takes the first free place, and is served as fast as it asks; empty prefers none.
  // Every refused request's connection closes with its reply.
  std::function<bool(const HelperRequest&)> preferHeader;
  // One plug-in with a few windows keeps a handful of connections; the rest is headroom.
  int maxConnections = 64;
  // Connections whose first header has not arrived whole (within the descriptors the process may
  // open): each costs a descriptor and at most a header's bytes.
  int maxWaitingConnections = 512;
  // How long a connection stays in a full lobby at least before it is given up for a newcomer
  // (internal/http/connection_lobby.h).
  std::chrono::milliseconds lobbyMinimumStay = local_http::kLobbyMinimumStay;
  // A connection this short a time in its place is not closed to make room (ConnectionCap): its
  // request, whose header has arrived, is read in well under it even while a flood keeps every
  // thread busy.
  std::chrono::milliseconds newConnectionGrace{2000};
  // A connection the server does not prefer waits this long after each reply before its next
  // request is read, and ends after this many replies: a program that pipelines requests without
  // the token and never reads costs a few replies a second and has at most that many queued. It
  // keeps its place meanwhile (only a preferred newcomer closes it), since closing it at once
  // turned such programs into a flood of reconnections that the plug-in's new connections queued
  // behind.
  std::chrono::milliseconds strangerPace{100};
  int strangerRepliesPerConnection = 50;
};

class HelperServer {
 public:
  HelperServer(std::unique_ptr<HelperListener> listener, HelperHandler handler, HelperServerOptions options = {});
  // Shuts down if still serving and waits for every connection thread to end.
  ~HelperServer();
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  // The listener's address, e.g. 127.0.0.1:53124.
  std::string address() const;
  // Accepts connections until shutdown(); returns an error of kind kServerClosed then, or the
  // listener's failure.
  base::Error serve();
  // Stops accepting, closes idle connections and waits for running requests up to the limit;
  // the error says that the limit ran out. Safe from any thread, also while serve() runs.
  base::Error shutdown(std::chrono::milliseconds limit);
  // Connections whose request is being read or handled (for tests and diagnostics).
  int activeConnections() const;
  // Connections whose reply waits for a peer that does not read (for tests and diagnostics).
  int stalledSends() const;
  // Connections that were answered and wait for a further request (for tests and diagnostics).
  int servedConnections() const;
  // Connections whose header is whole and that wait for a place (for tests and diagnostics).
  int waitingForRoom() const;
  // Serves one connected socket on the calling thread until it closes, and closes it (the fuzz
  // harness feeds requests through a socket pair).
  void serveSocket(int fd);

  // The server's shared state; connection threads keep it alive past the server object.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamsel
