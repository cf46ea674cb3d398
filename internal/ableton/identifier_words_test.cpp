/*
 * Pins down the splitting of identifiers at three levels: whole identifiers, the rule for a single
 * pair of characters, and lists of element names joined into one string.
 */
#include "internal/ableton/identifier_words.h"

#include <gtest/gtest.h>

namespace ableton {
namespace {

TEST(SplitIdentifier, Words) {
  struct Case {
    const char* in;
    const char* want;
  };
  // "MpeSettings" and "LomId" stay in one piece because their replacements end in a capital,
  // whereas "PitchMidi" splits before its replacement. "Gain2Pan" shows a digit counting as the
  // left side of a boundary, but not as the right.
  const Case cases[] = {
      {"", ""},
      {"SplitStereoPanL", "Split Stereo Pan L"},
      {"CrossFadeState", "Cross Fade State"},
      {"Eq8", "EQ Eight"},
      {"Eq8Gain", "EQ Eight Gain"},
      {"MIDIPitch", "MIDIPitch"},
      {"MidiPitch", "MIDIPitch"},
      {"MpeSettings", "MPESettings"},
      {"LomId", "LOMId"},
      {"PitchMidi", "Pitch MIDI"},
      {"Gain2Pan", "Gain2 Pan"},
      {"Bands.0", "Bands.0"},
      {"Filter_Type", "Filter_Type"},
      {"a.B", "a.B"},
      {"a-B", "a-B"},
      {"  Volume ", "Volume"},
      {"caféTone", "caféTone"},  // only ASCII boundaries split
      {"x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(splitIdentifier(c.in), c.want) << c.in;
}

TEST(SplitIdentifier, BoundaryRule) {
  EXPECT_TRUE(shouldSplitIdentifier('a', 'B'));
  EXPECT_TRUE(shouldSplitIdentifier('2', 'P'));
  EXPECT_FALSE(shouldSplitIdentifier('A', 'B'));
  EXPECT_FALSE(shouldSplitIdentifier('a', 'b'));
  EXPECT_FALSE(shouldSplitIdentifier('.', 'B'));
  EXPECT_FALSE(shouldSplitIdentifier('_', 'B'));
  // A lower-case letter outside ASCII does not open a boundary, unlike 'a' above.
  EXPECT_FALSE(shouldSplitIdentifier(U'é', 'B'));
}

TEST(ParameterDisplayName, JoinsSplitElements) {
  EXPECT_EQ(parameterDisplayName({"Bands.0", "ParameterA", "Gain"}), "Bands.0 Parameter A Gain");
  EXPECT_EQ(parameterDisplayName({"Mixer", "SplitStereoPanL"}), "Mixer Split Stereo Pan L");
  EXPECT_EQ(parameterDisplayName({}), "");
}

}  // namespace
}  // namespace ableton
