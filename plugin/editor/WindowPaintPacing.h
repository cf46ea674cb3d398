// How often the module's windows paint. JUCE's Linux windows each run a timer at the display's
// refresh rate (100 Hz when the X server reports none) to flush their pending repaints, whether
// or not anything is pending: about 2 % of a core per window, every second the window is open.
// The window's page is drawn by the web view's own process in a child window that covers the
// editor, so what JUCE paints under it is never seen: the module's displays report a slow rate,
// which every window of the module takes when it is made or moved.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The rate the module's windows flush their repaints at.
inline constexpr double corvalenWindowPaintHz = 4.0;

// Gives every display the module knows the slow rate. Cheap when they already have it; called
// again after the window system may have read its displays afresh (a screen change resets them).
void corvalenPaceWindowPainting();
