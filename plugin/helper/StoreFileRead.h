// Reads a small record of a project's store folder (.tamsel), or a per-user file the helper
// writes (the helper token, the account display and avatar files), the way the plug-in may,
// without the helper: on the message thread, where a read must never block and a file put in the
// record's place must never be trusted. Links are not followed (the helper keeps only real files
// there), anything but a regular file is refused, and so is a file over the size cap or one that
// is not UTF-8 text.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

struct CorvalenStoreFileRead {
  enum class Outcome {
    missing,     // no entry of that name
    unreadable,  // a link, a folder, a pipe, too big, not text, or the read failed
    read,
  };
  Outcome outcome = Outcome::missing;
  juce::String text;
};

// Store records are a few hundred bytes; a megabyte is far beyond any the helper writes.
inline constexpr std::size_t corvalenStoreFileReadLimit = 1024 * 1024;

CorvalenStoreFileRead corvalenReadStoreFile(const juce::File& file,
                                            std::size_t maxBytes = corvalenStoreFileReadLimit);

// The text parsed as JSON, or void when it is not JSON or nests deeper than any store record
// does (JUCE's parser recurses once per level, so a file of brackets could exhaust the stack).
juce::var corvalenParseStoreJSON(const juce::String& text);
