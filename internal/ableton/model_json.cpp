// The set model's JSON form. Key order and the always / if-set choice of every key are part of
// the stored format (see model_json.h); the readers accept everything the writers produce.
#include "internal/ableton/model_json.h"

#include <array>
#include <utility>
#include <string_view>

#include "internal/base/json_record.h"
#include "internal/base/keyed_digest.h"
#include "internal/base/unicode.h"

namespace ableton {

// One field list per record serves every walk over it: the writer, the two readers and the
// SizeCounter at the end of the namespace. The order of the calls is the key order of the stored
// text, so a new key has to be placed with the object id in mind.
template <class Fields>
void recordFields(Fields& f, FileReference& v) {
  f.fieldIfSet("relativePathType", v.RelativePathType)
      .fieldIfSet("relativePath", v.RelativePath)
      .fieldIfSet("path", v.Path)
      .fieldIfSet("type", v.Type)
      .fieldIfSet("livePackName", v.LivePackName)
      .fieldIfSet("livePackId", v.LivePackID)
      .fieldIfSet("originalFileSize", v.OriginalFileSize)
      .fieldIfSet("originalCrc", v.OriginalCRC)
      .fieldIfSet("sourceHint", v.SourceHint)
      .fieldIfSet("projectPath", v.ProjectPath);
}

void writeJSON(base::json::Writer& w, const FileReference& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, ProjectKey& v) {
  // Every key here may be omitted, but Manifest always writes its projectKey member, so a key with
  // nothing set still stands in the text as an empty object.
  f.fieldIfSet("enabled", v.Enabled)
      .fieldIfSet("root", v.Root)
      .fieldIfSet("scale", v.Scale)
      .fieldIfSet("rootValue", v.RootValue)
      .fieldIfSet("scaleValue", v.ScaleValue)
      .fieldIfSet("preferFlats", v.PreferFlats)
      .fieldIfSet("accidentalSpellingPreference", v.AccidentalSpellingPreference);
}

void writeJSON(base::json::Writer& w, const ProjectKey& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, RoutingTarget& v) {
  // The target is written even when it is empty, while the two display texts are left out when
  // unset.
  f.field("target", v.Target)
      .fieldIfSet("upper", v.Upper)
      .fieldIfSet("lower", v.Lower);
}

void writeJSON(base::json::Writer& w, const RoutingTarget& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, TrackDelay& v) {
  f.field("value", v.Value)
      .fieldIfSet("sampleBased", v.SampleBased);
}

void writeJSON(base::json::Writer& w, const TrackDelay& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, TrackSend& v) {
  f.field("id", v.ID)
      .fieldIfSet("value", v.Value)
      .fieldIfSet("enabled", v.Enabled);
}

void writeJSON(base::json::Writer& w, const TrackSend& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, TrackRouting& v) {
  f.fieldIfSet("groupId", v.GroupID)
      .fieldIfSet("delay", v.Delay)
      .fieldIfSet("routes", v.Routes)
      .fieldIfSet("sends", v.Sends);
}

void writeJSON(base::json::Writer& w, const TrackRouting& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, TrackMixer& v) {
  f.fieldIfSet("volume", v.Volume)
      .fieldIfSet("pan", v.Pan)
      .fieldIfSet("splitStereoPanL", v.SplitStereoPanL)
      .fieldIfSet("splitStereoPanR", v.SplitStereoPanR)
      .fieldIfSet("speaker", v.Speaker)
      .fieldIfSet("crossFadeState", v.CrossFadeState);
}

void writeJSON(base::json::Writer& w, const TrackMixer& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, DeviceParameter& v) {
  // The value is the one key that is always present, and it comes last, after whatever identifying
  // keys are set.
  f.fieldIfSet("id", v.ID)
      .fieldIfSet("index", v.Index)
      .fieldIfSet("kind", v.Kind)
      .fieldIfSet("name", v.Name)
      .fieldIfSet("visualIndex", v.VisualIndex)
      .fieldIfSet("automationTargetId", v.AutomationTargetID)
      .field("value", v.Value);
}

void writeJSON(base::json::Writer& w, const DeviceParameter& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, DeviceKeyZone& v) {
  f.fieldIfSet("name", v.Name)
      .field("kind", v.Kind)
      .field("lowKey", v.LowKey)
      .field("highKey", v.HighKey);
}

void writeJSON(base::json::Writer& w, const DeviceKeyZone& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, DeviceSidechain& v) {
  f.fieldIfSet("enabled", v.Enabled)
      .field("route", v.Route);
}

void writeJSON(base::json::Writer& w, const DeviceSidechain& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, Device& v) {
  // The preset keys and the sidechain stand ahead of index in the stored order. Regrouping them
  // would change the text of every device that has them, and with it the manifest's object id.
  f.fieldIfSet("presetName", v.PresetName)
      .fieldIfSet("presetSource", v.PresetSource)
      .fieldIfSet("sidechain", v.Sidechain)
      .field("index", v.Index)
      .fieldIfSet("id", v.ID)
      .field("class", v.Class)
      .field("type", v.Type)
      .fieldIfSet("name", v.Name)
      .fieldIfSet("userName", v.UserName)
      .fieldIfSet("rackPath", v.RackPath)
      .fieldIfSet("containerPath", v.ContainerPath)
      .fieldIfSet("manufacturer", v.Manufacturer)
      .fieldIfSet("pluginId", v.PluginID)
      .fieldIfSet("stateHash", v.StateHash)
      .fieldIfSet("parameters", v.Parameters)
      .fieldIfSet("keyZones", v.KeyZones);
}

void writeJSON(base::json::Writer& w, const Device& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, Track& v) {
  // As in Device, an optional key comes ahead of index; its place is part of the stored text.
  f.fieldIfSet("routing", v.Routing)
      .field("index", v.Index)
      .fieldIfSet("id", v.ID)
      .field("type", v.Type)
      .fieldIfSet("name", v.Name)
      .fieldIfSet("color", v.Color)
      .fieldIfSet("unfolded", v.Unfolded)
      .fieldIfSet("frozen", v.Frozen)
      .fieldIfSet("mixer", v.Mixer)
      .fieldIfSet("devices", v.Devices);
}

void writeJSON(base::json::Writer& w, const Track& v) { base::json::writeRecord(w, v); }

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
  // Refers to the record being filled, so it must not outlive the one field call it is made for.
  Record& record;
  size_t field;
};

