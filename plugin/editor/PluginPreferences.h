// The plug-in's two user preferences, shared by all its instances and kept across restarts of
// the DAW in one per-user properties file "ui-preferences.settings": whether the save reminder is
// hidden, and the durations of recent upload preparation phases (the upload progress estimates
// the next one from them). The file is opened for every read and write and closed at once;
// nothing is cached, so a change made by another instance is seen at the next read. Windows read
// it on the message thread, so it is read without blocking and only as a small regular file.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace CorvalenPluginPreferences {

inline constexpr const char* hideSaveReminderKey = "hideSaveReminder";
inline constexpr const char* uploadPreparationDurationsKey = "uploadPreparationDurationsMs";
inline constexpr int maxPreparationSamples = 8;
inline constexpr double defaultPreparationMs = 3000.0;

// Application "ui-preferences", suffix "settings", folder "Pelmo" under "Application Support",
// per user, keys with case, saved only when asked, XML, no inter-process lock.
juce::PropertiesFile::Options fileOptions();
// The file at its place: the per-user folder "Pelmo" (on Linux under $XDG_CONFIG_HOME, like the
// helper's files; JUCE's own default there would be a folder in the home folder).
juce::File defaultFile();

bool saveReminderHidden();
// The valid samples (numbers from 100 to 600000 ms), the last 8 in order, as doubles.
juce::Array<juce::var> preparationSamples(const juce::PropertySet& file);
// The mean of the samples, 3000 without any.
double uploadPreparationDurationMs();

// Writers: only a file that could be read (or did not exist) is written. Whether it was saved.
bool hideSaveReminder();
bool recordPreparationDuration(double durationMs);

}  // namespace CorvalenPluginPreferences
