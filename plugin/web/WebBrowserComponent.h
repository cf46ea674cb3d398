// The plug-in's web view with JUCE 8's names: constructed from WebBrowserComponent::Options, it
// serves its page through the resource provider and talks to it through window.__JUCE__. On JUCE
// 7 the library's view cannot do either, so this component puts the loopback bridge under it and
// holds the library's view as its one child.
//
// The library's Linux view starts a GTK child process as soon as it exists, which deadlocks or
// crashes when a host creates and destroys editors quickly (or only to ask whether there is one),
// so the inner view is created only once this component has been on screen for a moment, and
// it then loads the last URL asked for.
//
// Making the library's Linux view waits until its child process has started GTK and WebKit and
// made its window, which held the host's loop for seconds: the child is started first
// (WebViewChildStart.h), and the view made only once the child's window is there.
//
// The library's Linux view also deadlocks when it is destroyed while a reply of its child is on
// its way to the message thread (WebViewReplyRelay.h), and its embedding crashes when destroyed
// while callbacks it posted itself for window events are still queued. A closed window's view is
// therefore taken out of the window at once and destroyed a moment later, once every reply its
// child sent has been handled.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

#include "plugin/web/WebBridge.h"
#include "plugin/web/WebBrowserOptions.h"

namespace pelmo {

class WebViewChildStart;
class WebViewReplyRelay;

class WebBrowserComponent : public juce::Component, private juce::Timer {
 public:
  using Options = WebBrowserOptions;
  using Resource = WebBrowserResource;
  using ResourceProvider = Options::ResourceProvider;
  using NativeFunction = Options::NativeFunction;
  using NativeFunctionCompletion = Options::NativeFunctionCompletion;
  using NativeEventListener = Options::NativeEventListener;

  explicit WebBrowserComponent(const Options& options = Options{});
  ~WebBrowserComponent() override;

  void goToURL(const juce::String& url, const juce::StringArray* headers = nullptr,
               const juce::MemoryBlock* postData = nullptr);
  void stop();
  void refresh();
  // Gives the keyboard to the page when X holds it elsewhere (a press in the page asks for it);
  // true when it moved.
  bool keepKeyboardInPage();

  // The URL under which the page and its assets are served ("http://127.0.0.1:<port>/<token>/").
  juce::String getResourceProviderRoot() const;
  // Sends an event to the page's listeners, unless this component is hidden.
  void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object);

  virtual bool pageAboutToLoad(const juce::String& newURL);
  virtual void pageFinishedLoading(const juce::String& url);
  virtual bool pageLoadHadNetworkError(const juce::String& errorInfo);
  virtual void windowCloseRequest();
  virtual void newWindowAttemptingToLoad(const juce::String& newURL);

  void paint(juce::Graphics& g) override;
  void resized() override;
  void visibilityChanged() override;
  void parentHierarchyChanged() override;

  // Whether the library's view exists yet (for tests and the test host).
  bool hasNativeView() const { return view != nullptr; }

  // Events queued for the page that its long-poll has not read yet (for the test host).
  std::size_t eventsUnread() { return bridge.getServer().bufferedEvents(); }

  // How long the component must be showing before the library's view's child is started.
  static constexpr int kViewDelayMs = 100;
  // How often the component looks whether that child's window is there.
  static constexpr int kChildCheckMs = 10;

  // Views of closed windows not destroyed yet (message thread; for tests and the test host).
  static int viewsClosing();

 private:
  class View;
  class ClosingViews;

  void timerCallback() override;
  void scheduleView();
  void makeView();
  static ClosingViews& closingViews();

  juce::WebBrowserComponent::Options viewOptions;
  WebBridge bridge;
  // Declared before the view, so it outlives it: the view's reader must never see its pipe end.
  std::unique_ptr<WebViewReplyRelay> relay;
  std::unique_ptr<View> view;
  // The view's child while it starts, before the view is made.
  std::unique_ptr<WebViewChildStart> childStart;
  juce::String lastURL;
  juce::StringArray lastHeaders;
  juce::MemoryBlock lastPostData;
  bool hasURL = false;
};

// Whether a web view has finished loading a page of its own, for the test host: it tells the
// windows closed while their page still loaded from those closed after. Message thread only.
bool webViewFinishedOwnPage(const WebBrowserComponent& browser);

}  // namespace pelmo