template <class Record>
base::Error readJSON(const base::json::Value& j, CompactValue<Record>& v) {
  // The text goes through a local string because the record has no string member to read into. The
  // record is set only after a successful read, so a failed one leaves that field as it was.
  std::string text;
  if (auto err = base::json::readJSON(j, text)) return err;
  v.record.set(v.field, text);
  return {};
}

// The streaming twin of the reader above. Both are needed because the field lists below are run
// over a parsed tree as well as over a stream.
template <class Record>
base::Error readJSON(base::json::StreamReader& s, CompactValue<Record>& v) {
  std::string text;
  if (auto err = base::json::readJSON(s, text)) return err;
  v.record.set(v.field, text);
  return {};
}

// Offers each key to the reader, bound to the field of the same number: for a note, f = 3 ties
// "pitch" to field 3. The key arrays must therefore follow the records' own field numbering, since
// a swapped pair would silently store values in the wrong fields.
template <class Fields, class Record, size_t N>
void readCompactFields(Fields& r, Record& v, const std::array<std::string_view, N>& keys) {
  for (size_t f = 0; f < N; ++f) {
    // A named object rather than a temporary, because the CompactValue readers take it by
    // non-const reference.
    CompactValue<Record> value{v, f};
    r.field(keys[f], value);
  }
}

