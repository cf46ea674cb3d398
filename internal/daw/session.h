// The DAW-neutral session: the interchange model of a music project.
//
// The store keeps one session per checkpoint and converts checkpoints from one DAW to the
// other through it: the Ableton set model is turned into a session, the FL Studio reader
// builds one directly, and the two project writers turn a session back into a project. The
// JSON form ("pelmo-session", schema version 1) is a stored format: keys, their order and the
// omission rules below must not change. Members appear in the order of their JSON keys. One key
// has no member: a clip that repeats an earlier clip's notes may be written with "midiNotesOf"
// (that clip's 1-based position among all clips, in track order) in place of "midiNotes", when a
// session repeats so many notes that writing them out would dwarf the project; reading restores
// the copies.
//
// Times and lengths are in beats (quarter notes) from the start of the arrangement; tempo is in
// beats per minute.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace daw {

// The DAW kind, a text so that the store can carry further values ("mixed", empty).
using Kind = std::string;
inline constexpr std::string_view kAbleton = "ableton";
inline constexpr std::string_view kFLStudio = "fl-studio";

// "audio", "midi", "group", "return" or "master".
using TrackKind = std::string;
// "midi" or "audio".
using ClipKind = std::string;

inline constexpr std::string_view kSessionFormat = "pelmo-session";
inline constexpr int64_t kSessionSchemaVersion = 1;

struct MidiNote {
  std::string ID;  // the note's identifier in the source DAW
  int64_t Pitch = 0;
  double TimeBeats = 0;  // relative to the clip start
  double LengthBeats = 0;
  double Velocity = 0;     // in the source DAW's scale
  double OffVelocity = 0;  // in the source DAW's scale
  bool operator==(const MidiNote&) const = default;
};

struct Clip {
  std::string ID;
  std::string SourceID;
  std::string Name;
  ClipKind Kind;
  std::string TrackID;  // the owning track's identifier as the source DAW gives it
  double StartBeats = 0;
  double LengthBeats = 0;
  double OffsetBeats = 0;
  std::string AudioRef;  // path of the asset an audio clip plays
  bool Disabled = false;
  std::vector<MidiNote> MidiNotes;
};

struct PluginRef {
  std::string ID;
  std::string TrackID;  // session id of the owning track
  std::string Name;
  std::string Manufacturer;
  std::vector<std::string> RackPath;  // outermost first
  std::string SourceFormat;           // the device's type in the source DAW, lower-cased
  daw::Kind SourceDAW;
  bool Native = false;        // a built-in device rather than a plug-in
  std::string OpaqueStateID;  // digest of the device's state; the state is not carried
};

struct Track {
  std::string ID;
  std::string SourceID;
  int64_t SourceIndex = 0;
  std::string Name;
  TrackKind Kind;
  std::string Color;  // the source DAW's colour value as text
  std::vector<Clip> Clips;
  std::vector<PluginRef> Plugins;  // in chain order
};

struct Asset {
  std::string ID;
  // As the project refers to it: relative to the project folder, or absolute when the source
  // gives nothing else. The writers copy the file to this path inside the new project.
  std::string Path;
  std::string Kind;        // "audio", or "max-device" for device files the store adds
  std::string SourcePath;  // where the content can be read now; empty when unknown
};

struct Marker {
  std::string Name;
  double StartBeats = 0;
};

struct TimeSignature {
  double StartBeats = 0;
  int64_t Numerator = 0;
  int64_t Denominator = 0;
};

struct Session {
  std::string Format;
  int64_t SchemaVersion = 0;
  daw::Kind SourceDAW;
  std::string SourceDocument;
  std::string ProjectName;
  double Tempo = 0;  // 0 means unknown
  std::vector<TimeSignature> TimeSignatures;
  std::vector<Marker> Markers;
  std::vector<Track> Tracks;
  std::vector<Asset> Assets;
  std::vector<PluginRef> Plugins;  // every plug-in reference of every track, in track order
  std::vector<std::string> Warnings;
};

// A new session of the given kind: format, schema version, source DAW and document set, every
// list empty. Every producer of sessions starts from it.
Session NewSession(const daw::Kind& kind, std::string_view sourceDocument);

// The session's stored JSON, indented by two spaces, without a final newline.
base::Result<std::string> MarshalSession(const Session& session);
// Reads a stored session.
base::Result<Session> UnmarshalSession(std::string_view json);

void writeJSON(base::json::Writer& w, const MidiNote& v);
void writeJSON(base::json::Writer& w, const Clip& v);
void writeJSON(base::json::Writer& w, const PluginRef& v);
void writeJSON(base::json::Writer& w, const Track& v);
void writeJSON(base::json::Writer& w, const Asset& v);
void writeJSON(base::json::Writer& w, const Marker& v);
void writeJSON(base::json::Writer& w, const TimeSignature& v);
void writeJSON(base::json::Writer& w, const Session& v);

base::Error readJSON(const base::json::Value& j, MidiNote& v);
base::Error readJSON(const base::json::Value& j, Clip& v);
base::Error readJSON(const base::json::Value& j, PluginRef& v);
base::Error readJSON(const base::json::Value& j, Track& v);
base::Error readJSON(const base::json::Value& j, Asset& v);
base::Error readJSON(const base::json::Value& j, Marker& v);
base::Error readJSON(const base::json::Value& j, TimeSignature& v);
base::Error readJSON(const base::json::Value& j, Session& v);

}  // namespace daw
