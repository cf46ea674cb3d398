// The keyboard stays in the web view after a click in the page.
//
// JUCE 7's Linux web view is a GTK window embedded with XEmbed. A window manager that focuses on
// click (or a host that takes the focus back to its own window) moves X's keyboard focus to the
// host's window on every click, before the click reaches GTK; GTK still believes it has the
// keyboard, so it does not ask for it again, and every second click leaves typing in the host.
// The page tells the layer of each pointer press (the bridge's bootstrap); the layer then puts
// the keyboard back into the embedded window when X has it elsewhere.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelmo {

// The page's event for a pointer press anywhere in it (sent by the bridge's bootstrap).
inline constexpr const char* kPagePointerDownEvent = "__pelmo__pointerdown";

// Gives X's keyboard focus to the web view embedded in `view` (the library's view component)
// when it is elsewhere, and tells the embedded window and the library so; true when it moved it.
// Message thread; does nothing on other platforms, for a view not on screen or one without its
// embedded window yet.
bool keepKeyboardInEmbeddedView(juce::Component& view);

}  // namespace pelmo