// Writes the members in the order of the key array and only those that hold something, so a record
// with all its fields empty becomes an empty object. This loop decides both key order and omission
// for the compact records, as the field lists do for the others.
template <size_t N>
void writeCompact(base::json::Writer& w, const CompactTexts<N>& v, const std::array<std::string_view, N>& keys) {
  w.beginObject();
  // One buffer is lent to every text call, so each text has to be written out before the next
  // field is asked for.
  typename CompactTexts<N>::TextBuffer buffer;
  for (size_t f = 0; f < N; ++f) {
    // An omitted key is not a loss: on reading, a missing key leaves the field at its default.
    if (v.empty(f)) continue;
    w.stringMember(keys[f], v.text(f, buffer));
  }
  w.endObject();
}

}  // namespace

// Written directly rather than through a field list. The recordFields of the compact records,
// further down, serve reading only, since CompactValue has readers but no writer.
void writeJSON(base::json::Writer& w, const MidiNote& v) { writeCompact(w, v, kMidiNoteKeys); }

template <class Fields>
void recordFields(Fields& f, WarpMarker& v) {
  f.fieldIfSet("id", v.ID)
      .fieldIfSet("secTime", v.SecTime)
      .fieldIfSet("beatTime", v.BeatTime);
}

void writeJSON(base::json::Writer& w, const WarpMarker& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, ArrangementClip& v) {
  // A field added here must also be copied in clipWithoutNotes below; otherwise a clip taken from
  // the known model would lose it without any error.
  f.fieldIfSet("grooveId", v.GrooveID)
      .fieldIfSet("id", v.ID)
      .field("type", v.Type)
      .fieldIfSet("trackId", v.TrackID)
      .fieldIfSet("trackIndex", v.TrackIndex)
      .fieldIfSet("trackName", v.TrackName)
      .fieldIfSet("name", v.Name)
      .fieldIfSet("color", v.Color)
      .fieldIfSet("time", v.Time)
      .fieldIfSet("currentStart", v.CurrentStart)
      .fieldIfSet("currentEnd", v.CurrentEnd)
      .fieldIfSet("loopStart", v.LoopStart)
      .fieldIfSet("loopEnd", v.LoopEnd)
      .fieldIfSet("loopOn", v.LoopOn)
      .fieldIfSet("disabled", v.Disabled)
      .fieldIfSet("isWarped", v.IsWarped)
      .fieldIfSet("warpMode", v.WarpMode)
      .fieldIfSet("pitchCoarse", v.PitchCoarse)
      .fieldIfSet("pitchFine", v.PitchFine)
      .fieldIfSet("sampleVolume", v.SampleVolume)
      .field("sampleReference", v.SampleReference)
      .fieldIfSet("warpMarkers", v.WarpMarkers)
      .fieldIfSet("midiNotes", v.MidiNotes);
}

void writeJSON(base::json::Writer& w, const ArrangementClip& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, AutomationTarget& v) {
  f.field("id", v.ID)
      .fieldIfSet("trackId", v.TrackID)
      .fieldIfSet("trackIndex", v.TrackIndex)
      .fieldIfSet("trackName", v.TrackName)
      .fieldIfSet("trackType", v.TrackType)
      .fieldIfSet("deviceId", v.DeviceID)
      .fieldIfSet("deviceIndex", v.DeviceIndex)
      .fieldIfSet("deviceName", v.DeviceName)
      .fieldIfSet("deviceClass", v.DeviceClass)
      .fieldIfSet("deviceType", v.DeviceType)
      .fieldIfSet("deviceRackPath", v.DeviceRackPath)
      .fieldIfSet("parameterId", v.ParameterID)
      .fieldIfSet("parameterName", v.ParameterName);
}

void writeJSON(base::json::Writer& w, const AutomationTarget& v) { base::json::writeRecord(w, v); }

void writeJSON(base::json::Writer& w, const AutomationEvent& v) { writeCompact(w, v, kAutomationEventKeys); }

template <class Fields>
void recordFields(Fields& f, AutomationEnvelope& v) {
  // The target is always written as an object, even when targetId is unset and left out.
  f.fieldIfSet("id", v.ID)
      .fieldIfSet("targetId", v.TargetID)
      .field("target", v.Target)
      .fieldIfSet("events", v.Events);
}

void writeJSON(base::json::Writer& w, const AutomationEnvelope& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, Locator& v) {
  f.fieldIfSet("id", v.ID)
      .field("name", v.Name)
      .field("time", v.Time);
}

