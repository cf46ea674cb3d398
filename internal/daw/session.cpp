#include "internal/daw/session.h"

namespace daw {

using base::json::field;
using base::json::fieldIfSet;
using base::json::ObjectReader;

Session NewSession(const daw::Kind& kind, std::string_view sourceDocument) {
  Session s;
  s.Format = std::string(kSessionFormat);
  s.SchemaVersion = kSessionSchemaVersion;
  s.SourceDAW = kind;
  s.SourceDocument = std::string(sourceDocument);
  return s;
}

base::Result<std::string> MarshalSession(const Session& session) {
  return base::json::marshal(session, base::json::Style::Indented);
}

base::Result<Session> UnmarshalSession(std::string_view json) { return base::json::unmarshal<Session>(json); }

void writeJSON(base::json::Writer& w, const MidiNote& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  field(w, "pitch", v.Pitch);
  field(w, "timeBeats", v.TimeBeats);
  field(w, "lengthBeats", v.LengthBeats);
  fieldIfSet(w, "velocity", v.Velocity);
  fieldIfSet(w, "offVelocity", v.OffVelocity);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Clip& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  fieldIfSet(w, "sourceId", v.SourceID);
  fieldIfSet(w, "name", v.Name);
  field(w, "kind", v.Kind);
  fieldIfSet(w, "trackId", v.TrackID);
  field(w, "startBeats", v.StartBeats);
  fieldIfSet(w, "lengthBeats", v.LengthBeats);
  fieldIfSet(w, "offsetBeats", v.OffsetBeats);
  fieldIfSet(w, "audioRef", v.AudioRef);
  fieldIfSet(w, "disabled", v.Disabled);
  fieldIfSet(w, "midiNotes", v.MidiNotes);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const PluginRef& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  fieldIfSet(w, "trackId", v.TrackID);
  fieldIfSet(w, "name", v.Name);
  fieldIfSet(w, "manufacturer", v.Manufacturer);
  fieldIfSet(w, "rackPath", v.RackPath);
  fieldIfSet(w, "sourceFormat", v.SourceFormat);
  fieldIfSet(w, "sourceDaw", v.SourceDAW);
  fieldIfSet(w, "native", v.Native);
  fieldIfSet(w, "opaqueStateId", v.OpaqueStateID);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Track& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  fieldIfSet(w, "sourceId", v.SourceID);
  field(w, "sourceIndex", v.SourceIndex);
  fieldIfSet(w, "name", v.Name);
  field(w, "kind", v.Kind);
  fieldIfSet(w, "color", v.Color);
  fieldIfSet(w, "clips", v.Clips);
  fieldIfSet(w, "plugins", v.Plugins);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Asset& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  field(w, "path", v.Path);
  fieldIfSet(w, "kind", v.Kind);
  fieldIfSet(w, "sourcePath", v.SourcePath);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Marker& v) {
  w.beginObject();
  fieldIfSet(w, "name", v.Name);
  field(w, "startBeats", v.StartBeats);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const TimeSignature& v) {
  w.beginObject();
  field(w, "startBeats", v.StartBeats);
  field(w, "numerator", v.Numerator);
  field(w, "denominator", v.Denominator);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Session& v) {
  w.beginObject();
  field(w, "format", v.Format);
  field(w, "schemaVersion", v.SchemaVersion);
  field(w, "sourceDaw", v.SourceDAW);
  fieldIfSet(w, "sourceDocument", v.SourceDocument);
  fieldIfSet(w, "projectName", v.ProjectName);
  fieldIfSet(w, "tempo", v.Tempo);
  fieldIfSet(w, "timeSignatures", v.TimeSignatures);
  fieldIfSet(w, "markers", v.Markers);
  field(w, "tracks", v.Tracks);
  fieldIfSet(w, "assets", v.Assets);
  fieldIfSet(w, "plugins", v.Plugins);
  fieldIfSet(w, "warnings", v.Warnings);
  w.endObject();
}

base::Error readJSON(const base::json::Value& j, MidiNote& v) {
  ObjectReader r(j, "MidiNote");
  r.field("id", v.ID).field("pitch", v.Pitch).field("timeBeats", v.TimeBeats).field("lengthBeats", v.LengthBeats);
  r.field("velocity", v.Velocity).field("offVelocity", v.OffVelocity);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Clip& v) {
  ObjectReader r(j, "Clip");
  r.field("id", v.ID).field("sourceId", v.SourceID).field("name", v.Name).field("kind", v.Kind);
  r.field("trackId", v.TrackID).field("startBeats", v.StartBeats).field("lengthBeats", v.LengthBeats);
  r.field("offsetBeats", v.OffsetBeats).field("audioRef", v.AudioRef).field("disabled", v.Disabled);
  r.field("midiNotes", v.MidiNotes);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, PluginRef& v) {
  ObjectReader r(j, "PluginRef");
  r.field("id", v.ID).field("trackId", v.TrackID).field("name", v.Name).field("manufacturer", v.Manufacturer);
  r.field("rackPath", v.RackPath).field("sourceFormat", v.SourceFormat).field("sourceDaw", v.SourceDAW);
  r.field("native", v.Native).field("opaqueStateId", v.OpaqueStateID);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Track& v) {
  ObjectReader r(j, "Track");
  r.field("id", v.ID).field("sourceId", v.SourceID).field("sourceIndex", v.SourceIndex).field("name", v.Name);
  r.field("kind", v.Kind).field("color", v.Color).field("clips", v.Clips).field("plugins", v.Plugins);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Asset& v) {
  ObjectReader r(j, "Asset");
  r.field("id", v.ID).field("path", v.Path).field("kind", v.Kind).field("sourcePath", v.SourcePath);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Marker& v) {
  ObjectReader r(j, "Marker");
  r.field("name", v.Name).field("startBeats", v.StartBeats);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, TimeSignature& v) {
  ObjectReader r(j, "TimeSignature");
  r.field("startBeats", v.StartBeats).field("numerator", v.Numerator).field("denominator", v.Denominator);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Session& v) {
  ObjectReader r(j, "Session");
  r.field("format", v.Format).field("schemaVersion", v.SchemaVersion).field("sourceDaw", v.SourceDAW);
  r.field("sourceDocument", v.SourceDocument).field("projectName", v.ProjectName).field("tempo", v.Tempo);
  r.field("timeSignatures", v.TimeSignatures).field("markers", v.Markers).field("tracks", v.Tracks);
  r.field("assets", v.Assets).field("plugins", v.Plugins).field("warnings", v.Warnings);
  return r.error();
}

}  // namespace daw
