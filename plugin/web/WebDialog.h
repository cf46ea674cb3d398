// The editor's own questions (a name for a new idea, whether to save first ...) as web overlays
// with the product's dialog style (theme "pelmo"): a juce::AlertWindow that is never shown lays the
// prompt out, WebDialog sends its geometry to the page through the overlay queue, and the page's
// answer comes back into the alert window's text editor and a modal callback, in the shape of
// JUCE's own modal alert windows.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "plugin/web/WebOverlayQueue.h"

namespace pelmo {

struct WebDialog {
  struct Button {
    juce::TextButton* button = nullptr;  // owned by the alert window
    int result = 0;
    bool returnKey = false;
    bool escapeKey = false;
  };

  WebDialog() = default;
  WebDialog(WebDialog&&) = default;
  WebDialog& operator=(WebDialog&&) = default;
  ~WebDialog();

  // Sends the dialog to the page through `present` and returns at once. The flags have no effect
  // (the dialog is never shown natively, and its slot ends its life); the callback must not be
  // null and is owned from here on.
  void enterModalState(bool takeKeyboardFocus, juce::ModalComponentManager::Callback* callback,
                       bool deleteWhenDismissed);

  // The rectangle object {x, y, width, height}.
  static juce::var bounds(juce::Rectangle<int> area);

  std::unique_ptr<juce::AlertWindow> alertWindow;  // destroyed last, with its buttons and editors
  juce::String title;
  juce::String message;
  juce::String presentation;
  std::function<void(juce::var dialog, WebOverlayCallback answer)> present;
  std::vector<Button> buttons;
  std::vector<std::pair<juce::String, juce::String>> fields;  // text editor name, label

  // The id the overlay queue gave the presented dialog (0 before).
  int overlayId() const;
  // Answers the dialog as the page would (result, fields), once presented; does nothing after.
  void answer(int result, const juce::var& answerFields);

 private:
  // The answer function given to the queue outlives a dialog that a newer prompt replaced: it
  // checks this flag and acts only while the dialog lives.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  juce::var presented;
  WebOverlayCallback answerFunction;
};

// A prompt as the window's flows describe it: title, message, cancel and confirm buttons and at
// most one text field.
struct ConfirmDialogSpec {
  juce::String title;
  juce::String message;
  juce::String cancelText;
  juce::String confirmText;
  juce::MessageBoxIconType icon = juce::MessageBoxIconType::QuestionIcon;
  bool confirmOnReturn = true;
  juce::String fieldName;
  juce::String fieldValue;
  juce::String fieldLabel;
  juce::String presentation;
  // The field's text reaches the callback trimmed, unless a flow needs it as typed.
  bool trimFieldText = true;
};

// A dialog laid out by `lookAndFeel` that presents itself through `overlays`.
std::unique_ptr<WebDialog> createWebDialog(juce::LookAndFeel& lookAndFeel, WebOverlayQueue& overlays,
                                           const juce::String& title, const juce::String& message,
                                           const juce::String& button1, const juce::String& button2,
                                           const juce::String& button3, juce::MessageBoxIconType icon, int numButtons,
                                           juce::Component* associatedComponent);

// Shows the prompt in `slot` (a member of `editor`, which must outlive nothing it does not own).
// The callback runs later, at most once: 1 confirm or 0 cancel, dismissal or project change, with
// the field's text (trimmed unless the spec asks for it as typed). A prompt still pending in the
// same slot is resolved first: its caller gets 0 and its overlay leaves the queue.
void showConfirmDialog(juce::Component& editor, WebOverlayQueue& overlays, std::unique_ptr<WebDialog>& slot,
                       const ConfirmDialogSpec& spec, std::function<void(int, juce::String)> callback);

}  // namespace pelmo
