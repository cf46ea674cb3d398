/*
 * Turns a session into its stored JSON and back. The flat records list their keys once in a
 * template that serves both directions, while clips, tracks and the session have a writer and a
 * reader each, whose keys must be kept in step by hand. On writing, the whole session is first
 * scanned for clips that repeat notes, and the result is handed down through the track writer to
 * the clip writer. On reading, the tracks are decoded first and the references are then resolved
 * against the same JSON, because a decoded clip has no place to hold one.
 */
#include "internal/daw/session.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "internal/base/json_record.h"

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

// One key list for writing and reading, so the two cannot drift apart. The order of the calls is
// the key order of the stored form, and changing a call between field and fieldIfSet changes which
// keys stored records carry.
template <class Fields>
void recordFields(Fields& f, MidiNote& v) {
  f.fieldIfSet("id", v.ID)
      .field("pitch", v.Pitch)
      .field("timeBeats", v.TimeBeats)
      .field("lengthBeats", v.LengthBeats)
      .fieldIfSet("velocity", v.Velocity)
      .fieldIfSet("offVelocity", v.OffVelocity);
}

void writeJSON(base::json::Writer& w, const MidiNote& v) { base::json::writeRecord(w, v); }

namespace {

// A clip whose notes repeat an earlier clip's may name that clip (its 1-based position among
// the session's clips, in track order) instead of writing the notes again: an FL Studio pattern
// placed thousands of times would otherwise make a record hundreds of times the project's size.
// Records of ordinary projects keep every clip's notes, as readers before this key expect; only
// a session that repeats more notes than this writes the repeats by reference.
constexpr size_t kRepeatedNotesWrittenOut = size_t{1} << 16;
// Reading expands the references into copies; a record may not make more copies than a project
// reader would ever place, however small the record.
constexpr size_t kMaxRepeatedNotesRead = 1'000'000;
// Shared by the writer and the reader; stored sessions contain this text, so changing it would
// orphan their references.
constexpr const char* kNotesOfKey = "midiNotesOf";
constexpr const char* kTooManyRepeatedNotes =
    "Session repeats more clip notes than Pelmo reads; some clips were read without their notes.";

// Order-sensitive hash that only narrows the search for equal note lists; the caller still
// compares the notes, so a collision costs time and not correctness. The value is never stored, so
// it may differ between standard libraries. The unsigned multiplication is meant to wrap.
uint64_t notesDigest(const std::vector<MidiNote>& notes) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  for (const MidiNote& n : notes) {
    mix(std::hash<std::string>{}(n.ID));
    mix(static_cast<uint64_t>(n.Pitch));
    for (double d : {n.TimeBeats, n.LengthBeats, n.Velocity, n.OffVelocity}) mix(std::hash<double>{}(d));
  }
  return h;
}

// For each clip in session order: 0, or the position of the first clip whose notes it repeats.
// All 0 when the repeats are few enough to write out.
std::vector<int64_t> repeatedNotes(const Session& session) {
  std::vector<int64_t> refs;
  // Digest to the clips that first showed each distinct note list with it. The pointers lead into
  // the session, which is not changed while the map lives.
  std::unordered_map<uint64_t, std::vector<std::pair<int64_t, const std::vector<MidiNote>*>>> firsts;
  size_t repeated = 0;
  for (const Track& track : session.Tracks) {
    for (const Clip& clip : track.Clips) {
      // Clips without notes take a position too, since the reader counts every clip.
      const int64_t position = static_cast<int64_t>(refs.size()) + 1;
      int64_t ref = 0;
      if (!clip.MidiNotes.empty()) {
        auto& same = firsts[notesDigest(clip.MidiNotes)];
        for (const auto& [first, notes] : same) {
          if (*notes == clip.MidiNotes) {
            ref = first;
            break;
          }
        }
        // Only a clip that repeats nothing is entered, so a reference always leads to a clip that
        // writes its own notes, never to another reference. Four clips with notes X, none, X, X
        // give 0, 0, 1, 1.
        if (ref == 0) {
          same.emplace_back(position, &clip.MidiNotes);
        } else {
          repeated += clip.MidiNotes.size();
        }
      }
      refs.push_back(ref);
    }
  }
  // All or nothing: a 100-note pattern repeated 655 times makes 65,500 repeated notes and is
  // written out in full, while 656 repeats make 65,600, over the limit of 65,536, and every repeat
  // becomes a reference.
  if (repeated <= kRepeatedNotesWrittenOut) std::fill(refs.begin(), refs.end(), 0);
  return refs;
}

