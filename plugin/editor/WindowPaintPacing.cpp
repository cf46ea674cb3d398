#include "plugin/editor/WindowPaintPacing.h"

void corvalenPaceWindowPainting() {
#if JUCE_LINUX || JUCE_BSD
  // The displays are the module's own copy of JUCE's, read by its windows only to pace them.
  auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
  for (auto& display : displays.displays) {
    if (display.verticalFrequencyHz != corvalenWindowPaintHz) display.verticalFrequencyHz = corvalenWindowPaintHz;
  }
#endif
}
