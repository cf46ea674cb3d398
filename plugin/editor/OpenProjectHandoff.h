// The open-project handoff: when the helper opens a project in the DAW it leaves the file
// "ableton-open-handoff.json" naming the folder, so the window that opens in that project can
// confirm its folder before the host is asked. The file is meant for that one window.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

inline constexpr int64_t corvalenHandoffMaxAgeMs = 600000;

// The handoff's target folder when the file is fresh (0 to 600000 ms old by its modification
// time against `nowMs`), parses as a JSON object and names a non-empty "targetProjectRoot";
// empty otherwise. Reads only; the caller decides whether to take it.
juce::String readOpenProjectHandoff(const juce::File& file, int64_t nowMs);

// Takes the handoff for a window whose host shows `hostFolder` (empty when the host shows
// nothing): only when the host shows nothing or the same folder. A handoff for another folder
// belongs to a window of another project and stays where it is; a taken one is deleted.
juce::String takeOpenProjectHandoff(const juce::File& file, int64_t nowMs, const juce::String& hostFolder);
