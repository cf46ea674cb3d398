// The loopback HTTP server under the page bridge. The page and its assets are served from memory
// under a random 128-bit path prefix on 127.0.0.1; the page sends its events by POST and collects
// the plug-in's events with a long-poll. Everything the server refuses is refused here, before any
// handler runs: a wrong prefix (404), a Host other than 127.0.0.1:<port> (403, against DNS
// rebinding), a POST from a foreign Origin (403), a body over 1 MiB (413), any path with "..".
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
  // Events kept for the page's long-poll; a page that falls further behind is told it missed some.
  static constexpr std::size_t kEventBufferLimit = 512;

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
  // with UTF-8 kept.
  void emit(const juce::String& eventId, const juce::var& payload);
  // The number of the last event queued (0 before the first); a page served now reads from here.
  std::uint64_t lastEventNumber() const;
  // How long a long-poll waits for an event before it answers empty (tests shorten it).
  void setPollTimeout(std::chrono::milliseconds timeout);

  struct State;

 private:
  std::shared_ptr<State> state;
};

}  // namespace pelmo
