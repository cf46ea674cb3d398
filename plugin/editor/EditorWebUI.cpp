// The window's one visible child: the browser that shows the embedded page, the bridge it talks
// over, and when the web state goes to the page. The page is told the whole state once as initial
// data and then, after it says it is ready, every time the state changes (checked every
// 100 ms after anything may have changed it), and never while the browser is hidden.
#include "plugin/editor/PluginEditor.h"

#include "plugin/helper/CompactJSON.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/web/RowDetailsDialog.h"
#include "plugin/web/WebMenuOverlay.h"
#include "plugin/web/WebMessageDialog.h"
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

}  // namespace

void CorvalenAudioProcessorEditor::initialiseWebUI() {
  updateWebAvatar();
  for (juce::Component* container : {static_cast<juce::Component*>(headerCard.get()),
                                     static_cast<juce::Component*>(composerCard.get()),
                                     static_cast<juce::Component*>(statusList.get())}) {
    if (container->getParentComponent() == this) removeChildComponent(container);
  }
  projectNoticeLabel.setComponentID("project-notice");
  hideProjectNoticeButton.setComponentID("hide-project-notice");
  noteCaptionLabel.setComponentID("note-caption");
  saveHintLabel.setComponentID("save-hint");
  hideSaveHintButton.setComponentID("hide-save-hint");
  flashLine.actionButton.setComponentID("flash-copy");

  // The status list belongs to the editor, so this pointer never outlives it.
  listModel.onRowDetails = [this](const juce::String& title, const juce::String& message,
                                    const CorvalenListRow& row) {
    presentWebOverlay(pelmo::rowDetailsOverlay(title, message, row.detailContext, row.automation), {});
  };

  const auto options =
      pelmo::WebBrowserComponent::Options{}
          .withNativeIntegrationEnabled(true)
          .withInitialisationData("pelmoInitialState", webState())
          .withKeepPageLoadedWhenBrowserIsHidden()
          .withNativeFunction("getState",
                              [this](const juce::Array<juce::var>&,
                                     pelmo::WebBrowserComponent::NativeFunctionCompletion complete) {
                                complete(webState());
                              })
          .withNativeFunction("dispatch",
                              [this](const juce::Array<juce::var>& arguments,
                                     pelmo::WebBrowserComponent::NativeFunctionCompletion complete) {
                                if (!arguments.isEmpty()) dispatchWebAction(arguments.getReference(0));
                                complete(webState());
                              })
          .withEventListener("pelmoAction", [this](juce::var action) { dispatchWebAction(action); })
          .withResourceProvider([](const juce::String& path) { return pelmo::webResource(path); });

  webBrowser = std::make_unique<PelmoWebBrowser>(options, [this] {
    webPageReady = false;
    lastWebStateJson = {};
  });
  webBrowser->setComponentID("pelmo-web-ui");
  addAndMakeVisible(*webBrowser);
  webBrowser->toFront(false);
}

bool CorvalenAudioProcessorEditor::webBrowserShowing() const {
  return webBrowser != nullptr && (webBrowser->isShowing() || webBrowserShowingForTests);
}

void CorvalenAudioProcessorEditor::publishWebState() {
  ++webStatePublications;
  applyPendingWebNote();
  // Whoever calls this changed something: a state it cannot send now is due when it can.
  markWebStateChanged();
  invalidateStaleWebOverlays();
  if (!webPageReady || !webBrowserShowing()) return;
  webStateChanged = false;
  ++webStatesBuilt;
  updateWebAvatar();
  const auto state = webState();
  const auto text = webStateComparisonText(state);
  const auto note = state["note"].toString();
  if (text == lastWebStateJson && note == lastWebStateNote) return;
  // A state that would only tell the page the note it sent itself waits while the page is being
  // typed in: at 200 keys a second its echoes (the whole note each) kept the page busy. It goes
  // out at the first tick after the typing paused, so the page still learns the editor took it.
  if (text == lastWebStateJson && webPageTyping && note == webPageNote) {
    webStateChanged = true;
    return;
  }
  lastWebStateJson = text;
  lastWebStateNote = note;
  ++webStatesSent;
  // Left out of the text compared: a state differing only in it is not sent again.
  if (auto* object = state.getDynamicObject()) object->setProperty("sequence", webStatesSent);
  webBrowser->emitEventIfBrowserIsVisible("pelmoState", state);
}

// A long list's rows are most of the state's text (about 740 KB for 2,000 rows), and the list
// already carries their revision (and the mode their details depend on): the text compared
// leaves the rows out, so an unchanged state costs its small part to compare. The note (and the
// note field's text) are left empty in it, in their places, and compared apart.
juce::String CorvalenAudioProcessorEditor::webStateComparisonText(const juce::var& state) {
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

void CorvalenAudioProcessorEditor::scheduleWebState() { webStateTicker.start(); }

void CorvalenAudioProcessorEditor::markWebStateChanged() {
  webStateChanged = true;
  webStateTicker.wake();
}

// The 100 ms loop: building the whole state (a long list makes it large) only to find its text
// unchanged cost a core's worth of a second every few seconds, so it builds only after something
// may have changed it. A state not sent (page not ready, window hidden) stays due. With nothing
// due the loop's timer stops until the next change.
void CorvalenAudioProcessorEditor::publishWebStateIfChanged() {
  if (webStateChanged) {
    publishWebState();
    webPageTyping = false;
  } else {
    invalidateStaleWebOverlays();
    webStateTicker.stopTimer();
  }
}

pelmo::WebOverlayQueue::Context CorvalenAudioProcessorEditor::webOverlayContext() {
  return {[this] { return audioProcessor.projectFolder; },
          [this] { return static_cast<std::int64_t>(projectGeneration); }, [this] { publishWebState(); }};
}

void CorvalenAudioProcessorEditor::presentWebOverlay(juce::var spec, pelmo::WebOverlayCallback callback) {
  webOverlays.present(std::move(spec), std::move(callback));
}

void CorvalenAudioProcessorEditor::invalidateStaleWebOverlays() { webOverlays.invalidateStale(); }

void CorvalenAudioProcessorEditor::showWebMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                               std::function<void(int)> callback) {
  pelmo::showWebMenu(webOverlays, *this, menu, options, std::move(callback));
}

void CorvalenAudioProcessorEditor::showWebMessage(const juce::MessageBoxOptions& options,
                                                  std::function<void(int)> callback) {
  pelmo::showWebMessage(webOverlays, *this, statusList.get(), options, std::move(callback));
}

void CorvalenAudioProcessorEditor::showWarning(const juce::String& title, const juce::String& message) {
  pelmo::showWarning(webOverlays, *this, title, message);
}

void CorvalenAudioProcessorEditor::showConfirmDialog(std::unique_ptr<pelmo::WebDialog>& slot,
                                                     const pelmo::ConfirmDialogSpec& spec,
                                                     std::function<void(int, juce::String)> callback) {
  pelmo::showConfirmDialog(*this, webOverlays, slot, spec, std::move(callback));
}
