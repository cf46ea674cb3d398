// Test host entry points compiled into the module only: they show the real page in the module's
// own web view, hand it window states one at a time and let the host see how each one rendered,
// so a test can check (and photograph) every state inside the plug-in's window rather than only
// in a desktop browser. Nothing in the plug-in calls them.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "plugin/web/WebBridgeBootstrap.h"
#include "plugin/editor/WindowAtoms.h"
#include "plugin/web/WebBrowserComponent.h"
#include "plugin/web/WebResources.h"
#include "plugin/host/FontWarmUp.h"

namespace {

// Runs inside the page, after the bridge's glue and before the page's own code. For the initial
// state and for every state delivered afterwards it waits until the document shows that state
// (its list rows, its overlay, its toast, the save control) and reports what it found a moment
// later (a timer, not animation frames, which WebKit may hold back for an embedded view); script
// errors are reported as they happen.
constexpr const char* kRenderReporter = R"JS((function () {
  var backend = window.__JUCE__.backend;
  var serial = 0;
  // The policy lets the page reach the bridge's routes and nothing else, not even its own page.
  var ownPage = 'pending';
  fetch(location.href, { cache: 'no-store' }).then(function () { ownPage = 'fetched'; },
                                                   function () { ownPage = 'blocked'; });
  window.addEventListener('error', function (event) {
    backend.emitEvent('pelmoRendered', { error: String(event.message) });
  });
  function shown() {
    var overlay = document.querySelector('.menu') ? 'menu' : (document.querySelector('.dialog') ? 'dialog' : '');
    return { rows: document.querySelectorAll('.status-row').length, overlay: overlay,
             toast: !!document.querySelector('.action-toast'),
             save: !!document.querySelector('main.plugin #save-snapshot') };
  }
  function watch(state) {
    var number = serial++;
    var wanted = { rows: state.list.rows.length, overlay: state.overlay ? state.overlay.kind : '',
                   // The flash label stays visible with empty text: only a text makes a toast.
                   toast: !!(state.controls.flash && state.controls.flash.visible && state.controls.flash.text),
                   save: true };
    var started = performance.now();
    (function check() {
      var now = shown();
      var held = now.rows === wanted.rows && now.overlay === wanted.overlay && now.save && (now.toast || !wanted.toast);
      if ((!held || ownPage === 'pending') && performance.now() - started < 15000) { setTimeout(check, 15); return; }
      setTimeout(function () {
        backend.emitEvent('pelmoRendered', { serial: number, held: held, shown: now, wanted: wanted, ownPage: ownPage,
                                             sinceNavigationMs: Math.round(performance.now()) });
      }, 50);
    })();
  }
  var first = window.__JUCE__.initialisationData.pelmoInitialState;
  if (first && first[0]) document.addEventListener('DOMContentLoaded', function () { watch(first[0]); });
  backend.addEventListener('pelmoState', function (payload) {
    watch(typeof payload === 'string' ? JSON.parse(payload) : payload);
  });
})();
)JS";

// The plug-in's own resources, with the reporter ahead of the page's script.
std::optional<pelmo::WebBrowserResource> pageResource(const juce::String& requested) {
  auto resource = pelmo::webResource(requested);
  if (!resource || !resource->mimeType.startsWith("text/html")) return resource;
  const std::string page(reinterpret_cast<const char*>(resource->data.data()), resource->data.size());
  const auto reported = pelmo::withWebBridgeBootstrap(page, kRenderReporter);
  resource->data.resize(reported.size());
  std::memcpy(resource->data.data(), reported.data(), reported.size());
  return resource;
}

struct Reports {
  std::mutex mutex;
  juce::StringArray texts;
  juce::Array<juce::var> actions;
};
Reports reports;

struct StatesWindow {
  std::unique_ptr<juce::DocumentWindow> window;
  pelmo::WebBrowserComponent* browser = nullptr;
};
StatesWindow statesWindow;

}  // namespace

// Opens a window of `width` by `height` with the real page, `initialStateJson` as its initial
// state, on the module's message thread; 1 when posted.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostShowPageStates(const char* initialStateJson,
                                                                                 int width, int height) {
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || initialStateJson == nullptr) return 0;
  const auto initial = juce::JSON::parse(juce::String::fromUTF8(initialStateJson));
  if (!initial.isObject()) return 0;
  {
    std::lock_guard<std::mutex> lock(reports.mutex);
    reports.texts.clear();
    reports.actions.clear();
  }
  juce::MessageManager::callAsync([initial, width, height] {
    const auto options =
        pelmo::WebBrowserComponent::Options{}
            .withNativeIntegrationEnabled()
            .withInitialisationData("pelmoInitialState", initial)
            .withEventListener("pelmoRendered",
                               [](juce::var payload) {
                                 std::lock_guard<std::mutex> lock(reports.mutex);
                                 reports.texts.add(juce::JSON::toString(payload, true));
                               })
            .withEventListener("pelmoAction",
                               [](juce::var action) {
                                 std::lock_guard<std::mutex> lock(reports.mutex);
                                 reports.actions.add(action);
                               })
            .withResourceProvider(pageResource);
    corvalenPrepareWindowAtoms();
    auto browser = std::make_unique<pelmo::WebBrowserComponent>(options);
    browser->setSize(width, height);
    browser->goToURL(browser->getResourceProviderRoot());
    statesWindow.browser = browser.get();
    corvalenAwaitFontWarmUp();  // the module lists the fonts on a thread of its own first
    auto window = std::make_unique<juce::DocumentWindow>("Pelmo", juce::Colours::black, 0);
    window->setUsingNativeTitleBar(true);
    window->setContentOwned(browser.release(), true);
    window->setTopLeftPosition(0, 0);
    window->setVisible(true);
    statesWindow.window = std::move(window);
  });
  return 1;
}

// Hands the page one more state; 1 when posted.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostSendPageState(const char* stateJson) {
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || stateJson == nullptr) return 0;
  const auto state = juce::JSON::parse(juce::String::fromUTF8(stateJson));
  if (!state.isObject()) return 0;
  juce::MessageManager::callAsync([state] {
    if (statesWindow.browser != nullptr) statesWindow.browser->emitEventIfBrowserIsVisible("pelmoState", state);
  });
  return 1;
}

// How many render reports arrived; the one numbered `index` (from 0) is copied into `out` as
// JSON when it fits, or with index -2 every page action so far as one JSON array. The page's
// actions are counted in `actions` when given.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostPageReports(int index, char* out, int size,
                                                                              int* actions) {
  std::lock_guard<std::mutex> lock(reports.mutex);
  if (actions != nullptr) *actions = reports.actions.size();
  if (out != nullptr && size > 0) {
    out[0] = 0;
    if (index == -2 || (index >= 0 && index < reports.texts.size())) {
      const auto text = index == -2 ? juce::JSON::toString(juce::var(reports.actions), true).toStdString()
                                    : reports.texts[index].toStdString();
      if (static_cast<int>(text.size()) < size) std::memcpy(out, text.c_str(), text.size() + 1);
    }
  }
  return reports.texts.size();
}

// The X window that holds the page (0 while none is shown).
extern "C" __attribute__((visibility("default"))) unsigned long pelmoTestHostPageStatesWindow() {
  auto* window = statesWindow.window.get();
  auto* peer = window != nullptr ? window->getPeer() : nullptr;
  return peer != nullptr ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
}

extern "C" __attribute__((visibility("default"))) void pelmoTestHostClosePageStates() {
  juce::MessageManager::callAsync([] {
    statesWindow.browser = nullptr;
    statesWindow.window.reset();
  });
}
