// The window's own X background. JUCE makes its windows without one, so the X server leaves a
// new window's pixels to whoever paints first: the host's window shows through, and under a
// window manager the host's window is white until the host's loop paints it, which the opening
// of the plug-in's window holds up (the web view's child starts then). With the page's colour as
// the X background, the server fills the plug-in's window dark from its first mapped frame.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Gives the X window of `component`'s peer `colour` as its background and fills it now; true
// when it did. Message thread; does nothing without X (or on macOS) or for a component without a
// peer.
bool corvalenFillWindowBackground(juce::Component& component, juce::Colour colour);
