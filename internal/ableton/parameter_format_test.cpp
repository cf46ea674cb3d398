/*
 * Fixes the exact wording of labels and values, mostly through tables of input and expected text.
 * The tests go from raw names and display labels to whole values through formatParameterValue,
 * then to the number and unit formatters on their own, and last to the mixer texts. Inputs are
 * built by param and device, whose defaults describe a parameter without ID or index on a device
 * of type "ableton".
 */
#include "internal/ableton/parameter_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ableton {
namespace {

// parameterName reads just the name, ID and index; leaving the last two empty makes the name
// decide alone.
DeviceParameter param(std::string name, std::string id = "", std::string index = "") {
  DeviceParameter p;
  p.Name = std::move(name);
  p.ID = std::move(id);
  p.Index = std::move(index);
  p.Kind = "manual";
  return p;
}

// The default type is enough by itself to give a gain label decibels, so cases about other devices
// must pass a type such as "vst3".
Device device(std::string cls, std::string type = "ableton", std::string name = "") {
  Device d;
  d.Class = std::move(cls);
  d.Type = std::move(type);
  d.Name = std::move(name);
  return d;
}

// Walks down the fallbacks. The last line has the ID "-1" and no index, so both numbered forms
// drop out and the bare word remains.
TEST(ParameterFormat, RawNames) {
  EXPECT_EQ(parameterName(param("Gain", "5", "2")), "Gain");
  EXPECT_EQ(parameterName(param("", "5", "2")), "parameter 5");
  EXPECT_EQ(parameterName(param("", "-1", "7")), "parameter 7");
  EXPECT_EQ(parameterName(param("", "", "")), "parameter");
  EXPECT_EQ(parameterName(param("", "-1", "")), "parameter");
}

TEST(ParameterFormat, DisplayLabels) {
  struct Case {
    const char* name;
    Device device;
    const char* want;
  };
  // The two extreme band numbers check the shift to counting from 1: -1 becomes 0, and the largest
  // 64-bit number goes one above the signed range. "Bands.x" and "Bands.2" miss the band shape and
  // take the general rules, where just a standalone "Freq" changes. "Filter Freq" appears with two
  // devices because the device name decides between "cutoff" and "frequency".
  const Case cases[] = {
      {"Bands.3 Parameter B Gain", device("Eq8"), "Band 4 gain"},
      {"Bands.0 Parameter A Is On", device("Eq8"), "Band 1 on/off"},
      {"Bands.0 Parameter A Freq", device("Eq8"), "Band 1 frequency"},
      {"Bands.7 Parameter A Q", device("Eq8"), "Band 8 Q"},
      {"Bands.1 Parameter A Mode", device("Eq8"), "Band 2 mode"},
      {"Bands.1 Parameter A Slope", device("Eq8"), "Band 2 Slope"},
      {"Bands.-1 Gain", device("Eq8"), "Band 0 gain"},
      {"Bands.9223372036854775807 Gain", device("Eq8"), "Band 9223372036854775808 gain"},
      {"Bands.x Parameter A Freq", device("Eq8"), "Bands.x Parameter A frequency"},
      {"Bands.2", device("Eq8"), "Bands.2"},
      {"Filter Freq", device("PluginDevice", "vst3", "Serum"), "Filter cutoff"},
      {"Filter FREQ", device("PluginDevice", "vst3", "Serum"), "Filter FREQ cutoff"},
      {"Filter Freq", device("AutoFilter"), "Filter frequency"},
      {"Reverb Dry Wet", device("Reverb"), "Reverb Dry/Wet"},
      {"FreqShift", device("Shifter"), "FreqShift"},
      {"LFO Freq", device("AutoPan"), "LFO frequency"},
      {"Freq_2 Freq.", device("AutoPan"), "Freq_2 frequency."},
      {"Attack And Release", device("Compressor2"), "Attack and Release"},
      {"Sample One Shot Mode", device("OriginalSimpler"), "Sample one-shot Mode"},
  };
  // All rows share this one assertion, so the name is printed to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(parameterDisplayLabel(param(c.name), c.device), c.want) << c.name;
}

TEST(ParameterFormat, Values) {
  struct Case {
    const char* name;
    Device device;
    const char* value;
    const char* want;
  };
  // Three devices for the same kind of name: "Output Gain" at 3.5 is "3.5 dB" on stock through its
  // type, but a bare "3.5" on plugin, whose name has no "eq" in it. The class of utility makes
  // "Gain" a linear factor, so 0.5 reads "-6.02 dB".
  const Device stock = device("Reverb");
  const Device utility = device("StereoGain");
  const Device plugin = device("PluginDevice", "vst3", "Comp");
  // Rows with neighbouring values mark the limits: 999.4 and 999.5 around the change to kHz, and
  // "Mix" at 5 above the percent range. "Drive" fits no unit test, so its rows show the plain
  // number format. " yes " comes back trimmed, as does any text that is neither boolean nor
  // number.
  const Case cases[] = {
      {"Anything", stock, "  ", ""},
      {"Anything", stock, " TRUE ", "on"},
      {"Anything", stock, "false", "off"},
      {"Anything", stock, " yes ", "yes"},
      {"Anything", stock, "inf", "inf"},
      {"Frequency", stock, "1000", "1 kHz"},
      {"Band Freq", stock, "999.4", "999 Hz"},
      {"Band Freq", stock, "999.5", "1 kHz"},
      {"Filter Freq", device("PluginDevice", "vst3", "Serum"), "440", "440 Hz"},
      {"Frequency Transpose", stock, "7", "7 Hz"},
      {"Gain", utility, "0.5", "-6.02 dB"},
      {"Legacy Gain", utility, "0", "-inf dB"},
      {"Bands.0 Parameter A Gain", device("Eq8"), "-0.0004", "0 dB"},
      {"Output Gain", stock, "3.5", "3.5 dB"},
      {"Output Gain", plugin, "3.5", "3.5"},
      {"Output Gain", device("PluginDevice", "vst3", "Pro-EQ"), "3.5", "3.5 dB"},
      {"Dry Wet", stock, "1", "100%"},
      {"Mix", stock, "5", "5"},
      {"Stereo Width", stock, "0.25", "25%"},
      {"Transpose", stock, "7", "+7 st"},
      {"Transpose", stock, "-3", "-3 st"},
      {"Transpose", stock, "0", "0 st"},
      {"Transpose", stock, "0.0004", "+0 st"},
      {"Pitch", stock, "2", "+2 st"},
      {"Osc Pitch", stock, "2", "+2 st"},
      {"Fine Tune", stock, "12.5", "+12.5 cents"},
      {"Decay Time", stock, "250", "250 ms"},
      {"Attack", stock, "1.2345", "1.23 ms"},
      {"Pan", stock, "0.5", "center"},
      {"Panorama", stock, "0.75", "R50"},
      {"Pan", stock, "0", "L100"},
      {"Pan", stock, "1.5", "1.5"},
      {"Balance", stock, "0.25", "L50"},
      {"Drive", stock, "12.25", "12.2"},
      {"Drive", stock, "99.96", "100"},
      {"Drive", stock, "0x1p-1", "0.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatParameterValue(param(c.name), c.value, c.device), c.want) << c.name << " " << c.value;
  }
}

// "1" must not pass as a boolean: formatParameterValue asks this first, and a value of 1 would
// then read "on" or "off" instead of, say, "100%".
TEST(ParameterFormat, ParseBoolText) {
  EXPECT_EQ(parseBoolText("True"), std::make_pair(true, true));
  EXPECT_EQ(parseBoolText("FALSE"), std::make_pair(false, true));
  EXPECT_EQ(parseBoolText("1"), std::make_pair(false, false));
}

TEST(ParameterFormat, CompactNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* want;
  };
  // 12.25 and 0.0625 are exact in binary and lie halfway between two results, so they show that
  // ties go to the even digit: "12.2" and "0.062". 1e21 shows that large values are written out
  // without an exponent.
  const Case cases[] = {
      {0.5, "0.5"},   {0.0004, "0"},  {1.2345, "1.23"}, {12.25, "12.2"}, {99.96, "100"},   {250, "250"},
      {-0.0004, "0"}, {100, "100"},   {120, "120"},     {0.0625, "0.062"}, {-1.5, "-1.5"},
      {1e21, "1000000000000000000000"},
      {inf, "+Inf"},  {-inf, "-Inf"}, {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatCompactNumber(c.v), c.want) << c.v;
  // Zero gets no sign; just values above it get a "+".
  EXPECT_EQ(signedCompactNumber(0), "0");
  EXPECT_EQ(signedCompactNumber(2), "+2");
  EXPECT_EQ(signedCompactNumber(-2), "-2");
}

TEST(ParameterFormat, UnitFormatters) {
  // Negative values are below the kHz limit, whatever their size, and stay in Hz.
  EXPECT_EQ(formatFrequency(-5), "-5 Hz");
  EXPECT_EQ(formatFrequency(12000), "12 kHz");
  EXPECT_EQ(formatDB(linearGainToDB(1)), "0 dB");
  // Checks for an infinity of either sign; the minus is covered by the volume row "-1" in
  // MixerValues.
  EXPECT_TRUE(std::isinf(linearGainToDB(-1)));
  EXPECT_EQ(formatPercent(0.5), "50%");
  EXPECT_EQ(formatMilliseconds(0.5), "0.5 ms");
  EXPECT_EQ(formatCents(-3), "-3 cents");
  EXPECT_EQ(formatPan(0.25), "L50");
  EXPECT_EQ(formatPan(1), "R100");
  // Outside 0 to 1 the number is shown plainly, without a side letter.
  EXPECT_EQ(formatPan(-0.1), "-0.1");
}

TEST(ParameterFormat, MixerValues) {
  struct Case {
    // The mixer functions share one signature, so a function pointer lets a single table cover
    // them all.
    std::string (*format)(std::string_view);
    const char* text;
    const char* want;
  };
  // Each function has a row with a text it can't interpret, which must come back unchanged.
  // "1.0001" and "0.0000001" lie just beside the neutral setting and must read as neutral.
  const Case cases[] = {
      {formatTrackVolume, "1", "0 dB"},
      {formatTrackVolume, "0", "-inf dB"},
      {formatTrackVolume, "-1", "-inf dB"},
      {formatTrackVolume, "0.5", "-6.02 dB"},
      {formatTrackVolume, "2", "+6.02 dB"},
      {formatTrackVolume, " 1 ", "0 dB"},
      {formatTrackVolume, "loud", "loud"},
      {formatTrackVolume, "1.0001", "0 dB"},
      {formatTrackPan, "-0.5", "50L"},
      {formatTrackPan, "0", "center"},
      {formatTrackPan, "0.0000001", "center"},
      {formatTrackPan, "0.25", "25R"},
      {formatTrackPan, "1", "100R"},
      {formatTrackPan, "-2", "-2"},
      {formatTrackPan, "left", "left"},
      {formatTrackSpeaker, "true", "on"},
      {formatTrackSpeaker, " 1 ", "on"},
      {formatTrackSpeaker, "FALSE", "off"},
      {formatTrackSpeaker, "0", "off"},
      {formatTrackSpeaker, "maybe", "maybe"},
      {formatTrackCrossFadeState, "0", "none"},
      {formatTrackCrossFadeState, " 1", "A"},
      {formatTrackCrossFadeState, "2", "B"},
      {formatTrackCrossFadeState, "3", "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.format(c.text), c.want) << c.text;
  // Both values are inside the 0.005 band around zero; by the number format alone they would show
  // as "+0.004 dB" and "-0.004 dB".
  EXPECT_EQ(formatSignedDB(0.004), "0 dB");
  EXPECT_EQ(formatSignedDB(-0.004), "0 dB");
  EXPECT_EQ(formatSignedDB(-3), "-3 dB");
  EXPECT_EQ(formatSignedDB(-std::numeric_limits<double>::infinity()), "-inf dB");
}

}  // namespace
}  // namespace ableton
