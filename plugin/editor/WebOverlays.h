// The menus, message boxes and prompts the window shows as the page's overlays over itself: the
// flows' questions, the cloud buttons' menus and the two prompt slots (an idea's and the cloud's),
// in which a new prompt replaces the open one. A flow's answer runs only while the window exists.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "plugin/flows/FlowHost.h"
#include "plugin/web/WebDialog.h"
#include "plugin/web/WebOverlayQueue.h"

class CorvalenWebOverlays {
 public:
  // `window` anchors and guards the overlays; `messageAnchor` is the control a message box is
  // placed over (the status list, which may not exist yet).
  CorvalenWebOverlays(juce::Component& window, pelmo::WebOverlayQueue& overlays,
                      std::function<const juce::Component*()> messageAnchor);

  void showMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                std::function<void(int)> callback);
  void showMessage(const juce::MessageBoxOptions& options, std::function<void(int)> callback);
  // A prompt in `slot` (`ideaDialog` or `cloudDialog`): 1 confirm or 0 cancel, with the field's text.
  void showConfirm(std::unique_ptr<pelmo::WebDialog>& slot, const pelmo::ConfirmDialogSpec& spec,
                   std::function<void(int, juce::String)> callback);

  // The flows' questions, as `CorvalenFlowHost` asks them: a message box, a prompt in its slot and
  // a menu at `options`' target.
  void ask(const juce::MessageBoxOptions& question, CorvalenFlowHost::Answer answered);
  void ask(CorvalenPromptSlot slot, const pelmo::ConfirmDialogSpec& prompt, CorvalenFlowHost::Answer answered);
  void askMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void(int)> chosen);

  // Both prompts go without an answer (the window is closing).
  void closePrompts();

  std::unique_ptr<pelmo::WebDialog> ideaDialog;
  std::unique_ptr<pelmo::WebDialog> cloudDialog;

 private:
  juce::Component& window;
  pelmo::WebOverlayQueue& overlays;
  std::function<const juce::Component*()> messageAnchor;
};
