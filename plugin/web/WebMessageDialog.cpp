/*
 * Builds a real alert window for the options, reads sizes, button results and shortcut keys off
 * it, and lets it go once they are copied into the overlay object. showWebMessage puts that object
 * in the overlay queue, and showWarning is the one-button case on top of it. The results copied
 * here are what the queue later compares the page's answer with.
 */
#include "plugin/web/WebMessageDialog.h"

#include "plugin/web/WebGeometry.h"
#include "plugin/web/WebTextRuns.h"

namespace pelmo {

// The pointers belong to the alert window and are valid only while it lives. Children of other
// types are skipped.
juce::Array<juce::TextButton*> alertWindowButtons(juce::AlertWindow& alert) {
  juce::Array<juce::TextButton*> buttons;
  for (auto* child : alert.getChildren())
    if (auto* button = dynamic_cast<juce::TextButton*>(child)) buttons.add(button);
  return buttons;
}

juce::var webMessageOverlay(const juce::MessageBoxOptions& options, juce::Component& editor,
                            const juce::Component* statusList) {
  auto object = std::make_unique<juce::DynamicObject>();
  object->setProperty("kind", "dialog");
  object->setProperty("title", options.getTitle());
  object->setProperty("message", options.getMessage());

  std::unique_ptr<juce::AlertWindow> alert;
  // createAlertWindow takes at most three button texts, so longer lists are built by hand below.
  if (options.getNumButtons() <= 3) {
    alert.reset(juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
        options.getTitle(), options.getMessage(), options.getButtonText(0), options.getButtonText(1),
        options.getButtonText(2), options.getIconType(), options.getNumButtons(), &editor));
  } else {
    // Past three buttons, as JUCE numbers three: 1, 2, ... in order, and the last (the way out)
    // answers 0 and takes Escape.
    alert = std::make_unique<juce::AlertWindow>(options.getTitle(), options.getMessage(), options.getIconType(),
                                                &editor);
    const int last = options.getNumButtons() - 1;
    for (int i = 0; i < last; ++i) alert->addButton(options.getButtonText(i), i + 1);
    alert->addButton(options.getButtonText(last), 0, juce::KeyPress(juce::KeyPress::escapeKey));
  }

  const int width = alert->getWidth();
  const int height = alert->getHeight();
  object->setProperty("width", width);
  object->setProperty("height", height);
  object->setProperty("icon", static_cast<int>(options.getIconType()));
  object->setProperty("theme", "default");
  object->setProperty("textRuns", corvalenWebDialogTextRuns(*alert, options.getTitle(), options.getMessage()));

  // The null test comes first because a missing associated component equals a missing status list,
  // and that list would then be dereferenced.
  const auto* associated = options.getAssociatedComponent();
  const auto reference = associated != nullptr && associated == statusList ? boundsInEditor(*statusList)
                                                                            : editor.getLocalBounds();
  // Each half is rounded down on its own: a box 301 wide in an editor 936 wide starts at 468 - 150
  // = 318.
  const int x = reference.getX() + reference.getWidth() / 2 - width / 2;
  const int y = reference.getY() + reference.getHeight() / 2 - height / 2;
  object->setProperty("bounds", webRectangle({x, y, width, height}));

  const auto laidOut = alertWindowButtons(*alert);
  juce::Array<juce::var> buttons;
  // Pairs option i with laid-out button i, which relies on both lists having the same order. An
  // entry without a partner carries only its text, so no nonzero answer can match it in the queue.
  for (int i = 0; i < options.getNumButtons(); ++i) {
    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty("text", options.getButtonText(i));
    if (i < laidOut.size()) {
      auto* button = laidOut[i];
      // AlertWindow keeps the value a button returns as that button's command id.
      entry->setProperty("result", button->getCommandID());
      entry->setProperty("bounds", webRectangle(button->getBounds()));
      entry->setProperty("returnKey", button->isRegisteredForShortcut(juce::KeyPress(juce::KeyPress::returnKey)));
      entry->setProperty("escapeKey", button->isRegisteredForShortcut(juce::KeyPress(juce::KeyPress::escapeKey)));
      juce::Array<juce::var> letters;
      // A button can only be asked about one key at a time, so the whole alphabet is tried; "Save"
      // may end up with "s".
      for (char letter = 'a'; letter <= 'z'; ++letter)
        if (button->isRegisteredForShortcut(juce::KeyPress(letter))) letters.add(juce::String::charToString(letter));
      entry->setProperty("shortcuts", letters);
    }
    buttons.add(juce::var(entry.release()));
  }
  object->setProperty("buttons", buttons);
  // A message box has no text fields, but the key is still sent, as an empty list.
  object->setProperty("fields", juce::Array<juce::var>());
  return juce::var(object.release());
}

void showWebMessage(WebOverlayQueue& overlays, juce::Component& editor, const juce::Component* statusList,
                    const juce::MessageBoxOptions& options, std::function<void(int)> callback) {
  overlays.present(webMessageOverlay(options, editor, statusList),
                   [callback = std::move(callback)](int result, const juce::var&) {
                     // The callback may be empty, as it is for showWarning, and calling an empty
                     // std::function would throw.
                     if (callback) callback(result);
                   });
}

void showWarning(WebOverlayQueue& overlays, juce::Component& editor, const juce::String& title,
                 const juce::String& message) {
  // JUCE gives a lone button the result 0, which the queue accepts without looking at the button
  // list. With no status list the box is centred on the editor.
  const auto options = juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle(title)
                           .withMessage(message)
                           .withButton("OK")
                           .withAssociatedComponent(&editor);
  showWebMessage(overlays, editor, nullptr, options, nullptr);
}

}  // namespace pelmo
