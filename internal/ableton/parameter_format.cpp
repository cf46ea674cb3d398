/*
 * Turns stored parameter names and value texts into display words. formatParameterValue is the
 * main path: it trims the text, settles booleans, hands back what is not a number, then
 * lower-cases the raw name and the display label and asks the parameterLooks tests in a fixed
 * order which unit fits. The unit formatters build on formatCompactNumber, so rounding is decided
 * in one place. The formatTrack functions are a separate path for mixer texts; they need no
 * guessing and return a text they can't read just as it came.
 */
#include "internal/ableton/parameter_format.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "internal/ableton/device_names.h"
#include "internal/ableton/record_builders.h"
#include "internal/base/numbers.h"
#include "internal/base/unicode.h"

namespace ableton {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
// substr cuts the length to what is there, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// Every occurrence of from, left to right, without overlaps.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // from must not be empty: the search would then match at pos forever. The scan goes on behind
  // each match in the source, so inserted text is not searched again.
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t found = text.find(from, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out.append(to);
    pos = found + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool asciiWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The word Freq standing alone (\bFreq\b with ASCII word characters) becomes "frequency";
// "FreqShift" keeps its spelling.
std::string replaceStandaloneFreq(std::string_view text) {
  constexpr std::string_view word = "Freq";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // compare also shortens its range at the end of the text, and the size test comes before the
    // look at the following character, so neither reads past the end. In "Freq_2 Freq." the first
    // word stays because "_" is a word character, while the second is replaced because "." is not.
    if (text.compare(i, word.size(), word) == 0 && (i == 0 || !asciiWordChar(text[i - 1])) &&
        (i + word.size() == text.size() || !asciiWordChar(text[i + word.size()]))) {
      out += "frequency";
      i += word.size();
      continue;
    }
    out += text[i];
    ++i;
  }
  return out;
}

}  // namespace

std::string parameterName(const DeviceParameter& parameter) {
  if (!parameter.Name.empty()) return parameter.Name;
  if (!parameter.ID.empty() && parameter.ID != "-1") return "parameter " + parameter.ID;
  if (!parameter.Index.empty()) return "parameter " + parameter.Index;
  return "parameter";
}

// Takes "Bands.<number> <rest>" apart. For "Bands.3 Parameter B Gain" the blank is found after
// "3", the band is 3, the rest shrinks to "Gain", and the label is "Band 4 gain". Any other shape
// gives false, which sends the caller on to its general rules.
std::pair<std::string, bool> eqBandParameterLabel(std::string_view rawName) {
  constexpr std::string_view prefix = "Bands.";
  if (!startsWith(rawName, prefix)) return {"", false};
  const std::string_view afterPrefix = rawName.substr(prefix.size());
  const size_t blank = afterPrefix.find(' ');
  if (blank == std::string_view::npos) return {"", false};
  const auto band = base::parseInt64(afterPrefix.substr(0, blank));
  if (!band) return {"", false};
  std::string_view rest = afterPrefix.substr(blank + 1);
  // 12 is the length of "Parameter A " with its closing blank.
  if (startsWith(rest, "Parameter A ")) rest.remove_prefix(12);
  if (startsWith(rest, "Parameter B ")) rest.remove_prefix(12);
  // A rest outside the list below keeps its spelling: "Slope" stays "Slope".
  std::string mapped(rest);
  if (rest == "Freq") {
    mapped = "frequency";
  } else if (rest == "Gain") {
    mapped = "gain";
  } else if (rest == "Is On") {
    mapped = "on/off";
  } else if (rest == "Mode") {
    mapped = "mode";
  }
  // Band numbers are shown from 1; the sum is taken without overflow for any stored number.
  const std::string number =
      *band >= 0 ? std::to_string(static_cast<uint64_t>(*band) + 1) : std::to_string(*band + 1);
  return {"Band " + number + " " + mapped, true};
}

