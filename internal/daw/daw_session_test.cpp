/*
 * Pins down the JSON form of a session in both directions. Builders make a session with many kinds
 * of values and one with a heavily repeated pattern; MarshalSession turns them into text,
 * UnmarshalSession reads that back, and a second write must give the same bytes. Handwritten JSON
 * then covers what a reader accepts, refuses or cuts short, above all clips that refer to another
 * clip's notes.
 */
#include "internal/daw/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace daw {
namespace {

// Builds the session that kFullJSON spells out, so the two must be changed together. Some values
// are left blank on purpose, to show which keys disappear and which are written even when zero.
Session fullSession() {
  Session s = NewSession("ableton", "Song.als");
  s.ProjectName = "Song";
  s.Tempo = 120.5;
  s.TimeSignatures = {TimeSignature{0, 4, 4}};
  s.Markers = {Marker{"Drop", 32}, Marker{"", 0}};
  // The same reference goes into the track and into the session's own list, so the expected text
  // holds it twice. Its empty fourth value has no key there.
  PluginRef op{"7", "ableton-track-12", "Operator", "", {"Rack"}, "ableton", "ableton", true, "sha256:ab"};
  Track bass;
  bass.ID = "ableton-track-12";
  bass.SourceID = "12";
  bass.Name = "Bass";
  bass.Kind = "midi";
  bass.Color = "5";
  Clip riff;
  riff.ID = "ableton-clip-3";
  riff.SourceID = "3";
  riff.Name = "Riff";
  riff.Kind = "midi";
  riff.TrackID = "12";
  riff.LengthBeats = 8;
  riff.Disabled = true;
  // The second note is all zeros: pitch, timeBeats and lengthBeats are still written as 0, while
  // the id and the velocity are left out.
  riff.MidiNotes = {MidiNote{"1", 60, 0.25, 1e-7, 100, 0}, MidiNote{"", 0, 0, 0, 0, 0}};
  bass.Clips = {riff};
  bass.Plugins = {op};
  Track empty;
  empty.SourceIndex = 1;
  empty.Kind = "audio";
  Clip loop;
  loop.Kind = "audio";
  // Very large and very small numbers switch to exponents without padding: this one is written as
  // 1e+21, the riff's note length as 1e-7.
  loop.StartBeats = 1e21;
  loop.OffsetBeats = -2;
  loop.AudioRef = "a.wav";
  empty.Clips = {loop};
  s.Tracks = {bass, empty};
  s.Assets = {Asset{"a.wav", "a.wav", "audio", "/x/a.wav"}, Asset{"", "b.wav", "", ""}};
  s.Plugins = {op};
  s.Warnings = {"Clip \"<1>\" did not match a parsed track."};
  return s;
}

// Compared byte for byte, so key order, the two-space indent and the missing final line break all
// matter. Being a raw string, it shows the escapes in the warning just as they stand in the
// output.
constexpr const char* kFullJSON = R"({
  "format": "pelmo-session",
  "schemaVersion": 1,
  "sourceDaw": "ableton",
  "sourceDocument": "Song.als",
  "projectName": "Song",
  "tempo": 120.5,
  "timeSignatures": [
    {
      "startBeats": 0,
      "numerator": 4,
      "denominator": 4
    }
  ],
  "markers": [
    {
      "name": "Drop",
      "startBeats": 32
    },
    {
      "startBeats": 0
    }
  ],
  "tracks": [
    {
      "id": "ableton-track-12",
      "sourceId": "12",
      "sourceIndex": 0,
      "name": "Bass",
      "kind": "midi",
      "color": "5",
      "clips": [
        {
          "id": "ableton-clip-3",
          "sourceId": "3",
          "name": "Riff",
          "kind": "midi",
          "trackId": "12",
          "startBeats": 0,
          "lengthBeats": 8,
          "disabled": true,
          "midiNotes": [
            {
              "id": "1",
              "pitch": 60,
              "timeBeats": 0.25,
              "lengthBeats": 1e-7,
              "velocity": 100
            },
            {
              "pitch": 0,
              "timeBeats": 0,
              "lengthBeats": 0
            }
          ]
        }
      ],
      "plugins": [
        {
          "id": "7",
          "trackId": "ableton-track-12",
          "name": "Operator",
          "rackPath": [
            "Rack"
          ],
          "sourceFormat": "ableton",
          "sourceDaw": "ableton",
          "native": true,
          "opaqueStateId": "sha256:ab"
        }
      ]
    },
    {
      "sourceIndex": 1,
      "kind": "audio",
      "clips": [
        {
          "kind": "audio",
          "startBeats": 1e+21,
          "offsetBeats": -2,
          "audioRef": "a.wav"
        }
      ]
    }
  ],
  "assets": [
    {
      "id": "a.wav",
      "path": "a.wav",
      "kind": "audio",
      "sourcePath": "/x/a.wav"
    },
    {
      "path": "b.wav"
    }
  ],
  "plugins": [
    {
      "id": "7",
      "trackId": "ableton-track-12",
      "name": "Operator",
      "rackPath": [
        "Rack"
      ],
      "sourceFormat": "ableton",
      "sourceDaw": "ableton",
      "native": true,
      "opaqueStateId": "sha256:ab"
    }
  ],
  "warnings": [
    "Clip \"\u003c1\u003e\" did not match a parsed track."
  ]
})";

