// A user's text inside a sentence of ours.
//
// Notes, idea, set and project names, account names and paths are written by people (or by
// whoever sent the file), and any of them may hold a right-to-left override: "\u202eevil.exe"
// set plainly into "Created evil.exe." reverses the sentence's own words after it. Each such text
// stands in a directional isolate of its own (U+2068 FIRST STRONG ISOLATE ... U+2069 POP
// DIRECTIONAL ISOLATE), which the page's text layout and every other bidi-aware renderer close
// off from the words around it.
#pragma once

#include <juce_core/juce_core.h>

// `text` between U+2068 and U+2069. Its own isolates are balanced, so a stray U+2069 in it cannot
// close ours early, and each line stands in an isolate of its own (a line break ends every
// isolate and override before it, and an override on the next line would otherwise run on into
// our words).
inline juce::String isolatedUserText(const juce::String& text) {
  constexpr juce::juce_wchar firstStrongIsolate = 0x2068;
  constexpr juce::juce_wchar popDirectionalIsolate = 0x2069;
  // LRI, RLI and FSI open an isolate; the paragraph separators of the bidi algorithm end a line.
  const auto opensIsolate = [](juce::juce_wchar c) { return c >= 0x2066 && c <= 0x2068; };
  const auto endsLine = [](juce::juce_wchar c) {
    return c == '\n' || c == '\r' || (c >= 0x1c && c <= 0x1e) || c == 0x85 || c == 0x2029;
  };
  juce::String result;
  result.preallocateBytes(text.getNumBytesAsUTF8() + 16);
  int open = 0;
  const auto close = [&] {
    for (; open > 0; --open) result << juce::String::charToString(popDirectionalIsolate);
    result << juce::String::charToString(popDirectionalIsolate);
  };
  result << juce::String::charToString(firstStrongIsolate);
  for (auto p = text.getCharPointer(); !p.isEmpty();) {
    const auto c = p.getAndAdvance();
    if (endsLine(c)) {
      close();
      result << juce::String::charToString(c) << juce::String::charToString(firstStrongIsolate);
      continue;
    }
    if (c == popDirectionalIsolate) {
      if (open == 0) continue;  // it would close ours
      --open;
    } else if (opensIsolate(c)) {
      ++open;
    }
    result << juce::String::charToString(c);
  }
  close();
  return result;
}