std::string parameterDisplayLabel(const DeviceParameter& parameter, const Device& device) {
  const std::string raw = parameterName(parameter);
  // Tested before the device is looked at, so a name of this shape gets a band label on any
  // device.
  if (auto [label, isBand] = eqBandParameterLabel(raw); isBand) return label;
  const std::string lowerRaw = base::toLower(raw);
  // The two name tests may share one blank, so plain "Filter Freq" passes both and becomes "Filter
  // cutoff".
  if (contains(base::toLower(deviceName(device)), "serum") && startsWith(lowerRaw, "filter ") &&
      lowerRaw.ends_with(" freq")) {
    std::string_view stem = raw;
    if (stem.ends_with(" Freq")) stem.remove_suffix(5);  // case-sensitive: "FREQ" stays
    return std::string(stem) + " cutoff";
  }
  // These replacements are case-sensitive, and the next two need a blank on both sides: "One Shot"
  // at the very end of a name is left alone.
  std::string label = replaceAll(raw, "Dry Wet", "Dry/Wet");
  label = replaceAll(label, " And ", " and ");
  label = replaceAll(label, " One Shot ", " one-shot ");
  return replaceStandaloneFreq(label);
}

std::pair<bool, bool> parseBoolText(std::string_view text) {
  const std::string lower = base::toLower(text);
  if (lower == "true") return {true, true};
  if (lower == "false") return {false, true};
  return {false, false};
}

bool parameterLooksFrequency(std::string_view name, std::string_view label) {
  return contains(name, "freq") || contains(label, "frequency") || contains(label, "cutoff");
}

// Compares the whole name, so "output gain" on the same device is not taken for a linear factor.
bool parameterLooksUtilityLinearGain(const Device& device, std::string_view name) {
  return device.Class == "StereoGain" && (name == "gain" || name == "legacy gain");
}

// Linear gains are excluded here as well, so the answer is right even without the earlier test in
// formatParameterValue.
bool parameterLooksDBGain(std::string_view name, std::string_view label, const Device& device) {
  if (!contains(label, "gain") || parameterLooksUtilityLinearGain(device, name)) return false;
  return device.Type == "ableton" || device.Class == "Eq8" || contains(base::toLower(deviceName(device)), "eq");
}

bool parameterLooksPercent(std::string_view name, std::string_view label, double value) {
  const bool words = contains(label, "dry/wet") || contains(name, "dry wet") || contains(label, "mix") ||
                     contains(label, "amount") || contains(label, "width");
  // Such values are factors with 1 as 100%. Up to 4 ("400%") they are shown as percentages; a 5 is
  // left to the later tests.
  return words && value >= 0 && value <= 4;
}

bool parameterLooksSemitone(std::string_view name, std::string_view label) {
  if (contains(label, "frequency") || contains(label, "cutoff")) return false;
  return contains(name, "transpose") || name == "pitch" || name.ends_with(" pitch") || contains(label, "transpose");
}

bool parameterLooksCents(std::string_view name, std::string_view label) {
  return contains(name, "fine") || contains(label, "fine");
}

bool parameterLooksMilliseconds(std::string_view name, std::string_view label) {
  return contains(name, "time") || contains(label, "time") || contains(label, "attack") ||
         contains(label, "release") || contains(label, "lookahead") || contains(label, "fade");
}

// "pan" has to be the whole name or label, so "Expand" does not match; "balance" may be just a
// part.
bool parameterLooksPan(std::string_view name, std::string_view label) {
  return name == "pan" || name == "panorama" || label == "pan" || label == "panorama" || contains(label, "balance");
}

std::string formatParameterValue(const DeviceParameter& parameter, std::string_view value, const Device& device) {
  const std::string_view text = base::trimSpace(value);
  if (text.empty()) return "";
  if (auto [on, isBool] = parseBoolText(text); isBool) return on ? "on" : "off";
  const auto number = parseFloat(text);
  if (!number) return std::string(text);
  const double v = *number;
  const std::string name = base::toLower(parameterName(parameter));
  const std::string label = base::toLower(parameterDisplayLabel(parameter, device));
  // The order matters because several tests can fit. "Frequency Transpose" with 7 gives "7 Hz",
  // not semitones. "Attack Amount" gives "50%" for 0.5, but 20 is outside the percent range and
  // falls through to "20 ms".
  if (parameterLooksFrequency(name, label)) return formatFrequency(v);
  if (parameterLooksUtilityLinearGain(device, name)) return formatDB(linearGainToDB(v));
  if (parameterLooksDBGain(name, label, device)) return formatDB(v);
  if (parameterLooksPercent(name, label, v)) return formatPercent(v);
  if (parameterLooksSemitone(name, label)) return formatSemitones(v);
  if (parameterLooksCents(name, label)) return formatCents(v);
  if (parameterLooksMilliseconds(name, label)) return formatMilliseconds(v);
  if (parameterLooksPan(name, label)) return formatPan(v);
  return formatCompactNumber(v);
}

