// The window's colours, named once. The JUCE controls carry them to the page through their
// records (a label's colour, the look-and-feel's tooltip colours) and the page's background
// matches the window's. The page's own style sheet keeps its colours apart.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace corvalenColour {

inline const juce::Colour background{0xff05060c};       // the window and the page behind every control
inline const juce::Colour text{0xffe5eaf1};             // body text
inline const juce::Colour textHighlighted{0xfff2f6fb};  // text on a highlight
inline const juce::Colour field{0xff0b101b};            // text fields, boxes and dialogs
inline const juce::Colour noteField{0x99090e1e};        // the snapshot note's field, over the card
inline const juce::Colour control{0xff151b24};          // buttons and tooltips
inline const juce::Colour outline{0xff1b222c};
inline const juce::Colour menu{0xfa0f1014};
inline const juce::Colour menuHighlight{0xff20232c};
inline const juce::Colour textSelection{0x4c5eead4};    // teal, translucent
inline const juce::Colour grey{0xff99a5b8};             // neutral text and neutral flashes
inline const juce::Colour muted{0xff8290a5};            // secondary text
inline const juce::Colour teal{0xff5eead4};             // the accent, success
inline const juce::Colour amber{0xffdba34a};            // progress and warning
inline const juce::Colour red{0xffee6b6b};              // error

}  // namespace corvalenColour
