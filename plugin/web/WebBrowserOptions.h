// The web view's options with the names and signatures of JUCE 8's WebBrowserComponent::Options:
// native integration (window.__JUCE__ on the page), initialisation data, native functions, event
// listeners, a resource provider and keeping the page loaded while hidden. On JUCE 8 this header
// reduces to aliases of the library's types.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace pelmo {

struct WebBrowserResource {
  std::vector<std::byte> data;
  juce::String mimeType;
};

class WebBrowserOptions {
 public:
  using Resource = WebBrowserResource;
  using ResourceProvider = std::function<std::optional<Resource>(const juce::String&)>;
  using NativeFunctionCompletion = std::function<void(juce::var)>;
  using NativeFunction = std::function<void(const juce::Array<juce::var>&, NativeFunctionCompletion)>;
  using NativeEventListener = std::function<void(juce::var)>;

  [[nodiscard]] WebBrowserOptions withNativeIntegrationEnabled(bool enabled = true) const {
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
  }
  [[nodiscard]] WebBrowserOptions withKeepPageLoadedWhenBrowserIsHidden() const {
    auto copy = *this;
    copy.keepPageLoaded = true;
    return copy;
  }
  [[nodiscard]] WebBrowserOptions withUserAgent(juce::String agent) const {
    auto copy = *this;
    copy.userAgent = std::move(agent);
    return copy;
  }
  [[nodiscard]] WebBrowserOptions withInitialisationData(juce::StringRef name, const juce::var& value) const {
    auto copy = *this;
    copy.initialisationData.emplace_back(juce::String(name), value);
    return copy;
  }
  [[nodiscard]] WebBrowserOptions withNativeFunction(const juce::Identifier& name, NativeFunction function) const {
    auto copy = *this;
    copy.nativeFunctions.emplace_back(name, std::move(function));
    return copy;
  }
  [[nodiscard]] WebBrowserOptions withEventListener(const juce::Identifier& eventId, NativeEventListener listener) const {
    auto copy = *this;
    copy.eventListeners.emplace_back(eventId, std::move(listener));
    return copy;
  }
  // The page's resources come only from the bridge's own origin: no other origin is ever allowed
  // to fetch them, so JUCE 8's allowed-origin argument has no counterpart here.
  [[nodiscard]] WebBrowserOptions withResourceProvider(ResourceProvider provider) const {
    auto copy = *this;
    copy.resourceProvider = std::move(provider);
    return copy;
  }

  bool getNativeIntegrationEnabled() const { return nativeIntegration; }
  bool getKeepPageLoadedWhenBrowserIsHidden() const { return keepPageLoaded; }
  const juce::String& getUserAgent() const { return userAgent; }
  const std::vector<std::pair<juce::String, juce::var>>& getInitialisationData() const { return initialisationData; }
  const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const { return nativeFunctions; }
  const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const {
    return eventListeners;
  }
  const ResourceProvider& getResourceProvider() const { return resourceProvider; }

 private:
  bool nativeIntegration = false;
  bool keepPageLoaded = false;
  juce::String userAgent;
  std::vector<std::pair<juce::String, juce::var>> initialisationData;
  std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
  std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
  ResourceProvider resourceProvider;
};

}  // namespace pelmo
