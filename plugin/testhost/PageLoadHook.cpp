// Test host entry points compiled into the module only: they open a window with the plug-in's
// web view inside the loaded module, so the test host sees whether a page loads through the
// module's own way of finding WebKitGTK and GTK. Nothing in the plug-in calls them.
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "plugin/editor/WindowAtoms.h"
#include "plugin/host/FontWarmUp.h"
#include "plugin/web/WebBrowserComponent.h"
#include "plugin/web/WebViewChildFork.h"
#include "plugin/web/WebViewChildProgram.h"

namespace {

// 0 nothing shown, 1 window open, 2 the page reported back.
std::atomic<int> pageState{0};
std::unique_ptr<juce::Component> pageWindow;
std::string pageRoot;

// Dark from its first bytes, as the plug-in's page is; its text is black on that.
std::vector<std::byte> pageBytes() {
  static const char page[] =
      "<!doctype html><html style=\"background:#05060c\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" "
      "content=\"default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'\"></head><body><p>Pelmo</p>"
      "<img src=\"pixel.svg\" width=\"1\" height=\"1\"><script>"
      "window.__JUCE__.backend.emitEvent(\"loaded\", {text: \"Caf\\u00e9 \\ud83c\\udfb9\", data: "
      "window.__JUCE__.initialisationData.check[0]});</script></body></html>";
  std::vector<std::byte> bytes(sizeof page - 1);
  std::memcpy(bytes.data(), page, bytes.size());
  return bytes;
}

}  // namespace

// Opens the window on the module's message thread; 1 when posted.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostShowPage() {
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  juce::MessageManager::callAsync([] {
    const auto options =
        pelmo::WebBrowserComponent::Options{}
            .withNativeIntegrationEnabled()
            .withInitialisationData("check", 42)
            .withEventListener("loaded",
                               [](juce::var payload) {
                                 if (payload["text"].toString() == juce::String::fromUTF8("Caf\xc3\xa9 \xf0\x9f\x8e\xb9") &&
                                     static_cast<int>(payload["data"]) == 42)
                                   pageState = 2;
                               })
            .withResourceProvider([](const juce::String& path) -> std::optional<pelmo::WebBrowserResource> {
              // A resource the page loads, as the real page loads its fonts and pictures.
              if (path == "/pixel.svg") {
                static const char svg[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>";
                std::vector<std::byte> bytes(sizeof svg - 1);
                std::memcpy(bytes.data(), svg, bytes.size());
                return pelmo::WebBrowserResource{bytes, "image/svg+xml"};
              }
              if (path != "/") return std::nullopt;
              return pelmo::WebBrowserResource{pageBytes(), "text/html; charset=utf-8"};
            });
    corvalenPrepareWindowAtoms();
    auto browser = std::make_unique<pelmo::WebBrowserComponent>(options);
    browser->setSize(400, 300);
    pageRoot = browser->getResourceProviderRoot().toStdString();
    browser->goToURL(browser->getResourceProviderRoot());
    corvalenAwaitFontWarmUp();  // the module lists the fonts on a thread of its own first
    auto window = std::make_unique<juce::DocumentWindow>("Pelmo page", juce::Colours::black, 0);
    window->setUsingNativeTitleBar(true);
    window->setContentOwned(browser.release(), true);
    window->setVisible(true);
    pageWindow = std::move(window);
    if (pageState == 0) pageState = 1;
  });
  return 1;
}

// 0 before the window opens, 1 while its page loads, 2 once the page reported back over the
// bridge. Called on the module's message thread (the host's main thread).
extern "C" __attribute__((visibility("default"))) int pelmoTestHostPageState() { return pageState.load(); }

// The root the last window's page was served under (its secret prefix included). Message thread.
extern "C" __attribute__((visibility("default"))) const char* pelmoTestHostPageRoot() { return pageRoot.c_str(); }

// The window's X window, 0 while it has none. Message thread.
extern "C" __attribute__((visibility("default"))) unsigned long pelmoTestHostPageWindow() {
  auto* peer = pageWindow != nullptr ? pageWindow->getPeer() : nullptr;
  return peer != nullptr ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
}

// How many web view children this module started as the bundle's child program (not forked).
extern "C" __attribute__((visibility("default"))) int pelmoTestHostWebViewChildrenSpawned() {
  return pelmo::webViewChildrenSpawned();
}

// Whether a web view is being made now (any thread).
extern "C" __attribute__((visibility("default"))) int pelmoTestHostWebViewsBeingMade() {
  return pelmo::webViewsBeingMade();
}

// How many times another thread of the host forked while a view was being made.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostOthersForkedWhileViewMade() {
  return pelmo::webViewOthersForked();
}

// How many closed windows' web views are not destroyed yet. Message thread.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostWebViewsClosing() {
  return pelmo::WebBrowserComponent::viewsClosing();
}

// Closes the window (and with it the web view and its bridge) on the module's message thread.
extern "C" __attribute__((visibility("default"))) void pelmoTestHostClosePage() {
  juce::MessageManager::callAsync([] {
    pageWindow.reset();
    pageState = 0;
  });
}
