#include "plugin/web/WebBrowserComponent.h"

#include <signal.h>

#include <set>
#include <vector>

#include "plugin/runtime/HostShutdown.h"
#include "plugin/web/WebViewChildFork.h"
#include "plugin/web/WebViewChildStart.h"
#include "plugin/web/WebViewKeyboard.h"
#include "plugin/web/WebViewReplyRelay.h"
#include "plugin/web/WebViewRuntime.h"
#include "plugin/web/WindowColours.h"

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

// The library's view, telling its owner what the page does. It counts the child's replies it has
// handled; once its window is closed (no owner) it answers them itself.
class WebBrowserComponent::View : public juce::WebBrowserComponent {
 public:
  View(const juce::WebBrowserComponent::Options& options, pelmo::WebBrowserComponent& ownerIn)
      : juce::WebBrowserComponent(options), owner(&ownerIn) {
    // The library paints its view white and its embedding light grey; wherever the embedded
    // window has not drawn yet (its first frame on screen) the window shows the page's dark
    // background instead.
    cover.setInterceptsMouseClicks(false, false);
    cover.setWantsKeyboardFocus(false);
    cover.setOpaque(true);
    addAndMakeVisible(cover);
  }

  void paint(juce::Graphics& g) override { g.fillAll(corvalenColour::background); }
  void resized() override {
    juce::WebBrowserComponent::resized();
    cover.setBounds(getLocalBounds());
  }

  // A closed window's view loads nothing new and reports to no one.
  bool pageAboutToLoad(const juce::String& newURL) override {
    const Reply reply(*this);
    return owner != nullptr && owner->pageAboutToLoad(newURL);
  }
  void pageFinishedLoading(const juce::String& url) override {
    const Reply reply(*this);
    if (owner == nullptr) return;
    if (url.startsWith(owner->getResourceProviderRoot())) browsersWithOwnPageFinished().insert(owner);
    owner->pageFinishedLoading(url);
  }
  bool pageLoadHadNetworkError(const juce::String& errorInfo) override {
    const Reply reply(*this);
    return owner != nullptr && owner->pageLoadHadNetworkError(errorInfo);
  }
  void windowCloseRequest() override {
    const Reply reply(*this);
    if (owner != nullptr) owner->windowCloseRequest();
  }
  void newWindowAttemptingToLoad(const juce::String& newURL) override {
    const Reply reply(*this);
    if (owner != nullptr) owner->newWindowAttemptingToLoad(newURL);
  }

  void detach() { owner = nullptr; }
  int repliesHandled() const { return handled; }
  // Inside one of the callbacks the library's view itself is still running: never destroyed then.
  bool handlingReply() const { return depth > 0; }

 private:
  class Reply {
   public:
    explicit Reply(View& viewIn) : view(viewIn) {
      ++view.handled;
      ++view.depth;
    }
    ~Reply() { --view.depth; }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

   private:
    View& view;
  };

  class Cover final : public juce::Component {
   public:
    void paint(juce::Graphics& g) override { g.fillAll(corvalenColour::background); }
  };

  pelmo::WebBrowserComponent* owner;
  Cover cover;
  int handled = 0;
  int depth = 0;
};

// Closed windows' views waiting to be destroyed (message thread only).
class WebBrowserComponent::ClosingViews final : private juce::Timer {
 public:
  // How long a view lives on after leaving its window. The library's embedding posts callbacks to
  // itself (with no guard) for window events still on their way, above all while the view is new;
  // one that runs after the view is gone reads freed memory.
  static constexpr juce::uint32 kSettleMs = 300;
  static constexpr int kCheckMs = 50;

  void add(std::unique_ptr<View> view, std::unique_ptr<WebViewReplyRelay> relay) {
    if (relay != nullptr) relay->stopPassing();
    views.push_back({std::move(view), std::move(relay), juce::Time::getMillisecondCounter()});
    if (!isTimerRunning()) startTimer(kCheckMs);
  }

  int size() const { return static_cast<int>(views.size()); }

  // When the module's message loop ends (the module is released, or the host quits) a reply still
  // on its way is never handled: such a view is left alive rather than deadlock, its child ended.
  // The others go now, as they went before the loop ended: nothing queued for them runs any more.
  void abandon() {
    stopTimer();
    if (!corvalenHostIsTerminating()) destroySettled(0);
    for (auto& closing : views) {
      if (closing.relay != nullptr && closing.relay->childProcess() > 0) ::kill(closing.relay->childProcess(), SIGTERM);
      [[maybe_unused]] auto* view = closing.view.release();
      [[maybe_unused]] auto* relay = closing.relay.release();
    }
    views.clear();
  }

 private:
  struct Closing {
    std::unique_ptr<View> view;
    std::unique_ptr<WebViewReplyRelay> relay;
    juce::uint32 closedAtMs;

    // True when destroying cannot deadlock: every reply passed on to the view has been handled
    // (without a relay the view started no child), and the embedding has had time to settle.
    bool settled(juce::uint32 nowMs, juce::uint32 settleMs) const {
      if (view->handlingReply() || nowMs - closedAtMs < settleMs) return false;
      return relay == nullptr || view->repliesHandled() == relay->stopPassing();
    }
  };

