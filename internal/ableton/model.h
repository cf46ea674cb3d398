// The set model: the parsed form of one Ableton Live set.
//
// The set reader fills it, the store keeps it as JSON beside every checkpoint (the JSON bytes
// are part of a checkpoint's identity, see model_json.h), the semantic diff compares two of
// them and the DAW-neutral session is made from it.
//
// Values read from the set keep the exact text of the XML attribute they came from: numbers,
// booleans ("true"/"false") and identifiers are neither parsed, trimmed nor normalised. Only
// fields marked "derived" hold computed values. Members appear in the order of their JSON keys.
// Records compare equal field by field.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/compact_texts.h"
#include "internal/ableton/file_reference.h"
#include "internal/ableton/midi_note.h"

namespace ableton {

// The format name and parser version of every manifest this reader produces. Stored manifests
// of older parsers carry smaller versions, and the diff relaxes some comparisons for them, so a
// manifest read back from JSON keeps whatever version it was written with (0 when absent).
// Version 14 reads the sample paths of Live 8 to 10 sets, which 13 left empty: a diff against a
// model of 13 reads that set's bytes again rather than report every sample as changed.
inline constexpr const char* kManifestFormat = "ableton-live-set";
inline constexpr int64_t kManifestParserVersion = 14;

// The set's key and scale.
struct ProjectKey {
  bool Enabled = false;          // "InKey" is exactly "true"
  std::string Root;              // derived: root note name from RootValue
  std::string Scale;             // derived: scale name from ScaleValue
  std::string RootValue;         // 0 = C ... 11 = B, as stored
  std::string ScaleValue;        // index into the scale table, as stored
  bool PreferFlats = false;      // "PreferFlatRootNote" is exactly "true"
  std::string AccidentalSpellingPreference;  // as stored; "3" asks for both spellings

  bool operator==(const ProjectKey&) const = default;
};

// One routing choice of a track or a sidechain.
struct RoutingTarget {
  std::string Target;  // routing target identifier as stored
  std::string Upper;   // upper display string
  std::string Lower;   // lower display string

  bool operator==(const RoutingTarget&) const = default;
};

struct TrackDelay {
  std::string Value;
  std::string SampleBased;  // "IsValueSampleBased" as stored

  bool operator==(const TrackDelay&) const = default;
};

struct TrackSend {
  std::string ID;       // "Id" attribute of the send holder element
  std::string Value;    // send amount as stored
  std::string Enabled;  // "EnabledByUser" as stored

  bool operator==(const TrackSend&) const = default;
};

struct TrackRouting {
  std::optional<std::string> GroupID;  // "TrackGroupId" as stored ("-1" outside any group)
  std::optional<TrackDelay> Delay;
  // Keyed "AudioInputRouting", "AudioOutputRouting", "MidiInputRouting", "MidiOutputRouting".
  std::map<std::string, RoutingTarget> Routes;
  // In the order in which a first value of each send was read.
  std::vector<TrackSend> Sends;

  bool operator==(const TrackRouting&) const = default;
};

// Each value is the "Manual" value as stored, present only when it was read.
struct TrackMixer {
  std::optional<std::string> Volume;
  std::optional<std::string> Pan;
  std::optional<std::string> SplitStereoPanL;
  std::optional<std::string> SplitStereoPanR;
  std::optional<std::string> Speaker;
  std::optional<std::string> CrossFadeState;

  bool operator==(const TrackMixer&) const = default;
};

struct DeviceParameter {
  std::string ID;                  // plug-in: "ParameterId"; stock: element path joined with "/"
  std::string Index;               // plug-in: "Id" attribute of the parameter element
  std::string Kind;                // "enum" or "float" (plug-in), "manual" (stock)
  std::string Name;                // plug-in: "ParameterName"; stock: derived display name
  std::string VisualIndex;         // plug-in: "VisualIndex"
  std::string AutomationTargetID;  // plug-in: "Id" of the automation target
  std::string Value;               // the "Manual" value as stored; never empty

  bool operator==(const DeviceParameter&) const = default;
};

struct DeviceKeyZone {
  std::string Name;  // derived: the chain's name, trimmed
  std::string Kind;  // "pad" or "chain"
  int64_t LowKey = 0;
  int64_t HighKey = 0;

  bool operator==(const DeviceKeyZone&) const = default;
};

struct DeviceSidechain {
  std::string Enabled;  // sidechain on/off value as stored
  RoutingTarget Route;  // the sidechain source

  bool operator==(const DeviceSidechain&) const = default;
};

struct Device {
  std::string PresetName;    // derived: plug-in preset name, trimmed
  std::string PresetSource;  // "VstPluginInfo/VstPreset" or "Vst3PluginInfo/Vst3Preset"
  std::optional<DeviceSidechain> Sidechain;
  // 0-based counter of the track's device elements in document order (a rack before the
  // devices inside it); devices that are not kept still take a number.
  int64_t Index = 0;
  std::string ID;
  std::string Class;  // element name ("Eq8", "PluginDevice", ...) or the DeviceId "Name"
  std::string Type;   // "ableton", "plugin", "vst2", "vst3" or "au"
  std::string Name;   // derived: display name
  std::string UserName;
  std::vector<std::string> RackPath;       // display names of enclosing racks/chains, outermost first
  std::vector<std::string> ContainerPath;  // "Class:Id" / "Element:Id" of enclosing racks/chains
  std::string Manufacturer;                // Audio Unit manufacturer
  std::string PluginID;                    // "BranchDeviceId" as stored
  std::string StateHash;                   // derived: "sha256:" + hex of the device's state text
  std::vector<DeviceParameter> Parameters;
  std::vector<DeviceKeyZone> KeyZones;  // at most 128

