// Every control of the window as JSON: componentID, bounds in editor pixels, visible, enabled,
// text, tooltip and component properties, plus the list. The raw material of the page's state,
// and a way for a person to read the window without drawing it.
#pragma once

#include <juce_core/juce_core.h>

class CorvalenAudioProcessorEditor;

juce::var corvalenEditorDump(CorvalenAudioProcessorEditor& editor);
