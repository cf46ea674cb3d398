/*
 * Checks how a parsed Ableton manifest becomes a session, by building manifests in memory with the
 * track and clip helpers and comparing the fields, warnings and JSON of the result. No set file is
 * read, so a case controls the exact text of a value, including empty and malformed ones. The clip
 * cases depend on the order of the manifest's tracks, because a clip whose key matches no track
 * uses its index as a position in that list.
 */
#include "internal/daw/ableton/session_from_manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace daw::ableton {
namespace {

::ableton::Track track(int64_t index, std::string id, std::string type, std::string name = "") {
  ::ableton::Track t;
  t.Index = index;
  t.ID = std::move(id);
  t.Type = std::move(type);
  t.Name = std::move(name);
  return t;
}

::ableton::ArrangementClip clip(std::string id, std::string trackID, int64_t trackIndex, std::string type) {
  ::ableton::ArrangementClip c;
  c.ID = std::move(id);
  c.TrackID = std::move(trackID);
  c.TrackIndex = trackIndex;
  c.Type = std::move(type);
  return c;
}

TEST(DawSessionFromManifest, AbsentManifest) {
  const Session s = SessionFromManifest("Song.als", nullptr);
  EXPECT_EQ(s.SourceDAW, "ableton");
  EXPECT_EQ(s.SourceDocument, "Song.als");
  EXPECT_TRUE(s.Tracks.empty());
  // The missing manifest is reported as a warning inside an otherwise normal session, since
  // SessionFromManifest returns no error.
  EXPECT_EQ(s.Warnings, std::vector<std::string>{"Ableton manifest was empty."});
}

TEST(DawSessionFromManifest, EmptyManifestJSON) {
  ::ableton::Manifest m;
  m.Tempo = "";
  auto json = MarshalSession(SessionFromManifest("", &m));
  ASSERT_TRUE(json.ok());
  // The empty source document, the tempo of 0 and the empty lists leave no member in the JSON; the
  // tracks list is written even when it is empty.
  EXPECT_EQ(*json, "{\n  \"format\": \"pelmo-session\",\n  \"schemaVersion\": 1,\n  \"sourceDaw\": \"ableton\",\n"
                   "  \"tracks\": []\n}");
}

TEST(DawSessionFromManifest, TempoTexts) {
  struct Case {
    const char* text;
    double tempo;
  };
  // The whole text has to be one finite number: "-1.5e1" is -15, while the leading space, the
  // overflowing "1e999" and "NaN" give 0.
  for (const Case c : {Case{"120", 120}, Case{"", 0}, Case{"-1.5e1", -15}, Case{"fast", 0}, Case{"1e999", 0},
                       Case{"NaN", 0}, Case{" 120", 0}}) {
    ::ableton::Manifest m;
    m.Tempo = c.text;
    EXPECT_EQ(SessionFromManifest("", &m).Tempo, c.tempo) << c.text;
  }
}

TEST(DawSessionFromManifest, TracksAndPlugins) {
  ::ableton::Manifest m;
  ::ableton::Track bass = track(0, "12", "MIDI", "Bass");
  bass.Color = "7";
  ::ableton::Device op;
  op.ID = "3";
  op.Name = "Operator";
  op.Type = "ableton";
  op.StateHash = "sha256:aa";
  ::ableton::Device serum;
  serum.Name = "Serum";
  serum.Type = "VST3";
  serum.Manufacturer = "Xfer";
  serum.RackPath = {"Rack", "Chain"};
  bass.Devices = {op, serum};
  // Types are compared in lower case, "main" and "Master" share one kind, and the unknown "video"
  // falls back to audio.
  m.Tracks = {bass, track(3, "", "group"), track(4, "", "return"), track(5, "", "main"), track(6, "", "Master"),
              track(7, "", "video")};
  const Session s = SessionFromManifest("Song.als", &m);
  ASSERT_EQ(s.Tracks.size(), 6u);
  EXPECT_EQ(s.Tracks[0].ID, "ableton-track-12");
  EXPECT_EQ(s.Tracks[0].SourceID, "12");
  EXPECT_EQ(s.Tracks[0].Kind, "midi");
  EXPECT_EQ(s.Tracks[0].Color, "7");
  // Without an ID the track is named after its manifest index 3, not after its position 1 in the
  // list.
  EXPECT_EQ(s.Tracks[1].ID, "track-3");
  EXPECT_EQ(s.Tracks[1].SourceIndex, 3);
  EXPECT_EQ(s.Tracks[1].Kind, "group");
  EXPECT_EQ(s.Tracks[2].Kind, "return");
  EXPECT_EQ(s.Tracks[3].Kind, "master");
  EXPECT_EQ(s.Tracks[4].Kind, "master");
  EXPECT_EQ(s.Tracks[5].Kind, "audio");

  ASSERT_EQ(s.Tracks[0].Plugins.size(), 2u);
  // A plug-in is stored both under its track and in the session's flat list, so the two sizes
  // agree here.
  ASSERT_EQ(s.Plugins.size(), 2u);
  const PluginRef& p0 = s.Plugins[0];
  EXPECT_EQ(p0.ID, "3");
  // A plug-in refers to the session's prefixed track ID, whereas a clip's TrackID keeps the raw ID
  // of the set.
  EXPECT_EQ(p0.TrackID, "ableton-track-12");
  EXPECT_TRUE(p0.Native);
  EXPECT_EQ(p0.SourceFormat, "ableton");
  EXPECT_EQ(p0.SourceDAW, "ableton");
  EXPECT_EQ(p0.OpaqueStateID, "sha256:aa");
  const PluginRef& p1 = s.Tracks[0].Plugins[1];
  EXPECT_FALSE(p1.Native);
  EXPECT_EQ(p1.SourceFormat, "vst3");
  EXPECT_EQ(p1.Manufacturer, "Xfer");
  EXPECT_EQ(p1.RackPath, (std::vector<std::string>{"Rack", "Chain"}));
}

TEST(DawSessionFromManifest, ClipsFindTheirTracks) {
  ::ableton::Manifest m;
  m.Tracks = {track(0, "10", "audio"), track(1, "11", "midi"), track(2, "", "audio")};
  // The ID wins over the index: index 0 belongs to track 10, yet this clip lands on track 11.
  auto byID = clip("1", "11", 0, "midi");
  // An empty track ID is looked up by index, which matches the third track because that one has no
  // ID either.
  auto byIndexKey = clip("2", "", 2, "audio");
  // No track has the ID 99, so index 1 is used as a position and gives the second track.
  auto byPosition = clip("3", "99", 1, "audio");
  // Position 5 lies past the three tracks, and the -1 below is negative, so both clips are left
  // out with a warning.
  auto lost = clip("4", "99", 5, "audio");
  lost.Name = "Lost \"one\"";
  auto lostNoName = clip("5", "98", -1, "audio");
  // A name of white space alone counts as missing, so the warning shows the clip's ID 5 instead.
  lostNoName.Name = "  ";
  m.ArrangementClips = {byID, byIndexKey, byPosition, lost, lostNoName};
  const Session s = SessionFromManifest("", &m);
  ASSERT_EQ(s.Tracks[1].Clips.size(), 2u);
  EXPECT_EQ(s.Tracks[1].Clips[0].ID, "ableton-clip-1");
  EXPECT_EQ(s.Tracks[1].Clips[0].TrackID, "11");
  EXPECT_EQ(s.Tracks[1].Clips[1].ID, "ableton-clip-3");
  ASSERT_EQ(s.Tracks[2].Clips.size(), 1u);
  EXPECT_EQ(s.Tracks[2].Clips[0].ID, "ableton-clip-2");
  EXPECT_EQ(s.Warnings, (std::vector<std::string>{"Clip \"Lost \\\"one\\\"\" did not match a parsed track.",
                                                  "Clip \"5\" did not match a parsed track."}));
}

TEST(DawSessionFromManifest, ClipConversion) {
  ::ableton::Manifest m;
  m.Tracks = {track(0, "1", "midi")};
  // With no clip ID, the session ID is built from the track ID "1" and the time text "16.5".
  auto a = clip("", "1", 0, "MIDI");
  a.Time = "16.5";
  a.CurrentStart = "8";
  a.CurrentEnd = "16";
  a.Disabled = "TRUE";
  // The second text and the fourth to eighth come back below as ID, pitch, time, length, velocity
  // and off velocity.
  a.MidiNotes = {::ableton::MidiNote({"false", "9", "", "61", "0.5", "0.25", "101.5", "64"})};
  auto loop = clip("2", "1", 0, "midi");
  loop.CurrentStart = "3";
  // Start and end are equal, so the length is taken from the loop: 4 - 0 = 4.
  loop.CurrentEnd = "3";
  loop.LoopStart = "0";
  loop.LoopEnd = "4";
  auto none = clip("3", "1", 0, "midi");
  // Both the current span and the loop are empty, which leaves a length of 0.
  none.CurrentStart = none.CurrentEnd = none.LoopStart = none.LoopEnd = "2";
  m.ArrangementClips = {a, loop, none};
  const Session s = SessionFromManifest("", &m);
  ASSERT_EQ(s.Tracks[0].Clips.size(), 3u);
  const Clip& c = s.Tracks[0].Clips[0];
  EXPECT_EQ(c.ID, "clip-1-16.5");
  EXPECT_EQ(c.Kind, "midi");
  EXPECT_EQ(c.StartBeats, 16.5);
  EXPECT_EQ(c.OffsetBeats, 8);
  EXPECT_EQ(c.LengthBeats, 8);
  EXPECT_TRUE(c.Disabled);
  ASSERT_EQ(c.MidiNotes.size(), 1u);
  EXPECT_EQ(c.MidiNotes[0].ID, "9");
  EXPECT_EQ(c.MidiNotes[0].Pitch, 61);
  EXPECT_EQ(c.MidiNotes[0].TimeBeats, 0.5);
  EXPECT_EQ(c.MidiNotes[0].LengthBeats, 0.25);
  EXPECT_EQ(c.MidiNotes[0].Velocity, 101.5);
  EXPECT_EQ(c.MidiNotes[0].OffVelocity, 64);
  EXPECT_EQ(s.Tracks[0].Clips[1].LengthBeats, 4);
  EXPECT_EQ(s.Tracks[0].Clips[2].LengthBeats, 0);
  auto json = base::json::marshal(s.Tracks[0].Clips[2]);
  ASSERT_TRUE(json.ok());
  // A length of 0 is omitted from the JSON, while a start of 0 is written.
  EXPECT_EQ(*json,
            R"({"id":"ableton-clip-3","sourceId":"3","kind":"midi","trackId":"1","startBeats":0,"offsetBeats":2})");

  // Without its notes the session is the same in everything else.
  Session withoutNotes = SessionFromManifest("", &m, false);
  EXPECT_TRUE(withoutNotes.Tracks[0].Clips[0].MidiNotes.empty());
  Session expected = s;
  expected.Tracks[0].Clips[0].MidiNotes.clear();
  EXPECT_EQ(MarshalSession(withoutNotes).value(), MarshalSession(expected).value());
}

TEST(DawSessionFromManifest, AssetsArePathsSeenOnce) {
  ::ableton::Manifest m;
  m.Tracks = {track(0, "1", "audio")};
  auto a = clip("1", "1", 0, "audio");
  a.SampleReference.Path = "/Users/me/Project/Samples/kick.wav";
  a.SampleReference.ProjectPath = "Samples/kick.wav";
  auto b = clip("2", "1", 0, "audio");
  // This is the same path as the first clip's, so no second asset appears.
  b.SampleReference.ProjectPath = "Samples/kick.wav";
  auto rel = clip("3", "1", 0, "audio");
  rel.SampleReference.RelativePath = "../Shared/snare.wav";
  // The relative path is preferred as the asset's path, and this one is not kept as the source
  // path because it does not begin with a slash.
  rel.SampleReference.Path = "C:/Samples/snare.wav";
  auto none = clip("4", "1", 0, "audio");
  m.ArrangementClips = {a, b, rel, none};
  ::ableton::FileReference same;
  same.ProjectPath = "Samples/kick.wav";
  ::ableton::FileReference extra;
  extra.Path = "/Library/hat.aif";
  ::ableton::FileReference empty;
  // Only the middle reference adds an asset: the first repeats a clip's path and the last has no
  // path at all. Assets found through clips come before it.
  m.FileReferences = {same, extra, empty};
  const Session s = SessionFromManifest("", &m);
  ASSERT_EQ(s.Assets.size(), 3u);
  EXPECT_EQ(s.Assets[0].Path, "Samples/kick.wav");
  EXPECT_EQ(s.Assets[0].ID, "Samples/kick.wav");
  EXPECT_EQ(s.Assets[0].Kind, "audio");
  EXPECT_EQ(s.Assets[0].SourcePath, "/Users/me/Project/Samples/kick.wav");
  EXPECT_EQ(s.Assets[1].Path, "../Shared/snare.wav");
  EXPECT_EQ(s.Assets[1].SourcePath, "");
  EXPECT_EQ(s.Assets[2].Path, "/Library/hat.aif");
  EXPECT_EQ(s.Assets[2].SourcePath, "/Library/hat.aif");
  EXPECT_EQ(s.Tracks[0].Clips[3].AudioRef, "");
}

TEST(DawSessionFromManifest, LaterTrackWithTheSameKeyTakesTheClips) {
  ::ableton::Manifest m;
  // Both tracks have the key "id:5", and the map keeps the position stored last.
  m.Tracks = {track(0, "5", "audio", "first"), track(1, "5", "audio", "second")};
  m.ArrangementClips = {clip("1", "5", 0, "audio")};
  const Session s = SessionFromManifest("", &m);
  EXPECT_TRUE(s.Tracks[0].Clips.empty());
  EXPECT_EQ(s.Tracks[1].Clips.size(), 1u);
}

}  // namespace
}  // namespace daw::ableton
