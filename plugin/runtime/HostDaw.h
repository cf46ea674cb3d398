// The DAW this plug-in runs in, named for a producer, and the sentences below the window that
// send a producer back to it. Inside FL Studio they name FL Studio; every other host keeps Live's
// texts, as the window's own do (flows/DawTexts.h).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

inline juce::String corvalenHostDawName() {
  return juce::PluginHostType().isFruityLoops() ? juce::String("FL Studio") : juce::String("Ableton");
}

// "Pelmo helper is out of sync. Reopen <DAW> or reinstall Pelmo."
inline juce::String corvalenOutOfSyncReinstallText(const juce::String& dawName) {
  return "Pelmo helper is out of sync. Reopen " + dawName + " or reinstall Pelmo.";
}

// "Pelmo could not start after repeated attempts. Reopen <DAW> or reinstall Pelmo."
inline juce::String corvalenGaveUpStartingText(const juce::String& dawName) {
  return "Pelmo could not start after repeated attempts. Reopen " + dawName + " or reinstall Pelmo.";
}
