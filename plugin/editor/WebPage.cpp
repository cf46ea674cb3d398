#include "plugin/editor/WebPage.h"

#include "plugin/helper/CompactJSON.h"
#include "plugin/web/WebResources.h"

namespace {

// Loads only the page's own root (and "about:blank"); every allowed load marks the page not
// ready until it announces itself again. Windows the page tries to open are never opened.
class PelmoWebBrowser final : public pelmo::WebBrowserComponent {
 public:
  PelmoWebBrowser(const Options& options, std::function<void()> pageLoadHook)
      : pelmo::WebBrowserComponent(options), onPageAboutToLoad(std::move(pageLoadHook)) {}
  ~PelmoWebBrowser() override { onPageAboutToLoad = nullptr; }

  bool pageAboutToLoad(const juce::String& newURL) override {
    const auto root = getResourceProviderRoot();
    const bool allowed = (root.isNotEmpty() && newURL.startsWith(root)) || newURL == "about:blank";
    if (!allowed) return false;
    if (onPageAboutToLoad) onPageAboutToLoad();
    return true;
  }
  void newWindowAttemptingToLoad(const juce::String&) override {}

 private:
  std::function<void()> onPageAboutToLoad;
};

bool has(const juce::var& action, const char* key) {
  const auto* object = action.getDynamicObject();
  return object != nullptr && object->hasProperty(key);
}

}  // namespace

CorvalenWebPage::CorvalenWebPage(CorvalenFlashLine& flash, CorvalenClipboard& clipboard, Window window)
    : overlays({[this] { return this->window.projectFolder(); },
                [this] { return static_cast<std::int64_t>(this->window.generation()); }, [this] { publish(); }}),
      flash(flash),
      clipboard(clipboard),
      window(std::move(window)) {}

void CorvalenWebPage::open() {
  updateAvatar();
  const auto options =
      pelmo::WebBrowserComponent::Options{}
          .withNativeIntegrationEnabled(true)
          .withInitialisationData("pelmoInitialState", window.state())
          .withKeepPageLoadedWhenBrowserIsHidden()
          .withNativeFunction("getState",
                              [this](const juce::Array<juce::var>&,
                                     pelmo::WebBrowserComponent::NativeFunctionCompletion complete) {
                                complete(window.state());
                              })
          .withNativeFunction("dispatch",
                              [this](const juce::Array<juce::var>& arguments,
                                     pelmo::WebBrowserComponent::NativeFunctionCompletion complete) {
                                if (!arguments.isEmpty()) dispatch(arguments.getReference(0));
                                complete(window.state());
                              })
          .withEventListener("pelmoAction", [this](juce::var action) { dispatch(action); })
          .withResourceProvider([](const juce::String& path) { return pelmo::webResource(path); });

  browser = std::make_unique<PelmoWebBrowser>(options, [this] {
    pageReady = false;
    lastStateText = {};
  });
  browser->setComponentID("pelmo-web-ui");
}

void CorvalenWebPage::load() {
  browser->goToURL(browser->getResourceProviderRoot());
  ticker.start();
}

void CorvalenWebPage::close() {
  applyPendingNote();
  overlays.forgetCallbacks();
  ticker.stop();
  browser.reset();
}

bool CorvalenWebPage::showing() const { return browser != nullptr && (browser->isShowing() || showingForTests); }

void CorvalenWebPage::publish() {
  ++statePublications;
  applyPendingNote();
  // Whoever calls this changed something: a state it cannot send now is due when it can.
  markChanged();
  overlays.invalidateStale();
  if (!pageReady || !showing()) return;
  stateChanged = false;
  ++statesBuilt;
  updateAvatar();
  const auto state = window.state();
  const auto text = comparisonText(state);
  const auto note = state["note"].toString();
  if (text == lastStateText && note == lastStateNote) return;
  // A state that would only tell the page the note it sent itself waits while the page is being
  // typed in: at 200 keys a second its echoes (the whole note each) kept the page busy. It goes
  // out at the first tick after the typing paused, so the page still learns the editor took it.
  if (text == lastStateText && pageTyping && note == pageNote) {
    stateChanged = true;
    return;
  }
  lastStateText = text;
  lastStateNote = note;
  ++statesSent;
  // Left out of the text compared: a state differing only in it is not sent again.
  if (auto* object = state.getDynamicObject()) object->setProperty("sequence", statesSent);
  browser->emitEventIfBrowserIsVisible("pelmoState", state);
}

// A long list's rows are most of the state's text (about 740 KB for 2,000 rows), and the list
// already carries their revision (and the mode their details depend on): the text compared
// leaves the rows out, so an unchanged state costs its small part to compare. The note (and the
// note field's text) are left empty in it, in their places, and compared apart.
juce::String CorvalenWebPage::comparisonText(const juce::var& state) {
  auto* object = state.getDynamicObject();
  auto* field = state["controls"]["snapshot-note"].getDynamicObject();
  const auto note = state["note"];
  const auto fieldText = field != nullptr ? field->getProperty("text") : juce::var();
  if (object != nullptr && object->hasProperty("note")) object->setProperty("note", juce::String());
  if (field != nullptr && field->hasProperty("text")) field->setProperty("text", juce::String());
  auto* list = state["list"].getDynamicObject();
  juce::String text;
  if (list == nullptr || !list->hasProperty("rows")) {
    text = toCompactJSON(state);
  } else {
    const auto rows = list->getProperty("rows");
    list->removeProperty("rows");
    text = toCompactJSON(state);
    // Back in its place, the list's last key.
    list->setProperty("rows", rows);
  }
  if (object != nullptr && object->hasProperty("note")) object->setProperty("note", note);
  if (field != nullptr && field->hasProperty("text")) field->setProperty("text", fieldText);
  return text;
}