  void timerCallback() override {
    destroySettled(kSettleMs);
    if (views.empty()) stopTimer();
  }

  void destroySettled(juce::uint32 settleMs) {
    const auto now = juce::Time::getMillisecondCounter();
    for (size_t i = 0; i < views.size();) {
      if (!views[i].settled(now, settleMs)) {
        ++i;
        continue;
      }
      // Taken out first: destroying waits for the child's exit, and nothing may find it half gone.
      auto done = std::move(views[i]);
      views.erase(views.begin() + static_cast<std::ptrdiff_t>(i));
      // The view and its child first; the relay's pipe to the view only after.
      done.view.reset();
      done.relay.reset();
    }
  }

  std::vector<Closing> views;
};

WebBrowserComponent::ClosingViews& WebBrowserComponent::closingViews() {
  // Never destroyed: a view still closing at exit must not be destroyed then.
  static auto* views = [] {
    auto* created = new ClosingViews();
    corvalenOnHostWillTerminate([created] { created->abandon(); });
    return created;
  }();
  armHooks();
  return *views;
}

int WebBrowserComponent::viewsClosing() { return closingViews().size(); }

namespace {

juce::WebBrowserComponent::Options libraryOptions(const WebBrowserOptions& options) {
  auto result = juce::WebBrowserComponent::Options{}.withUserAgent(options.getUserAgent());
  if (options.getKeepPageLoadedWhenBrowserIsHidden()) result = result.withKeepPageLoadedWhenBrowserIsHidden();
  return result;
}

// A press anywhere in the page keeps the keyboard in the page (WebViewKeyboard.h).
WebBrowserOptions withKeyboardKept(const WebBrowserOptions& options, WebBrowserComponent& browser) {
  juce::Component::SafePointer<WebBrowserComponent> kept(&browser);
  return options.withEventListener(kPagePointerDownEvent, [kept](const juce::var&) {
    if (kept != nullptr) kept->keepKeyboardInPage();
  });
}

}  // namespace

WebBrowserComponent::WebBrowserComponent(const Options& options)
    : viewOptions(libraryOptions(options)), bridge(withKeyboardKept(options, *this)) {
  setOpaque(true);
}

WebBrowserComponent::~WebBrowserComponent() {
  stopTimer();
  browsersWithOwnPageFinished().erase(this);
  if (view == nullptr) return;
  // Out of the window at once (its embedded window returns to the screen's root, unmapped); the
  // view and its child go a moment later, once no reply of theirs is on its way; the bridge now.
  removeChildComponent(view.get());
  view->detach();
  closingViews().add(std::move(view), std::move(relay));
}

void WebBrowserComponent::goToURL(const juce::String& url, const juce::StringArray* headers,
                                  const juce::MemoryBlock* postData) {
  lastURL = url;
  lastHeaders = headers != nullptr ? *headers : juce::StringArray();
  lastPostData = postData != nullptr ? *postData : juce::MemoryBlock();
  hasURL = true;
  if (view != nullptr) view->goToURL(lastURL, &lastHeaders, &lastPostData);
}

bool WebBrowserComponent::keepKeyboardInPage() { return view != nullptr && keepKeyboardInEmbeddedView(*view); }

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
void WebBrowserComponent::paint(juce::Graphics& g) { g.fillAll(corvalenColour::background); }

void WebBrowserComponent::resized() {
  if (view != nullptr) view->setBounds(getLocalBounds());
}

void WebBrowserComponent::visibilityChanged() { scheduleView(); }

void WebBrowserComponent::parentHierarchyChanged() { scheduleView(); }

void WebBrowserComponent::scheduleView() {
  if (view == nullptr && isShowing() && !isTimerRunning()) startTimer(kViewDelayMs);
}

void WebBrowserComponent::timerCallback() {
  if (view != nullptr || !isShowing()) {
    // A child started for a component hidden meanwhile waits for it to show again.
    stopTimer();
    return;
  }
  if (childStart == nullptr) childStart = WebViewChildStart::start(viewOptions.getUserAgent().toStdString());
  if (childStart != nullptr && !childStart->ready()) {
    if (getTimerInterval() != kChildCheckMs) startTimer(kChildCheckMs);
    return;
  }
  stopTimer();
  makeView();
}

void WebBrowserComponent::makeView() {
  {
    // The view loads WebKitGTK and GTK as it is made; they stay loaded through its own handles.
    const BundledWebViewRuntime runtime;
    WebViewChildFork childFork(viewOptions.getUserAgent().toStdString(), childStart.get());
    view = std::make_unique<View>(viewOptions, *this);
    relay = childFork.takeReplyRelay();
  }
  // Handed to the view, or (a library without WebKit) never used: ended.
  childStart.reset();
  addAndMakeVisible(*view);
  view->setBounds(getLocalBounds());
  if (hasURL) view->goToURL(lastURL, &lastHeaders, &lastPostData);
}

}  // namespace pelmo
