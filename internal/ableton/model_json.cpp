// The set model's JSON form. Key order and the always / if-set choice of every key are part of
// the stored format (see model_json.h); the readers accept everything the writers produce.
#include "internal/ableton/model_json.h"

#include <array>
#include <utility>
#include <string_view>

#include "internal/base/keyed_digest.h"
#include "internal/base/unicode.h"

namespace ableton {

using base::json::field;
using base::json::fieldIfSet;

void writeJSON(base::json::Writer& w, const FileReference& v) {
  w.beginObject();
  fieldIfSet(w, "relativePathType", v.RelativePathType);
  fieldIfSet(w, "relativePath", v.RelativePath);
  fieldIfSet(w, "path", v.Path);
  fieldIfSet(w, "type", v.Type);
  fieldIfSet(w, "livePackName", v.LivePackName);
  fieldIfSet(w, "livePackId", v.LivePackID);
  fieldIfSet(w, "originalFileSize", v.OriginalFileSize);
  fieldIfSet(w, "originalCrc", v.OriginalCRC);
  fieldIfSet(w, "sourceHint", v.SourceHint);
  fieldIfSet(w, "projectPath", v.ProjectPath);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const ProjectKey& v) {
  w.beginObject();
  fieldIfSet(w, "enabled", v.Enabled);
  fieldIfSet(w, "root", v.Root);
  fieldIfSet(w, "scale", v.Scale);
  fieldIfSet(w, "rootValue", v.RootValue);
  fieldIfSet(w, "scaleValue", v.ScaleValue);
  fieldIfSet(w, "preferFlats", v.PreferFlats);
  fieldIfSet(w, "accidentalSpellingPreference", v.AccidentalSpellingPreference);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const RoutingTarget& v) {
  w.beginObject();
  field(w, "target", v.Target);
  fieldIfSet(w, "upper", v.Upper);
  fieldIfSet(w, "lower", v.Lower);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const TrackDelay& v) {
  w.beginObject();
  field(w, "value", v.Value);
  fieldIfSet(w, "sampleBased", v.SampleBased);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const TrackSend& v) {
  w.beginObject();
  field(w, "id", v.ID);
  fieldIfSet(w, "value", v.Value);
  fieldIfSet(w, "enabled", v.Enabled);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const TrackRouting& v) {
  w.beginObject();
  fieldIfSet(w, "groupId", v.GroupID);
  fieldIfSet(w, "delay", v.Delay);
  fieldIfSet(w, "routes", v.Routes);
  fieldIfSet(w, "sends", v.Sends);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const TrackMixer& v) {
  w.beginObject();
  fieldIfSet(w, "volume", v.Volume);
  fieldIfSet(w, "pan", v.Pan);
  fieldIfSet(w, "splitStereoPanL", v.SplitStereoPanL);
  fieldIfSet(w, "splitStereoPanR", v.SplitStereoPanR);
  fieldIfSet(w, "speaker", v.Speaker);
  fieldIfSet(w, "crossFadeState", v.CrossFadeState);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const DeviceParameter& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  fieldIfSet(w, "index", v.Index);
  fieldIfSet(w, "kind", v.Kind);
  fieldIfSet(w, "name", v.Name);
  fieldIfSet(w, "visualIndex", v.VisualIndex);
  fieldIfSet(w, "automationTargetId", v.AutomationTargetID);
  field(w, "value", v.Value);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const DeviceKeyZone& v) {
  w.beginObject();
  fieldIfSet(w, "name", v.Name);
  field(w, "kind", v.Kind);
  field(w, "lowKey", v.LowKey);
  field(w, "highKey", v.HighKey);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const DeviceSidechain& v) {
  w.beginObject();
  fieldIfSet(w, "enabled", v.Enabled);
  field(w, "route", v.Route);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Device& v) {
  w.beginObject();
  fieldIfSet(w, "presetName", v.PresetName);
  fieldIfSet(w, "presetSource", v.PresetSource);
  fieldIfSet(w, "sidechain", v.Sidechain);
  field(w, "index", v.Index);
  fieldIfSet(w, "id", v.ID);
  field(w, "class", v.Class);
  field(w, "type", v.Type);
  fieldIfSet(w, "name", v.Name);
  fieldIfSet(w, "userName", v.UserName);
  fieldIfSet(w, "rackPath", v.RackPath);
  fieldIfSet(w, "containerPath", v.ContainerPath);
  fieldIfSet(w, "manufacturer", v.Manufacturer);
  fieldIfSet(w, "pluginId", v.PluginID);
  fieldIfSet(w, "stateHash", v.StateHash);
  fieldIfSet(w, "parameters", v.Parameters);
  fieldIfSet(w, "keyZones", v.KeyZones);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Track& v) {
  w.beginObject();
  fieldIfSet(w, "routing", v.Routing);
  field(w, "index", v.Index);
  fieldIfSet(w, "id", v.ID);
  field(w, "type", v.Type);
  fieldIfSet(w, "name", v.Name);
  fieldIfSet(w, "color", v.Color);
  fieldIfSet(w, "unfolded", v.Unfolded);
  fieldIfSet(w, "frozen", v.Frozen);
  fieldIfSet(w, "mixer", v.Mixer);
  fieldIfSet(w, "devices", v.Devices);
  w.endObject();
}

namespace {

// The JSON key of each of a note's values, in the note's field order.
constexpr std::array<std::string_view, MidiNote::kFieldCount> kMidiNoteKeys = {
    "isEnabled", "id", "keyTrackId", "pitch", "time", "duration", "velocity", "offVelocity"};
// The same for an automation point.
constexpr std::array<std::string_view, AutomationEvent::kFieldCount> kAutomationEventKeys = {
    "id", "kind", "time", "value", "curve1", "curve2"};

// One value of a compact record, for the record readers: the record keeps its values packed,
// so a reader reads the text and hands it to the record.
template <class Record>
struct CompactValue {
  Record& record;
  size_t field;
};

template <class Record>
base::Error readJSON(const base::json::Value& j, CompactValue<Record>& v) {
  std::string text;
  if (auto err = base::json::readJSON(j, text)) return err;
  v.record.set(v.field, text);
  return {};
}

template <class Record>
base::Error readJSON(base::json::StreamReader& s, CompactValue<Record>& v) {
  std::string text;
  if (auto err = base::json::readJSON(s, text)) return err;
  v.record.set(v.field, text);
  return {};
}

template <class Fields, class Record, size_t N>
void readCompactFields(Fields& r, Record& v, const std::array<std::string_view, N>& keys) {
  for (size_t f = 0; f < N; ++f) {
    CompactValue<Record> value{v, f};
    r.field(keys[f], value);
  }
}

template <size_t N>
void writeCompact(base::json::Writer& w, const CompactTexts<N>& v, const std::array<std::string_view, N>& keys) {
  w.beginObject();
  typename CompactTexts<N>::TextBuffer buffer;
  for (size_t f = 0; f < N; ++f) {
    if (v.empty(f)) continue;
    w.stringMember(keys[f], v.text(f, buffer));
  }
  w.endObject();
}

}  // namespace

void writeJSON(base::json::Writer& w, const MidiNote& v) { writeCompact(w, v, kMidiNoteKeys); }

void writeJSON(base::json::Writer& w, const WarpMarker& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  fieldIfSet(w, "secTime", v.SecTime);
  fieldIfSet(w, "beatTime", v.BeatTime);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const ArrangementClip& v) {
  w.beginObject();
  fieldIfSet(w, "grooveId", v.GrooveID);
  fieldIfSet(w, "id", v.ID);
  field(w, "type", v.Type);
  fieldIfSet(w, "trackId", v.TrackID);
  fieldIfSet(w, "trackIndex", v.TrackIndex);
  fieldIfSet(w, "trackName", v.TrackName);
  fieldIfSet(w, "name", v.Name);
  fieldIfSet(w, "color", v.Color);
  fieldIfSet(w, "time", v.Time);
  fieldIfSet(w, "currentStart", v.CurrentStart);
  fieldIfSet(w, "currentEnd", v.CurrentEnd);
  fieldIfSet(w, "loopStart", v.LoopStart);
  fieldIfSet(w, "loopEnd", v.LoopEnd);
  fieldIfSet(w, "loopOn", v.LoopOn);
  fieldIfSet(w, "disabled", v.Disabled);
  fieldIfSet(w, "isWarped", v.IsWarped);
  fieldIfSet(w, "warpMode", v.WarpMode);
  fieldIfSet(w, "pitchCoarse", v.PitchCoarse);
  fieldIfSet(w, "pitchFine", v.PitchFine);
  fieldIfSet(w, "sampleVolume", v.SampleVolume);
  field(w, "sampleReference", v.SampleReference);
  fieldIfSet(w, "warpMarkers", v.WarpMarkers);
  fieldIfSet(w, "midiNotes", v.MidiNotes);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const AutomationTarget& v) {
  w.beginObject();
  field(w, "id", v.ID);
  fieldIfSet(w, "trackId", v.TrackID);
  fieldIfSet(w, "trackIndex", v.TrackIndex);
  fieldIfSet(w, "trackName", v.TrackName);
  fieldIfSet(w, "trackType", v.TrackType);
  fieldIfSet(w, "deviceId", v.DeviceID);
  fieldIfSet(w, "deviceIndex", v.DeviceIndex);
  fieldIfSet(w, "deviceName", v.DeviceName);
  fieldIfSet(w, "deviceClass", v.DeviceClass);
  fieldIfSet(w, "deviceType", v.DeviceType);
  fieldIfSet(w, "deviceRackPath", v.DeviceRackPath);
  fieldIfSet(w, "parameterId", v.ParameterID);
  fieldIfSet(w, "parameterName", v.ParameterName);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const AutomationEvent& v) { writeCompact(w, v, kAutomationEventKeys); }

void writeJSON(base::json::Writer& w, const AutomationEnvelope& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  fieldIfSet(w, "targetId", v.TargetID);
  field(w, "target", v.Target);
  fieldIfSet(w, "events", v.Events);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Locator& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  field(w, "name", v.Name);
  field(w, "time", v.Time);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Groove& v) {
  w.beginObject();
  field(w, "id", v.ID);
  fieldIfSet(w, "name", v.Name);
  fieldIfSet(w, "grid", v.Grid);
  fieldIfSet(w, "quantizationAmount", v.QuantizationAmount);
  fieldIfSet(w, "timingAmount", v.TimingAmount);
  fieldIfSet(w, "randomAmount", v.RandomAmount);
  fieldIfSet(w, "velocityAmount", v.VelocityAmount);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Manifest& v) {
  w.beginObject();
  fieldIfSet(w, "locators", v.Locators);
  fieldIfSet(w, "grooves", v.Grooves);
  fieldIfSet(w, "globalGrooveAmount", v.GlobalGrooveAmount);
  field(w, "format", v.Format);
  field(w, "parserVersion", v.ParserVersion);
  fieldIfSet(w, "abletonVersion", v.AbletonVersion);
  fieldIfSet(w, "tempo", v.Tempo);
  fieldIfSet(w, "timeSignature", v.TimeSignature);
  field(w, "projectKey", v.ProjectKey);
  field(w, "tracks", v.Tracks);
  field(w, "arrangementClips", v.ArrangementClips);
  fieldIfSet(w, "automationEnvelopes", v.AutomationEnvelopes);
  field(w, "fileReferences", v.FileReferences);
  fieldIfSet(w, "deviceFileReferences", v.DeviceFileReferences);
  fieldIfSet(w, "warnings", v.Warnings);
  w.endObject();
}

// ---- readers ----------------------------------------------------------------------------

template <class Fields>
void readFields(Fields& r, FileReference& v) {
  r.field("relativePathType", v.RelativePathType)
      .field("relativePath", v.RelativePath)
      .field("path", v.Path)
      .field("type", v.Type)
      .field("livePackName", v.LivePackName)
      .field("livePackId", v.LivePackID)
      .field("originalFileSize", v.OriginalFileSize)
      .field("originalCrc", v.OriginalCRC)
      .field("sourceHint", v.SourceHint)
      .field("projectPath", v.ProjectPath);
}

base::Error readJSON(const base::json::Value& j, FileReference& v) { return base::json::readRecord(j, "FileReference", v); }
base::Error readJSON(base::json::StreamReader& s, FileReference& v) { return base::json::readRecord(s, "FileReference", v); }

template <class Fields>
void readFields(Fields& r, ProjectKey& v) {
  r.field("enabled", v.Enabled)
      .field("root", v.Root)
      .field("scale", v.Scale)
      .field("rootValue", v.RootValue)
      .field("scaleValue", v.ScaleValue)
      .field("preferFlats", v.PreferFlats)
      .field("accidentalSpellingPreference", v.AccidentalSpellingPreference);
}

base::Error readJSON(const base::json::Value& j, ProjectKey& v) { return base::json::readRecord(j, "ProjectKey", v); }
base::Error readJSON(base::json::StreamReader& s, ProjectKey& v) { return base::json::readRecord(s, "ProjectKey", v); }

template <class Fields>
void readFields(Fields& r, RoutingTarget& v) {
  r.field("target", v.Target).field("upper", v.Upper).field("lower", v.Lower);
}

base::Error readJSON(const base::json::Value& j, RoutingTarget& v) { return base::json::readRecord(j, "RoutingTarget", v); }
base::Error readJSON(base::json::StreamReader& s, RoutingTarget& v) { return base::json::readRecord(s, "RoutingTarget", v); }

template <class Fields>
void readFields(Fields& r, TrackDelay& v) {
  r.field("value", v.Value).field("sampleBased", v.SampleBased);
}

base::Error readJSON(const base::json::Value& j, TrackDelay& v) { return base::json::readRecord(j, "TrackDelay", v); }
base::Error readJSON(base::json::StreamReader& s, TrackDelay& v) { return base::json::readRecord(s, "TrackDelay", v); }

template <class Fields>
void readFields(Fields& r, TrackSend& v) {
  r.field("id", v.ID).field("value", v.Value).field("enabled", v.Enabled);
}

base::Error readJSON(const base::json::Value& j, TrackSend& v) { return base::json::readRecord(j, "TrackSend", v); }
base::Error readJSON(base::json::StreamReader& s, TrackSend& v) { return base::json::readRecord(s, "TrackSend", v); }

template <class Fields>
void readFields(Fields& r, TrackRouting& v) {
  r.field("groupId", v.GroupID).field("delay", v.Delay).field("routes", v.Routes).field("sends", v.Sends);
}

base::Error readJSON(const base::json::Value& j, TrackRouting& v) { return base::json::readRecord(j, "TrackRouting", v); }
base::Error readJSON(base::json::StreamReader& s, TrackRouting& v) { return base::json::readRecord(s, "TrackRouting", v); }

template <class Fields>
void readFields(Fields& r, TrackMixer& v) {
  r.field("volume", v.Volume)
      .field("pan", v.Pan)
      .field("splitStereoPanL", v.SplitStereoPanL)
      .field("splitStereoPanR", v.SplitStereoPanR)
      .field("speaker", v.Speaker)
      .field("crossFadeState", v.CrossFadeState);
}

base::Error readJSON(const base::json::Value& j, TrackMixer& v) { return base::json::readRecord(j, "TrackMixer", v); }
base::Error readJSON(base::json::StreamReader& s, TrackMixer& v) { return base::json::readRecord(s, "TrackMixer", v); }

template <class Fields>
void readFields(Fields& r, DeviceParameter& v) {
  r.field("id", v.ID)
      .field("index", v.Index)
      .field("kind", v.Kind)
      .field("name", v.Name)
      .field("visualIndex", v.VisualIndex)
      .field("automationTargetId", v.AutomationTargetID)
      .field("value", v.Value);
}

base::Error readJSON(const base::json::Value& j, DeviceParameter& v) { return base::json::readRecord(j, "DeviceParameter", v); }
base::Error readJSON(base::json::StreamReader& s, DeviceParameter& v) { return base::json::readRecord(s, "DeviceParameter", v); }

template <class Fields>
void readFields(Fields& r, DeviceKeyZone& v) {
  r.field("name", v.Name).field("kind", v.Kind).field("lowKey", v.LowKey).field("highKey", v.HighKey);
}

base::Error readJSON(const base::json::Value& j, DeviceKeyZone& v) { return base::json::readRecord(j, "DeviceKeyZone", v); }
base::Error readJSON(base::json::StreamReader& s, DeviceKeyZone& v) { return base::json::readRecord(s, "DeviceKeyZone", v); }

template <class Fields>
void readFields(Fields& r, DeviceSidechain& v) {
  r.field("enabled", v.Enabled).field("route", v.Route);
}

base::Error readJSON(const base::json::Value& j, DeviceSidechain& v) { return base::json::readRecord(j, "DeviceSidechain", v); }
base::Error readJSON(base::json::StreamReader& s, DeviceSidechain& v) { return base::json::readRecord(s, "DeviceSidechain", v); }

template <class Fields>
void readFields(Fields& r, Device& v) {
  r.field("presetName", v.PresetName)
      .field("presetSource", v.PresetSource)
      .field("sidechain", v.Sidechain)
      .field("index", v.Index)
      .field("id", v.ID)
      .field("class", v.Class)
      .field("type", v.Type)
      .field("name", v.Name)
      .field("userName", v.UserName)
      .field("rackPath", v.RackPath)
      .field("containerPath", v.ContainerPath)
      .field("manufacturer", v.Manufacturer)
      .field("pluginId", v.PluginID)
      .field("stateHash", v.StateHash)
      .field("parameters", v.Parameters)
      .field("keyZones", v.KeyZones);
}

base::Error readJSON(const base::json::Value& j, Device& v) { return base::json::readRecord(j, "Device", v); }
base::Error readJSON(base::json::StreamReader& s, Device& v) { return base::json::readRecord(s, "Device", v); }

template <class Fields>
void readFields(Fields& r, Track& v) {
  r.field("routing", v.Routing)
      .field("index", v.Index)
      .field("id", v.ID)
      .field("type", v.Type)
      .field("name", v.Name)
      .field("color", v.Color)
      .field("unfolded", v.Unfolded)
      .field("frozen", v.Frozen)
      .field("mixer", v.Mixer)
      .field("devices", v.Devices);
}

base::Error readJSON(const base::json::Value& j, Track& v) { return base::json::readRecord(j, "Track", v); }
base::Error readJSON(base::json::StreamReader& s, Track& v) { return base::json::readRecord(s, "Track", v); }

template <class Fields>
void readFields(Fields& r, MidiNote& v) {
  // Read in place: a list of notes is the largest part of a model.
  readCompactFields(r, v, kMidiNoteKeys);
}

base::Error readJSON(const base::json::Value& j, MidiNote& v) { return base::json::readRecord(j, "MidiNote", v); }
base::Error readJSON(base::json::StreamReader& s, MidiNote& v) { return base::json::readRecord(s, "MidiNote", v); }

template <class Fields>
void readFields(Fields& r, WarpMarker& v) {
  r.field("id", v.ID).field("secTime", v.SecTime).field("beatTime", v.BeatTime);
}

base::Error readJSON(const base::json::Value& j, WarpMarker& v) { return base::json::readRecord(j, "WarpMarker", v); }
base::Error readJSON(base::json::StreamReader& s, WarpMarker& v) { return base::json::readRecord(s, "WarpMarker", v); }

template <class Fields>
void readFields(Fields& r, ArrangementClip& v) {
  r.field("grooveId", v.GrooveID)
      .field("id", v.ID)
      .field("type", v.Type)
      .field("trackId", v.TrackID)
      .field("trackIndex", v.TrackIndex)
      .field("trackName", v.TrackName)
      .field("name", v.Name)
      .field("color", v.Color)
      .field("time", v.Time)
      .field("currentStart", v.CurrentStart)
      .field("currentEnd", v.CurrentEnd)
      .field("loopStart", v.LoopStart)
      .field("loopEnd", v.LoopEnd)
      .field("loopOn", v.LoopOn)
      .field("disabled", v.Disabled)
      .field("isWarped", v.IsWarped)
      .field("warpMode", v.WarpMode)
      .field("pitchCoarse", v.PitchCoarse)
      .field("pitchFine", v.PitchFine)
      .field("sampleVolume", v.SampleVolume)
      .field("sampleReference", v.SampleReference)
      .field("warpMarkers", v.WarpMarkers)
      .field("midiNotes", v.MidiNotes);
}

base::Error readJSON(const base::json::Value& j, ArrangementClip& v) { return base::json::readRecord(j, "ArrangementClip", v); }
base::Error readJSON(base::json::StreamReader& s, ArrangementClip& v) { return base::json::readRecord(s, "ArrangementClip", v); }

template <class Fields>
void readFields(Fields& r, AutomationTarget& v) {
  r.field("id", v.ID)
      .field("trackId", v.TrackID)
      .field("trackIndex", v.TrackIndex)
      .field("trackName", v.TrackName)
      .field("trackType", v.TrackType)
      .field("deviceId", v.DeviceID)
      .field("deviceIndex", v.DeviceIndex)
      .field("deviceName", v.DeviceName)
      .field("deviceClass", v.DeviceClass)
      .field("deviceType", v.DeviceType)
      .field("deviceRackPath", v.DeviceRackPath)
      .field("parameterId", v.ParameterID)
      .field("parameterName", v.ParameterName);
}

base::Error readJSON(const base::json::Value& j, AutomationTarget& v) { return base::json::readRecord(j, "AutomationTarget", v); }
base::Error readJSON(base::json::StreamReader& s, AutomationTarget& v) { return base::json::readRecord(s, "AutomationTarget", v); }

template <class Fields>
void readFields(Fields& r, AutomationEvent& v) {
  readCompactFields(r, v, kAutomationEventKeys);
}

base::Error readJSON(const base::json::Value& j, AutomationEvent& v) { return base::json::readRecord(j, "AutomationEvent", v); }
base::Error readJSON(base::json::StreamReader& s, AutomationEvent& v) { return base::json::readRecord(s, "AutomationEvent", v); }

template <class Fields>
void readFields(Fields& r, AutomationEnvelope& v) {
  r.field("id", v.ID).field("targetId", v.TargetID).field("target", v.Target).field("events", v.Events);
}

base::Error readJSON(const base::json::Value& j, AutomationEnvelope& v) { return base::json::readRecord(j, "AutomationEnvelope", v); }
base::Error readJSON(base::json::StreamReader& s, AutomationEnvelope& v) { return base::json::readRecord(s, "AutomationEnvelope", v); }

template <class Fields>
void readFields(Fields& r, Locator& v) {
  r.field("id", v.ID).field("name", v.Name).field("time", v.Time);
}

base::Error readJSON(const base::json::Value& j, Locator& v) { return base::json::readRecord(j, "Locator", v); }
base::Error readJSON(base::json::StreamReader& s, Locator& v) { return base::json::readRecord(s, "Locator", v); }

template <class Fields>
void readFields(Fields& r, Groove& v) {
  r.field("id", v.ID)
      .field("name", v.Name)
      .field("grid", v.Grid)
      .field("quantizationAmount", v.QuantizationAmount)
      .field("timingAmount", v.TimingAmount)
      .field("randomAmount", v.RandomAmount)
      .field("velocityAmount", v.VelocityAmount);
}

base::Error readJSON(const base::json::Value& j, Groove& v) { return base::json::readRecord(j, "Groove", v); }
base::Error readJSON(base::json::StreamReader& s, Groove& v) { return base::json::readRecord(s, "Groove", v); }

template <class Fields>
void readFields(Fields& r, Manifest& v) {
  r.field("locators", v.Locators)
      .field("grooves", v.Grooves)
      .field("globalGrooveAmount", v.GlobalGrooveAmount)
      .field("format", v.Format)
      .field("parserVersion", v.ParserVersion)
      .field("abletonVersion", v.AbletonVersion)
      .field("tempo", v.Tempo)
      .field("timeSignature", v.TimeSignature)
      .field("projectKey", v.ProjectKey)
      .field("tracks", v.Tracks)
      .field("arrangementClips", v.ArrangementClips)
      .field("automationEnvelopes", v.AutomationEnvelopes)
      .field("fileReferences", v.FileReferences)
      .field("deviceFileReferences", v.DeviceFileReferences)
      .field("warnings", v.Warnings);
}

base::Error readJSON(const base::json::Value& j, Manifest& v) { return base::json::readRecord(j, "Manifest", v); }
base::Error readJSON(base::json::StreamReader& s, Manifest& v) { return base::json::readRecord(s, "Manifest", v); }

base::Result<Manifest> readManifestJSON(base::json::StreamReader& s, size_t textBytes) {
  return base::json::unmarshalStream<Manifest>(s, textBytes);
}

base::Result<Manifest> readManifestJSON(std::string_view text) {
  base::json::StreamReader s(text);
  return readManifestJSON(s, text.size());
}

namespace {

// Every value of a clip but its notes, which are most of its weight.
ArrangementClip clipWithoutNotes(const ArrangementClip& clip) {
  ArrangementClip out;
  out.GrooveID = clip.GrooveID;
  out.ID = clip.ID;
  out.Type = clip.Type;
  out.TrackID = clip.TrackID;
  out.TrackIndex = clip.TrackIndex;
  out.TrackName = clip.TrackName;
  out.Name = clip.Name;
  out.Color = clip.Color;
  out.Time = clip.Time;
  out.CurrentStart = clip.CurrentStart;
  out.CurrentEnd = clip.CurrentEnd;
  out.LoopStart = clip.LoopStart;
  out.LoopEnd = clip.LoopEnd;
  out.LoopOn = clip.LoopOn;
  out.Disabled = clip.Disabled;
  out.IsWarped = clip.IsWarped;
  out.WarpMode = clip.WarpMode;
  out.PitchCoarse = clip.PitchCoarse;
  out.PitchFine = clip.PitchFine;
  out.SampleVolume = clip.SampleVolume;
  out.SampleReference = clip.SampleReference;
  out.WarpMarkers = clip.WarpMarkers;
  return out;
}

// Reads one top-level list, element by element: an element whose text hashes to a known
// element's is taken by take(index); any other is read again from its offset and decoded.
template <class T, class Take>
base::Error readListBeside(base::json::StreamReader& s, std::vector<T>& out,
                           const std::unordered_map<std::string, size_t>& known, const ReadAgain& readAgain,
                           const Take& take) {
  using base::json::StreamReader;
  out.clear();
  StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind == StreamReader::Kind::kNull) return s.readNull() ? base::Error{} : s.error();
  if (kind != StreamReader::Kind::kArray) return base::json::detail::streamTypeError(kind, "list");
  if (!s.beginArray()) return s.error();
  for (size_t i = 0; s.nextElement(); ++i) {
    if (base::json::detail::chargeElements(1, sizeof(T))) return base::json::detail::streamTooLarge(i + 1);
    const uint64_t offset = s.valueOffset();
    uint64_t length = 0;
    base::KeyedDigest digest;
    if (!s.skipValueText([&](std::string_view piece) {
          digest.update(piece);
          length += piece.size();
        })) {
      return s.error();
    }
    const std::array<uint8_t, 16> bytes = digest.finish();
    if (auto found = known.find(std::string(bytes.begin(), bytes.end())); found != known.end()) {
      take(found->second);
      continue;
    }
    StreamReader element(readAgain(offset, length));
    base::Error err = base::json::decode(element, out.emplace_back());
    if (!err && !element.finish()) err = element.error();
    if (err) return base::json::detail::inField(element.failed() ? element.error() : err, std::to_string(i), true);
  }
  return s.error();
}

}  // namespace