TEST(DawSession, NewSessionAndEmptyJSON) {
  const Session s = NewSession("fl-studio", "");
  EXPECT_EQ(s.Format, "pelmo-session");
  EXPECT_EQ(s.SchemaVersion, 1);
  EXPECT_EQ(s.SourceDAW, "fl-studio");
  auto json = MarshalSession(s);
  ASSERT_TRUE(json.ok());
  // An empty track list is still written as [], while the empty source document and the other
  // unset fields have no key.
  EXPECT_EQ(*json, "{\n  \"format\": \"pelmo-session\",\n  \"schemaVersion\": 1,\n  \"sourceDaw\": \"fl-studio\",\n"
                   "  \"tracks\": []\n}");
}

TEST(DawSession, GoldenJSONAndReadBack) {
  const Session s = fullSession();
  auto json = MarshalSession(s);
  ASSERT_TRUE(json.ok()) << json.error().message();
  EXPECT_EQ(*json, kFullJSON);

  auto back = UnmarshalSession(*json);
  ASSERT_TRUE(back.ok()) << back.error().message();
  auto again = MarshalSession(*back);
  ASSERT_TRUE(again.ok());
  // Comparing the second text checks every written value of the session that was read, without a
  // comparison field by field.
  EXPECT_EQ(*again, kFullJSON);
  EXPECT_EQ(back->Tracks[0].Clips[0].MidiNotes[0].LengthBeats, 1e-7);
  EXPECT_EQ(back->Markers.size(), 2u);
}

TEST(DawSession, ReadingIsLenientAboutAbsentKeysAndStrictAboutTypes) {
  // Covers three liberties at once: a null list reads as an empty one, an unknown key is ignored
  // with all it holds, and missing keys leave their fields at the defaults.
  auto minimal = UnmarshalSession(R"({"Format":"pelmo-session","tracks":null,"tempo":96,"extra":{"x":1}})");
  ASSERT_TRUE(minimal.ok()) << minimal.error().message();
  EXPECT_EQ(minimal->Format, "pelmo-session");  // keys match without regard to case
  EXPECT_EQ(minimal->Tempo, 96);
  EXPECT_TRUE(minimal->Tracks.empty());

  // In order: an object for a list, text for a number, a fraction for a whole number, a top level
  // that is no object, text after the end, empty input and input that breaks off.
  for (const char* bad : {R"({"tracks":{}})", R"({"tempo":"fast"})",
                          R"({"tracks":[{"clips":[{"midiNotes":[{"pitch":1.5}]}]}]})",
                          R"([1])", R"({"format":"pelmo-session"} trailing)", "", R"({"tracks":[{"kind":)"}) {
    EXPECT_FALSE(UnmarshalSession(bad).ok()) << bad;
  }
}

size_t occurrences(std::string_view text, std::string_view word) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// One pattern placed many times, as FL Studio keeps it.
Session placedPattern(size_t notes, size_t placements) {
  Session s = NewSession("fl-studio", "Dense.flp");
  Track track;
  track.Kind = "midi";
  Clip clip;
  clip.ID = "fl-pattern-1";
  clip.Kind = "midi";
  clip.LengthBeats = 4;
  // Pitches run from 36 to 83 and starts from 0 to 3.75, inside the four beats of the clip. From
  // note 48 on, the notes repeat earlier ones exactly.
  for (size_t i = 0; i < notes; ++i) clip.MidiNotes.push_back({"", static_cast<int64_t>(36 + i % 48), 0.25 * (i % 16), 0.25, 100, 64});
  for (size_t i = 0; i < placements; ++i) {
    // Only the start changes between placements; the id and the notes stay equal, which is what
    // makes them repeats.
    clip.StartBeats = 4.0 * static_cast<double>(i);
    track.Clips.push_back(clip);
  }
  s.Tracks = {track};
  return s;
}

