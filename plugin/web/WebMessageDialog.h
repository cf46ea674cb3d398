// A message box as a web overlay: JUCE's default look-and-feel builds and lays out the alert
// window a native box would use, never shows it, and the page draws its geometry (theme
// "default").
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "plugin/web/WebOverlayQueue.h"

namespace pelmo {

// The dialog object {kind "dialog", title, message, width, height, icon, theme, textRuns, bounds,
// buttons, fields}. It is centred on `statusList` when that is the options' associated component,
// else on the editor.
juce::var webMessageOverlay(const juce::MessageBoxOptions& options, juce::Component& editor,
                            const juce::Component* statusList);

// Presents the box; the callback later gets the pressed button's result, or 0 (the project changed
// first). A box with no buttons (or more than three) accepts only 0: the page's own fallback button
// must answer 0.
void showWebMessage(WebOverlayQueue& overlays, juce::Component& editor, const juce::Component* statusList,
                    const juce::MessageBoxOptions& options, std::function<void(int)> callback);

// A warning box with one "OK" button and no callback.
void showWarning(WebOverlayQueue& overlays, juce::Component& editor, const juce::String& title,
                 const juce::String& message);

// The alert window's buttons, in the order they were added.
juce::Array<juce::TextButton*> alertWindowButtons(juce::AlertWindow& alert);

}  // namespace pelmo
