#include "plugin/editor/EditorRequests.h"

bool sameFolder(const juce::String& first, const juce::String& second) {
  const auto a = first.trim();
  const auto b = second.trim();
  if (a.isEmpty() || b.isEmpty()) return false;
  // juce::File normalises to an absolute path without a trailing separator.
  return juce::File(a).getFullPathName() == juce::File(b).getFullPathName();
}

bool corvalenResultIsForAnotherProject(const CorvalenHelperResult& result, const juce::String& projectFolder,
                                       int64_t projectGeneration) {
  const auto current = projectFolder.trim();
  const auto requested = result.requestProjectRoot.trim();
  if (requested != current && !sameFolder(result.requestProjectRoot, current)) return true;
  return result.requestGeneration != projectGeneration;
}
