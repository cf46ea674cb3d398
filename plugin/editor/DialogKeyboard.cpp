#include "plugin/editor/DialogKeyboard.h"

CorvalenDialogKeyboard::CorvalenDialogKeyboard() {
  auto& desktop = juce::Desktop::getInstance();
  desktop.addGlobalMouseListener(this);
  desktop.addFocusChangeListener(this);
}

CorvalenDialogKeyboard::~CorvalenDialogKeyboard() {
  auto& desktop = juce::Desktop::getInstance();
  desktop.removeFocusChangeListener(this);
  desktop.removeGlobalMouseListener(this);
}

bool CorvalenDialogKeyboard::focusNewTextBox() {
  auto* box = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
  if (box == nullptr || box == handledBox.getComponent()) return false;
  // The box's message is a read-only text editor that wants no keyboard; its field is the other.
  for (auto* child : box->getChildren()) {
    auto* field = dynamic_cast<juce::TextEditor*>(child);
    if (field == nullptr || field->isReadOnly() || !field->getWantsKeyboardFocus() || !field->isEnabled()) continue;
    handledBox = box;
    // The buttons' focus order is 1; the field, above them, then comes first.
    field->setExplicitFocusOrder(1);
    // Takes effect at once when the box's window has the keyboard (a bare display); under a
    // window manager the window gets it a moment later and the field, now the box's default,
    // takes it then.
    field->grabKeyboardFocus();
    return true;
  }
  return false;
}