void writeJSON(base::json::Writer& w, const Locator& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, Groove& v) {
  f.field("id", v.ID)
      .fieldIfSet("name", v.Name)
      .fieldIfSet("grid", v.Grid)
      .fieldIfSet("quantizationAmount", v.QuantizationAmount)
      .fieldIfSet("timingAmount", v.TimingAmount)
      .fieldIfSet("randomAmount", v.RandomAmount)
      .fieldIfSet("velocityAmount", v.VelocityAmount);
}

void writeJSON(base::json::Writer& w, const Groove& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, Manifest& v) {
  // parserVersion stands before tracks, arrangementClips and automationEnvelopes, and
  // readManifestJSONBeside gains from that: it knows the version before it reaches the lists it
  // would compare. The names of those three lists are repeated in elementDigests and in
  // readManifestJSONBeside, so a renamed key has to be changed in all three places.
  f.fieldIfSet("locators", v.Locators)
      .fieldIfSet("grooves", v.Grooves)
      .fieldIfSet("globalGrooveAmount", v.GlobalGrooveAmount)
      .field("format", v.Format)
      .field("parserVersion", v.ParserVersion)
      .fieldIfSet("abletonVersion", v.AbletonVersion)
      .fieldIfSet("tempo", v.Tempo)
      .fieldIfSet("timeSignature", v.TimeSignature)
      .field("projectKey", v.ProjectKey)
      .field("tracks", v.Tracks)
      .field("arrangementClips", v.ArrangementClips)
      .fieldIfSet("automationEnvelopes", v.AutomationEnvelopes)
      .field("fileReferences", v.FileReferences)
      .fieldIfSet("deviceFileReferences", v.DeviceFileReferences)
      .fieldIfSet("warnings", v.Warnings);
}

void writeJSON(base::json::Writer& w, const Manifest& v) { base::json::writeRecord(w, v); }

// ---- readers ----------------------------------------------------------------------------

base::Error readJSON(const base::json::Value& j, FileReference& v) { return base::json::readRecord(j, "FileReference", v); }
base::Error readJSON(base::json::StreamReader& s, FileReference& v) { return base::json::readRecord(s, "FileReference", v); }

base::Error readJSON(const base::json::Value& j, ProjectKey& v) { return base::json::readRecord(j, "ProjectKey", v); }
base::Error readJSON(base::json::StreamReader& s, ProjectKey& v) { return base::json::readRecord(s, "ProjectKey", v); }

base::Error readJSON(const base::json::Value& j, RoutingTarget& v) { return base::json::readRecord(j, "RoutingTarget", v); }
base::Error readJSON(base::json::StreamReader& s, RoutingTarget& v) { return base::json::readRecord(s, "RoutingTarget", v); }

base::Error readJSON(const base::json::Value& j, TrackDelay& v) { return base::json::readRecord(j, "TrackDelay", v); }
base::Error readJSON(base::json::StreamReader& s, TrackDelay& v) { return base::json::readRecord(s, "TrackDelay", v); }

base::Error readJSON(const base::json::Value& j, TrackSend& v) { return base::json::readRecord(j, "TrackSend", v); }
base::Error readJSON(base::json::StreamReader& s, TrackSend& v) { return base::json::readRecord(s, "TrackSend", v); }

base::Error readJSON(const base::json::Value& j, TrackRouting& v) { return base::json::readRecord(j, "TrackRouting", v); }
base::Error readJSON(base::json::StreamReader& s, TrackRouting& v) { return base::json::readRecord(s, "TrackRouting", v); }

base::Error readJSON(const base::json::Value& j, TrackMixer& v) { return base::json::readRecord(j, "TrackMixer", v); }
base::Error readJSON(base::json::StreamReader& s, TrackMixer& v) { return base::json::readRecord(s, "TrackMixer", v); }

base::Error readJSON(const base::json::Value& j, DeviceParameter& v) { return base::json::readRecord(j, "DeviceParameter", v); }
base::Error readJSON(base::json::StreamReader& s, DeviceParameter& v) { return base::json::readRecord(s, "DeviceParameter", v); }

