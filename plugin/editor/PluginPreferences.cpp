#include "plugin/editor/PluginPreferences.h"

#include <cmath>

#include "plugin/editor/EditorServices.h"

namespace CorvalenPluginPreferences {

namespace {

bool validSample(const juce::var& value) {
  // juce::var keeps booleans apart from numbers; JSON texts stay strings.
  if (!(value.isInt() || value.isInt64() || value.isDouble())) return false;
  const double number = static_cast<double>(value);
  return std::isfinite(number) && number >= 100.0 && number <= 600000.0;
}

std::unique_ptr<juce::PropertiesFile> openFile(bool readOnly) {
  auto options = fileOptions();
  if (readOnly) {
    options.doNotSave = true;
  } else {
    // The file is written through a temporary file beside it: its folder must exist.
    defaultFile().getParentDirectory().createDirectory();
  }
  return std::make_unique<juce::PropertiesFile>(defaultFile(), options);
}

}  // namespace

juce::PropertiesFile::Options fileOptions() {
  juce::PropertiesFile::Options options;
  options.applicationName = "ui-preferences";
  options.filenameSuffix = "settings";
  options.folderName = "Pelmo";
  options.osxLibrarySubFolder = "Application Support";
  options.commonToAllUsers = false;
  options.ignoreCaseOfKeyNames = false;
  options.doNotSave = false;
  options.millisecondsBeforeSaving = -1;
  options.storageFormat = juce::PropertiesFile::storeAsXML;
  options.processLock = nullptr;
  return options;
}

juce::File defaultFile() {
#if defined(__APPLE__)
  return fileOptions().getDefaultFile();
#else
  return corvalenPerUserFile("ui-preferences.settings");
#endif
}

bool saveReminderHidden() { return openFile(true)->getBoolValue(hideSaveReminderKey, false); }

juce::Array<juce::var> preparationSamples(juce::PropertiesFile& file) {
  juce::Array<juce::var> samples;
  const auto parsed = juce::JSON::parse(file.getValue(uploadPreparationDurationsKey));
  const auto* entries = parsed.getArray();
  if (entries == nullptr) return samples;
  for (const auto& entry : *entries) {
    if (!validSample(entry)) continue;
    if (samples.size() >= maxPreparationSamples) samples.remove(0);
    samples.add(juce::var(static_cast<double>(entry)));
  }
  return samples;
}

double uploadPreparationDurationMs() {
  auto file = openFile(true);
  const auto samples = preparationSamples(*file);
  if (samples.isEmpty()) return defaultPreparationMs;
  double sum = 0;
  for (const auto& sample : samples) sum += static_cast<double>(sample);
  return sum / samples.size();
}

bool hideSaveReminder() {
  auto file = openFile(false);
  if (!file->isValidFile()) return false;
  file->setValue(hideSaveReminderKey, true);
  return file->saveIfNeeded();
}

bool recordPreparationDuration(double durationMs) {
  if (!validSample(juce::var(durationMs))) return false;
  auto file = openFile(false);
  if (!file->isValidFile()) return false;
  auto samples = preparationSamples(*file);
  while (samples.size() >= maxPreparationSamples) samples.remove(0);
  samples.add(durationMs);
  file->setValue(uploadPreparationDurationsKey, juce::JSON::toString(juce::var(samples), true));
  return file->saveIfNeeded();
}

}  // namespace CorvalenPluginPreferences