// The record stays in proportion to what the project holds: a pattern placed thousands of times
// writes its notes once and each placement by reference, and reads back with every copy. A
// project of few repeats keeps the form every earlier reader knows.
TEST(DawSession, RepeatedNotesAreWrittenOnceWhenTheyWouldDwarfTheRecord) {
  struct Case {
    size_t notes, placements;
    size_t notesWritten;
  };
  // In the first case all 16 * 100 = 1600 notes are written out. In the second that would be
  // 70,000 notes, so the 100 of the pattern are written once. The switch lies somewhere between
  // the two, and the test does not fix where.
  for (const Case& c : {Case{16, 100, 1600}, Case{100, 700, 100}}) {
    SCOPED_TRACE(c.placements);
    const Session s = placedPattern(c.notes, c.placements);
    auto json = MarshalSession(s);
    ASSERT_TRUE(json.ok()) << json.error().message();
    // Every note writes its pitch, even a zero, so counting that key counts the notes written.
    EXPECT_EQ(occurrences(*json, "\"pitch\""), c.notesWritten);
    auto back = UnmarshalSession(*json);
    ASSERT_TRUE(back.ok()) << back.error().message();
    ASSERT_EQ(back->Tracks[0].Clips.size(), c.placements);
    for (const Clip& clip : back->Tracks[0].Clips) ASSERT_EQ(clip.MidiNotes, s.Tracks[0].Clips[0].MidiNotes);
    EXPECT_EQ(back->Tracks[0].Clips.back().StartBeats, 4.0 * static_cast<double>(c.placements - 1));
    EXPECT_TRUE(back->Warnings.empty());
    auto again = MarshalSession(*back);
    ASSERT_TRUE(again.ok());
    // Reading expands the references into full copies, so this also shows that the writer folds
    // them up again in the same way.
    EXPECT_EQ(*again, *json);
  }
}

// A small record cannot make a reader copy notes without bound, and a reference must name an
// earlier clip.
TEST(DawSession, ReferencesToNotesAreBoundedAndPointBack) {
  std::string clips = R"({"kind":"midi","startBeats":0,"midiNotes":[)";
  for (int i = 0; i < 1000; ++i) clips += std::string(i == 0 ? "" : ",") + R"({"pitch":60,"timeBeats":0,"lengthBeats":1})";
  clips += "]}";
  // Clips are counted from 1, so each of these refers to the first one with its 1000 notes.
  for (int i = 0; i < 1500; ++i) clips += R"(,{"kind":"midi","startBeats":0,"midiNotesOf":1})";
  auto read = UnmarshalSession(R"({"format":"pelmo-session","tracks":[{"kind":"midi","clips":[)" + clips + "]}]}");
  ASSERT_TRUE(read.ok()) << read.error().message();
  size_t copied = 0;
  for (const Clip& clip : read->Tracks[0].Clips) copied += clip.MidiNotes.size();
  // The 1500 references ask for 1,500,000 notes, but copying ends at 1,000,000, which is 1000
  // references. The other 500 clips stay without notes, and a single warning speaks for them all.
  // The extra 1000 are the first clip's own.
  EXPECT_EQ(copied, 1000u + 1000000u);
  EXPECT_THAT(read->Warnings, testing::ElementsAre(testing::HasSubstr("without their notes")));

  // In order: a clip that names itself, one that names a later clip, a negative number, and a
  // number given as text.
  for (const char* bad : {R"({"tracks":[{"clips":[{"midiNotesOf":1}]}]})",
                          R"({"tracks":[{"clips":[{"midiNotesOf":2},{"midiNotes":[{"pitch":1}]}]}]})",
                          R"({"tracks":[{"clips":[{"midiNotes":[{"pitch":1}]},{"midiNotesOf":-1}]}]})",
                          R"({"tracks":[{"clips":[{"midiNotes":[{"pitch":1}]},{"midiNotesOf":"1"}]}]})"}) {
    EXPECT_FALSE(UnmarshalSession(bad).ok()) << bad;
  }
}

TEST(DawSession, NonFiniteNumbersFailTheWholeSerialisation) {
  Session s = NewSession("ableton", "");
  // JSON has no way to write NaN, so the call must fail instead of returning a text with a gap or
  // a made-up value.
  s.Tempo = std::nan("");
  EXPECT_FALSE(MarshalSession(s).ok());
}

}  // namespace
}  // namespace daw