base::Error readJSON(const base::json::Value& j, DeviceKeyZone& v) { return base::json::readRecord(j, "DeviceKeyZone", v); }
base::Error readJSON(base::json::StreamReader& s, DeviceKeyZone& v) { return base::json::readRecord(s, "DeviceKeyZone", v); }

base::Error readJSON(const base::json::Value& j, DeviceSidechain& v) { return base::json::readRecord(j, "DeviceSidechain", v); }
base::Error readJSON(base::json::StreamReader& s, DeviceSidechain& v) { return base::json::readRecord(s, "DeviceSidechain", v); }

base::Error readJSON(const base::json::Value& j, Device& v) { return base::json::readRecord(j, "Device", v); }
base::Error readJSON(base::json::StreamReader& s, Device& v) { return base::json::readRecord(s, "Device", v); }

base::Error readJSON(const base::json::Value& j, Track& v) { return base::json::readRecord(j, "Track", v); }
base::Error readJSON(base::json::StreamReader& s, Track& v) { return base::json::readRecord(s, "Track", v); }

// Uses the same key array as the note's writer, so the two directions cannot drift apart in their
// names.
template <class Fields>
void recordFields(Fields& r, MidiNote& v) {
  // Read in place: a list of notes is the largest part of a model.
  readCompactFields(r, v, kMidiNoteKeys);
}

base::Error readJSON(const base::json::Value& j, MidiNote& v) { return base::json::readRecord(j, "MidiNote", v); }
base::Error readJSON(base::json::StreamReader& s, MidiNote& v) { return base::json::readRecord(s, "MidiNote", v); }

base::Error readJSON(const base::json::Value& j, WarpMarker& v) { return base::json::readRecord(j, "WarpMarker", v); }
base::Error readJSON(base::json::StreamReader& s, WarpMarker& v) { return base::json::readRecord(s, "WarpMarker", v); }

base::Error readJSON(const base::json::Value& j, ArrangementClip& v) { return base::json::readRecord(j, "ArrangementClip", v); }
base::Error readJSON(base::json::StreamReader& s, ArrangementClip& v) { return base::json::readRecord(s, "ArrangementClip", v); }

base::Error readJSON(const base::json::Value& j, AutomationTarget& v) { return base::json::readRecord(j, "AutomationTarget", v); }
base::Error readJSON(base::json::StreamReader& s, AutomationTarget& v) { return base::json::readRecord(s, "AutomationTarget", v); }

template <class Fields>
void recordFields(Fields& r, AutomationEvent& v) {
  readCompactFields(r, v, kAutomationEventKeys);
}

base::Error readJSON(const base::json::Value& j, AutomationEvent& v) { return base::json::readRecord(j, "AutomationEvent", v); }
base::Error readJSON(base::json::StreamReader& s, AutomationEvent& v) { return base::json::readRecord(s, "AutomationEvent", v); }

base::Error readJSON(const base::json::Value& j, AutomationEnvelope& v) { return base::json::readRecord(j, "AutomationEnvelope", v); }
base::Error readJSON(base::json::StreamReader& s, AutomationEnvelope& v) { return base::json::readRecord(s, "AutomationEnvelope", v); }

base::Error readJSON(const base::json::Value& j, Locator& v) { return base::json::readRecord(j, "Locator", v); }
base::Error readJSON(base::json::StreamReader& s, Locator& v) { return base::json::readRecord(s, "Locator", v); }

base::Error readJSON(const base::json::Value& j, Groove& v) { return base::json::readRecord(j, "Groove", v); }
base::Error readJSON(base::json::StreamReader& s, Groove& v) { return base::json::readRecord(s, "Groove", v); }

base::Error readJSON(const base::json::Value& j, Manifest& v) { return base::json::readRecord(j, "Manifest", v); }
base::Error readJSON(base::json::StreamReader& s, Manifest& v) { return base::json::readRecord(s, "Manifest", v); }

