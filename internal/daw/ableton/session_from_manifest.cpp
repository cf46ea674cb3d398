/*
 * Turns a parsed Ableton manifest into a session. Tracks are converted first, because they fill
 * the map from track key to position in which clips then look up their track. Clips add their
 * audio files as assets, and the manifest's file references come last, adding only paths not seen
 * before. Bad values do not stop the conversion: an unreadable number becomes 0, and a clip
 * without a track becomes a warning.
 */
#include "internal/daw/ableton/session_from_manifest.h"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "internal/base/numbers.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"

namespace daw::ableton {

namespace {

// Set values are stored as text; an empty, malformed or non-finite text reads as 0.
double number(std::string_view text) {
  const auto v = base::parseDouble(text);
  return v && std::isfinite(*v) ? *v : 0;
}

// Text that parseInt64 rejects reads as 0, so a note with an unreadable pitch gets pitch 0.
int64_t integer(std::string_view text) { return base::parseInt64(text).value_or(0); }

bool flag(const std::string& text) { return base::equalFold(text, "true"); }

TrackKind trackKind(const std::string& type) {
  const std::string t = base::toLower(type);
  if (t == "audio" || t == "midi" || t == "group" || t == "return") return t;
  if (t == "main" || t == "master") return "master";
  return "audio";
}

// The prefixes keep IDs and indexes apart: a track with ID "3" is "id:3", one without an ID at
// index 3 is "index:3". clipTrackKey must build its keys in the same form.
std::string trackKey(const ::ableton::Track& t) {
  return t.ID.empty() ? "index:" + std::to_string(t.Index) : "id:" + t.ID;
}

std::string clipTrackKey(const ::ableton::ArrangementClip& c) {
  return c.TrackID.empty() ? "index:" + std::to_string(c.TrackIndex) : "id:" + c.TrackID;
}

// The result is also the key by which assets are told apart, so changing this order changes which
// files count as the same. It is empty when the reference has no path.
std::string bestFilePath(const ::ableton::FileReference& ref) {
  if (!ref.ProjectPath.empty()) return ref.ProjectPath;
  if (!ref.RelativePath.empty()) return ref.RelativePath;
  return ref.Path;
}

// Only a path that begins with a slash counts; "C:/Samples/snare.wav" gives an empty text.
std::string absoluteFilePath(const ::ableton::FileReference& ref) {
  return !ref.Path.empty() && ref.Path.front() == '/' ? ref.Path : std::string();
}

PluginRef pluginRef(const ::ableton::Device& d, const std::string& trackID) {
  PluginRef p;
  p.ID = d.ID;
  p.TrackID = trackID;
  p.Name = d.Name;
  p.Manufacturer = d.Manufacturer;
  p.RackPath = d.RackPath;
  p.SourceFormat = base::toLower(d.Type);
  p.SourceDAW = std::string(kAbleton);
  p.Native = p.SourceFormat == "ableton";
  p.OpaqueStateID = d.StateHash;
  return p;
}

// An empty or reversed span falls through to the next: 3 to 3 with a loop of 0 to 4 gives 4, and 0
// is left when neither span is usable.
double clipLength(const ::ableton::ArrangementClip& c) {
  const double s = number(c.CurrentStart), e = number(c.CurrentEnd);
  if (s < e) return e - s;
  const double ls = number(c.LoopStart), le = number(c.LoopEnd);
  if (ls < le) return le - ls;
  return 0;
}

Clip clipFromArrangement(const ::ableton::ArrangementClip& c, bool withMidiNotes) {
  Clip clip;
  clip.ID = c.ID.empty() ? "clip-" + c.TrackID + "-" + c.Time : "ableton-clip-" + c.ID;
  clip.SourceID = c.ID;
  clip.Name = c.Name;
  clip.TrackID = c.TrackID;
  clip.StartBeats = number(c.Time);
  clip.LengthBeats = clipLength(c);
  clip.OffsetBeats = number(c.CurrentStart);
  clip.Disabled = flag(c.Disabled);
  if (base::equalFold(c.Type, "midi")) {
    clip.Kind = "midi";
    // The fields set so far do not depend on the notes, so leaving early changes nothing else in
    // the clip.
    if (!withMidiNotes) return clip;
    clip.MidiNotes.reserve(c.MidiNotes.size());
    for (const ::ableton::MidiNote& n : c.MidiNotes) {
      ::ableton::MidiNote::TextBuffer buffer;
      MidiNote note;
      note.ID = n.text(n.ID);
      // Each text becomes a number before the next call reuses the buffer.
      note.Pitch = integer(n.text(n.Pitch, buffer));
      note.TimeBeats = number(n.text(n.Time, buffer));
      note.LengthBeats = number(n.text(n.Duration, buffer));
      note.Velocity = number(n.text(n.Velocity, buffer));
      note.OffVelocity = number(n.text(n.OffVelocity, buffer));
      clip.MidiNotes.push_back(std::move(note));
    }
  } else {
    clip.Kind = "audio";
    clip.AudioRef = bestFilePath(c.SampleReference);
  }
  return clip;
}

}  // namespace

Session SessionFromManifest(std::string_view sourceDocument, const ::ableton::Manifest* manifest, bool withMidiNotes) {
  Session session = NewSession(std::string(kAbleton), sourceDocument);
  if (manifest == nullptr) {
    session.Warnings.push_back("Ableton manifest was empty.");
    return session;
  }
  session.Tempo = number(manifest->Tempo);

  std::map<std::string, size_t> trackByKey;
  for (const ::ableton::Track& t : manifest->Tracks) {
    Track track;
    track.ID = t.ID.empty() ? "track-" + std::to_string(t.Index) : "ableton-track-" + t.ID;
    track.SourceID = t.ID;
    track.SourceIndex = t.Index;
    track.Name = t.Name;
    track.Color = t.Color;
    track.Kind = trackKind(t.Type);
    for (const ::ableton::Device& d : t.Devices) {
      PluginRef p = pluginRef(d, track.ID);
      // The copy has to come before the move below, which may leave p without its texts.
      track.Plugins.push_back(p);
      session.Plugins.push_back(std::move(p));
    }
    // Read before the push, the size is the position this track is about to take. A repeated key
    // is overwritten, so its clips go to the later track.
    trackByKey[trackKey(t)] = session.Tracks.size();
    session.Tracks.push_back(std::move(track));
  }

  std::set<std::string> seenAssets;
  for (const ::ableton::ArrangementClip& c : manifest->ArrangementClips) {
    size_t target;
    if (auto it = trackByKey.find(clipTrackKey(c)); it != trackByKey.end()) {
      // The position stays valid while clips are added, because no track is added or removed after
      // the first loop.
      target = it->second;
    } else if (c.TrackIndex >= 0 && static_cast<uint64_t>(c.TrackIndex) < session.Tracks.size()) {
      // With no matching key the index serves as a position. It is tested for a negative value
      // first, since the cast would turn -1 into a huge number.
      target = static_cast<size_t>(c.TrackIndex);
    } else {
      const std::string& label = base::trimSpace(c.Name).empty() ? c.ID : c.Name;
      session.Warnings.push_back("Clip " + base::quote(label) + " did not match a parsed track.");
      continue;
    }
    Clip clip = clipFromArrangement(c, withMidiNotes);
    // MIDI clips have no AudioRef. The first clip to name a path also decides the asset's source
    // path.
    if (!clip.AudioRef.empty() && seenAssets.insert(clip.AudioRef).second) {
      session.Assets.push_back(Asset{clip.AudioRef, clip.AudioRef, "audio", absoluteFilePath(c.SampleReference)});
    }
    session.Tracks[target].Clips.push_back(std::move(clip));
  }

  for (const ::ableton::FileReference& ref : manifest->FileReferences) {
    const std::string path = bestFilePath(ref);
    // The set still holds the clips' paths, so a reference to one of those files is skipped and
    // the clip's asset stays as it is.
    if (path.empty() || !seenAssets.insert(path).second) continue;
    session.Assets.push_back(Asset{path, path, "audio", absoluteFilePath(ref)});
  }
  return session;
}

}  // namespace daw::ableton