ElementDigests elementDigests(const Manifest& m, const std::function<void(std::string_view)>& text) {
  ElementDigests out;
  base::KeyedDigest element;
  std::string list;  // the list of the element being written
  size_t index = 0;  // its index there
  base::json::Writer w(base::json::Style::Indented, [&](std::string_view piece) {
    if (text) text(piece);
  });
  // The elements of the top-level lists, as they stand in the whole text.
  w.tapObjects(2, [&](std::string_view key, std::string_view piece, bool end) {
    if (key != list) {
      list = key;
      index = 0;
    }
    element.update(piece);
    if (!end) return;
    const std::array<uint8_t, 16> bytes = element.finish();
    auto* digests = key == "tracks"               ? &out.Tracks
                    : key == "arrangementClips"    ? &out.ArrangementClips
                    : key == "automationEnvelopes" ? &out.AutomationEnvelopes
                                                   : nullptr;
    if (digests != nullptr) digests->try_emplace(std::string(bytes.begin(), bytes.end()), index);
    ++index;
  });
  writeJSON(w, m);
  w.flush();
  // A model that cannot be written (a NaN inside) has no text to be found equal to.
  if (w.error()) return {};
  out.Written = true;
  return out;
}

base::Result<PartlyReadManifest> readManifestJSONBeside(base::json::StreamReader& s, size_t textBytes,
                                                        const Manifest& known, const ElementDigests& knownDigests,
                                                        const ReadAgain& readAgain) {
  base::json::RecordBudget budget(textBytes);
  auto olderParser = [] { return base::Error::New("a model of an older parser is read in full"); };
  PartlyReadManifest out;
  Manifest& m = out.Model;
  // The lists' keys are matched as the record reader matches keys: exactly, else regardless of case.
  auto readList = [&](std::string_view key, std::string_view& name) -> std::optional<base::Error> {
    if (base::equalFold(key, name = "tracks")) {
      return readListBeside(s, m.Tracks, knownDigests.Tracks, readAgain,
                            [&](size_t i) { m.Tracks.push_back(known.Tracks[i]); });
    }
    if (base::equalFold(key, name = "arrangementClips")) {
      out.NotesInKnown.clear();
      base::Error err = readListBeside(s, m.ArrangementClips, knownDigests.ArrangementClips, readAgain, [&](size_t i) {
        out.NotesInKnown.resize(m.ArrangementClips.size(), -1);
        m.ArrangementClips.push_back(clipWithoutNotes(known.ArrangementClips[i]));
        out.NotesInKnown.push_back(static_cast<int64_t>(i));
      });
      out.NotesInKnown.resize(m.ArrangementClips.size(), -1);
      return err;
    }
    if (base::equalFold(key, name = "automationEnvelopes")) {
      return readListBeside(s, m.AutomationEnvelopes, knownDigests.AutomationEnvelopes, readAgain,
                            [&](size_t i) { m.AutomationEnvelopes.push_back(known.AutomationEnvelopes[i]); });
    }
    return std::nullopt;
  };
  base::json::StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind == base::json::StreamReader::Kind::kNull) {
    if (!s.readNull() || !s.finish()) return s.error();
    return olderParser();
  }
  if (kind != base::json::StreamReader::Kind::kObject) return base::json::detail::streamTypeError(kind, "Manifest");
  if (!s.beginObject()) return s.error();
  std::string key;
  while (s.nextKey(key)) {
    // Elements of an older parser's model can be equal in text yet compare otherwise.
    if (m.ParserVersion != 0 && m.ParserVersion < kManifestParserVersion) return olderParser();
    std::string_view name;
    if (std::optional<base::Error> listErr = readList(key, name)) {
      if (*listErr) return base::json::detail::inField(*listErr, name, false);
      continue;
    }
    base::json::MemberReader member(s, key);
    readFields(member, m);
    if (member.error()) return member.error();
    if (s.failed()) return s.error();
    if (!member.taken() && !s.skipValue()) return s.error();
  }
  if (!s.finish()) return s.error();
  if (m.ParserVersion < kManifestParserVersion) return olderParser();
  return out;
}