void writeClip(base::json::Writer& w, const Clip& v, int64_t notesOf) {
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
  // The reference takes the place of the notes; a clip carrying both would be refused on reading.
  if (notesOf > 0) {
    field(w, kNotesOfKey, notesOf);
  } else {
    fieldIfSet(w, "midiNotes", v.MidiNotes);
  }
  w.endObject();
}

// notesOf points at the entry of this track's first clip and must hold one entry per clip; null
// makes every clip write its own notes.
void writeTrack(base::json::Writer& w, const Track& v, const int64_t* notesOf) {
  w.beginObject();
  fieldIfSet(w, "id", v.ID);
  fieldIfSet(w, "sourceId", v.SourceID);
  field(w, "sourceIndex", v.SourceIndex);
  fieldIfSet(w, "name", v.Name);
  field(w, "kind", v.Kind);
  fieldIfSet(w, "color", v.Color);
  // Written by hand because each clip needs its own reference. An empty list leaves the key out.
  if (!v.Clips.empty()) {
    w.key("clips");
    w.beginArray();
    for (size_t i = 0; i < v.Clips.size(); ++i) writeClip(w, v.Clips[i], notesOf == nullptr ? 0 : notesOf[i]);
    w.endArray();
  }
  fieldIfSet(w, "plugins", v.Plugins);
  w.endObject();
}

// Gives the clips that name an earlier clip's notes a copy of them.
base::Error expandRepeatedNotes(const base::json::Value& j, Session& session) {
  const base::json::Value* tracks = base::json::findMember(j, "tracks");
  if (tracks == nullptr || !tracks->is_array()) return {};
  std::vector<Clip*> clips;
  std::vector<int64_t> refs;
  // Walks the JSON and the decoded tracks side by side, since the references exist only in the
  // JSON.
  for (size_t t = 0; t < tracks->size() && t < session.Tracks.size(); ++t) {
    const base::json::Value& track = (*tracks)[t];
    const base::json::Value* stored = track.is_object() ? base::json::findMember(track, "clips") : nullptr;
    // Runs over the decoded clips and adds an entry for each, with 0 where no reference is found,
    // so that index i stays the clip with position i + 1.
    for (size_t c = 0; c < session.Tracks[t].Clips.size(); ++c) {
      int64_t ref = 0;
      if (stored != nullptr && stored->is_array() && c < stored->size() && (*stored)[c].is_object()) {
        if (const base::json::Value* of = base::json::findMember((*stored)[c], kNotesOfKey)) {
          if (base::Error err = base::json::readJSON(*of, ref)) return err;
        }
      }
      // These pointers hold because the clip lists no longer grow; below, only the notes inside
      // the clips change.
      clips.push_back(&session.Tracks[t].Clips[c]);
      refs.push_back(ref);
    }
  }
  size_t copied = 0;
  bool warned = false;
  for (size_t i = 0; i < clips.size(); ++i) {
    if (refs[i] == 0) continue;
    // The reference counts from 1 and i from 0, so an earlier clip satisfies ref <= i: for the
    // third clip (i = 2), 1 and 2 pass and 3, the clip itself, fails. The sign is tested first
    // because a negative number would turn huge in the cast.
    if (refs[i] < 0 || static_cast<size_t>(refs[i]) > i || !clips[i]->MidiNotes.empty()) {
      return base::Error::New("clip " + std::to_string(i + 1) + " names the notes of clip " +
                              std::to_string(refs[i]) + ", which is not an earlier clip");
    }
    // Clips are filled in order, so a named clip that was itself a reference already has its copy,
    // or is empty if it was skipped.
    const std::vector<MidiNote>& notes = clips[static_cast<size_t>(refs[i]) - 1]->MidiNotes;
    // copied never exceeds the limit, so the subtraction cannot wrap. A clip that does not fit
    // stays without notes and reading goes on; a later, smaller one may still fit. With 999,990
    // copied, 20 notes are skipped but 10 are taken.
    if (notes.size() > kMaxRepeatedNotesRead - copied) {
      if (!warned) session.Warnings.push_back(kTooManyRepeatedNotes);
      warned = true;
      continue;
    }
    copied += notes.size();
    clips[i]->MidiNotes = notes;
  }
  return {};
}

}  // namespace

// A clip written by itself has no session to give positions a meaning, so its notes are written
// out.
void writeJSON(base::json::Writer& w, const Clip& v) { writeClip(w, v, 0); }

