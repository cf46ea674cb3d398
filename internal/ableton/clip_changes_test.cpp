/*
 * Checks the clip comparison from hand-built sets through to records and finished sentences. The
 * helpers make clips whose track ids match the two tracks that every set built here contains, and
 * a case then changes a few fields between before and after. Where whole sentences are compared,
 * the records first pass through finalizeSemanticChanges, so the expected texts and their order
 * are those of the finished list; the tests of record fields, notes and sample references read the
 * records directly. Starts are written in beats and expected in bars of four beats, so beat 16 is
 * bar 5 and beat 32 is bar 9.
 */
#include "internal/ableton/clip_changes.h"

#include <gtest/gtest.h>

#include "internal/ableton/final_pass.h"
#include "internal/ableton/note_changes.h"

namespace ableton {
namespace {

// Fills only the four fields that identify a track. The index counts from zero, while records show
// a number counting from one.
Track track(std::string id, std::string type, std::string name, int64_t index) {
  Track t;
  t.ID = std::move(id);
  t.Type = std::move(type);
  t.Name = std::move(name);
  t.Index = index;
  return t;
}

// The track id, index and name must agree with the "Drums" track in set(), because a clip is
// matched to its track through them. An empty id makes a clip that can be recognised only by its
// start and name.
ArrangementClip audioClip(std::string id, std::string time, std::string path = "Samples/kick.wav") {
  ArrangementClip c;
  c.ID = std::move(id);
  c.Type = "audio";
  c.TrackID = "12";
  c.TrackIndex = 1;
  c.TrackName = "Drums";
  c.Name = "Kick";
  c.Time = std::move(time);
  c.CurrentStart = "0";
  c.CurrentEnd = "4";
  c.SampleReference.RelativePath = std::move(path);
  return c;
}

// MidiNote takes its texts by position. With no id given, two notes of equal pitch and time have
// equal content, which the duplicate cases rely on; the duration is a fixed quarter beat.
MidiNote note(std::string pitch, std::string time, std::string id = "", std::string enabled = "true") {
  return MidiNote({enabled, id, "", pitch, time, "0.25", "100", "64"});
}

// The empty name is deliberate: the expected sentences call such a clip "Untitled". The start at
// beat 16 puts every note record at bar 5.
ArrangementClip midiClip(std::vector<MidiNote> notes) {
  ArrangementClip c;
  c.ID = "3";
  c.Type = "midi";
  c.TrackID = "20";
  c.TrackIndex = 0;
  c.TrackName = "Keys";
  c.Name = "";
  c.Time = "16";
  c.MidiNotes = std::move(notes);
  return c;
}

// Uses the current parser version so that note activation is compared; the test of older sets
// overwrites it. Both tracks are present even when a case has no clips.
Manifest set(std::vector<ArrangementClip> clips) {
  Manifest m;
  m.ParserVersion = kManifestParserVersion;
  m.Tracks = {track("20", "midi", "Keys", 0), track("12", "audio", "Drums", 1)};
  m.ArrangementClips = std::move(clips);
  return m;
}

// Keeps only the sentences of the finished list, so a case fails on wrong wording, wrong order or
// a missing merge alike.
std::vector<std::string> finalTexts(std::vector<SemanticChange> changes) {
  std::vector<std::string> out;
  for (const auto& c : finalizeSemanticChanges(std::move(changes))) out.push_back(c.Text);
  return out;
}

// Takes identifying fields away one at a time: without a track id the track name stands in, and
// without a clip id the start and name do. The last key, "audio:Drums:4:Kick", therefore changes
// whenever the clip moves.
TEST(ClipChanges, Keys) {
  ArrangementClip c = audioClip("7", "4");
  EXPECT_EQ(clipKey(c), "audio:12:7");
  c.TrackID = "";
  EXPECT_EQ(clipKey(c), "audio:Drums:7");
  c.ID = "";
  EXPECT_EQ(clipKey(c), "audio:Drums:4:Kick");
  EXPECT_EQ(clipTrackDescription(c), "track \"Drums\"");
  EXPECT_EQ(clipTrackDescription(midiClip({})), "midi track \"Keys\"");
}

TEST(ClipChanges, ClipPass) {
  struct Case {
    const char* name;
    std::vector<ArrangementClip> before, after;
    std::vector<std::string> texts;
  };
  // Takes the clip by value, so an edit never reaches the shared kick or anonymous clip that later
  // cases start from. The edit is a plain function pointer, which a lambda converts to only if it
  // captures nothing.
  auto edited = [](ArrangementClip c, void (*edit)(ArrangementClip&)) {
    edit(c);
    return c;
  };
  ArrangementClip kick = audioClip("7", "16");
  // The same clip as kick but without an id. Moving it changes its key, so the comparison sees one
  // clip vanish and another appear.
  ArrangementClip anonymous = audioClip("", "16");
  const Case cases[] = {
      {"same", {kick}, {kick}, {}},
      {"moved with id",
       {kick},
       {edited(kick, [](ArrangementClip& c) { c.Time = "32"; })},
       {"Moved audio clip \"Kick\" on \"Drums\" from bar 5 to bar 9."}},
      {"moved without id",
       {anonymous},
       {edited(anonymous, [](ArrangementClip& c) { c.Time = "32"; })},
       {"Removed audio clip \"Kick\" from \"Drums\" at bar 5.", "Added audio clip \"Kick\" on \"Drums\" at bar 9."}},
      {"start that does not read",
       {kick},
       {edited(kick, [](ArrangementClip& c) { c.Time = "soon"; })},
       {"Moved audio clip \"Kick\" on \"Drums\" from bar 5 to unknown position."}},
      {"moved and resampled",
       {kick},
       {edited(kick,
               [](ArrangementClip& c) {
                 // Two independent edits to one clip must give two records; a move doesn't hide
                 // the new sample.
                 c.Time = "32";
                 c.SampleReference.RelativePath = "Samples/snare.wav";
               })},
       {"Moved audio clip \"Kick\" on \"Drums\" from bar 5 to bar 9.",
        "Changed sample for clip \"Kick\" on \"Drums\" from \"Samples/kick.wav\" to \"Samples/snare.wav\"."}},
      {"range loop and warp markers",
       {kick},
       {edited(kick,
               [](ArrangementClip& c) {
                 // Each of the three edits belongs to a different record. The expected list has
                 // loop, range and warp markers in the finished order, not in the order of these
                 // edits.
                 c.CurrentEnd = "8";
                 c.LoopOn = "true";
                 c.WarpMarkers = {{"1", "0", "0"}};
               })},
       {"Changed clip loop for \"Kick\" on \"Drums\" at bar 5.",
        "Changed clip range for \"Kick\" on \"Drums\" at bar 5.",
        "Changed clip warp markers for \"Kick\" on \"Drums\" at bar 5."}},
      {"two added with one name",
       {},
       {audioClip("1", "0"), audioClip("2", "16")},
       {"Added 2 audio clips \"Kick\" on \"Drums\" at bars 1, 5."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // set() supplies the same tracks on both sides, so any record must come from the clips.
    EXPECT_EQ(finalTexts(semanticClipChanges(set(c.before), set(c.after))), c.texts);
  }
}

// Reads the raw records, since the sentences don't reveal the sort bucket, the count or which side
// a position was stored on.
TEST(ClipChanges, RecordFields) {
  ArrangementClip moved = audioClip("7", "32");
  auto changes = semanticClipChanges(set({audioClip("7", "16")}), set({moved}));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].sortBucket, 4);
  // A move carries a count of 0, unlike the removal below, which counts 1.
  EXPECT_EQ(changes[0].Count, 0);
  EXPECT_EQ(changes[0].BeforePosition.Bar, "5");
  EXPECT_EQ(changes[0].AfterPosition.Bar, "9");
  // The clip's track index is 1, which is shown as track number 2.
  EXPECT_EQ(changes[0].TrackNumber, 2);

  auto removed = semanticClipChanges(set({moved}), set({}));
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].Before, "Samples/kick.wav");
  EXPECT_EQ(removed[0].Count, 1);
  // A removed clip has no place in the after set, yet its old start is stored as AfterPosition:
  // beat 32 gives bar 9. Code that reads the position of a removal must look there.
  EXPECT_EQ(removed[0].AfterPosition.Bar, "9");
}

