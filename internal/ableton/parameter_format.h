// Words for device parameters and mixer values. The set model keeps a parameter's name as the
// set spells it ("Bands.0 Parameter A Freq") and its value as a bare number; sentences show a
// label ("Band 1 frequency") and a value with its unit ("1 kHz", "-6.02 dB", "50%", "+7 st",
// "L25", "center", "on"). The set carries no unit, so the unit is guessed from the words of
// the name and label, the device, and for percentages the value's range; the first guess that
// fits wins. All functions are pure.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/ableton/model.h"

namespace ableton {

// ---- labels ----

// The parameter's raw name: Name, else "parameter <ID>" (ID set and not "-1"), else
// "parameter <Index>", else "parameter".
std::string parameterName(const DeviceParameter& parameter);
// The label shown to the user ("Band 4 gain", "Filter cutoff", "Reverb Dry/Wet").
std::string parameterDisplayLabel(const DeviceParameter& parameter, const Device& device);
// The label of an EQ band parameter ("Bands.3 Parameter B Gain" gives "Band 4 gain") and
// whether the name was one.
std::pair<std::string, bool> eqBandParameterLabel(std::string_view rawName);

// ---- values ----

// A value text of the parameter (old or new; the parameter's own Value is not read) in words.
std::string formatParameterValue(const DeviceParameter& parameter, std::string_view value, const Device& device);
// "true"/"false" in any case: the boolean and whether the text was one.
std::pair<bool, bool> parseBoolText(std::string_view text);

// The unit guesses; name and label are the lower-cased raw name and display label.
bool parameterLooksFrequency(std::string_view name, std::string_view label);
bool parameterLooksUtilityLinearGain(const Device& device, std::string_view name);
bool parameterLooksDBGain(std::string_view name, std::string_view label, const Device& device);
bool parameterLooksPercent(std::string_view name, std::string_view label, double value);
bool parameterLooksSemitone(std::string_view name, std::string_view label);
bool parameterLooksCents(std::string_view name, std::string_view label);
bool parameterLooksMilliseconds(std::string_view name, std::string_view label);
bool parameterLooksPan(std::string_view name, std::string_view label);

// ---- numbers ----

// The base of every value text: decimals by magnitude (none from 100, one from 10, two from 1,
// three below), correctly rounded, trailing zeros dropped, "-0" shown as "0"; "+Inf", "-Inf"
// and "NaN" for values that are not finite.
std::string formatCompactNumber(double v);
// "+" before positive values.
std::string signedCompactNumber(double v);
std::string formatFrequency(double hz);      // "999 Hz", "1 kHz"
std::string formatDB(double db);             // "-6.02 dB", "-inf dB"
std::string formatPan(double v);             // 0..1: "L100", "center", "R50"
std::string formatPercent(double v);         // 1 gives "100%"
std::string formatSemitones(double v);       // "+7 st"
std::string formatCents(double v);           // "+12.5 cents"
std::string formatMilliseconds(double v);    // "250 ms"
// Decibels of a linear gain factor; minus infinity for 0 and below.
double linearGainToDB(double gain);

// ---- mixer values (stored texts) ----

std::string formatTrackVolume(std::string_view text);  // linear gain as signed dB ("+1.5 dB")
std::string formatSignedDB(double db);                  // "+1.5 dB", "0 dB", "-inf dB"
std::string formatTrackPan(std::string_view text);      // -1..1: "50L", "center", "25R"
std::string formatTrackSpeaker(std::string_view text);  // "on" / "off"
std::string formatTrackCrossFadeState(std::string_view text);  // "none", "A", "B"

}  // namespace ableton
