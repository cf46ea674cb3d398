#include "internal/ableton/key_names.h"

#include <array>
#include <optional>

namespace ableton {
namespace {

constexpr std::array<const char*, 12> kSharpNames = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr std::array<const char*, 12> kFlatNames = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

// The order of this table is the order of the scale menu of the DAW; the stored value indexes it.
constexpr std::array<const char*, 35> kScaleNames = {
    "major",
    "minor",
    "dorian",
    "mixolydian",
    "lydian",
    "phrygian",
    "locrian",
    "whole tone",
    "half-whole dim.",
    "whole-half dim.",
    "minor blues",
    "minor pentatonic",
    "major pentatonic",
    "harmonic minor",
    "harmonic major",
    "dorian #4",
    "phrygian dominant",
    "melodic minor",
    "lydian augmented",
    "lydian dominant",
    "super locrian",
    "8-tone spanish",
    "bhairav",
    "hungarian minor",
    "hirajoshi",
    "in-sen",
    "iwato",
    "kumoi",
    "pelog selisir",
    "pelog tembung",
    "messiaen 3",
    "messiaen 4",
    "messiaen 5",
    "messiaen 6",
    "messiaen 7",
};

// The value of a text of decimal digits (at least one) when it is below limit; leading zeros
// are allowed and arbitrarily long texts cannot overflow.
std::optional<size_t> smallDecimal(std::string_view text, size_t limit, bool& allDigits) {
  allDigits = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9') allDigits = false;
  }
  if (!allDigits) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<size_t>(c - '0');
    if (value >= limit) return std::nullopt;
  }
  return value;
}

}  // namespace

std::string rootNoteName(std::string_view rootValue, bool preferFlats, std::string_view accidentalSpellingPreference) {
  bool allDigits = false;
  std::optional<size_t> index = smallDecimal(rootValue, kSharpNames.size(), allDigits);
  if (!index) return std::string(rootValue);
  std::string sharp = kSharpNames[*index];
  std::string flat = kFlatNames[*index];
  if (accidentalSpellingPreference == "3" && sharp != flat) {
    return preferFlats ? flat + "/" + sharp : sharp + "/" + flat;
  }
  return preferFlats ? flat : sharp;
}

std::string scaleName(std::string_view scaleValue) {
  bool allDigits = false;
  std::optional<size_t> index = smallDecimal(scaleValue, kScaleNames.size(), allDigits);
  if (index) return kScaleNames[*index];
  if (allDigits) return "scale " + std::string(scaleValue);
  return std::string(scaleValue);
}

}  // namespace ableton