template <class Fields>
void recordFields(Fields& f, PluginRef& v) {
  f.fieldIfSet("id", v.ID)
      .fieldIfSet("trackId", v.TrackID)
      .fieldIfSet("name", v.Name)
      .fieldIfSet("manufacturer", v.Manufacturer)
      .fieldIfSet("rackPath", v.RackPath)
      .fieldIfSet("sourceFormat", v.SourceFormat)
      .fieldIfSet("sourceDaw", v.SourceDAW)
      .fieldIfSet("native", v.Native)
      .fieldIfSet("opaqueStateId", v.OpaqueStateID);
}

void writeJSON(base::json::Writer& w, const PluginRef& v) { base::json::writeRecord(w, v); }

void writeJSON(base::json::Writer& w, const Track& v) { writeTrack(w, v, nullptr); }

template <class Fields>
void recordFields(Fields& f, Asset& v) {
  f.fieldIfSet("id", v.ID)
      .field("path", v.Path)
      .fieldIfSet("kind", v.Kind)
      .fieldIfSet("sourcePath", v.SourcePath);
}

void writeJSON(base::json::Writer& w, const Asset& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, Marker& v) {
  f.fieldIfSet("name", v.Name)
      .field("startBeats", v.StartBeats);
}

void writeJSON(base::json::Writer& w, const Marker& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, TimeSignature& v) {
  f.field("startBeats", v.StartBeats)
      .field("numerator", v.Numerator)
      .field("denominator", v.Denominator);
}

void writeJSON(base::json::Writer& w, const TimeSignature& v) { base::json::writeRecord(w, v); }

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
  // Needs the whole session at once, because a clip may repeat notes from another track.
  const std::vector<int64_t> notesOf = repeatedNotes(v);
  // The tracks key is written even when there are no tracks, unlike the optional lists around it.
  w.key("tracks");
  w.beginArray();
  size_t first = 0;
  for (const Track& track : v.Tracks) {
    // Hands each track its part of the flat list: tracks with 3, 0 and 2 clips start at 0, 3 and
    // 3.
    writeTrack(w, track, notesOf.data() + first);
    first += track.Clips.size();
  }
  w.endArray();
  fieldIfSet(w, "assets", v.Assets);
  fieldIfSet(w, "plugins", v.Plugins);
  fieldIfSet(w, "warnings", v.Warnings);
  w.endObject();
}

base::Error readJSON(const base::json::Value& j, MidiNote& v) {
  return base::json::readRecord(j, "MidiNote", v);
}

// Does not look at a notes reference, so a clip that has one comes out without notes until the
// session reader fills it in.
base::Error readJSON(const base::json::Value& j, Clip& v) {
  ObjectReader r(j, "Clip");
  r.field("id", v.ID).field("sourceId", v.SourceID).field("name", v.Name).field("kind", v.Kind);
  r.field("trackId", v.TrackID).field("startBeats", v.StartBeats).field("lengthBeats", v.LengthBeats);
  r.field("offsetBeats", v.OffsetBeats).field("audioRef", v.AudioRef).field("disabled", v.Disabled);
  r.field("midiNotes", v.MidiNotes);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, PluginRef& v) {
  return base::json::readRecord(j, "PluginRef", v);
}

base::Error readJSON(const base::json::Value& j, Track& v) {
  ObjectReader r(j, "Track");
  r.field("id", v.ID).field("sourceId", v.SourceID).field("sourceIndex", v.SourceIndex).field("name", v.Name);
  r.field("kind", v.Kind).field("color", v.Color).field("clips", v.Clips).field("plugins", v.Plugins);
  return r.error();
}

base::Error readJSON(const base::json::Value& j, Asset& v) {
  return base::json::readRecord(j, "Asset", v);
}

base::Error readJSON(const base::json::Value& j, Marker& v) {
  return base::json::readRecord(j, "Marker", v);
}

base::Error readJSON(const base::json::Value& j, TimeSignature& v) {
  return base::json::readRecord(j, "TimeSignature", v);
}

base::Error readJSON(const base::json::Value& j, Session& v) {
  ObjectReader r(j, "Session");
  r.field("format", v.Format).field("schemaVersion", v.SchemaVersion).field("sourceDaw", v.SourceDAW);
  r.field("sourceDocument", v.SourceDocument).field("projectName", v.ProjectName).field("tempo", v.Tempo);
  r.field("timeSignatures", v.TimeSignatures).field("markers", v.Markers).field("tracks", v.Tracks);
  r.field("assets", v.Assets).field("plugins", v.Plugins).field("warnings", v.Warnings);
  // Expansion needs every track decoded and an object to search, so it runs last. It also follows
  // the reading of the stored warnings, to which it may add its own.
  if (r.error() || !j.is_object()) return r.error();
  return expandRepeatedNotes(j, v);
}

}  // namespace daw