// Covers the summary sentence first, then the per-note details, then sets from an older parser.
// Notes with an id are paired by it, so a new pitch or time is a change; without an id, equal
// content pairs them and a surplus copy counts as removed.
TEST(ClipChanges, Notes) {
  struct Case {
    const char* name;
    std::vector<MidiNote> before, after;
    const char* text;  // "" for no record
  };
  const Case cases[] = {
      {"unchanged", {note("60", "0")}, {note("60", "0")}, ""},
      {"duplicates removed",
       {note("60", "0"), note("60", "0")},
       {note("60", "0")},
       "Changed MIDI notes in clip \"Untitled\" on midi track \"Keys\": 1 note removed."},
      {"activated",
       {note("60", "0", "1", "false")},
       {note("60", "0", "1", "true")},
       "Changed MIDI notes in clip \"Untitled\" on midi track \"Keys\": 1 note activated."},
      {"pitch and timing",
       {note("60", "0", "1")},
       {note("62", "1", "1")},
       "Changed MIDI notes in clip \"Untitled\" on midi track \"Keys\": 1 pitch change, 1 timing change."},
      {"mixed",
       {note("60", "0", "1"), note("64", "0", "2", "true"), note("67", "0", "3")},
       {note("60", "0", "1"), note("64", "0", "2", "false"), note("72", "2", "4")},
       "Changed MIDI notes in clip \"Untitled\" on midi track \"Keys\": 1 note deactivated, 1 note added, 1 note "
       "removed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto changes = semanticClipChanges(set({midiClip(c.before)}), set({midiClip(c.after)}));
    // Unchanged notes must give no record at all, not a record with an empty text. The check stops
    // here because changes[0] wouldn't exist.
    if (std::string(c.text).empty()) {
      EXPECT_TRUE(changes.empty());
      continue;
    }
    // All the note changes of one clip share a single record, however many kinds of change it sums
    // up.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].Text, c.text);
    EXPECT_EQ(changes[0].Kind, "midi-notes");
    EXPECT_EQ(changes[0].sortBucket, 5);
    EXPECT_EQ(changes[0].AfterPosition.Bar, "5");
  }

  // Per-note details: changed fields in their fixed order, context notes, removed notes last.
  auto changes =
      semanticClipChanges(set({midiClip({note("60", "0", "1"), note("64", "0", "2"), note("67", "0", "3")})}),
                          set({midiClip({note("62", "1", "1", "false"), note("64", "0", "2")})}));
  ASSERT_EQ(changes.size(), 1u);
  const auto& notes = changes[0].MidiNotes;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].Kind, "changed");
  // Note "1" goes from pitch 60 to 62, from beat 0 to 1 and from enabled to disabled, so one entry
  // lists three fields.
  EXPECT_EQ(notes[0].ChangedFields, (std::vector<std::string>{"pitch", "timing", "enabled"}));
  EXPECT_EQ(notes[0].Before.Pitch, 60);
  EXPECT_EQ(notes[0].After.IsEnabled, false);
  EXPECT_EQ(notes[1].Kind, "removed");
  EXPECT_EQ(notes[1].Before.Pitch, 67);
  // Note "2" is the same on both sides. It is kept as context and stays out of the list of
  // changes.
  ASSERT_EQ(changes[0].MidiContext.size(), 1u);
  EXPECT_EQ(changes[0].MidiContext[0].Pitch, 64);

  // Sets too old to store activation report no activation change and no "isEnabled".
  Manifest oldBefore = set({midiClip({note("60", "0", "1", "false")})});
  Manifest oldAfter = set({midiClip({note("60", "0", "1", "true"), note("61", "0", "2")})});
  // Marking just one side as old is enough to drop activation from the whole comparison. Note "1"
  // goes from "false" to "true" here, and the sentence still mentions only the added note.
  oldBefore.ParserVersion = 11;
  auto old = semanticClipChanges(oldBefore, oldAfter);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].Text, "Changed MIDI notes in clip \"Untitled\" on midi track \"Keys\": 1 note added.");
  EXPECT_FALSE(old[0].MidiNotes[0].After.IsEnabled.has_value());
  EXPECT_FALSE(old[0].MidiContext[0].IsEnabled.has_value());
}