base::Result<Manifest> readManifestJSON(base::json::StreamReader& s, size_t textBytes) {
  return base::json::unmarshalStream<Manifest>(s, textBytes);
}

base::Result<Manifest> readManifestJSON(std::string_view text) {
  // The whole text is in memory here, so its exact size serves as the bound on what may be built.
  base::json::StreamReader s(text);
  return readManifestJSON(s, text.size());
}

namespace {

// Every value of a clip but its notes, which are most of its weight.
ArrangementClip clipWithoutNotes(const ArrangementClip& clip) {
  // Copied field by field because copying the whole clip would also copy the notes only to drop
  // them. The result's MidiNotes stay at their default, and the caller records in NotesInKnown
  // where the real ones are.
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
  // Cleared first, so if the key occurs twice the later list replaces the earlier one instead of
  // being appended to it.
  out.clear();
  StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  // A null stands for an empty list, which out already is.
  if (kind == StreamReader::Kind::kNull) return s.readNull() ? base::Error{} : s.error();
  if (kind != StreamReader::Kind::kArray) return base::json::detail::streamTypeError(kind, "list");
  if (!s.beginArray()) return s.error();
  // nextElement gives false both at the end of the list and on a failure; the s.error() returned
  // after the loop tells the two apart.
  for (size_t i = 0; s.nextElement(); ++i) {
    // Charged before the element is taken or decoded, so an oversized list stops at the element
    // that breaks the bound. The error gives the count reached, hence i + 1 for a zero-based i.
    if (base::json::detail::chargeElements(1, sizeof(T))) return base::json::detail::streamTooLarge(i + 1);
    // Noted before the value is skipped, because the stream cannot go back to it afterwards.
    // Offset and length together are what readAgain needs to fetch the element a second time.
    const uint64_t offset = s.valueOffset();
    uint64_t length = 0;
    base::KeyedDigest digest;
    // Hashes the element as it passes, without keeping its text. The length is the sum of the
    // pieces: 4096, 4096 and 100 bytes make 8292. A known element thus costs one pass, and only a
    // differing one is read twice.
    if (!s.skipValueText([&](std::string_view piece) {
          digest.update(piece);
          length += piece.size();
        })) {
      return s.error();
    }
    const std::array<uint8_t, 16> bytes = digest.finish();
    // The key is the 16 raw digest bytes, built from iterators because they may include zero
    // bytes. elementDigests builds its keys in the same way, and the two must stay alike for a
    // lookup to succeed.
    if (auto found = known.find(std::string(bytes.begin(), bytes.end())); found != known.end()) {
      take(found->second);
      continue;
    }
    // A separate reader over just this element's bytes; s already stands behind the element and
    // goes on to the next one.
    StreamReader element(readAgain(offset, length));
    // Decoded in place at the end of the list. On an error the half-read element stays there, but
    // the caller then gives up the whole model.
    base::Error err = base::json::decode(element, out.emplace_back());
    // Asked only after a successful decode, so that an earlier error is not replaced by a later
    // one.
    if (!err && !element.finish()) err = element.error();
    // A failure of the stream itself takes precedence over the decoder's error. The element's
    // index is added to the error to show where in the list it arose.
    if (err) return base::json::detail::inField(element.failed() ? element.error() : err, std::to_string(i), true);
  }
  return s.error();
}

}  // namespace

