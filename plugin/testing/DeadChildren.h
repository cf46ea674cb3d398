// The children of this process that have exited and were never collected (zombies), as
// "pid name" texts: a plug-in must leave its host none of its own making.
#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace pelmo_testing {

inline juce::StringArray deadChildren() {
  juce::StringArray found;
  const auto self = ::getpid();
  for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories)) {
    // "PID (COMM) STATE PPID ...": the name may hold spaces, so read after its last ')' (trimmed:
    // a leading blank would count as an empty first field).
    const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
    if (fields.size() > 1 && fields[0] == "Z" && fields[1].getIntValue() == self) {
      found.add(entry.getFile().getFileName() + " " +
                stat.fromFirstOccurrenceOf("(", false, false).upToLastOccurrenceOf(")", false, false));
    }
  }
  return found;
}

}  // namespace pelmo_testing
