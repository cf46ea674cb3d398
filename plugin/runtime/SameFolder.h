// The one comparison of project folders, for every layer: results, ideas and overlays are kept
// or dropped by it; and the name a folder is shown by.
#pragma once

#include <juce_core/juce_core.h>

namespace pelmo {

// Whether two project folder paths name the same folder: blanks around them ignored, both made
// absolute as juce::File makes them ("~" expanded, "." and ".." resolved, trailing separators
// dropped), then compared as text (case-sensitive, no link resolution). An empty path is no folder.
bool sameFolder(const juce::String& a, const juce::String& b);

}  // namespace pelmo

// The name shown for a project folder: its last component, or the trimmed path without one.
juce::String projectNameFromPath(const juce::String& path);
