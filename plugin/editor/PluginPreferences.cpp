#include "plugin/editor/PluginPreferences.h"

#include <cmath>

#include "plugin/editor/EditorServices.h"
#include "plugin/helper/PrivateFileWrite.h"
#include "plugin/helper/StoreFileRead.h"

namespace CorvalenPluginPreferences {

namespace {

// JUCE's properties file layout: <PROPERTIES><VALUE name="key" val="text"/>...</PROPERTIES>,
// a value that is itself XML kept as a child element.
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

// Two keys, a few numbers: far below this. A bigger file is not ours to read.
constexpr std::size_t preferencesReadLimit = 256 * 1024;

bool validSample(const juce::var& value) {
  // juce::var keeps booleans apart from numbers; JSON texts stay strings.
  if (!(value.isInt() || value.isInt64() || value.isDouble())) return false;
  const double number = static_cast<double>(value);
  return std::isfinite(number) && number >= 100.0 && number <= 600000.0;
}

struct Loaded {
  bool ok = false;  // the file is missing or was read as a properties file
  juce::PropertySet values{false};
};

// Read through the guarded reader, never by JUCE's own loader: the window reads the file on the
// message thread (at construction and on the timer), where a pipe or a huge file put in its place
// must not stall the DAW.
Loaded load() {
  Loaded loaded;
  const auto read = corvalenReadStoreFile(defaultFile(), preferencesReadLimit);
  if (read.outcome == CorvalenStoreFileRead::Outcome::missing) {
    loaded.ok = true;
    return loaded;
  }
  if (read.outcome != CorvalenStoreFileRead::Outcome::read) return loaded;
  const auto document = juce::parseXMLIfTagMatches(read.text, fileTag);
  if (document == nullptr) return loaded;
  for (auto* element : document->getChildWithTagNameIterator(valueTag)) {
    const auto name = element->getStringAttribute(nameAttribute);
    if (name.isEmpty()) continue;
    auto* child = element->getFirstChildElement();
    loaded.values.setValue(name, child != nullptr
                                     ? child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                     : element->getStringAttribute(valueAttribute));
  }
  loaded.ok = true;
  return loaded;
}

// Written in JUCE's properties layout, readable by the user alone like every per-user file.
bool save(juce::PropertySet& values) {
  juce::XmlElement document(fileTag);
  const auto& all = values.getAllProperties();
  for (int i = 0; i < all.size(); ++i) {
    auto* element = document.createNewChildElement(valueTag);
    element->setAttribute(nameAttribute, all.getAllKeys()[i]);
    if (auto child = juce::parseXML(all.getAllValues()[i])) {
      element->addChildElement(child.release());
    } else {
      element->setAttribute(valueAttribute, all.getAllValues()[i]);
    }
  }
  return corvalenWritePrivateFile(defaultFile(), document.toString());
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

bool saveReminderHidden() { return load().values.getBoolValue(hideSaveReminderKey, false); }

juce::Array<juce::var> preparationSamples(const juce::PropertySet& file) {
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
  const auto samples = preparationSamples(load().values);
  if (samples.isEmpty()) return defaultPreparationMs;
  double sum = 0;
  for (const auto& sample : samples) sum += static_cast<double>(sample);
  return sum / samples.size();
}

bool hideSaveReminder() {
  auto loaded = load();
  if (!loaded.ok) return false;
  loaded.values.setValue(hideSaveReminderKey, true);
  return save(loaded.values);
}

bool recordPreparationDuration(double durationMs) {
  if (!validSample(juce::var(durationMs))) return false;
  auto loaded = load();
  if (!loaded.ok) return false;
  auto samples = preparationSamples(loaded.values);
  while (samples.size() >= maxPreparationSamples) samples.remove(0);
  samples.add(durationMs);
  loaded.values.setValue(uploadPreparationDurationsKey, juce::JSON::toString(juce::var(samples), true));
  return save(loaded.values);
}

}  // namespace CorvalenPluginPreferences