  bool operator==(const Device&) const = default;
};

struct Track {
  std::optional<TrackRouting> Routing;  // present once any routing value was read
  int64_t Index = 0;                    // 0-based among all track elements of the set
  std::string ID;
  std::string Type;  // "audio", "midi", "group", "return" or "main"
  std::string Name;  // user name when set, else the effective name
  std::string Color;
  std::string Unfolded;  // "TrackUnfolded" as stored
  std::string Frozen;    // "Freeze" as stored
  std::optional<TrackMixer> Mixer;  // present once any mixer value was read
  std::vector<Device> Devices;      // in display order (sortedDevices)

  bool operator==(const Track&) const = default;
};

struct WarpMarker {
  std::string ID;
  std::string SecTime;
  std::string BeatTime;

  bool operator==(const WarpMarker&) const = default;
};

struct ArrangementClip {
  std::string GrooveID;
  std::string ID;
  std::string Type;  // "audio" or "midi"
  std::string TrackID;
  int64_t TrackIndex = 0;
  std::string TrackName;  // the track's Name when the clip started
  std::string Name;
  std::string Color;
  std::string Time;  // the clip element's "Time": start in beats
  std::string CurrentStart;
  std::string CurrentEnd;
  std::string LoopStart;
  std::string LoopEnd;
  std::string LoopOn;
  std::string Disabled;
  std::string IsWarped;
  std::string WarpMode;
  std::string PitchCoarse;
  std::string PitchFine;
  std::string SampleVolume;
  FileReference SampleReference;  // empty for MIDI clips
  std::vector<WarpMarker> WarpMarkers;
  std::vector<MidiNote> MidiNotes;

  bool operator==(const ArrangementClip&) const = default;
};

struct AutomationTarget {
  std::string ID;  // the target id (the envelope's own target id when unresolved)
  std::string TrackID;
  int64_t TrackIndex = 0;
  std::string TrackName;
  std::string TrackType;
  std::string DeviceID;
  int64_t DeviceIndex = 0;
  std::string DeviceName;  // as deviceName() gives it
  std::string DeviceClass;
  std::string DeviceType;
  std::vector<std::string> DeviceRackPath;
  std::string ParameterID;
  std::string ParameterName;

  bool operator==(const AutomationTarget&) const = default;
};

// One point of an automation envelope, kept compact (compact_texts.h): a long arrangement holds
// hundreds of thousands of them.
class AutomationEvent : public CompactTexts<6> {
 public:
  // The point's values, in the order of their JSON keys: Kind is the event element's name
  // without "Event" ("Float", "Bool" or "Enum"), Curve1 and Curve2 its curve control points "x,y".
  enum Field : uint8_t { ID, Kind, Time, Value, Curve1, Curve2 };

  AutomationEvent() = default;
  // A point of the given texts, in field order.
  explicit AutomationEvent(const std::array<std::string_view, kFieldCount>& texts) {
    for (size_t f = 0; f < kFieldCount; ++f) set(f, texts[f]);
  }

  bool operator==(const AutomationEvent& other) const = default;
};

struct AutomationEnvelope {
  std::string ID;
  std::string TargetID;  // "PointeeId" as stored
  AutomationTarget Target;
  std::vector<AutomationEvent> Events;

  bool operator==(const AutomationEnvelope&) const = default;
};

struct Locator {
  std::string ID;
  std::string Name;
  std::string Time;

  bool operator==(const Locator&) const = default;
};

struct Groove {
  std::string ID;
  std::string Name;
  std::string Grid;
  std::string QuantizationAmount;
  std::string TimingAmount;
  std::string RandomAmount;
  std::string VelocityAmount;

  bool operator==(const Groove&) const = default;
};

struct Manifest {
  std::vector<Locator> Locators;
  std::vector<Groove> Grooves;
  std::string GlobalGrooveAmount;
  std::string Format;          // kManifestFormat for manifests of this reader
  int64_t ParserVersion = 0;   // kManifestParserVersion for manifests of this reader
  std::string AbletonVersion;  // "Creator" of the root element
  std::string Tempo;
  std::string TimeSignature;  // derived: "numerator/denominator", or the stored value
  ableton::ProjectKey ProjectKey;
  std::vector<Track> Tracks;
  std::vector<ArrangementClip> ArrangementClips;
  std::vector<AutomationEnvelope> AutomationEnvelopes;
  std::vector<FileReference> FileReferences;
  std::vector<FileReference> DeviceFileReferences;
  std::vector<std::string> Warnings;  // the reader adds none

  bool operator==(const Manifest&) const = default;
};

}  // namespace ableton
