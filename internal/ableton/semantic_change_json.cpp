// JSON form of the semantic change records (see semantic_change.h for why the bytes matter).
#include "internal/ableton/semantic_change.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_stream_reader.h"

namespace ableton {

using base::json::field;
using base::json::fieldIfSet;
using base::json::ObjectReader;
using base::json::Value;
using base::json::Writer;

void writeJSON(Writer& w, const SemanticPosition& v) {
  w.beginObject();
  fieldIfSet(w, "startBeat", v.StartBeat);
  fieldIfSet(w, "bar", v.Bar);
  w.endObject();
}

void writeJSON(Writer& w, const SemanticMidiNote& v) {
  w.beginObject();
  fieldIfSet(w, "isEnabled", v.IsEnabled);
  fieldIfSet(w, "id", v.ID);
  fieldIfSet(w, "pitch", v.Pitch);
  fieldIfSet(w, "timeBeat", v.TimeBeat);
  fieldIfSet(w, "duration", v.Duration);
  fieldIfSet(w, "velocity", v.Velocity);
  fieldIfSet(w, "offVelocity", v.OffVelocity);
  w.endObject();
}

void writeJSON(Writer& w, const SemanticMidiChange& v) {
  w.beginObject();
  field(w, "kind", v.Kind);
  fieldIfSet(w, "changedFields", v.ChangedFields);
  field(w, "before", v.Before);
  field(w, "after", v.After);
  w.endObject();
}

void writeJSON(Writer& w, const SemanticAutomationCurve& v) {
  w.beginObject();
  field(w, "x", v.X);
  field(w, "y", v.Y);
  w.endObject();
}

void writeJSON(Writer& w, const SemanticAutomationPoint& v) {
  w.beginObject();
  field(w, "timeBeat", v.TimeBeat);
  field(w, "value", v.Value);
  fieldIfSet(w, "kind", v.Kind);
  fieldIfSet(w, "curve1", v.Curve1);
  fieldIfSet(w, "curve2", v.Curve2);
  w.endObject();
}

void writeJSON(Writer& w, const SemanticAutomation& v) {
  w.beginObject();
  field(w, "before", v.Before);  // a std::vector is always an array, never null
  field(w, "after", v.After);
  w.endObject();
}

void writeJSON(Writer& w, const SemanticChange& v) {
  w.beginObject();
  fieldIfSet(w, "adjustment", v.Adjustment);
  fieldIfSet(w, "trackNumber", v.TrackNumber);
  fieldIfSet(w, "sections", v.Sections);
  fieldIfSet(w, "wholeTrack", v.WholeTrack);
  field(w, "text", v.Text);
  field(w, "kind", v.Kind);
  field(w, "action", v.Action);
  fieldIfSet(w, "trackKey", v.TrackKey);
  fieldIfSet(w, "trackId", v.TrackID);
  fieldIfSet(w, "trackIndex", v.TrackIndex);
  fieldIfSet(w, "trackName", v.TrackName);
  fieldIfSet(w, "trackType", v.TrackType);
  fieldIfSet(w, "clipId", v.ClipID);
  fieldIfSet(w, "clipName", v.ClipName);
  fieldIfSet(w, "clipType", v.ClipType);
  fieldIfSet(w, "deviceName", v.DeviceName);
  fieldIfSet(w, "deviceIndex", v.DeviceIndex);
  fieldIfSet(w, "deviceRackPath", v.DeviceRackPath);
  fieldIfSet(w, "parameterName", v.ParameterName);
  fieldIfSet(w, "setting", v.Setting);
  fieldIfSet(w, "before", v.Before);
  fieldIfSet(w, "after", v.After);
  field(w, "beforePosition", v.BeforePosition);
  field(w, "afterPosition", v.AfterPosition);
  fieldIfSet(w, "positions", v.Positions);
  fieldIfSet(w, "count", v.Count);
  fieldIfSet(w, "samples", v.Samples);
  fieldIfSet(w, "midiNotes", v.MidiNotes);
  fieldIfSet(w, "midiContext", v.MidiContext);
  fieldIfSet(w, "automation", v.Automation);
  w.endObject();
}

template <class Fields>
void readFields(Fields& r, SemanticPosition& out) {
  r.field("startBeat", out.StartBeat).field("bar", out.Bar);
}

base::Error readJSON(const Value& v, SemanticPosition& out) {
  return base::json::readRecord(v, "SemanticPosition", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticPosition& out) {
  return base::json::readRecord(s, "SemanticPosition", out);
}

template <class Fields>
void readFields(Fields& r, SemanticMidiNote& out) {
  r.field("isEnabled", out.IsEnabled)
      .field("id", out.ID)
      .field("pitch", out.Pitch)
      .field("timeBeat", out.TimeBeat)
      .field("duration", out.Duration)
      .field("velocity", out.Velocity)
      .field("offVelocity", out.OffVelocity);
}

base::Error readJSON(const Value& v, SemanticMidiNote& out) {
  return base::json::readRecord(v, "SemanticMidiNote", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticMidiNote& out) {
  return base::json::readRecord(s, "SemanticMidiNote", out);
}

template <class Fields>
void readFields(Fields& r, SemanticMidiChange& out) {
  r.field("kind", out.Kind).field("changedFields", out.ChangedFields).field("before", out.Before);
  r.field("after", out.After);
}

base::Error readJSON(const Value& v, SemanticMidiChange& out) {
  return base::json::readRecord(v, "SemanticMidiChange", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticMidiChange& out) {
  return base::json::readRecord(s, "SemanticMidiChange", out);
}

template <class Fields>
void readFields(Fields& r, SemanticAutomationCurve& out) {
  r.field("x", out.X).field("y", out.Y);
}

base::Error readJSON(const Value& v, SemanticAutomationCurve& out) {
  return base::json::readRecord(v, "SemanticAutomationCurve", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticAutomationCurve& out) {
  return base::json::readRecord(s, "SemanticAutomationCurve", out);
}

template <class Fields>
void readFields(Fields& r, SemanticAutomationPoint& out) {
  r.field("timeBeat", out.TimeBeat)
      .field("value", out.Value)
      .field("kind", out.Kind)
      .field("curve1", out.Curve1)
      .field("curve2", out.Curve2);
}

base::Error readJSON(const Value& v, SemanticAutomationPoint& out) {
  return base::json::readRecord(v, "SemanticAutomationPoint", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticAutomationPoint& out) {
  return base::json::readRecord(s, "SemanticAutomationPoint", out);
}

template <class Fields>
void readFields(Fields& r, SemanticAutomation& out) {
  r.field("before", out.Before).field("after", out.After);
}

base::Error readJSON(const Value& v, SemanticAutomation& out) {
  return base::json::readRecord(v, "SemanticAutomation", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticAutomation& out) {
  return base::json::readRecord(s, "SemanticAutomation", out);
}

template <class Fields>
void readFields(Fields& r, SemanticChange& out) {
  r.field("adjustment", out.Adjustment)
      .field("trackNumber", out.TrackNumber)
      .field("sections", out.Sections)
      .field("wholeTrack", out.WholeTrack)
      .field("text", out.Text)
      .field("kind", out.Kind)
      .field("action", out.Action)
      .field("trackKey", out.TrackKey)
      .field("trackId", out.TrackID)
      .field("trackIndex", out.TrackIndex)
      .field("trackName", out.TrackName)
      .field("trackType", out.TrackType)
      .field("clipId", out.ClipID)
      .field("clipName", out.ClipName)
      .field("clipType", out.ClipType)
      .field("deviceName", out.DeviceName)
      .field("deviceIndex", out.DeviceIndex)
      .field("deviceRackPath", out.DeviceRackPath)
      .field("parameterName", out.ParameterName)
      .field("setting", out.Setting)
      .field("before", out.Before)
      .field("after", out.After)
      .field("beforePosition", out.BeforePosition)
      .field("afterPosition", out.AfterPosition)
      .field("positions", out.Positions)
      .field("count", out.Count)
      .field("samples", out.Samples)
      .field("midiNotes", out.MidiNotes)
      .field("midiContext", out.MidiContext)
      .field("automation", out.Automation);
}

base::Error readJSON(const Value& v, SemanticChange& out) { return base::json::readRecord(v, "SemanticChange", out); }

base::Error readJSON(base::json::StreamReader& s, SemanticChange& out) {
  return base::json::readRecord(s, "SemanticChange", out);
}

}  // namespace ableton