ElementDigests elementDigests(const Manifest& m, const std::function<void(std::string_view)>& text) {
  ElementDigests out;
  // One digest serves all elements in turn, which relies on finish() leaving it ready for the
  // next.
  base::KeyedDigest element;
  std::string list;  // the list of the element being written
  size_t index = 0;  // its index there
  // The style matters: white space is hashed too, so the digests match only elements of a text
  // that was written indented like this one.
  base::json::Writer w(base::json::Style::Indented, [&](std::string_view piece) {
    if (text) text(piece);
  });
  // The elements of the top-level lists, as they stand in the whole text.
  w.tapObjects(2, [&](std::string_view key, std::string_view piece, bool end) {
    // A change of key means a new list has begun, so counting starts again: three tracks get 0, 1
    // and 2, and the first clip after them gets 0.
    if (key != list) {
      list = key;
      index = 0;
    }
    // Added before the end is tested, because the call that ends an element may still bring its
    // last piece.
    element.update(piece);
    if (!end) return;
    // Finished for every element, including those of lists that keep no digests, so that their
    // bytes do not run into the next element's digest.
    const std::array<uint8_t, 16> bytes = element.finish();
    auto* digests = key == "tracks"               ? &out.Tracks
                    : key == "arrangementClips"    ? &out.ArrangementClips
                    : key == "automationEnvelopes" ? &out.AutomationEnvelopes
                                                   : nullptr;
    // try_emplace keeps the first entry: if tracks 1 and 4 have the same text, their digest leads
    // to 1. The index still advances past the duplicate, so later elements keep their true
    // positions.
    if (digests != nullptr) digests->try_emplace(std::string(bytes.begin(), bytes.end()), index);
    ++index;
  });
  writeJSON(w, m);
  // Flushed before the error is looked at and before the digests are used, so that the last pieces
  // have gone through both callbacks. When writing fails, the text callback may already have
  // received part of the model.
  w.flush();
  // A model that cannot be written (a NaN inside) has no text to be found equal to.
  if (w.error()) return {};
  // Set only here, so a failed writing returns empty maps with Written false. With empty maps
  // every lookup misses, and a reading beside them decodes each element.
  out.Written = true;
  return out;
}

// Goes through the top-level keys once: the three large lists go to readListBeside, all other keys
// through the ordinary field list. knownDigests must have been made from this very known, since
// its indices are used without a range check. A model of an older parser is answered with an
// error, and the caller is then to read it in full.
base::Result<PartlyReadManifest> readManifestJSONBeside(base::json::StreamReader& s, size_t textBytes,
                                                        const Manifest& known, const ElementDigests& knownDigests,
                                                        const ReadAgain& readAgain) {
  // Not named again, but it has to live until the lists are read, since it carries the bound that
  // textBytes sets on them.
  base::json::RecordBudget budget(textBytes);
  auto olderParser = [] { return base::Error::New("a model of an older parser is read in full"); };
  PartlyReadManifest out;
  Manifest& m = out.Model;
  // The lists' keys are matched as the record reader matches keys: exactly, else regardless of case.
  auto readList = [&](std::string_view key, std::string_view& name) -> std::optional<base::Error> {
    // The assignment inside the call leaves in name the list's proper spelling, so an error names
    // "tracks" even if the text had the key in other letter case.
    if (base::equalFold(key, name = "tracks")) {
      return readListBeside(s, m.Tracks, knownDigests.Tracks, readAgain,
                            [&](size_t i) { m.Tracks.push_back(known.Tracks[i]); });
    }
    if (base::equalFold(key, name = "arrangementClips")) {
      // Cleared together with the clips themselves, so a repeated key does not leave the two lists
      // out of step.
      out.NotesInKnown.clear();
      base::Error err = readListBeside(s, m.ArrangementClips, knownDigests.ArrangementClips, readAgain, [&](size_t i) {
        // Decoded clips get no entry when they are read, so they are filled in with -1 here,
        // before the taken clip is added. With clips 0 and 1 decoded and clip 2 equal to the known
        // clip 5, the resize gives -1, -1 and the push then adds 5. Resizing after the clip was
        // added would shift its entry by one.
        out.NotesInKnown.resize(m.ArrangementClips.size(), -1);
        m.ArrangementClips.push_back(clipWithoutNotes(known.ArrangementClips[i]));
        out.NotesInKnown.push_back(static_cast<int64_t>(i));
      });
      // Fills in the clips decoded after the last taken one, so that NotesInKnown is as long as
      // the clip list. This also runs when reading the list failed.
      out.NotesInKnown.resize(m.ArrangementClips.size(), -1);
      return err;
    }
    if (base::equalFold(key, name = "automationEnvelopes")) {
      return readListBeside(s, m.AutomationEnvelopes, knownDigests.AutomationEnvelopes, readAgain,
                            [&](size_t i) { m.AutomationEnvelopes.push_back(known.AutomationEnvelopes[i]); });
    }
    // No value means the key is not one of the three lists and its value is still unread. An
    // optional holding an empty error means a list was read successfully.
    return std::nullopt;
  };
  base::json::StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind == base::json::StreamReader::Kind::kNull) {
    // The text is still checked to its end, so that a malformed one is reported as such and not as
    // an older model.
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
    // The reader stands for this one member: walking the whole field list lets the field with the
    // matching key take the value. The three large lists are in that field list too, but readList
    // has consumed them before this point.
    base::json::MemberReader member(s, key);
    recordFields(member, m);
    if (member.error()) return member.error();
    if (s.failed()) return s.error();
    // An unknown key is allowed, but its value must be passed over or the next key could not be
    // read.
    if (!member.taken() && !s.skipValue()) return s.error();
  }
  if (!s.finish()) return s.error();
  // In the loop a version of 0 counts as not read yet. Here it is refused as well, so a text
  // without a parserVersion is never compared, and one whose version came after the lists is still
  // caught.
  if (m.ParserVersion < kManifestParserVersion) return olderParser();
  return out;
}

