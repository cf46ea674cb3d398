// A popup menu as a web overlay: the caller builds an ordinary juce::PopupMenu with its options,
// and the page draws it where JUCE's own one-column menu would stand in the editor window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "plugin/web/WebOverlayQueue.h"

namespace pelmo {

// The menu object {kind "menu", anchor, width, height, contentHeight, borderSize, parentBounds,
// bounds, items}, measured with the editor's look-and-feel inside the editor's area. Submenus are
// not listed, and no item's own action ever runs.
juce::var webMenuOverlay(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options, juce::Component& editor);

// Presents the menu; the callback later gets the picked item's id, or 0 (dismissed, or the project
// changed first). An empty callback is allowed.
void showWebMenu(WebOverlayQueue& overlays, juce::Component& editor, const juce::PopupMenu& menu,
                 const juce::PopupMenu::Options& options, std::function<void(int)> callback);

}  // namespace pelmo
