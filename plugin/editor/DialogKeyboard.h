// The keyboard in the boxes the window's folder choosers open. JUCE's own chooser asks the name
// of a "New Folder" in a box whose buttons come first in its focus order: the box opens with
// "Create Folder" holding the keyboard, so a name typed at once goes nowhere and Return creates
// nothing. While it lives, this gives the keyboard to such a box's text field as the box opens
// (right after the click that opened it, or once its window has the keyboard), and makes the
// field the box's default, so the keyboard lands there again whenever the window manager hands
// the window the keyboard. A box is handled once: a producer who then tabs to a button keeps it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CorvalenDialogKeyboard final : private juce::MouseListener, private juce::FocusChangeListener {
 public:
  CorvalenDialogKeyboard();
  ~CorvalenDialogKeyboard() override;
  CorvalenDialogKeyboard(const CorvalenDialogKeyboard&) = delete;
  CorvalenDialogKeyboard& operator=(const CorvalenDialogKeyboard&) = delete;

  // Gives the keyboard to the text field of the box that has just become modal, once per box;
  // true when it did. Message thread.
  bool focusNewTextBox();

 private:
  // The click that opened a box has just been handled (a button's click runs in its mouse-up).
  void mouseUp(const juce::MouseEvent&) override { focusNewTextBox(); }
  // A box opened from the keyboard, or one whose window got the keyboard only after it opened.
  void globalFocusChanged(juce::Component*) override { focusNewTextBox(); }

  juce::Component::SafePointer<juce::Component> handledBox;
};