namespace {

// Walks a model through the records' field lists, adding up what each value holds.
class SizeCounter {
 public:
  template <class T>
  SizeCounter& field(std::string_view, T& v) {
    // Adds only what the value holds outside itself. Its own bytes are already counted by its
    // holder: the Manifest's size, a vector's slots or a map's node.
    total += count(v);
    return *this;
  }
  template <class T>
  SizeCounter& fieldIfSet(std::string_view key, T& v) {
    // Unset values are counted like set ones, because an emptied string or list may still hold its
    // capacity.
    return field(key, v);
  }
  size_t total = 0;

 private:
  // Takes strings of up to 15 characters as stored inside the object itself. A capacity of 15
  // therefore counts 0, and one of 31 counts 32 with the terminator.
  static size_t heap(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }
  static size_t count(std::string& s) { return heap(s); }
  static size_t count(bool&) { return 0; }
  static size_t count(int64_t&) { return 0; }
  // The compact records need their own overloads. The record template below would walk their field
  // lists, which offer CompactValue proxies and not the packed bytes.
  static size_t count(MidiNote& note) { return note.heapBytes(); }
  static size_t count(AutomationEvent& event) { return event.heapBytes(); }
  template <class T>
  static size_t count(std::optional<T>& v) {
    return v ? count(*v) : 0;
  }
  template <class T>
  static size_t count(std::vector<T>& v) {
    // Counts capacity, not size, as reserved slots take memory too: a list of 5 items with room
    // for 8 counts 8 slots plus whatever the 5 items hold.
    size_t n = v.capacity() * sizeof(T);
    for (T& item : v) n += count(item);
    return n;
  }
  template <class T>
  static size_t count(std::map<std::string, T>& v) {
    constexpr size_t kNode = 4 * sizeof(void*);  // a tree node's links and colour
    size_t n = 0;
    // Each entry is a node of its own: links, key and value, then the text of a long key and
    // whatever the value holds.
    for (auto& [key, item] : v) n += kNode + sizeof(std::string) + sizeof(T) + heap(key) + count(item);
    return n;
  }
  // Takes the remaining records. Strings, optionals, vectors, maps and the compact records are
  // classes too, but their overloads above are the better match.
  template <class T>
    requires std::is_class_v<T>
  static size_t count(T& record) {
    // A fresh counter, because count is static; the sum goes back to the caller, who adds it to
    // its own total.
    SizeCounter inner;
    recordFields(inner, record);
    return inner.total;
  }
};

}  // namespace

size_t approximateBytes(const Manifest& m) {
  SizeCounter counter;
  // The field lists take their records as writable, for the readers; this walk only reads.
  recordFields(counter, const_cast<Manifest&>(m));
  // The walk leaves out the top record's own size, so it is added here. The allocator's overhead
  // is not counted, which is one reason the result is approximate.
  return sizeof(Manifest) + counter.total;
}

}  // namespace ableton
