// Without an X display JUCE knows no screen, and a component with no parent (an alert window
// laid out but never shown) reads its width from the screen. Tests that lay such windows out
// give JUCE one 1280 by 800 screen when it has none, so they run the same with and without Xvfb.
// With a display they make the window-manager atoms first, as the window does, so that the
// windows they lay out raise no X error on a display without a window manager.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/editor/WindowAtoms.h"

namespace pelmo_testing {

inline void ensureScreen() {
  corvalenPrepareWindowAtoms();
  auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
  if (!displays.displays.isEmpty()) return;
  juce::Displays::Display screen;
  screen.totalArea = screen.userArea = {0, 0, 1280, 800};
  screen.topLeftPhysical = {0, 0};
  screen.isMain = true;
  screen.scale = 1.0;
  screen.dpi = 96.0;
  displays.displays.add(screen);
}

}  // namespace pelmo_testing
