// Words for the identifiers of the set: element and class names such as "SplitStereoPanL"
// become "Split Stereo Pan L" for sentences shown to the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ableton {

// Whether a space goes between two neighbouring characters of an identifier: before an ASCII
// capital that follows an ASCII lower-case letter or digit. Upper-case runs stay together.
bool shouldSplitIdentifier(char32_t previous, char32_t current);

// The identifier in words: "Eq8", "Mpe", "Midi" and "Lom" are first spelled out ("EQ Eight",
// "MPE", "MIDI", "LOM"), then words are split at lower-to-upper boundaries and the result trimmed.
std::string splitIdentifier(std::string_view identifier);

// Every element name in words, joined with single spaces ("Bands.0", "ParameterA", "Gain" gives
// "Bands.0 Parameter A Gain").
std::string parameterDisplayName(const std::vector<std::string>& elementNames);

}  // namespace ableton
