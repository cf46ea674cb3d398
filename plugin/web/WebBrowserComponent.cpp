#include "plugin/web/WebBrowserComponent.h"

#include <set>

#include "plugin/web/WebViewChildFork.h"
#include "plugin/web/WebViewLoadState.h"
#include "plugin/web/WebViewRuntime.h"

namespace pelmo {

namespace {

// The components whose view finished loading a page of their own (message thread only).
std::set<const WebBrowserComponent*>& browsersWithOwnPageFinished() {
  static std::set<const WebBrowserComponent*> browsers;
  return browsers;
}

}  // namespace

bool webViewFinishedOwnPage(const WebBrowserComponent& browser) {
  return browsersWithOwnPageFinished().count(&browser) != 0;
}

// The library's view, telling its owner what the page does.
class WebBrowserComponent::View : public juce::WebBrowserComponent {
 public:
  View(const juce::WebBrowserComponent::Options& options, pelmo::WebBrowserComponent& ownerIn)
      : juce::WebBrowserComponent(options), owner(ownerIn) {}

  bool pageAboutToLoad(const juce::String& newURL) override { return owner.pageAboutToLoad(newURL); }
  void pageFinishedLoading(const juce::String& url) override {
    if (url.startsWith(owner.getResourceProviderRoot())) browsersWithOwnPageFinished().insert(&owner);
    owner.pageFinishedLoading(url);
  }
  bool pageLoadHadNetworkError(const juce::String& errorInfo) override {
    return owner.pageLoadHadNetworkError(errorInfo);
  }
  void windowCloseRequest() override { owner.windowCloseRequest(); }
  void newWindowAttemptingToLoad(const juce::String& newURL) override { owner.newWindowAttemptingToLoad(newURL); }

 private:
  pelmo::WebBrowserComponent& owner;
};

namespace {

juce::WebBrowserComponent::Options libraryOptions(const WebBrowserOptions& options) {
  auto result = juce::WebBrowserComponent::Options{}.withUserAgent(options.getUserAgent());
  if (options.getKeepPageLoadedWhenBrowserIsHidden()) result = result.withKeepPageLoadedWhenBrowserIsHidden();
  return result;
}

}  // namespace

WebBrowserComponent::WebBrowserComponent(const Options& options)
    : viewOptions(libraryOptions(options)), bridge(options) {
  setOpaque(true);
}

WebBrowserComponent::~WebBrowserComponent() {
  stopTimer();
  browsersWithOwnPageFinished().erase(this);
  // The view (and its child process) goes first, then the bridge stops serving.
  view.reset();
}

void WebBrowserComponent::goToURL(const juce::String& url, const juce::StringArray* headers,
                                  const juce::MemoryBlock* postData) {
  lastURL = url;
  lastHeaders = headers != nullptr ? *headers : juce::StringArray();
  lastPostData = postData != nullptr ? *postData : juce::MemoryBlock();
  hasURL = true;
  if (view != nullptr) view->goToURL(lastURL, &lastHeaders, &lastPostData);
}

void WebBrowserComponent::stop() {
  if (view != nullptr) view->stop();
}

void WebBrowserComponent::refresh() {
  if (view != nullptr) view->refresh();
}

juce::String WebBrowserComponent::getResourceProviderRoot() const { return bridge.getResourceProviderRoot(); }

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object) {
  if (isVisible()) bridge.emitEvent(eventId, object);
}

bool WebBrowserComponent::pageAboutToLoad(const juce::String&) { return true; }
void WebBrowserComponent::pageFinishedLoading(const juce::String&) {}
bool WebBrowserComponent::pageLoadHadNetworkError(const juce::String&) { return true; }
void WebBrowserComponent::windowCloseRequest() {}
void WebBrowserComponent::newWindowAttemptingToLoad(const juce::String&) {}

// Until the page shows, the window keeps the page's own background colour.
void WebBrowserComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff05060c)); }

void WebBrowserComponent::resized() {
  if (view != nullptr) view->setBounds(getLocalBounds());
}

void WebBrowserComponent::visibilityChanged() { scheduleView(); }

void WebBrowserComponent::parentHierarchyChanged() { scheduleView(); }

void WebBrowserComponent::scheduleView() {
  if (view == nullptr && isShowing() && !isTimerRunning()) startTimer(kViewDelayMs);
}

void WebBrowserComponent::timerCallback() {
  stopTimer();
  if (view != nullptr || !isShowing()) return;
  {
    // The view loads WebKitGTK and GTK as it is made; they stay loaded through its own handles.
    const BundledWebViewRuntime runtime;
    const WebViewChildFork childFork(viewOptions.getUserAgent().toStdString());
    view = std::make_unique<View>(viewOptions, *this);
  }
  addAndMakeVisible(*view);
  view->setBounds(getLocalBounds());
  if (hasURL) view->goToURL(lastURL, &lastHeaders, &lastPostData);
}

}  // namespace pelmo
