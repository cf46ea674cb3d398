/*
 * Hands the window's menus, message boxes and prompts to the `pelmo` overlay functions, together
 * with the shared queue and a callback for the result. The `show` methods pass the callback on as
 * it is; `ask` and `askMenu` wrap a flow's answer first and then go through them. Prompts also
 * need a slot, the member that holds the dialog until another replaces it or `closePrompts`
 * empties it.
 */
#include "plugin/editor/WebOverlays.h"

#include "plugin/web/WebMenuOverlay.h"
#include "plugin/web/WebMessageDialog.h"

CorvalenWebOverlays::CorvalenWebOverlays(juce::Component& window, pelmo::WebOverlayQueue& overlays,
                                         std::function<const juce::Component*()> messageAnchor)
    : window(window), overlays(overlays), messageAnchor(std::move(messageAnchor)) {}

void CorvalenWebOverlays::showMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                   std::function<void(int)> callback) {
  pelmo::showWebMenu(overlays, window, menu, options, std::move(callback));
}

void CorvalenWebOverlays::showMessage(const juce::MessageBoxOptions& options, std::function<void(int)> callback) {
  // The anchor is asked for at each message, because the control may be created after this object.
  pelmo::showWebMessage(overlays, window, messageAnchor(), options, std::move(callback));
}

void CorvalenWebOverlays::showConfirm(std::unique_ptr<pelmo::WebDialog>& slot, const pelmo::ConfirmDialogSpec& spec,
                                      std::function<void(int, juce::String)> callback) {
  pelmo::showConfirmDialog(window, overlays, slot, spec, std::move(callback));
}

void CorvalenWebOverlays::ask(const juce::MessageBoxOptions& question, CorvalenFlowHost::Answer answered) {
  std::function<void(int)> callback;
  // Without an answer the callback stays empty. Otherwise the safe pointer turns null once the
  // window is deleted, so a late result is dropped; a message box has no field, hence the empty
  // text.
  if (answered) {
    callback = [safe = juce::Component::SafePointer<juce::Component>(&window),
                answered = std::move(answered)](int result) {
      if (safe != nullptr) answered(result, {});
    };
  }
  showMessage(question.withAssociatedComponent(&window), std::move(callback));
}

void CorvalenWebOverlays::ask(CorvalenPromptSlot slot, const pelmo::ConfirmDialogSpec& prompt,
                              CorvalenFlowHost::Answer answered) {
  // Any slot but `cloud` lands in `ideaDialog`.
  showConfirm(slot == CorvalenPromptSlot::cloud ? cloudDialog : ideaDialog, prompt,
              [answered = std::move(answered)](int result, const juce::String& field) {
                if (answered) answered(result, field);
              });
}

void CorvalenWebOverlays::askMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                  std::function<void(int)> chosen) {
  showMenu(menu, options,
           [safe = juce::Component::SafePointer<juce::Component>(&window), chosen = std::move(chosen)](int result) {
             if (safe != nullptr && chosen) chosen(result);
           });
}

void CorvalenWebOverlays::closePrompts() {
  cloudDialog.reset();
  ideaDialog.reset();
}
