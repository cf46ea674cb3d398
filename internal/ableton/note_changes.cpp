/*
 * Matches the notes of a clip's two versions by key, compares each matched pair on the stored
 * texts, and folds the differences into one change record. midiNoteSemanticChange drives it: equal
 * lists end at once, otherwise midiNoteMap keys both lists, one pass over the new notes finds
 * additions and changes, and a pass over the old notes finds removals. The counters gathered on
 * the way decide whether there is a record at all and supply its sentence. The maps hold pointers
 * into the callers' note vectors, so neither vector may change while a map is in use.
 */
#include "internal/ableton/note_changes.h"

#include "internal/ableton/clip_changes.h"
#include "internal/ableton/record_builders.h"
#include "internal/base/numbers.h"
#include "internal/base/quote.h"

namespace ableton {

std::vector<std::string> midiNoteChangeCounts::summaryParts() const {
  struct Counter {
    int64_t n;
    const char* singular;
    const char* plural;
  };
  const Counter counters[] = {
      {activated, "note activated", "notes activated"},
      {deactivated, "note deactivated", "notes deactivated"},
      {added, "note added", "notes added"},
      {removed, "note removed", "notes removed"},
      {pitch, "pitch change", "pitch changes"},
      {timing, "timing change", "timing changes"},
      {duration, "duration change", "duration changes"},
      {velocity, "velocity change", "velocity changes"},
  };
  std::vector<std::string> parts;
  for (const auto& c : counters) {
    if (c.n > 0) parts.push_back(countLabel(c.n, c.singular, c.plural));
  }
  return parts;
}

// Decides whether a record is made, so a new counter must be added both here and to the table in
// summaryParts.
bool midiNoteChangeCounts::any() const {
  return activated > 0 || deactivated > 0 || added > 0 || removed > 0 || pitch > 0 || timing > 0 || duration > 0 ||
         velocity > 0;
}

std::string midiNoteKey(const MidiNote& note) {
  // With an ID, an edited note still finds its old self and shows as changed. Without one the
  // content is the key, so a new pitch shows as one note removed and one added. Activation is not
  // part of the content key, so switching such a note on or off still matches.
  if (!note.empty(MidiNote::ID)) return "id:" + note.text(MidiNote::ID);
  std::string key = "content:";
  MidiNote::TextBuffer buffer;
  for (MidiNote::Field f : {MidiNote::Pitch, MidiNote::Time, MidiNote::Duration, MidiNote::Velocity}) {
    key += note.text(f, buffer);
    key += ':';
  }
  key += note.text(MidiNote::OffVelocity, buffer);
  return key;
}

std::map<std::string, const MidiNote*> midiNoteMap(const std::vector<MidiNote>& notes) {
  std::map<std::string, const MidiNote*> map;
  // Counts notes per plain key, before any suffix. Duplicates therefore pair up by their order in
  // each list: two equal notes reduced to one leave the old "#2" without a partner, which is one
  // removal.
  std::map<std::string, int64_t> seen;
  for (const auto& note : notes) {
    const std::string key = midiNoteKey(note);
    const int64_t n = ++seen[key];
    std::string unique = n == 1 ? key : key + "#" + std::to_string(n);
    // A first note whose key happens to end in "#2" must not be replaced by a later duplicate.
    while (map.contains(unique)) unique += "#";
    map[std::move(unique)] = &note;
  }
  return map;
}

SemanticMidiNote semanticMidiNote(const MidiNote& note) {
  SemanticMidiNote n;
  MidiNote::TextBuffer buffer;
  const std::string_view enabled = note.text(MidiNote::IsEnabled, buffer);
  // Any text besides "false" and "unknown" counts as enabled, an empty one included.
  if (enabled != "unknown") n.IsEnabled = enabled != "false";
  n.ID = note.text(MidiNote::ID);
  // Texts that don't parse become 0. This can't hide a change, because notes are compared by text
  // and not by these numbers.
  n.Pitch = base::parseInt64(note.text(MidiNote::Pitch, buffer)).value_or(0);
  n.TimeBeat = parseFloat(note.text(MidiNote::Time, buffer)).value_or(0);
  n.Duration = parseFloat(note.text(MidiNote::Duration, buffer)).value_or(0);
  n.Velocity = parseFloat(note.text(MidiNote::Velocity, buffer)).value_or(0);
  n.OffVelocity = parseFloat(note.text(MidiNote::OffVelocity, buffer)).value_or(0);
  return n;
}

namespace {

// "unknown" is not disabled, so a note going from "unknown" to "true" counts as no change.
bool isDisabled(const MidiNote& note) { return note.text(MidiNote::IsEnabled) == "false"; }

}  // namespace

SemanticChange midiNoteSemanticChange(const ArrangementClip& before, const ArrangementClip& after, const Track& track) {
  return midiNoteSemanticChange(before.MidiNotes, after, track);
}

SemanticChange midiNoteSemanticChange(const std::vector<MidiNote>& beforeNotes, const ArrangementClip& after,
                                      const Track& track) {
  // Most clips of an edited set are untouched: equal notes change nothing, and keying a large
  // clip's notes costs far more than comparing them.
  if (beforeNotes == after.MidiNotes) return {};
  const auto oldNotes = midiNoteMap(beforeNotes);
  const auto newNotes = midiNoteMap(after.MidiNotes);
  midiNoteChangeCounts counts;
  std::vector<SemanticMidiChange> changes;
  // Unchanged notes are converted only for a clip that has a record: most clips have none.
  std::vector<const MidiNote*> context;
  // The map runs in string order of the keys, so "id:10" comes before "id:2"; the changes and the
  // context notes follow that order, not time.
  for (const auto& [key, note] : newNotes) {
    auto found = oldNotes.find(key);
    if (found == oldNotes.end()) {
      ++counts.added;
      changes.push_back({kActionAdded, {}, {}, semanticMidiNote(*note)});
      continue;
    }
    const MidiNote& old = *found->second;
    std::vector<std::string> fields;
    if (!old.sameText(MidiNote::Pitch, *note)) fields.push_back("pitch");
    if (!old.sameText(MidiNote::Time, *note)) fields.push_back("timing");
    if (!old.sameText(MidiNote::Duration, *note)) fields.push_back("duration");
    // Both velocities share one field, so a note that changes in both counts once.
    if (!old.sameText(MidiNote::Velocity, *note) || !old.sameText(MidiNote::OffVelocity, *note)) {
      fields.push_back("velocity");
    }
    const bool enabledChanged = isDisabled(old) != isDisabled(*note);
    if (enabledChanged) fields.push_back("enabled");
    if (fields.empty()) {
      context.push_back(note);
      continue;
    }
    // One note can raise several counters: moved and transposed, it counts under timing and under
    // pitch. "enabled" is left to the line after the loop, since its counter depends on the
    // direction.
    for (const auto& field : fields) {
      if (field == "pitch") ++counts.pitch;
      if (field == "timing") ++counts.timing;
      if (field == "duration") ++counts.duration;
      if (field == "velocity") ++counts.velocity;
    }
    if (enabledChanged) ++(isDisabled(*note) ? counts.deactivated : counts.activated);
    // Moves fields away, so the counting has to come first.
    changes.push_back({kActionChanged, std::move(fields), semanticMidiNote(old), semanticMidiNote(*note)});
  }
  for (const auto& [key, note] : oldNotes) {
    if (newNotes.contains(key)) continue;
    ++counts.removed;
    changes.push_back({kActionRemoved, {}, semanticMidiNote(*note), {}});
  }
  // Reached for lists that differ only in the order of notes with IDs: the early comparison fails,
  // yet every key finds an equal partner.
  if (!counts.any()) return {};

  SemanticChange c = baseClipChange(kKindMidiNotes, kActionChanged, after, track);
  const SemanticPosition position = clipPosition(after);
  c.AfterPosition = position;
  appendPosition(c.Positions, position);
  c.sortBucket = kBucketMidiNotes;
  c.MidiNotes = std::move(changes);
  c.MidiContext.reserve(context.size());
  for (const auto* note : context) c.MidiContext.push_back(semanticMidiNote(*note));
  const auto parts = counts.summaryParts();
  std::string summary;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) summary += ", ";
    summary += parts[i];
  }
  c.Text = "Changed MIDI notes in clip " + base::quote(fallback(after.Name, "Untitled")) + " on " +
           clipTrackDescription(after) + ": " + summary + ".";
  return c;
}

}  // namespace ableton
