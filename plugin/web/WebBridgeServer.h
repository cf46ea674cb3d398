// The loopback HTTP server under the page bridge. The page and its assets are served from memory
// under a random 128-bit path prefix on 127.0.0.1; the page sends its events by POST and collects
// the plug-in's events with a long-poll. Everything the server refuses is refused here, before any
// handler runs, and from the request's header alone, before a byte of its body is read
// (WebBridgeRequest.h): a wrong prefix (404), a Host other than 127.0.0.1:<port> (403, against DNS
// rebinding), two Host fields (400), a POST from a foreign Origin (403), a body over 1 MiB (413),
// a body on a route that takes none or framed by anything but one Content-Length or a lone
// "chunked" (400), any path with "..". Requests are framed as the helper's server frames them
// (internal/http/request_framing.h): a header, chunk line or trailer that does not fit is 431. A
// request the framing refuses ends its connection, never the server. The listener is never on the
// port the plug-in expects its helper on.
//
// A new connection first waits in a lobby (internal/http/connection_lobby.h) until the header of
// its first request has arrived: connections that send nothing, or send slowly, take no place from
// the page, and a silent one costs a descriptor and a small read buffer. The lobby holds at most
// lobbyLimit() connections (kLobbyLimit, and no more than a quarter of the descriptors the process
// may open, so that the host's own files always find one); past it, the one that has waited
// longest without a whole header closes for a newcomer once it has stayed a quarter of a second,
// and until then newcomers wait in the listen queue. A header must be whole within the request
// time-out from the connection's start.
//
// At most kConnectionLimit connections whose header has arrived are served at once; the page's
// (its header shows the prefix and the bridge's Host) take places before any other and are never
// closed to make room. For the page's, a refused request's connection is closed when no place is
// free; every other newcomer waits in the lobby until a connection ends. When the process runs out of
// descriptors the server closes a lobby connection that has not been heard, or else waits a
// moment before it accepts again.
//
// A refused request's connection is read to its end before it closes, so that its answer is not
// lost to a reset, but for 2 s and 1 MiB at most, and all such connections together are read for
// 1 MiB every 2 s at most: a peer that keeps sending, or reconnects to send again, gets no more.
//
// One thread serves every connection; it ends, with every connection closed, when the server is
// stopped or destroyed, so nothing of the page reaches the plug-in afterwards.
#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pelmo {

class WebBridgeServer {
 public:
  struct Answer {
    std::string body;
    std::string mimeType;
  };
  // Called on the server's thread with the path after the prefix, "/" first, query included.
  using ResourceHandler = std::function<std::optional<Answer>(const std::string& path)>;
  // Called on the server's thread, in arrival order, with the events of one POST: an array of
  // {eventId, payload} objects.
  using EventHandler = std::function<void(const juce::var& events)>;

  static constexpr std::size_t kBodyLimit = 1024 * 1024;
  // Events kept for the page's long-poll until the page has read them (it asks for those after
  // them); a page that falls further behind than either limit is told it missed some.
  static constexpr std::size_t kEventBufferLimit = 512;
  static constexpr std::size_t kEventBufferBytes = 8 * 1024 * 1024;
  static constexpr std::size_t kConnectionLimit = 32;
  // Connections still waiting for their first header: well above what a flood of a few hundred
  // silent connections needs, so none of the page's is closed for them.
  static constexpr std::size_t kLobbyLimit = 256;
  // How long a request may take to arrive, its header counted from the connection's start.
  static constexpr std::chrono::milliseconds kRequestTimeout{30000};

  WebBridgeServer(ResourceHandler resources, EventHandler events);
  ~WebBridgeServer();
  WebBridgeServer(const WebBridgeServer&) = delete;
  WebBridgeServer& operator=(const WebBridgeServer&) = delete;

  // Binds 127.0.0.1 on an ephemeral port and starts serving; false when the socket cannot be made.
  bool start();
  // Closes the listener and every connection and waits for the server's thread. Idempotent.
  void stop();

  // "http://127.0.0.1:<port>/<token>/" while serving; empty before start().
  std::string root() const;
  int port() const;
  // The path prefix, "/<token>/".
  std::string pathPrefix() const;

  // Queues one event for the page; safe from any thread. The payload is written as compact JSON
  // with UTF-8 kept; a large value that is the very object the last event of the same name
  // carried at the same place goes to a page holding that event as a reference to it
  // (WebBridgeEventText.h), so it must not have been changed in place since.
  void emit(const juce::String& eventId, const juce::var& payload);
  // The number of the last event queued (0 before the first); a page served now reads from here.
  std::uint64_t lastEventNumber() const;
  // For tests, before start(): the port start() tries first, standing for the system offering it
  // (its choice cannot be steered); 0, the default, lets the system choose from the start.
  void setFirstPortOffer(std::uint16_t port);
  // For tests, before start(): how long a connection stays in a full lobby at least.
  void setLobbyMinimumStay(std::chrono::milliseconds stay);
  // For tests, before start(): how long a request may take to arrive.
  void setRequestTimeout(std::chrono::milliseconds timeout);
  // How long a long-poll waits for an event before it answers empty (tests shorten it).
  void setPollTimeout(std::chrono::milliseconds timeout);
  // The events kept for the page, and their bytes (for tests).
  std::size_t bufferedEvents() const;
  std::size_t bufferedEventBytes() const;
  // The open connections, those still in the lobby included, and the calls to accept so far
  // (for tests).
  std::size_t openConnections() const;
  std::size_t acceptAttempts() const;
  // The bytes read from refused requests' connections and dropped so far (for tests).
  std::size_t drainedBytes() const;
  // How many connections the lobby holds at most; set by start().
  std::size_t lobbyLimit() const;

  struct State;

 private:
  std::shared_ptr<State> state;
};

}  // namespace pelmo
