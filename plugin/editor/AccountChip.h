// The account chip at the header's right: who is signed in, or what keeps the account or the
// helper from answering, with a tooltip that says what a click does; its width follows its label.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/editor/ChromeComponents.h"
#include "plugin/flows/AccountFlow.h"

class CorvalenAccountChip {
 public:
  // What the helper's health polls found.
  struct Helper {
    bool known = false;   // it answered, or was found missing, at least once
    bool online = false;
    // The whole sentence naming what holds the helper's port, while that keeps it offline.
    juce::String portHolderMessage;
  };

  // The control (componentID "account"), placed by the window's layout.
  AccountChipButton button;

  // The label, initials, warning and tooltip from the account flow's state and the helper's.
  void update(const CorvalenAccountFlow& account, const Helper& helper);
  // The width the label needs.
  int width() const;
};
