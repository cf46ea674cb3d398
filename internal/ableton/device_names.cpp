#include "internal/ableton/device_names.h"

#include <array>
#include <utility>

#include "internal/ableton/identifier_words.h"
#include "internal/base/unicode.h"

namespace ableton {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kClassNames = {{
    {"Eq8", "EQ Eight"},
    {"StereoGain", "Utility"},
    {"PluginDevice", "Plug-in"},
    {"AuPluginDevice", "Audio Unit plug-in"},
    {"DrumGroupDevice", "Drum Rack"},
    {"OriginalSimpler", "Simpler"},
    {"InstrumentGroupDevice", "Instrument Rack"},
    {"MidiEffectGroupDevice", "MIDI Effect Rack"},
    {"AudioEffectGroupDevice", "Audio Effect Rack"},
}};

// The DAW's own names of its devices whose class does not read as the name: renamed devices
// keep their old class ("Compressor2", "CrossDelay") and instruments have code names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kShownClassNames = {{
    {"Compressor2", "Compressor"},
    {"FilterEQ3", "EQ Three"},
    {"ChannelEq", "Channel EQ"},
    {"Redux2", "Redux"},
    {"Chorus2", "Chorus-Ensemble"},
    {"PhaserNew", "Phaser-Flanger"},
    {"CrossDelay", "Simple Delay"},
    {"Vinyl", "Vinyl Distortion"},
    {"Resonator", "Resonators"},
    {"Hybrid", "Hybrid Reverb"},
    {"MultiSampler", "Sampler"},
    {"DrumCell", "Drum Sampler"},
    {"UltraAnalog", "Analog"},
    {"InstrumentVector", "Wavetable"},
    {"InstrumentImpulse", "Impulse"},
    {"InstrumentMeld", "Meld"},
    {"LoungeLizard", "Electric"},
    {"StringStudio", "Tension"},
    {"MidiArpeggiator", "Arpeggiator"},
    {"MidiChord", "Chord"},
    {"MidiNoteLength", "Note Length"},
    {"MidiPitcher", "Pitch"},
    {"MidiRandom", "Random"},
    {"MidiScale", "Scale"},
    {"MidiVelocity", "Velocity"},
    {"MxDeviceAudioEffect", "Max Audio Effect"},
    {"MxDeviceInstrument", "Max Instrument"},
    {"MxDeviceMidiEffect", "Max MIDI Effect"},
}};

constexpr std::array<std::string_view, 6> kAudioExtensions = {".aif", ".aiff", ".flac", ".mp3", ".ogg", ".wav"};

}  // namespace

std::string deviceDisplayName(std::string_view className) {
  for (const auto& [cls, name] : kClassNames) {
    if (cls == className) return std::string(name);
  }
  return splitIdentifier(className);
}

bool looksLikeAudioDeviceUserName(std::string_view name) {
  // Only the end can match: lower-case the last characters (an extension's five fit in 32
  // bytes), not the whole of a long name.
  std::string_view trimmed = base::trimSpace(name);
  size_t from = trimmed.size() > 32 ? trimmed.size() - 32 : 0;
  while (from > 0 && from < trimmed.size() && (static_cast<unsigned char>(trimmed[from]) & 0xC0) == 0x80) ++from;
  std::string lower = base::toLower(trimmed.substr(from));
  for (std::string_view ext : kAudioExtensions) {
    if (lower.size() >= ext.size() && std::string_view(lower).substr(lower.size() - ext.size()) == ext) return true;
  }
  return false;
}

std::string deviceUserNameLabel(const Device& device) {
  std::string_view name = base::trimSpace(device.UserName);
  if (name.empty()) return {};
  // The DAW names a sampler after the sample dropped on it; that is not a name the user chose.
  if (device.Type == "ableton" && (device.Class == "OriginalSimpler" || looksLikeAudioDeviceUserName(name))) return {};
  return std::string(name);
}

std::string deviceName(const Device& device) {
  std::string label = deviceUserNameLabel(device);
  if (!label.empty()) return label;
  if (!device.Name.empty()) return device.Name;
  return deviceDisplayName(device.Class);
}

std::string deviceShownName(const Device& device) {
  std::string name = deviceName(device);
  if (device.Type != "ableton" || !deviceUserNameLabel(device).empty() || name != deviceDisplayName(device.Class)) {
    return name;
  }
  for (const auto& [cls, shown] : kShownClassNames) {
    if (cls == device.Class) return std::string(shown);
  }
  return name;
}

}  // namespace ableton