// An id alone makes the key when there is one; otherwise the key is built from the content. Equal
// content would collide in a map, so copies get a running suffix: three identical notes fill three
// entries, the third ending in "#3".
TEST(ClipChanges, NoteKeysAndConversion) {
  EXPECT_EQ(midiNoteKey(note("60", "1.5", "9")), "id:9");
  EXPECT_EQ(midiNoteKey(note("60", "1.5")), "content:60:1.5:0.25:100:64");
  auto map = midiNoteMap({note("60", "0"), note("60", "0"), note("60", "0")});
  ASSERT_EQ(map.size(), 3u);
  EXPECT_TRUE(map.contains("content:60:0:0.25:100:64#3"));

  // Neither the pitch nor the time is a number. Both become 0 without failing the conversion,
  // while the readable duration is kept.
  MidiNote odd = note("high", "x", "", "");
  auto n = semanticMidiNote(odd);
  EXPECT_EQ(n.IsEnabled, true);  // the empty text counts as on
  EXPECT_EQ(n.Pitch, 0);
  EXPECT_EQ(n.TimeBeat, 0);
  EXPECT_EQ(n.Duration, 0.25);
  // Text that is neither empty nor a known state leaves the activation unset, which is different
  // from false.
  odd.set(MidiNote::IsEnabled, "unknown");
  EXPECT_FALSE(semanticMidiNote(odd).IsEnabled.has_value());

  // The counts are set in the reverse of the expected order, so the parts must follow their own
  // fixed order. Zero counts are left out, and the plural appears from two on.
  midiNoteChangeCounts counts;
  counts.velocity = 2;
  counts.activated = 1;
  EXPECT_EQ(counts.summaryParts(), (std::vector<std::string>{"1 note activated", "2 velocity changes"}));
}

