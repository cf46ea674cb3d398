// The change record of the semantic diff: one musical change between two versions of a set,
// with its finished English sentence.
//
// Records are stored inside checkpoint records, whose identifier hashes their JSON, and the
// plug-in reads them from the helper's replies. So their JSON form (semantic_change_json.h) is a
// file format: key order follows the member order, "if set" keys are left out when empty, nested
// positions are always written (an empty position as {}), and automation sides are [] rather
// than null.
// Members written in lower camel case are working fields of the diff and are never written.
//
// Records are plain values: they never point into a set model (rack paths and notes are copied).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/base/error.h"

namespace ableton {

// A place in the arrangement: a start beat and its bar label ("5.3"). The zero position has
// start beat 0 and no bar label; positions without a bar label are never listed.
struct SemanticPosition {
  double StartBeat = 0;  // "startBeat", if set
  std::string Bar;       // "bar", if set
};

// One note as shown in a note change; every key is written only when set.
struct SemanticMidiNote {
  std::optional<bool> IsEnabled;  // "isEnabled"
  std::string ID;                 // "id"
  int64_t Pitch = 0;              // "pitch"
  double TimeBeat = 0;            // "timeBeat"
  double Duration = 0;            // "duration"
  double Velocity = 0;            // "velocity"
  double OffVelocity = 0;         // "offVelocity"
};

// One per-note change of a "midi-notes" record. A side without a note is an empty object.
struct SemanticMidiChange {
  std::string Kind;                        // "kind", always
  std::vector<std::string> ChangedFields;  // "changedFields", if set
  SemanticMidiNote Before;                 // "before", always
  SemanticMidiNote After;                  // "after", always
};

struct SemanticAutomationCurve {
  double X = 0;  // "x", always
  double Y = 0;  // "y", always
};

struct SemanticAutomationPoint {
  double TimeBeat = 0;  // "timeBeat", always
  double Value = 0;     // "value", always
  std::string Kind;     // "kind", if set: "float", "bool" or "enum"
  std::optional<SemanticAutomationCurve> Curve1;  // "curve1", if set
  std::optional<SemanticAutomationCurve> Curve2;  // "curve2", if set
};

// Before and after points of an automation lane; both sides are always written, [] when empty.
struct SemanticAutomation {
  std::vector<SemanticAutomationPoint> Before;
  std::vector<SemanticAutomationPoint> After;
};

// What changed (the record's "kind").
using ChangeKind = std::string;
inline constexpr const char* kKindProjectSetting = "project-setting";
inline constexpr const char* kKindTrack = "track";
inline constexpr const char* kKindDevice = "device";
inline constexpr const char* kKindParameter = "parameter";
inline constexpr const char* kKindTrackMixer = "track-mixer";
inline constexpr const char* kKindTrackRouting = "track-routing";
inline constexpr const char* kKindDeviceRouting = "device-routing";
inline constexpr const char* kKindAutomation = "automation";
inline constexpr const char* kKindClip = "clip";
inline constexpr const char* kKindTrackFreeze = "track-freeze";
inline constexpr const char* kKindMidiNotes = "midi-notes";
inline constexpr const char* kKindClipSetting = "clip-setting";
inline constexpr const char* kKindSampleReference = "sample-reference";
inline constexpr const char* kKindMediaCollection = "media-collection";
inline constexpr const char* kKindProjectDocument = "project-document";

// How it changed (the record's "action"); "froze" and "unfroze" only on track-freeze records.
using ChangeAction = std::string;
inline constexpr const char* kActionAdded = "added";
inline constexpr const char* kActionRemoved = "removed";
inline constexpr const char* kActionChanged = "changed";
inline constexpr const char* kActionMoved = "moved";
inline constexpr const char* kActionFroze = "froze";
inline constexpr const char* kActionUnfroze = "unfroze";

// Which setting changed (the record's "setting"). Routing settings are also built from a
// prefix and a key ("send:" + send key, "send-enabled:" + send key, or a routing name), and
// groove settings from "groove " + a groove field name.
using ChangeSetting = std::string;
inline constexpr const char* kSettingTempo = "tempo";
inline constexpr const char* kSettingProjectKey = "project-key";
inline constexpr const char* kSettingGlobalGrooveAmount = "global groove amount";
inline constexpr const char* kSettingState = "state";
inline constexpr const char* kSettingPluginState = "plugin-state";
inline constexpr const char* kSettingSoundDesignState = "sound-design-state";
inline constexpr const char* kSettingPreset = "preset";
inline constexpr const char* kSettingVolume = "volume";
inline constexpr const char* kSettingPan = "pan";
inline constexpr const char* kSettingSplitStereoPanLeft = "split-stereo-pan-left";
inline constexpr const char* kSettingSplitStereoPanRight = "split-stereo-pan-right";
inline constexpr const char* kSettingSpeaker = "speaker";
inline constexpr const char* kSettingCrossfadeState = "crossfade-state";
inline constexpr const char* kSettingGroup = "group";
inline constexpr const char* kSettingTrackDelay = "track-delay";
inline constexpr const char* kSettingSendPrefix = "send:";
inline constexpr const char* kSettingSendEnabledPrefix = "send-enabled:";
inline constexpr const char* kSettingSidechain = "sidechain";
inline constexpr const char* kSettingAutomation = "automation";
inline constexpr const char* kSettingSample = "sample";
inline constexpr const char* kSettingRange = "range";
inline constexpr const char* kSettingLoop = "loop";
inline constexpr const char* kSettingWarpMarkers = "warp markers";
inline constexpr const char* kSettingActivation = "activation";
inline constexpr const char* kSettingTranspose = "transpose";
inline constexpr const char* kSettingFineTuning = "fine tuning";
inline constexpr const char* kSettingGain = "gain";
inline constexpr const char* kSettingWarp = "warp";
inline constexpr const char* kSettingWarpMode = "warp mode";
inline constexpr const char* kSettingGroove = "groove";
inline constexpr const char* kSettingFreeze = "freeze";

// Primary order of the final sort: project settings first, then tracks, device line-up,
// settings of devices and mixers, clips, notes, clip settings, and sample references last.
inline constexpr int64_t kBucketProject = 0;
inline constexpr int64_t kBucketTrack = 1;
inline constexpr int64_t kBucketDeviceLineup = 2;
inline constexpr int64_t kBucketSettings = 3;
inline constexpr int64_t kBucketClip = 4;
inline constexpr int64_t kBucketMidiNotes = 5;
inline constexpr int64_t kBucketClipSetting = 6;
inline constexpr int64_t kBucketSampleReference = 7;

// One musical change between two versions of a set.
struct SemanticChange {
  std::string Adjustment;                                  // "adjustment", if set
  std::vector<SemanticPosition> beforeAutomationPositions;  // not written
  std::vector<SemanticPosition> afterAutomationPositions;   // not written
  int64_t TrackNumber = 0;             // "trackNumber", if set: Index+1 for audio/midi/group
  std::vector<std::string> Sections;   // "sections", if set
  bool WholeTrack = false;             // "wholeTrack", if set
  std::string Text;                    // "text", always: the finished sentence
  ChangeKind Kind;                     // "kind", always
  ChangeAction Action;                 // "action", always
  std::string TrackKey;                // "trackKey", if set
  std::string TrackID;                 // "trackId", if set
  int64_t TrackIndex = 0;              // "trackIndex", if set
  std::string TrackName;               // "trackName", if set
  std::string TrackType;               // "trackType", if set
  std::string ClipID;                  // "clipId", if set
  std::string ClipName;                // "clipName", if set
  std::string ClipType;                // "clipType", if set
  std::string DeviceName;              // "deviceName", if set
  int64_t DeviceIndex = 0;             // "deviceIndex", if set
  std::vector<std::string> DeviceRackPath;  // "deviceRackPath", if set
  std::string ParameterName;           // "parameterName", if set
  ChangeSetting Setting;               // "setting", if set
  std::string Before;                  // "before", if set
  std::string After;                   // "after", if set
  SemanticPosition BeforePosition;     // "beforePosition", always ({} when empty)
  SemanticPosition AfterPosition;      // "afterPosition", always ({} when empty)
  std::vector<SemanticPosition> Positions;      // "positions", if set
  int64_t Count = 0;                            // "count", if set
  std::vector<std::string> Samples;             // "samples", if set
  std::vector<SemanticMidiChange> MidiNotes;    // "midiNotes", if set
  std::vector<SemanticMidiNote> MidiContext;    // "midiContext", if set
  std::optional<SemanticAutomation> Automation;  // "automation", if set (absent = no preview)
  int64_t sortBucket = 0;  // not written: primary order of the final sort
  double sortBeat = 0;     // not written: start beat of the first position
  std::string sortText;    // not written: last tie-break of the final sort
};

// Constant shapes that several producers start from; every other field is empty.
SemanticChange tempoChangeShape();            // project-setting / changed / tempo, bucket 0
SemanticChange projectKeyChangeShape();       // project-setting / changed / project-key, bucket 0
SemanticChange grooveChangeShape();           // project-setting / changed, setting per record
SemanticChange sampleReferenceChangeShape();  // sample-reference, action per record, bucket 7
SemanticChange mediaCollectionChangeShape();  // media-collection / added, bucket 0

// The sentences of the records whose text is not blank, in list order, each as stored.
std::vector<std::string> SemanticChangeTexts(const std::vector<SemanticChange>& changes);

// The display text of a project key ("C# minor"); empty when the key is switched off.
std::string ProjectKeyDisplay(const ableton::ProjectKey& key);

}  // namespace ableton
