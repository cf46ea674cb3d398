// Rectangles as the page reads them ({x, y, width, height}, editor pixels) and where a component
// stands inside the editor window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelmo {

juce::var webRectangle(juce::Rectangle<int> area);

// The component's own size at its position in the editor: its position plus each parent's, up to
// (not including) the first parent that is an AudioProcessorEditor, or the top of the hierarchy.
juce::Rectangle<int> boundsInEditor(const juce::Component& component);

}  // namespace pelmo
