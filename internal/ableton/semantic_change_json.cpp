// JSON form of the semantic change records (see semantic_change.h for why the bytes matter).
#include "internal/ableton/semantic_change_json.h"

#include "internal/base/json_reader.h"
#include "internal/base/json_record.h"

namespace ableton {

using base::json::ObjectReader;
using base::json::Value;
using base::json::Writer;

// The calls name each JSON key beside its member, and their order is the order of the keys in the
// output, so moving a line changes the bytes. fieldIfSet leaves out a zero or empty value: a
// position of beat 0 and bar "1" writes {"bar":"1"}, and reading that back gives beat 0 again
// through the default.
template <class Fields>
void recordFields(Fields& f, SemanticPosition& v) {
  f.fieldIfSet("startBeat", v.StartBeat)
      .fieldIfSet("bar", v.Bar);
}

void writeJSON(Writer& w, const SemanticPosition& v) { base::json::writeRecord(w, v); }

// Zero numbers and empty strings are left out here too, so a note at beat 0 has no timeBeat key.
// IsEnabled is an optional, and there only the missing value is left out: an explicit false is
// still written as "isEnabled":false, which keeps "disabled" apart from "not known".
template <class Fields>
void recordFields(Fields& f, SemanticMidiNote& v) {
  f.fieldIfSet("isEnabled", v.IsEnabled)
      .fieldIfSet("id", v.ID)
      .fieldIfSet("pitch", v.Pitch)
      .fieldIfSet("timeBeat", v.TimeBeat)
      .fieldIfSet("duration", v.Duration)
      .fieldIfSet("velocity", v.Velocity)
      .fieldIfSet("offVelocity", v.OffVelocity);
}

void writeJSON(Writer& w, const SemanticMidiNote& v) { base::json::writeRecord(w, v); }

// Both sides are written even when one has nothing to say. An added note has a default Before and
// gives "before":{}, so a consumer finds both keys on each change.
template <class Fields>
void recordFields(Fields& f, SemanticMidiChange& v) {
  f.field("kind", v.Kind)
      .fieldIfSet("changedFields", v.ChangedFields)
      .field("before", v.Before)
      .field("after", v.After);
}

void writeJSON(Writer& w, const SemanticMidiChange& v) { base::json::writeRecord(w, v); }

// Zero is a real coordinate, so both keys use field rather than fieldIfSet: the point (0, 1)
// writes {"x":0,"y":1}.
template <class Fields>
void recordFields(Fields& f, SemanticAutomationCurve& v) {
  f.field("x", v.X)
      .field("y", v.Y);
}

void writeJSON(Writer& w, const SemanticAutomationCurve& v) { base::json::writeRecord(w, v); }

// The beat and the value are written even at 0, unlike a note's timeBeat. A curve without a value
// drops its key, while one that is present is written in full even if its coordinates are zero.
template <class Fields>
void recordFields(Fields& f, SemanticAutomationPoint& v) {
  f.field("timeBeat", v.TimeBeat)
      .field("value", v.Value)
      .fieldIfSet("kind", v.Kind)
      .fieldIfSet("curve1", v.Curve1)
      .fieldIfSet("curve2", v.Curve2);
}

void writeJSON(Writer& w, const SemanticAutomationPoint& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, SemanticAutomation& v) {
  f.field("before", v.Before)  // a std::vector is always an array, never null
      .field("after", v.After);
}

void writeJSON(Writer& w, const SemanticAutomation& v) { base::json::writeRecord(w, v); }

// Five keys appear on every record: text, kind, action, beforePosition and afterPosition, the
// positions as {} when they are empty. The rest show only when set, so a trackIndex of 0 is absent
// and reads back as 0; the JSON alone can't tell the first track from a record with no index.
// Members not listed here, such as sortBucket, sortBeat and sortText, stay out of the file and are
// lost on a round trip.
template <class Fields>
void recordFields(Fields& f, SemanticChange& v) {
  f.fieldIfSet("adjustment", v.Adjustment)
      .fieldIfSet("trackNumber", v.TrackNumber)
      .fieldIfSet("sections", v.Sections)
      .fieldIfSet("wholeTrack", v.WholeTrack)
      .field("text", v.Text)
      .field("kind", v.Kind)
      .field("action", v.Action)
      .fieldIfSet("trackKey", v.TrackKey)
      .fieldIfSet("trackId", v.TrackID)
      .fieldIfSet("trackIndex", v.TrackIndex)
      .fieldIfSet("trackName", v.TrackName)
      .fieldIfSet("trackType", v.TrackType)
      .fieldIfSet("clipId", v.ClipID)
      .fieldIfSet("clipName", v.ClipName)
      .fieldIfSet("clipType", v.ClipType)
      .fieldIfSet("deviceName", v.DeviceName)
      .fieldIfSet("deviceIndex", v.DeviceIndex)
      .fieldIfSet("deviceRackPath", v.DeviceRackPath)
      .fieldIfSet("parameterName", v.ParameterName)
      .fieldIfSet("setting", v.Setting)
      .fieldIfSet("before", v.Before)
      .fieldIfSet("after", v.After)
      .field("beforePosition", v.BeforePosition)
      .field("afterPosition", v.AfterPosition)
      .fieldIfSet("positions", v.Positions)
      .fieldIfSet("count", v.Count)
      .fieldIfSet("samples", v.Samples)
      .fieldIfSet("midiNotes", v.MidiNotes)
      .fieldIfSet("midiContext", v.MidiContext)
      .fieldIfSet("automation", v.Automation);
}

void writeJSON(Writer& w, const SemanticChange& v) { base::json::writeRecord(w, v); }

// Each record has two readers, this one for a value already parsed into a tree and one for a
// stream. A change to a record's keys belongs in its recordFields, not in these wrappers.
base::Error readJSON(const Value& v, SemanticPosition& out) {
  return base::json::readRecord(v, "SemanticPosition", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticPosition& out) {
  return base::json::readRecord(s, "SemanticPosition", out);
}

base::Error readJSON(const Value& v, SemanticMidiNote& out) {
  return base::json::readRecord(v, "SemanticMidiNote", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticMidiNote& out) {
  return base::json::readRecord(s, "SemanticMidiNote", out);
}

base::Error readJSON(const Value& v, SemanticMidiChange& out) {
  return base::json::readRecord(v, "SemanticMidiChange", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticMidiChange& out) {
  return base::json::readRecord(s, "SemanticMidiChange", out);
}

base::Error readJSON(const Value& v, SemanticAutomationCurve& out) {
  return base::json::readRecord(v, "SemanticAutomationCurve", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticAutomationCurve& out) {
  return base::json::readRecord(s, "SemanticAutomationCurve", out);
}

base::Error readJSON(const Value& v, SemanticAutomationPoint& out) {
  return base::json::readRecord(v, "SemanticAutomationPoint", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticAutomationPoint& out) {
  return base::json::readRecord(s, "SemanticAutomationPoint", out);
}

base::Error readJSON(const Value& v, SemanticAutomation& out) {
  return base::json::readRecord(v, "SemanticAutomation", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticAutomation& out) {
  return base::json::readRecord(s, "SemanticAutomation", out);
}

// A fault in a nested record fails the whole read: {"afterPosition":{"startBeat":"x"}} gives an
// error, not a change with a blank position.
base::Error readJSON(const Value& v, SemanticChange& out) {
  return base::json::readRecord(v, "SemanticChange", out);
}

base::Error readJSON(base::json::StreamReader& s, SemanticChange& out) {
  return base::json::readRecord(s, "SemanticChange", out);
}

}  // namespace ableton