namespace {

// Walks a model through the records' field lists, adding up what each value holds.
class SizeCounter {
 public:
  template <class T>
  SizeCounter& field(std::string_view, T& v) {
    total += count(v);
    return *this;
  }
  size_t total = 0;

 private:
  static size_t heap(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }
  static size_t count(std::string& s) { return heap(s); }
  static size_t count(bool&) { return 0; }
  static size_t count(int64_t&) { return 0; }
  static size_t count(MidiNote& note) { return note.heapBytes(); }
  static size_t count(AutomationEvent& event) { return event.heapBytes(); }
  template <class T>
  static size_t count(std::optional<T>& v) {
    return v ? count(*v) : 0;
  }
  template <class T>
  static size_t count(std::vector<T>& v) {
    size_t n = v.capacity() * sizeof(T);
    for (T& item : v) n += count(item);
    return n;
  }
  template <class T>
  static size_t count(std::map<std::string, T>& v) {
    constexpr size_t kNode = 4 * sizeof(void*);  // a tree node's links and colour
    size_t n = 0;
    for (auto& [key, item] : v) n += kNode + sizeof(std::string) + sizeof(T) + heap(key) + count(item);
    return n;
  }
  template <class T>
    requires std::is_class_v<T>
  static size_t count(T& record) {
    SizeCounter inner;
    readFields(inner, record);
    return inner.total;
  }
};

}  // namespace

size_t approximateBytes(const Manifest& m) {
  SizeCounter counter;
  // The field lists take their records as writable, for the readers; this walk only reads.
  readFields(counter, const_cast<Manifest&>(m));
  return sizeof(Manifest) + counter.total;
}

}  // namespace ableton
