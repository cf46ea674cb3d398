// The bridge between a web view's page and the plug-in, built from WebBrowserOptions on the
// loopback server: the resource provider answers the page's requests (the page gets the
// window.__JUCE__ bootstrap), the page's events reach their listeners on the message thread, its
// native-function calls are answered over the same bridge, and the plug-in's events are queued
// for the page. Once the bridge is destroyed nothing of the page reaches the plug-in.
#pragma once

#include <memory>

#include "plugin/web/WebBridgeServer.h"
#include "plugin/web/WebBrowserOptions.h"

namespace pelmo {

class WebBridge {
 public:
  // Starts serving at once; isServing() is false when no loopback socket could be made.
  explicit WebBridge(const WebBrowserOptions& options);
  // Stops the server and drops every page event not yet delivered. Message thread.
  ~WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  bool isServing() const;
  // "http://127.0.0.1:<port>/<token>/", or empty when not serving.
  juce::String getResourceProviderRoot() const;
  // Queues an event for the page; any thread.
  void emitEvent(const juce::Identifier& eventId, const juce::var& payload);

  // For tests.
  WebBridgeServer& getServer() { return *server; }

  // The page's event that calls a native function, and the plug-in's answer to it.
  static constexpr const char* kInvokeEvent = "__juce__invoke";
  static constexpr const char* kCompleteEvent = "__juce__complete";

  struct Receiver;

 private:
  std::shared_ptr<Receiver> receiver;
  std::unique_ptr<WebBridgeServer> server;
};

}  // namespace pelmo
