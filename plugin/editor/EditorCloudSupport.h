// What the window's cloud code shares: the transfers' clock, read from the editor's clock seam
// so tests move it (high-resolution milliseconds for deadlines, rates and the fresh-success
// guard), and the sync and pull menus' presentation.
#pragma once

#include <cstdint>
#include "plugin/flows/DawTexts.h"
#include <functional>

#include "plugin/editor/PluginEditor.h"

inline double corvalenCloudNowMs(const CorvalenAudioProcessorEditor& editor) {
  return static_cast<double>(editor.services.clock->nowMs());
}

// Shows a cloud menu under its button, one column at least `minimumWidth` wide; the choice
// reaches the editor only while the window still exists.
inline void corvalenShowCloudMenu(CorvalenAudioProcessorEditor& editor, const juce::PopupMenu& menu,
                                  juce::Component* button, int minimumWidth,
                                  std::function<void(CorvalenAudioProcessorEditor&, int)> onChoice) {
  const auto options =
      juce::PopupMenu::Options().withTargetComponent(button).withMinimumWidth(minimumWidth).withMaximumNumColumns(1);
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(&editor);
  editor.showWebMenu(menu, options, [safe, onChoice = std::move(onChoice)](int result) {
    if (auto* self = safe.getComponent()) onChoice(*self, result);
  });
}

// The first guards of the sync and pull menus: nothing while the state is checked, a flash
// without a confirmed project or helper, the sign-in without an account. True when the menu may
// go on.
inline bool corvalenCloudMenuMayOpen(CorvalenAudioProcessorEditor& editor) {
  if (editor.cloudLink.state == CloudState::checking) return false;
  if (!editor.helperOnline || !editor.hasProjectFolder) {
    editor.flashLine.show(corvalenSaveProjectFirstText(editor.windowDAW()), CorvalenSeverity::neutral, true, {});
    return false;
  }
  if (editor.accountFlow.state != AccountState::connected) {
    editor.accountFlow.connect();
    return false;
  }
  return true;
}

