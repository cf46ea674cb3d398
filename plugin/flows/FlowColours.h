// The flash colours every flow uses: the colour carries the severity (a red flash always
// expires, and the page shows its summary as the headline).
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace corvalenFlash {
inline const juce::Colour grey{0xff99a5b8};   // neutral
inline const juce::Colour amber{0xffdba34a};  // progress and warning
inline const juce::Colour teal{0xff5eead4};   // success
inline const juce::Colour red{0xffee6b6b};    // error
}  // namespace corvalenFlash
