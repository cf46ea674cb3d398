// Names of the set's key: root notes and scales as the user sees them.
#pragma once

#include <string>
#include <string_view>

namespace ableton {

// The name of a stored root note (0 = C ... 11 = B). With accidental spelling preference "3"
// a black key gets both spellings ("Db/C#" when flats are preferred, else "C#/Db"). A value
// that is not a plain decimal number below 12 comes back unchanged.
std::string rootNoteName(std::string_view rootValue, bool preferFlats, std::string_view accidentalSpellingPreference);

// The name of a stored scale index ("7" and "07" give "whole tone"); an index outside the
// table gives "scale " and the stored value; anything that is not decimal digits comes back unchanged.
std::string scaleName(std::string_view scaleValue);

}  // namespace ableton
