// The system clipboard, behind a seam so that the flows that copy a link run in tests.
#pragma once

#include <juce_core/juce_core.h>

class CorvalenClipboard {
 public:
  virtual ~CorvalenClipboard() = default;
  virtual void copyText(const juce::String& text) = 0;
  // The clipboard's text, empty when it holds none.
  virtual juce::String text() = 0;
};
