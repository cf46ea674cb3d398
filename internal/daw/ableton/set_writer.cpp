/*
 * Turns a session into the XML of a Live set, compresses it and stores it in a project folder.
 * WriteProject prepares the folders, copies the audio and then calls MarshalSet, which compresses
 * the text from marshalSetXML, so the .als file is written only once the earlier steps have
 * succeeded. One XmlWriter passes through the write functions and appends to a single string; each
 * function closes the elements it opens, which keeps the nesting right.
 */
#include "internal/daw/ableton/set_writer.h"

#include <algorithm>
#include <map>
#include <vector>

#include "internal/base/numbers.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/daw/ableton/xml_writer.h"
#include "internal/daw/document.h"
#include "internal/daw/gzip_bytes.h"
#include "internal/daw/file_io.h"
#include "internal/daw/session_assets.h"

namespace daw::ableton {

namespace {

// The line feed belongs to the declaration because XmlWriter puts none before its first tag.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr const char* kFallbackStem = "Pelmo Converted Project";
constexpr const char* kProjectInfoFolder = "Ableton Project Info";
constexpr const char* kMainTrackID = "9999";

// An optional sign and decimal digits that fit in 64 bits.
bool isDecimalInteger(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  return base::parseInt64(text).has_value();
}

// Keeps a numeric ID as it is spelled, else takes the number behind the last hyphen of a known
// prefix, else the caller's position: "7" stays 7, "ableton-track-12" gives 12, and
// "ableton-track-" or "abc" with fallback 3 gives 3.
std::string sourceNumericID(std::string_view sourceID, size_t fallback) {
  if (sourceID.empty()) return std::to_string(fallback);
  if (isDecimalInteger(sourceID)) return std::string(sourceID);
  if (sourceID.starts_with("ableton-track-") || sourceID.starts_with("ableton-clip-")) {
    const std::string_view tail = sourceID.substr(sourceID.rfind('-') + 1);
    if (isDecimalInteger(tail)) return std::string(tail);
  }
  return std::to_string(fallback);
}

void writeName(XmlWriter& w, const std::string& name) {
  w.startElement("Name");
  w.valueElement("EffectiveName", name);
  w.valueElement("UserName", "");
  w.endElement("Name");
}

// Live refuses what other DAWs allow: keys above 127, velocity 128 (FL Studio's highest), notes
// of no length (FL Studio's steps, which play their sample through). A note is written as the
// nearest one Live accepts: a step lasts one sixteenth.
constexpr double kStepBeats = 0.25;

// Works on a copy, so the session keeps its own values: pitch 130 is written as 127, velocity 128
// as 127 and velocity 0 as 1, while a release velocity may stay 0.
MidiNote acceptedByLive(const MidiNote& note) {
  MidiNote out = note;
  out.Pitch = std::clamp<int64_t>(note.Pitch, 0, 127);
  out.Velocity = std::clamp(note.Velocity, 1.0, 127.0);
  out.OffVelocity = std::clamp(note.OffVelocity, 0.0, 127.0);
  out.TimeBeats = std::max(note.TimeBeats, 0.0);
  // The negated test also catches NaN, which a plain <= 0 would let through.
  if (!(note.LengthBeats > 0)) out.LengthBeats = kStepBeats;
  return out;
}

void writeMidiNotes(XmlWriter& w, const std::vector<MidiNote>& read) {
  std::vector<MidiNote> notes;
  notes.reserve(read.size());
  for (const MidiNote& n : read) notes.push_back(acceptedByLive(n));
  // Grouping comes after the clamping, so pitches 127 and 130 share one KeyTrack. The map yields
  // the keys in rising order, and each group keeps the order of the clip's notes. It holds
  // pointers into notes, so nothing may be added to that vector from here on.
  std::map<int64_t, std::vector<const MidiNote*>> byPitch;
  for (const MidiNote& n : notes) byPitch[n.Pitch].push_back(&n);
  w.startElement("Notes");
  w.startElement("KeyTracks");
  size_t k = 0;
  for (const auto& [pitch, group] : byPitch) {
    // The Id counts the keys used in this clip and is not the pitch: keys 60 and 64 get 0 and 1.
    w.startElementAttrs("KeyTrack", {{"Id", std::to_string(k++)}});
    w.startElement("Notes");
    for (size_t n = 0; n < group.size(); ++n) {
      const MidiNote& note = *group[n];
      w.emptyElementAttrs("MidiNoteEvent", {{"Duration", formatFloat(note.LengthBeats)},
                                            {"NoteId", note.ID.empty() ? std::to_string(n) : note.ID},
                                            {"OffVelocity", formatFloat(note.OffVelocity)},
                                            {"Time", formatFloat(note.TimeBeats)},
                                            {"Velocity", formatFloat(note.Velocity)}});
    }
    w.endElement("Notes");
    w.valueElement("MidiKey", std::to_string(pitch));
    w.endElement("KeyTrack");
  }
  w.endElement("KeyTracks");
  w.endElement("Notes");
}

void writeSampleRef(XmlWriter& w, const std::string& audioRef) {
  w.startElement("SampleRef");
  w.startElement("FileRef");
  w.valueElement("RelativePathType", "3");
  w.valueElement("RelativePath", audioRef);
  w.valueElement("Type", "1");
  w.endElement("FileRef");
  w.endElement("SampleRef");
}

// Any kind but "midi" becomes an AudioClip; without an audio path it is written with no SampleRef.
// The position serves only as the ID when the source ID has no usable number.
void writeClip(XmlWriter& w, const Clip& clip, size_t position) {
  const bool midi = clip.Kind == "midi";
  const char* element = midi ? "MidiClip" : "AudioClip";
  w.startElementAttrs(element,
                      {{"Id", sourceNumericID(clip.SourceID, position)}, {"Time", formatFloat(clip.StartBeats)}});
  if (!clip.Name.empty()) w.valueElement("Name", clip.Name);
  // Time above is the clip's place in the arrangement, while these two bound the part of its
  // content that plays: offset 4 and length 8 give 4 and 12, wherever the clip starts.
  w.valueElement("CurrentStart", formatFloat(clip.OffsetBeats));
  w.valueElement("CurrentEnd", formatFloat(clip.OffsetBeats + clip.LengthBeats));
  w.valueElement("Disabled", clip.Disabled ? "true" : "false");
  if (midi) {
    writeMidiNotes(w, clip.MidiNotes);
  } else if (!clip.AudioRef.empty()) {
    writeSampleRef(w, clip.AudioRef);
  }
  w.endElement(element);
}

void writeTrack(XmlWriter& w, const Track& track, size_t position) {
  const char* element = "AudioTrack";
  if (track.Kind == "midi" || track.Kind == "instrument") {
    element = "MidiTrack";
  } else if (track.Kind == "group") {
    element = "GroupTrack";
  }
  w.startElementAttrs(element, {{"Id", sourceNumericID(track.SourceID, position)}});
  writeName(w, track.Name);
  if (!track.Color.empty()) w.valueElement("Color", track.Color);
  w.startElement("DeviceChain");
  w.startElement("Devices");
  w.endElement("Devices");
  w.startElement("ClipTimeable");
  w.startElement("ArrangerAutomation");
  w.startElement("Events");
  for (size_t i = 0; i < track.Clips.size(); ++i) writeClip(w, track.Clips[i], i);
  w.endElement("Events");
  w.endElement("ArrangerAutomation");
  w.endElement("ClipTimeable");
  w.endElement("DeviceChain");
  w.endElement(element);
}

void writeTracks(XmlWriter& w, const Session& session) {
  w.startElement("Tracks");
  for (size_t i = 0; i < session.Tracks.size(); ++i) {
    const Track& track = session.Tracks[i];
    // Skipped tracks still use up an index, so fallback IDs follow the session's positions: after
    // a return track at 1, the next track falls back to 2.
    if (track.Kind == "master" || track.Kind == "return") continue;
    writeTrack(w, track, i);
  }
  w.endElement("Tracks");
}

void writeMainTrack(XmlWriter& w, const Session& session) {
  w.startElementAttrs("MainTrack", {{"Id", kMainTrackID}});
  w.startElement("DeviceChain");
  w.startElement("Mixer");
  w.startElement("Tempo");
  // A tempo of zero, below zero or NaN fails the test and becomes 120.
  w.valueElement("Manual", formatFloat(session.Tempo > 0 ? session.Tempo : 120));
  w.endElement("Tempo");
  w.endElement("Mixer");
  w.endElement("DeviceChain");
  w.endElement("MainTrack");
}

std::string chooseStem(const std::string& projectName, const Session& session) {
  std::string stem = SafeFileStem(projectName);
  if (stem.empty()) stem = SafeFileStem(session.ProjectName);
  if (stem.empty()) stem = kFallbackStem;
  return stem;
}

// With an empty folder the name alone is returned: putting a slash before it would point at the
// file system root.
std::string joinPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : base::cleanPath(folder + "/" + name);
}

}  // namespace

