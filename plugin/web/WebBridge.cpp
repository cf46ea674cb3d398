/*
 * Copies the listeners and functions out of the options into a shared receiver, then starts a
 * server with two handlers. Page requests are answered directly on the server's thread. Page
 * events are posted to the message thread, where the receiver calls the matching listeners or a
 * native function, whose answer goes back as an event through the server. The receiver's server
 * pointer doubles as the sign that the bridge is serving, and destruction clears it before the
 * server stops.
 */
#include "plugin/web/WebBridge.h"

#include <map>

#include "plugin/helper/CompactJSON.h"
#include "plugin/web/WebBridgeBootstrap.h"

namespace pelmo {

// The message thread's side: the listeners and native functions. The server thread holds it only
// weakly, and the bridge closes it before it lets go, so a delivery that arrives late finds it
// gone or closed.
struct WebBridge::Receiver {
  // Several listeners may share one event id; they are called in the order they were added.
  std::multimap<juce::String, WebBrowserOptions::NativeEventListener> listeners;
  std::map<juce::String, WebBrowserOptions::NativeFunction> functions;
  // Not owned. Null when the server did not start or the bridge is being destroyed.
  WebBridgeServer* server = nullptr;
  bool closed = false;

  // `events` must hold an array. The caller keeps `self` alive throughout, so `closed` can still
  // be read after a listener has destroyed the bridge.
  void deliver(const std::shared_ptr<Receiver>& self, const juce::var& events) {
    for (const auto& event : *events.getArray()) {
      if (closed) return;  // a listener closed the window
      const auto eventId = event.getProperty("eventId", {}).toString();
      const auto payload = event.getProperty("payload", {});
      // Reserved for native calls: a listener registered under this id is not called.
      if (eventId == kInvokeEvent) {
        invoke(self, payload);
        continue;
      }
      // Copies: a listener may close the bridge, which empties the table.
      std::vector<WebBrowserOptions::NativeEventListener> called;
      const auto range = listeners.equal_range(eventId);
      for (auto it = range.first; it != range.second; ++it) called.push_back(it->second);
      for (auto& listener : called) {
        if (closed) return;
        if (listener) listener(payload);
      }
    }
  }

  void invoke(const std::shared_ptr<Receiver>& self, const juce::var& call) {
    const auto name = call.getProperty("name", {}).toString();
    // Kept as it came and returned as "promiseId", which ties the answer to its call.
    const auto resultId = call.getProperty("resultId", {});
    juce::Array<juce::var> arguments;
    if (const auto* params = call.getProperty("params", {}).getArray()) arguments = *params;
    // A function may keep this and call it much later. The weak pointer lets the receiver go
    // meanwhile, and a late result is then dropped.
    auto complete = [weak = std::weak_ptr<Receiver>(self), resultId](juce::var result) {
      auto receiver = weak.lock();
      if (receiver == nullptr || receiver->closed || receiver->server == nullptr) return;
      auto answer = std::make_unique<juce::DynamicObject>();
      answer->setProperty("promiseId", resultId);
      answer->setProperty("result", result);
      receiver->server->emit(kCompleteEvent, juce::var(answer.release()));
    };
    const auto function = functions.find(name);
    // An unknown or empty function is answered with a void result, so the call does not stay
    // unanswered.
    if (function == functions.end() || !function->second) {
      complete({});
      return;
    }
    // Runs a copy, because the function may close the bridge, and clearing the table would destroy
    // it while it runs.
    auto copy = function->second;
    copy(arguments, std::move(complete));
  }
};

namespace {

// Groups the data by name, each name holding an array even for one value: a=1, a=2, b=3 gives
// {"a":[1,2],"b":[3]} plus the list of function names.
std::string initialisationJson(const WebBrowserOptions& options) {
  auto data = std::make_unique<juce::DynamicObject>();
  for (const auto& [name, value] : options.getInitialisationData()) {
    const juce::Identifier key(name);
    auto values = data->getProperty(key);
    if (!values.isArray()) values = juce::Array<juce::var>{};
    values.append(value);
    data->setProperty(key, values);
  }
  juce::Array<juce::var> functions;
  for (const auto& [name, function] : options.getNativeFunctions()) functions.add(name.toString());
  data->setProperty("__juce__functions", functions);
  return toCompactJSON(juce::var(data.release())).toStdString();
}

}  // namespace

WebBridge::WebBridge(const WebBrowserOptions& options) : receiver(std::make_shared<Receiver>()) {
  for (const auto& [eventId, listener] : options.getEventListeners())
    receiver->listeners.emplace(eventId.toString(), listener);
  for (const auto& [name, function] : options.getNativeFunctions()) receiver->functions[name.toString()] = function;

  const bool integration = options.getNativeIntegrationEnabled();
  const auto init = integration ? initialisationJson(options) : std::string();
  auto provider = options.getResourceProvider();
  std::weak_ptr<Receiver> weak = receiver;

  // Both handlers run on the server's thread and own everything they use.
  auto resources = [this, provider, integration, init](const std::string& path) -> std::optional<WebBridgeServer::Answer> {
    if (!provider) return std::nullopt;
    auto resource = provider(juce::String::fromUTF8(path.c_str()));
    if (!resource) return std::nullopt;
    WebBridgeServer::Answer answer;
    answer.body.assign(reinterpret_cast<const char*>(resource->data.data()), resource->data.size());
    answer.mimeType = resource->mimeType.toStdString();
    // The prefix test also accepts a type with parameters, such as "text/html; charset=utf-8". The
    // script is made anew for each page served, so it carries the event number current at that
    // moment.
    if (integration && resource->mimeType.startsWithIgnoreCase("text/html")) {
      answer.body = withWebBridgeConnectSource(
          withWebBridgeBootstrap(answer.body,
                                 webBridgeBootstrapScript(server->pathPrefix(), server->lastEventNumber(), init)),
          server->root() + "__juce/");
    }
    return answer;
  };
  auto events = [weak](const juce::var& batch) {
    // The receiver is checked when the message runs, not when it is posted, since the bridge may
    // be destroyed in between.
    juce::MessageManager::callAsync([weak, batch] {
      if (auto alive = weak.lock(); alive != nullptr && !alive->closed) alive->deliver(alive, batch);
    });
  };
  server = std::make_unique<WebBridgeServer>(std::move(resources), std::move(events));
  receiver->server = server.get();
  if (!server->start()) receiver->server = nullptr;
}

WebBridge::~WebBridge() {
  // Closing comes first, so batches already posted find the receiver closed and completions still
  // held by functions do nothing.
  receiver->closed = true;
  receiver->server = nullptr;
  server->stop();
  receiver->listeners.clear();
  receiver->functions.clear();
}

bool WebBridge::isServing() const { return receiver->server != nullptr; }

juce::String WebBridge::getResourceProviderRoot() const {
  return isServing() ? juce::String(server->root()) : juce::String();
}

void WebBridge::emitEvent(const juce::Identifier& eventId, const juce::var& payload) {
  if (isServing()) server->emit(eventId.toString(), payload);
}

}  // namespace pelmo
