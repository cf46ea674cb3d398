// What the window's cloud code shares: the transfers' clock, read from the editor's clock seam
// so tests move it (high-resolution milliseconds for deadlines, rates and the fresh-success
// guard), the in-place changes of a transfer's flash, and the sync and pull menus' presentation.
#pragma once

#include <cstdint>
#include "plugin/flows/DawTexts.h"
#include <functional>

#include "plugin/editor/PluginEditor.h"

inline double corvalenCloudNowMs(const CorvalenAudioProcessorEditor& editor) {
  return static_cast<double>(editor.services.clock->nowMs());
}

// The flash stays until replaced: no duration, pause or expiry.
inline void corvalenKeepCloudFlash(CorvalenAudioProcessorEditor& editor) {
  editor.flashDurationMs = 0;
  editor.flashPaused = false;
  editor.flashPausedRemainingMs = 0;
  editor.flashExpiresAtMs = 0;
}

// The flash's text changed in place (no new flash message), as a warning, kept until replaced.
inline void corvalenSetCloudFlashText(CorvalenAudioProcessorEditor& editor, const juce::String& text) {
  editor.flashLabel.setText(text, juce::dontSendNotification);
  editor.showFlashSeverity(CorvalenSeverity::warning);
  editor.flashLabel.setTooltip(text);
  corvalenKeepCloudFlash(editor);
}

// The flash's Cancel action of a running upload.
inline void corvalenShowCloudCancelAction(CorvalenAudioProcessorEditor& editor, const juce::String& tooltip,
                                          bool enabled) {
  editor.flashAction = 2;
  editor.flashActionButton.setButtonText("Cancel");
  editor.flashActionButton.setTooltip(tooltip);
  editor.flashActionButton.setVisible(true);
  editor.flashActionButton.setEnabled(enabled);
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
    editor.setFlashMessage(corvalenSaveProjectFirstText(editor.windowDAW()), CorvalenSeverity::neutral, true, {});
    return false;
  }
  if (editor.accountFlow.state != AccountState::connected) {
    editor.accountFlow.connect();
    return false;
  }
  return true;
}