// The first non-empty of project path, relative path and path stands for a reference.
// "Samples/a.wav" is thus unchanged although its other two paths differ, and entries with three
// empty paths are ignored.
TEST(ClipChanges, SampleReferences) {
  auto ref = [](std::string project, std::string relative, std::string path) {
    FileReference r;
    r.ProjectPath = std::move(project);
    r.RelativePath = std::move(relative);
    r.Path = std::move(path);
    return r;
  };
  Manifest before, after;
  before.FileReferences = {ref("", "", ""), ref("Samples/a.wav", "x", "y"), ref("", "Samples/b.wav", ""),
                           ref("", "", "/abs/c.wav")};
  after.FileReferences = {ref("Samples/a.wav", "changed", "changed"), ref("", "", "/abs/d.wav"),
                          ref("", "", "/abs/c.wav"), ref("", "", "")};
  auto changes = semanticSampleReferenceChanges(before, after);
  // Only the new d.wav and the lost b.wav remain. "/abs/c.wav" is on both sides, and additions
  // come before removals.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].Text, "Added sample reference \"/abs/d.wav\".");
  EXPECT_EQ(changes[0].After, "/abs/d.wav");
  EXPECT_EQ(changes[1].Text, "Removed sample reference \"Samples/b.wav\".");
  EXPECT_EQ(changes[1].Before, "Samples/b.wav");
  EXPECT_TRUE(changes[1].After.empty());
  EXPECT_EQ(changes[1].sortBucket, 7);
}

}  // namespace
}  // namespace ableton
