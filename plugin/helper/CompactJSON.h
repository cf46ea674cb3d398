// Request bodies for the helper, written compactly: no optional white space, object keys in
// insertion order, text other than ASCII written as UTF-8 (JUCE 7's writer puts blanks after
// ":" and "," and escapes every character outside ASCII). Texts are quoted as the helper's own
// writer quotes them.
#pragma once

#include <juce_core/juce_core.h>

// Objects, arrays, texts, flags and numbers (as JUCE writes them, up to 15 decimal places);
// anything else (void, undefined, a method) is null.
juce::String toCompactJSON(const juce::var& value);
