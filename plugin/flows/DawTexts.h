// The window's sentences that name the producer's DAW. An FL Studio project (or, before a
// project is known, a window inside FL Studio) is told about FL Studio; every other window keeps
// Live's texts. daw is the project's DAW as the processor keeps it ("ableton", "fl-studio",
// "mixed" or empty).
#pragma once

#include <juce_core/juce_core.h>

inline juce::String corvalenDawName(const juce::String& daw) { return daw == "fl-studio" ? "FL Studio" : "Ableton"; }

inline juce::String corvalenSaveProjectFirstText(const juce::String& daw) {
  return "Save this " + corvalenDawName(daw) + " project first.";
}

inline juce::String corvalenSaveToRefreshChangesText(const juce::String& daw) {
  return "Save in " + corvalenDawName(daw) + " to refresh changes.";
}

inline juce::String corvalenCleanStatusText(const juce::String& daw) {
  return "No saved project changes yet.\nSave in " + corvalenDawName(daw) + " to refresh this list.";
}

inline juce::String corvalenChooseFolderTitle(const juce::String& daw) {
  return "Choose " + corvalenDawName(daw) + " project folder";
}

inline juce::String corvalenChooseFolderTooltip(const juce::String& daw) {
  return daw == "fl-studio" ? "Choose the saved FL Studio project folder." : "Choose the saved Ableton Project folder.";
}

inline juce::String corvalenChooseOpenFolderTooltip(const juce::String& daw) {
  return daw == "fl-studio" ? "Choose the FL Studio project folder currently open."
                            : "Choose the Ableton Project folder currently open.";
}

inline juce::String corvalenNotOpenInHostText(const juce::String& daw) {
  return "This is not the project currently open in " + corvalenDawName(daw) + ".";
}

inline juce::String corvalenSaveToStartSyncingText(const juce::String& daw) {
  return "Save this " + corvalenDawName(daw) + " project to start syncing.";
}
