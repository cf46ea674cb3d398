// The set model's JSON form. Key order and the always / if-set choice of every key are part of
// the stored format (see model_json.h); the readers accept everything the writers produce.
#include "internal/ableton/model_json.h"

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

void writeJSON(base::json::Writer& w, const MidiNote& v) {
  w.beginObject();
  fieldIfSet(w, "isEnabled", v.IsEnabled);
  fieldIfSet(w, "id", v.ID);
  fieldIfSet(w, "keyTrackId", v.KeyTrackID);
  fieldIfSet(w, "pitch", v.Pitch);
  fieldIfSet(w, "time", v.Time);
  fieldIfSet(w, "duration", v.Duration);
  fieldIfSet(w, "velocity", v.Velocity);
  fieldIfSet(w, "offVelocity", v.OffVelocity);
  w.endObject();
}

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

void writeJSON(base::json::Writer& w, const AutomationEvent& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  fieldIfSet(w, "kind", v.Kind);
  fieldIfSet(w, "time", v.Time);
  fieldIfSet(w, "value", v.Value);
  fieldIfSet(w, "curve1", v.Curve1);
  fieldIfSet(w, "curve2", v.Curve2);
  w.endObject();
}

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

using base::json::ObjectReader;

base::Error readJSON(const base::json::Value& j, FileReference& v) {
  ObjectReader r(j, "FileReference");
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
  return r.error();
}

base::Error readJSON(const base::json::Value& j, ProjectKey& v) {
  ObjectReader r(j, "ProjectKey");
  r.field("enabled", v.Enabled)
      .field("root", v.Root)
      .field("scale", v.Scale)
      .field("rootValue", v.RootValue)
      .field("scaleValue", v.ScaleValue)
      .field("preferFlats", v.PreferFlats)
      .field("accidentalSpellingPreference", v.AccidentalSpellingPreference);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, RoutingTarget& v) {
  ObjectReader r(j, "RoutingTarget");
  r.field("target", v.Target).field("upper", v.Upper).field("lower", v.Lower);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, TrackDelay& v) {
  ObjectReader r(j, "TrackDelay");
  r.field("value", v.Value).field("sampleBased", v.SampleBased);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, TrackSend& v) {
  ObjectReader r(j, "TrackSend");
  r.field("id", v.ID).field("value", v.Value).field("enabled", v.Enabled);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, TrackRouting& v) {
  ObjectReader r(j, "TrackRouting");
  r.field("groupId", v.GroupID).field("delay", v.Delay).field("routes", v.Routes).field("sends", v.Sends);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, TrackMixer& v) {
  ObjectReader r(j, "TrackMixer");
  r.field("volume", v.Volume)
      .field("pan", v.Pan)
      .field("splitStereoPanL", v.SplitStereoPanL)
      .field("splitStereoPanR", v.SplitStereoPanR)
      .field("speaker", v.Speaker)
      .field("crossFadeState", v.CrossFadeState);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, DeviceParameter& v) {
  ObjectReader r(j, "DeviceParameter");
  r.field("id", v.ID)
      .field("index", v.Index)
      .field("kind", v.Kind)
      .field("name", v.Name)
      .field("visualIndex", v.VisualIndex)
      .field("automationTargetId", v.AutomationTargetID)
      .field("value", v.Value);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, DeviceKeyZone& v) {
  ObjectReader r(j, "DeviceKeyZone");
  r.field("name", v.Name).field("kind", v.Kind).field("lowKey", v.LowKey).field("highKey", v.HighKey);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, DeviceSidechain& v) {
  ObjectReader r(j, "DeviceSidechain");
  r.field("enabled", v.Enabled).field("route", v.Route);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Device& v) {
  ObjectReader r(j, "Device");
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
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Track& v) {
  ObjectReader r(j, "Track");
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
  return r.error();
}

base::Error readJSON(const base::json::Value& j, MidiNote& v) {
  ObjectReader r(j, "MidiNote");
  r.field("isEnabled", v.IsEnabled)
      .field("id", v.ID)
      .field("keyTrackId", v.KeyTrackID)
      .field("pitch", v.Pitch)
      .field("time", v.Time)
      .field("duration", v.Duration)
      .field("velocity", v.Velocity)
      .field("offVelocity", v.OffVelocity);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, WarpMarker& v) {
  ObjectReader r(j, "WarpMarker");
  r.field("id", v.ID).field("secTime", v.SecTime).field("beatTime", v.BeatTime);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, ArrangementClip& v) {
  ObjectReader r(j, "ArrangementClip");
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
  return r.error();
}

base::Error readJSON(const base::json::Value& j, AutomationTarget& v) {
  ObjectReader r(j, "AutomationTarget");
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
  return r.error();
}

base::Error readJSON(const base::json::Value& j, AutomationEvent& v) {
  ObjectReader r(j, "AutomationEvent");
  r.field("id", v.ID)
      .field("kind", v.Kind)
      .field("time", v.Time)
      .field("value", v.Value)
      .field("curve1", v.Curve1)
      .field("curve2", v.Curve2);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, AutomationEnvelope& v) {
  ObjectReader r(j, "AutomationEnvelope");
  r.field("id", v.ID).field("targetId", v.TargetID).field("target", v.Target).field("events", v.Events);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Locator& v) {
  ObjectReader r(j, "Locator");
  r.field("id", v.ID).field("name", v.Name).field("time", v.Time);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Groove& v) {
  ObjectReader r(j, "Groove");
  r.field("id", v.ID)
      .field("name", v.Name)
      .field("grid", v.Grid)
      .field("quantizationAmount", v.QuantizationAmount)
      .field("timingAmount", v.TimingAmount)
      .field("randomAmount", v.RandomAmount)
      .field("velocityAmount", v.VelocityAmount);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Manifest& v) {
  ObjectReader r(j, "Manifest");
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
  return r.error();
}

}  // namespace ableton
