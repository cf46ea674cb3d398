// Writers of the set model's JSON form. Key order and the always / if-set choice of every key
// are part of the stored format (see model_json.h).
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

}  // namespace ableton