std::string formatCompactNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  const double magnitude = std::fabs(v);
  // Chosen from the value before rounding: 99.96 gets one decimal, prints as "100.0" and ends up
  // as "100".
  const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3;
  char buf[400];  // the largest double has 309 digits before the point
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string text(buf, res.ptr);
  // Without a point the zeros belong to the number: stripping them would turn "100" into "1".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // -0.0004 prints as "-0.000" and is stripped to "-0".
  if (text == "-0") return "0";
  return text;
}

// The sign comes from the unrounded value, so 0.0004 gives "+0".
std::string signedCompactNumber(double v) { return v > 0 ? "+" + formatCompactNumber(v) : formatCompactNumber(v); }

std::string formatFrequency(double hz) {
  // From 999.5 on, rounding without decimals would give "1000 Hz", so the unit changes there:
  // 999.4 is "999 Hz" and 999.5 is "1 kHz".
  if (hz >= 999.5) return formatCompactNumber(hz / 1000) + " kHz";
  return formatCompactNumber(hz) + " Hz";
}

double linearGainToDB(double gain) {
  // The logarithm has no finite value here; formatDB and formatSignedDB look for exactly this
  // infinity.
  if (gain <= 0) return -std::numeric_limits<double>::infinity();
  return 20 * std::log10(gain);
}

std::string formatDB(double db) {
  if (db == -std::numeric_limits<double>::infinity()) return "-inf dB";
  return formatCompactNumber(db) + " dB";
}

std::string formatPan(double v) {
  if (v == 0.5) return "center";
  // Written as a negation so that NaN, which fails every comparison, also leaves here.
  if (!(v >= 0 && v <= 1)) return formatCompactNumber(v);
  // The factor 200 stretches each half of the range to 100: 0.25 is 0.25 away from the center and
  // gives "L50".
  if (v < 0.5) return "L" + formatCompactNumber((0.5 - v) * 200);
  return "R" + formatCompactNumber((v - 0.5) * 200);
}

std::string formatPercent(double v) { return formatCompactNumber(v * 100) + "%"; }
std::string formatSemitones(double v) { return signedCompactNumber(v) + " st"; }
std::string formatCents(double v) { return signedCompactNumber(v) + " cents"; }
std::string formatMilliseconds(double v) { return formatCompactNumber(v) + " ms"; }

namespace {

// Trims for reading only; callers return the original text, blanks included, when this is empty.
std::optional<double> mixerNumber(std::string_view text) { return parseFloat(base::trimSpace(text)); }

}  // namespace

std::string formatTrackVolume(std::string_view text) {
  const auto v = mixerNumber(text);
  if (!v) return std::string(text);
  return formatSignedDB(linearGainToDB(*v));
}

std::string formatSignedDB(double db) {
  if (db == -std::numeric_limits<double>::infinity()) return "-inf dB";
  // Values below 1 get three decimals, so a stored gain of 1.0001, about 0.0009 dB, would
  // otherwise read "+0.001 dB".
  if (std::fabs(db) < 0.005) return "0 dB";
  return signedCompactNumber(db) + " dB";
}

std::string formatTrackPan(std::string_view text) {
  const auto number = mixerNumber(text);
  if (!number) return std::string(text);
  const double v = *number;
  // Without this, a tiny rest such as 0.0000001 would read "0R".
  if (std::fabs(v) < 0.000001) return "center";
  if (v < -1 || v > 1) return formatCompactNumber(v);
  if (v < 0) return formatCompactNumber(100 * std::fabs(v)) + "L";
  return formatCompactNumber(100 * v) + "R";
}

std::string formatTrackSpeaker(std::string_view text) {
  const std::string_view trimmed = base::trimSpace(text);
  const std::string lower = base::toLower(trimmed);
  // "1" counts as on here, unlike in parseBoolText, where it stays a number.
  if (lower == "true" || trimmed == "1") return "on";
  if (lower == "false" || trimmed == "0") return "off";
  return std::string(text);
}

std::string formatTrackCrossFadeState(std::string_view text) {
  const std::string_view trimmed = base::trimSpace(text);
  if (trimmed == "0") return "none";
  if (trimmed == "1") return "A";
  if (trimmed == "2") return "B";
  return std::string(text);
}

}  // namespace ableton