void CorvalenWebPage::markChanged() {
  stateChanged = true;
  ticker.wake();
}

// The 100 ms loop: building the whole state (a long list makes it large) only to find its text
// unchanged cost a core's worth of a second every few seconds, so it builds only after something
// may have changed it. A state not sent (page not ready, window hidden) stays due. With nothing
// due the loop's timer stops until the next change.
void CorvalenWebPage::publishIfChanged() {
  if (stateChanged) {
    publish();
    pageTyping = false;
  } else {
    overlays.invalidateStale();
    ticker.stopTimer();
  }
}

// Every action goes through the window's hidden controls (the note editor's text, the idea
// selector's item, a button's click), so the window's enabled and visible rules hold for the page
// as for a native click; an action meant for a state that has since changed (a list revision, a
// flash, an idea, an overlay) is dropped without a word. Afterwards the state is published, so
// the page sees the effect (or why nothing happened).
void CorvalenWebPage::dispatch(const juce::var& action) {
  const auto name = action.getProperty("action", {}).toString();
  if (name == "note") {
    // Typing sends the whole note for every key, and putting 5,000 characters into the note
    // editor (laid out again each time) 200 times a second kept the message thread busy: only
    // the last note counts, and it is put in before anything reads it (the web state, any other
    // page action, the window closing). The page already shows what was typed: a state per
    // keystroke only made fast typing lag; the 100 ms loop sends it once the typing pauses.
    // While the page shows a menu or dialog of the window, only its answer counts.
    if (overlays.isActive()) return;
    pendingNote = action.getProperty("text", {}).toString();
    pageNote = *pendingNote;
    pageTyping = true;
    markChanged();
    return;
  }
  if (name == "drawn") {
    // The page drew the state of this sequence: a click from now on lands on what it shows. Only
    // noted, so the typed note waits and nothing is published.
    const auto sequence = action.getProperty("sequence", {});
    if (sequence.isInt() || sequence.isInt64()) {
      const auto drawn = static_cast<juce::int64>(sequence);
      if (drawn >= statesDrawn && drawn <= statesSent) statesDrawn = static_cast<int>(drawn);
    }
    return;
  }
  if (name == "click") ++clicks;
  applyPendingNote();

  // Readiness, flash pauses and the clipboard are carried out whatever overlay is shown.
  if (name == "ready" || name == "flash-pause" || name == "clipboard-read" || name == "clipboard-write") {
    applyPageAction(name, action);
    return;
  }

  // While the page shows a menu or dialog of the window, only its answer counts.
  if (overlays.isActive() && name != "overlay") return;

  if (name == "overlay") {
    // The queue checks the id, the project and the answer, delivers it and publishes.
    overlays.answer(action.getProperty("id", {}), action.getProperty("result", {}), action.getProperty("fields", {}));
    return;
  }
  if (window.controlAction(name, action)) publish();
}

void CorvalenWebPage::applyPageAction(const juce::String& name, const juce::var& action) {
  if (name == "ready") {
    pageReady = true;
    lastStateText = {};
    publish();
    return;
  }
  if (name == "flash-pause") {
    if (!has(action, "flashRevision") ||
        action.getProperty("flashRevision", {}) != juce::var(static_cast<juce::int64>(flash.revision()))) {
      return;
    }
    const auto paused = action.getProperty("paused", {});
    if (!paused.isBool()) return;
    flash.setPaused(flash.revision(), static_cast<bool>(paused));
    publish();
    return;
  }
  if (name == "clipboard-read" || name == "clipboard-write") {
    if (!pageReady || !showing()) return;
    if (name == "clipboard-write") {
      clipboard.copyText(action.getProperty("text", {}).toString());
      return;
    }
    auto reply = std::make_unique<juce::DynamicObject>();
    reply->setProperty("requestId", action.getProperty("requestId", {}));
    reply->setProperty("text", clipboard.text());
    browser->emitEventIfBrowserIsVisible("pelmoClipboard", juce::var(reply.release()));
  }
}

void CorvalenWebPage::applyPendingNote() {
  if (!pendingNote) return;
  const auto text = std::move(*pendingNote);
  pendingNote.reset();
  window.takeNote(text);
}

void CorvalenWebPage::updateAvatar() {
  // Compared by the pixel data the handle shares: a new image object is encoded again even when
  // its pixels are equal, the same one never.
  const auto avatar = window.avatar();
  if (avatar.getPixelData() == avatarImage.getPixelData()) return;
  avatarImage = avatar;
  avatarUrl = {};
  if (!avatarImage.isValid()) return;
  juce::MemoryOutputStream png;
  juce::PNGImageFormat().writeImageToStream(avatarImage, png);
  avatarUrl = "data:image/png;base64," + juce::Base64::toBase64(png.getData(), png.getDataSize());
}
