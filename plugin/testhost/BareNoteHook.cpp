// Test host entry points compiled into the module only (the typing benchmark): a window of the
// plug-in's size holding the plug-in's kind of web view (the same component, child program, web
// context and settings) whose page is nothing but a text area where the plug-in's page has its
// note field. It tells how fast the view itself takes keys, apart from our page and editor.
// Nothing in the plug-in calls them.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>

#include "plugin/editor/WindowAtoms.h"
#include "plugin/testhost/TestHostHooks.h"
#include "plugin/web/WebBrowserComponent.h"
#include "plugin/web/WebResources.h"
#include "plugin/host/FontWarmUp.h"

namespace {

std::unique_ptr<juce::DocumentWindow> bareWindow;
pelmo::WebBrowserComponent* bareView = nullptr;
bool bareReady = false;
juce::String bareNote;

// The field has the note field's place, size and looks (its font, from the page's assets). The
// page reads the field's text at most every 100 ms and sends it only when it changed: no work per
// key but the view's own.
constexpr const char* kBarePage =
    "<!doctype html><html style=\"background:#05060c\"><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'\">"
    "<style>@font-face{font-family:Inter;src:url(\"assets/Inter-Regular.otf\") format(\"opentype\");"
    "font-weight:400;font-display:block}"
    "body{margin:0}textarea{position:absolute;left:@X@px;top:@Y@px;width:@W@px;height:@H@px;"
    "font-family:Inter,sans-serif;"
    "box-sizing:border-box;resize:none;background:#090e1e99;color:#e5eaf1;border:1px solid #ffffff1c;"
    "border-radius:12px;padding:12px 14px;font-size:10.5px;line-height:14.5px;outline:none;overflow:auto;"
    "-webkit-appearance:none}</style></head><body><textarea id=\"snapshot-note\" spellcheck=\"false\"></textarea>"
    "<script>var backend = window.__JUCE__.backend, field = document.getElementById('snapshot-note'), sent = null;"
    "backend.emitEvent('bare', {ready: true});"
    "setInterval(function () { if (field.value !== sent) { sent = field.value; backend.emitEvent('bare', {text: sent}); } }, 100);"
    "</script></body></html>";

}  // namespace

// Opens the window (width x height) with its field at x, y (width w, height h) in it, on the
// module's message thread. 1 when posted.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostShowBareNote(int width, int height, int x, int y,
                                                                               int w, int h) {
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  juce::MessageManager::callAsync([=] {
    auto page = juce::String(kBarePage)
                    .replace("@X@", juce::String(x))
                    .replace("@Y@", juce::String(y))
                    .replace("@W@", juce::String(w))
                    .replace("@H@", juce::String(h));
    const auto options =
        pelmo::WebBrowserComponent::Options{}
            .withNativeIntegrationEnabled()
            .withEventListener("bare",
                               [](juce::var payload) {
                                 if (static_cast<bool>(payload["ready"])) bareReady = true;
                                 if (payload.hasProperty("text")) bareNote = payload["text"].toString();
                               })
            .withResourceProvider([page](const juce::String& path) -> std::optional<pelmo::WebBrowserResource> {
              if (path.startsWith("/assets/")) return pelmo::webResource(path);
              if (path != "/") return std::nullopt;
              const auto utf8 = page.toStdString();
              std::vector<std::byte> bytes(utf8.size());
              std::memcpy(bytes.data(), utf8.data(), bytes.size());
              return pelmo::WebBrowserResource{bytes, "text/html; charset=utf-8"};
            });
    corvalenPrepareWindowAtoms();
    auto browser = std::make_unique<pelmo::WebBrowserComponent>(options);
    browser->setSize(width, height);
    browser->goToURL(browser->getResourceProviderRoot());
    bareView = browser.get();
    corvalenAwaitFontWarmUp();  // the module lists the fonts on a thread of its own first
    auto window = std::make_unique<juce::DocumentWindow>("Pelmo bare note", juce::Colours::black, 0);
    window->setUsingNativeTitleBar(true);
    window->setContentOwned(browser.release(), true);
    window->setTopLeftPosition(0, 0);
    window->setVisible(true);
    bareWindow = std::move(window);
  });
  return 1;
}

// Calls `write` once, on the module's message thread, with {"ready", "note" (the text the page
// last sent), "x", "y" (the view's place on the screen), "unread" (events for the page not read)}.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostBareNote(PelmoTestHostDumpWriter write,
                                                                          void* context) {
  if (write == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  juce::MessageManager::callAsync([write, context] {
    auto* reply = new juce::DynamicObject();
    reply->setProperty("ready", bareReady);
    reply->setProperty("note", bareNote);
    const auto origin = bareView != nullptr ? bareView->getScreenPosition() : juce::Point<int>();
    reply->setProperty("x", origin.x);
    reply->setProperty("y", origin.y);
    reply->setProperty("unread", bareView != nullptr ? static_cast<int>(bareView->eventsUnread()) : 0);
    write(juce::JSON::toString(juce::var(reply), true).toRawUTF8(), context);
  });
  return 1;
}

// Closes the window on the module's message thread.
extern "C" __attribute__((visibility("default"))) void pelmoTestHostCloseBareNote() {
  juce::MessageManager::callAsync([] {
    bareView = nullptr;
    bareWindow.reset();
    bareReady = false;
    bareNote = {};
  });
}
