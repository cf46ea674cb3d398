#include "plugin/runtime/SameFolder.h"

namespace pelmo {

namespace {

// A path text as an absolute file, the way juce::File makes one, without its assertion on
// relative paths (they start at the working folder).
juce::File absoluteFolder(const juce::String& path) {
  if (path.startsWithChar('/') || path.startsWithChar('~')) return juce::File(path);
  return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

}  // namespace

bool sameFolder(const juce::String& a, const juce::String& b) {
  const auto left = a.trim();
  const auto right = b.trim();
  if (left.isEmpty() || right.isEmpty()) return false;
  return absoluteFolder(left).getFullPathName() == absoluteFolder(right).getFullPathName();
}

}  // namespace pelmo

juce::String projectNameFromPath(const juce::String& path) {
  const auto trimmed = path.trim();
  if (trimmed.isEmpty()) return {};
  const auto name = juce::File(trimmed).getFileName();
  return name.isEmpty() ? trimmed : name;
}