base::Result<std::string> marshalSetXML(const Session& session) {
  std::string out = kDeclaration;
  XmlWriter w(out);
  w.startElementAttrs("Ableton", {{"Creator", "Pelmo"}});
  w.startElement("LiveSet");
  writeTracks(w, session);
  writeMainTrack(w, session);
  w.endElement("LiveSet");
  w.endElement("Ableton");
  return out;
}

base::Result<std::string> MarshalSet(const Session* session) {
  if (session == nullptr) return base::Error::New("session is required");
  auto xml = marshalSetXML(*session);
  if (!xml.ok()) return xml.error();
  return GzipBytes(*xml);
}

base::Result<std::string> WriteProject(const std::string& folder, const std::string& projectName,
                                       const Session* session) {
  if (session == nullptr) return base::Error::New("session is required");
  const std::string stem = chooseStem(projectName, *session);
  if (auto err = makeDirs(joinPath(folder, kProjectInfoFolder), 0755)) return err;
  if (auto err = CopySessionAssets(folder, *session)) return err;
  // A failure from here on leaves the folders and copied audio in place and returns an error
  // instead of the path.
  auto bytes = MarshalSet(session);
  if (!bytes.ok()) return bytes.error();
  const std::string path = joinPath(folder, stem + ".als");
  if (auto err = writeFileBytes(path, *bytes, 0644)) return err;
  return path;
}

}  // namespace daw::ableton
