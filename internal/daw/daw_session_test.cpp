#include "internal/daw/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace daw {
namespace {

Session fullSession() {
  Session s = NewSession("ableton", "Song.als");
  s.ProjectName = "Song";
  s.Tempo = 120.5;
  s.TimeSignatures = {TimeSignature{0, 4, 4}};
  s.Markers = {Marker{"Drop", 32}, Marker{"", 0}};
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
  riff.MidiNotes = {MidiNote{"1", 60, 0.25, 1e-7, 100, 0}, MidiNote{"", 0, 0, 0, 0, 0}};
  bass.Clips = {riff};
  bass.Plugins = {op};
  Track empty;
  empty.SourceIndex = 1;
  empty.Kind = "audio";
  Clip loop;
  loop.Kind = "audio";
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
  EXPECT_EQ(*again, kFullJSON);
  EXPECT_EQ(back->Tracks[0].Clips[0].MidiNotes[0].LengthBeats, 1e-7);
  EXPECT_EQ(back->Markers.size(), 2u);
}

TEST(DawSession, ReadingIsLenientAboutAbsentKeysAndStrictAboutTypes) {
  auto minimal = UnmarshalSession(R"({"Format":"pelmo-session","tracks":null,"tempo":96,"extra":{"x":1}})");
  ASSERT_TRUE(minimal.ok()) << minimal.error().message();
  EXPECT_EQ(minimal->Format, "pelmo-session");  // keys match without regard to case
  EXPECT_EQ(minimal->Tempo, 96);
  EXPECT_TRUE(minimal->Tracks.empty());

  for (const char* bad : {R"({"tracks":{}})", R"({"tempo":"fast"})",
                          R"({"tracks":[{"clips":[{"midiNotes":[{"pitch":1.5}]}]}]})",
                          R"([1])", R"({"format":"pelmo-session"} trailing)", "", R"({"tracks":[{"kind":)"}) {
    EXPECT_FALSE(UnmarshalSession(bad).ok()) << bad;
  }
}

TEST(DawSession, NonFiniteNumbersFailTheWholeSerialisation) {
  Session s = NewSession("ableton", "");
  s.Tempo = std::nan("");
  EXPECT_FALSE(MarshalSession(s).ok());
}

}  // namespace
}  // namespace daw
