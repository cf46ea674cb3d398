#include "plugin/editor/OpenProjectHandoff.h"

#include "plugin/editor/EditorRequests.h"

juce::String readOpenProjectHandoff(const juce::File& file, int64_t nowMs) {
  if (!file.existsAsFile()) return {};
  const int64_t age = nowMs - file.getLastModificationTime().toMilliseconds();
  if (age < 0 || age > corvalenHandoffMaxAgeMs) return {};
  const auto parsed = juce::JSON::parse(file.loadFileAsString());
  if (!parsed.isObject()) return {};
  return parsed.getProperty("targetProjectRoot", {}).toString().trim();
}

juce::String takeOpenProjectHandoff(const juce::File& file, int64_t nowMs, const juce::String& hostFolder) {
  const auto target = readOpenProjectHandoff(file, nowMs);
  if (target.isEmpty()) return {};
  if (hostFolder.trim().isNotEmpty() && !sameFolder(hostFolder, target)) return {};
  file.deleteFile();
  return target;
}
