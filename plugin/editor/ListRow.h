// One row of the window's list, as plain data: a change of the status or of a snapshot, or a
// snapshot of the history. The list component draws it and the page receives it.
#pragma once

#include <juce_graphics/juce_graphics.h>

struct CorvalenListRow {
  juce::String tag;
  juce::Colour tagColour, tagTextColour;
  juce::String primary, secondary, trailing, identifier, detail;
  juce::var automation;
  juce::String detailContext;
};
