/*
 * Shows the content of a juce::AlertWindow as a web overlay and brings the answer back.
 * createWebDialog builds the alert window, showConfirmDialog adds a field, gives the two buttons
 * their meaning and puts the dialog in the caller's slot, and enterModalState describes it in one
 * object for the overlay queue. An answer writes field values into the alert window's editors,
 * then runs the modal callback, which reads them back, empties the slot and calls the caller.
 */
#include "plugin/web/WebDialog.h"

#include "plugin/web/WebGeometry.h"
#include "plugin/web/WebMessageDialog.h"
#include "plugin/web/WebTextRuns.h"

namespace pelmo {

// Copies of the answer function can outlive the dialog; they test this flag before they touch it.
WebDialog::~WebDialog() {
  if (alive) *alive = false;
}

juce::var WebDialog::bounds(juce::Rectangle<int> area) { return webRectangle(area); }

// Reads the object shared with whoever received it through present, so an id set there is seen
// here. Without one the result is 0, which showConfirmDialog takes as nothing to withdraw.
int WebDialog::overlayId() const { return static_cast<int>(presented.getProperty("id", 0)); }

void WebDialog::answer(int result, const juce::var& answerFields) {
  // A copy: the answer may end this dialog's life.
  auto function = answerFunction;
  if (function) function(result, answerFields);
}

// Takes ownership of the callback and returns without waiting. The shared pointer is needed
// because the answer function is copied, and its copies must share one callback.
void WebDialog::enterModalState(bool, juce::ModalComponentManager::Callback* callback, bool) {
  std::shared_ptr<juce::ModalComponentManager::Callback> modal(callback);

  auto object = std::make_unique<juce::DynamicObject>();
  object->setProperty("kind", "dialog");
  object->setProperty("theme", "pelmo");
  object->setProperty("title", title);
  object->setProperty("message", message);
  if (presentation.isNotEmpty()) object->setProperty("presentation", presentation);
  object->setProperty("textRuns", corvalenWebDialogTextRuns(*alertWindow, title, message));
  object->setProperty("icon", static_cast<int>(alertWindow->getAlertType()));
  object->setProperty("width", alertWindow->getWidth());
  object->setProperty("height", alertWindow->getHeight());
  juce::Array<juce::var> buttonObjects;
  for (const auto& button : buttons) {
    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty("text", button.button->getButtonText());
    entry->setProperty("result", button.result);
    entry->setProperty("returnKey", button.returnKey);
    entry->setProperty("escapeKey", button.escapeKey);
    entry->setProperty("bounds", bounds(button.button->getBounds()));
    buttonObjects.add(juce::var(entry.release()));
  }
  object->setProperty("buttons", buttonObjects);
  juce::Array<juce::var> fieldObjects;
  // A field whose editor is not found is still listed, with an empty value and empty bounds.
  for (const auto& [name, label] : fields) {
    auto* editor = alertWindow->getTextEditor(name);
    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty("name", name);
    entry->setProperty("label", label);
    entry->setProperty("value", editor != nullptr ? editor->getText() : juce::String());
    entry->setProperty("bounds", bounds(editor != nullptr ? editor->getBounds() : juce::Rectangle<int>()));
    fieldObjects.add(juce::var(entry.release()));
  }
  object->setProperty("fields", fieldObjects);

  // This and the answer function are stored before present runs, so overlayId() and answer()
  // already work from inside it.
  presented = juce::var(object.release());
  answerFunction = [this, alive = std::weak_ptr<bool>(alive), modal](int result, const juce::var& answerFields) {
    const auto living = alive.lock();
    if (living == nullptr || !*living) return;  // replaced by a newer prompt and already resolved
    if (auto* values = answerFields.getDynamicObject()) {
      // Only fields the dialog declared are taken over; other names in the answer are ignored, and
      // a missing one keeps its editor's text.
      for (const auto& [name, label] : fields) {
        if (!values->hasProperty(name) || values->hasMethod(name)) continue;
        if (auto* editor = alertWindow->getTextEditor(name)) editor->setText(values->getProperty(name).toString(), false);
      }
    }
    // Once only: a second answer (the queue and a replacement both) finds the flag down.
    *living = false;
    // Must stay last: the callback may destroy this dialog, and it reads the editors filled above.
    modal->modalStateFinished(result);
  };
  if (present) present(presented, answerFunction);
}

std::unique_ptr<WebDialog> createWebDialog(juce::LookAndFeel& lookAndFeel, WebOverlayQueue& overlays,
                                           const juce::String& title, const juce::String& message,
                                           const juce::String& button1, const juce::String& button2,
                                           const juce::String& button3, juce::MessageBoxIconType icon, int numButtons,
                                           juce::Component* associatedComponent) {
  auto dialog = std::make_unique<WebDialog>();
  dialog->alertWindow.reset(
      lookAndFeel.createAlertWindow(title, message, button1, button2, button3, icon, numButtons, associatedComponent));
  dialog->title = title;
  dialog->message = message;
  // Holds the queue by reference, so the queue must outlive the dialog.
  dialog->present = [&overlays](juce::var object, WebOverlayCallback answer) {
    overlays.present(std::move(object), std::move(answer));
  };
  const auto laidOut = alertWindowButtons(*dialog->alertWindow);
  // Results start as the button's index with no keys bound; a caller that wants Return or Escape
  // to work replaces the entries.
  for (int i = 0; i < laidOut.size(); ++i) dialog->buttons.push_back({laidOut[i], i, false, false});
  return dialog;
}

void showConfirmDialog(juce::Component& editor, WebOverlayQueue& overlays, std::unique_ptr<WebDialog>& slot,
                       const ConfirmDialogSpec& spec, std::function<void(int, juce::String)> callback) {
  // A prompt still pending here is resolved before its dialog goes: its caller hears 0 once, and
  // the page stops showing a question nobody would hear the answer to.
  while (slot != nullptr) {
    auto* earlier = slot.get();
    // Read before answering, since the answer normally empties the slot and destroys the dialog.
    const int earlierId = earlier->overlayId();
    earlier->answer(0, {});
    if (earlierId > 0) overlays.withdraw(earlierId);
    // The earlier caller may have put a prompt of its own here: that one is resolved in turn.
    if (slot.get() == earlier) slot.reset();
  }

  auto dialog = createWebDialog(editor.getLookAndFeel(), overlays, spec.title, spec.message, spec.cancelText,
                                spec.confirmText, {}, spec.icon, 2, &editor);
  auto* alert = dialog->alertWindow.get();
  // Adding a field lays the window out again, so the look and feel is set first. The bounds are
  // read only in enterModalState, after these changes.
  alert->setLookAndFeel(&editor.getLookAndFeel());
  if (spec.fieldName.isNotEmpty()) {
    alert->addTextEditor(spec.fieldName, spec.fieldValue, spec.fieldLabel, false);
    dialog->fields.emplace_back(spec.fieldName, spec.fieldLabel);
  }
  if (spec.presentation.isNotEmpty()) dialog->presentation = spec.presentation;
  // Cancel gives 0 and answers to Escape; confirm gives 1 and answers to Return only if the spec
  // asks for it.
  if (dialog->buttons.size() >= 1) dialog->buttons[0] = {dialog->buttons[0].button, 0, false, true};
  if (dialog->buttons.size() >= 2) dialog->buttons[1] = {dialog->buttons[1].button, 1, spec.confirmOnReturn, false};

  auto* own = dialog.get();
  // The slot is filled before the dialog is presented: the prompt drops an answer when the slot
  // does not hold its own dialog.
  slot = std::move(dialog);
  // The editor is checked before the slot's address is used, so the slot must live as long as the
  // editor.
  auto prompt = [safeEditor = juce::Component::SafePointer<juce::Component>(&editor), slotPointer = &slot, own,
                 fieldName = spec.fieldName, trim = spec.trimFieldText, callback = std::move(callback)](int result) {
    // The editor gone, or the slot holding another dialog (or none): nobody waits for this answer.
    if (safeEditor == nullptr || slotPointer->get() != own) return;
    juce::String text;
    if (fieldName.isNotEmpty())
      if (auto* field = own->alertWindow->getTextEditor(fieldName)) text = trim ? field->getText().trim() : field->getText();
    // The order matters: the text is copied out before the dialog goes, and the slot is empty
    // before the callback runs, so the callback can open another prompt in it.
    own->alertWindow->setLookAndFeel(nullptr);
    slotPointer->reset();
    if (callback) callback(result, text);
  };
  own->enterModalState(true, juce::ModalCallbackFunction::create(std::move(prompt)), false);
}

}  // namespace pelmo
