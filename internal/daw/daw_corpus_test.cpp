// Real projects saved by the DAWs: every one must read into a session, and every session must
// survive being written by both project writers and read back. Skipped when the corpus is absent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "internal/ableton/set_reader.h"
#include "internal/base/unicode.h"
#include "internal/daw/ableton/session_from_manifest.h"
#include "internal/daw/ableton/set_writer.h"
#include "internal/daw/display_name.h"
#include "internal/daw/flstudio/flp_reader.h"
#include "internal/daw/flstudio/flp_writer.h"
#include "internal/daw/session.h"
#include "internal/testing/temp_dir.h"

namespace daw {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpusFiles(const std::string& folder, const std::string& ext) {
  std::vector<fs::path> out;
  const fs::path dir = testing_support::corpusDir();
  if (dir.empty()) return out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir / folder, ec)) {
    if (entry.path().extension() == ext) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Counts {
  size_t clips = 0;
  size_t notes = 0;
  bool operator==(const Counts&) const = default;
};

// What the FL Studio writer keeps of a session: enabled MIDI clips and enabled audio clips that
// play a file, on tracks that are not group, return or master tracks.
Counts flWritable(const Session& s) {
  Counts c;
  for (const Track& t : s.Tracks) {
    if (t.Kind == "group" || t.Kind == "return" || t.Kind == "master") continue;
    for (const Clip& clip : t.Clips) {
      if (clip.Disabled) continue;
      if (clip.Kind == "midi" || (clip.Kind == "audio" && !base::trimSpace(clip.AudioRef).empty())) {
        ++c.clips;
        c.notes += clip.MidiNotes.size();
      }
    }
  }
  return c;
}

// What the Ableton writer keeps: every clip of every track that is not a return or master track.
Counts abletonWritable(const Session& s) {
  Counts c;
  for (const Track& t : s.Tracks) {
    if (t.Kind == "return" || t.Kind == "master") continue;
    for (const Clip& clip : t.Clips) {
      ++c.clips;
      c.notes += clip.MidiNotes.size();
    }
  }
  return c;
}

Counts all(const Session& s) {
  Counts c;
  for (const Track& t : s.Tracks) {
    for (const Clip& clip : t.Clips) {
      ++c.clips;
      c.notes += clip.MidiNotes.size();
    }
  }
  return c;
}

// Writes the session with both writers, reads each result back and compares what was kept.
void expectRoundTrips(const Session& s, const std::string& name) {
  auto flp = flstudio::MarshalProject(&s);
  ASSERT_TRUE(flp.ok()) << name << ": " << flp.error().message();
  auto fromFlp = flstudio::ParseBytes(*flp, "", "x.flp");
  ASSERT_TRUE(fromFlp.ok()) << name << ": " << fromFlp.error().message();
  // Without playlist items the reader makes one track per sampler channel instead.
  if (flWritable(s).clips > 0) {
    EXPECT_EQ(all(*fromFlp), flWritable(s)) << name << " through FL Studio";
  }

  auto als = ableton::MarshalSet(&s);
  ASSERT_TRUE(als.ok()) << name << ": " << als.error().message();
  auto manifest = ::ableton::ParseBytes(*als);
  ASSERT_TRUE(manifest.ok()) << name << ": " << manifest.error().message();
  const Session fromAls = ableton::SessionFromManifest("x.als", &*manifest);
  EXPECT_EQ(all(fromAls), abletonWritable(s)) << name << " through Ableton Live";
  EXPECT_TRUE(fromAls.Warnings.empty()) << name;
}

TEST(DawCorpus, FLStudioProjectsReadAndRoundTrip) {
  const auto files = corpusFiles("flp", ".flp");
  if (files.empty()) GTEST_SKIP() << "no corpus";
  for (const fs::path& file : files) {
    auto s = flstudio::ParseFile(file.string(), file.parent_path().string());
    ASSERT_TRUE(s.ok()) << file << ": " << s.error().message();
    EXPECT_EQ(s->SourceDAW, "fl-studio");
    auto json = MarshalSession(*s);
    ASSERT_TRUE(json.ok()) << file << ": " << json.error().message();
    auto back = UnmarshalSession(*json);
    ASSERT_TRUE(back.ok()) << file;
    EXPECT_EQ(*MarshalSession(*back), *json) << file;
    expectRoundTrips(*s, file.filename().string());
  }
}

// What each real project holds, as FL Studio shows it: its tempo (FL Studio 8 and 9 in their
// older tempo event), the playlist tracks that hold its clips, numbered as its version numbers
// them, every sample it names (saved on Windows, most name them with "\\"), and what the session
// cannot hold: patterns never placed, the arrangements FL Studio does not show.
TEST(DawCorpus, FLStudioProjectsKeepTempoTracksAndSamples) {
  if (testing_support::corpusDir().empty()) GTEST_SKIP() << "no corpus";
  const struct {
    const char* file;
    double tempo;
    size_t tracks;
    size_t clips;  // automation clips and channels without a sample are not read
    std::vector<std::string> firstTrackNames;
    std::vector<std::string> sampleNames;  // the display names of the first samples
    std::vector<std::string> leftOut;      // the session's warnings
  } cases[] = {
      {"lz__Distant_Horizons.flp", 140, 13, 40, {"Intro Bell", "Intro Choir", "Intro Violin", "Harmony"},
       {"HQ_SmoothInvSaw_Dist"}, {"68 notes of 1 pattern never placed in the playlist: Pattern 12"}},
      {"nodeflp__audio-clip.flp", 140, 2, 2, {"Main automation", "SYM_STR_C_2"},
       {"CB_Kick", "CB_Clap", "CB_Hat", "CB_Snare", "SYM_STR_C_2"}, {}},
      {"nodeflp__listen-to-my-synthesizer.flp", 140, 32, 283, {}, {"VEC1 Cymbals CR 001"},
       {"446 notes of 4 patterns never placed in the playlist: trans #2, bass #3, bass #2 and 1 more"}},
      {"nodeflp__native-plugins.flp", 140, 1, 1, {}, {}, {"4 notes of 1 pattern never placed in the playlist: Pattern 1"}},
      {"nodeflp__nucleon-orbit.flp", 132, 8, 32, {}, {},
       {"142 notes of 4 patterns never placed in the playlist: Arp, Bass, Drums #3 and 1 more"}},
      {"lz__Swizzle.flp", 140, 4, 4, {"VEC3 Bassdrums Breakbeat 20 #2", "VEC3 Claps 005"},
       {"VEC3 Bassdrums Breakbeat 20", "VEC3 Claps 005", "VEC3 Claps 026", "VEC3 Cymbals HH Closed 09"},
       {"56 notes of 1 pattern never placed in the playlist: Pattern 1"}},
      {"lz__Doom_E1M2_Remix.flp", 140, 4, 4, {"VEC2 Bassdrums Breakbeat 04"}, {"VEC2 Bassdrums Breakbeat 04"},
       {"116 notes of 1 pattern never placed in the playlist: Pattern 1"}},
      {"lz__Beyond_Flex.flp", 140, 1, 1, {}, {},
       {"212 notes of 3 patterns never placed in the playlist: Pattern 1, Pattern 2, Pattern 3"}},
      // Its pattern of 12 channels, placed 4 times, is 12 tracks of 4 clips in place of one track.
      {"pyflp__FL_20.8.4.flp", 69.42, 23, 65, {}, {"22in Kick"}, {}},
      // Two arrangements; the file says FL Studio shows the second.
      {"pyflp__FL_20.8.3.flp", 69.42, 2, 1, {"Max Size", "Min Size"}, {},
       {"1 other arrangement with 4 clips: \"1st arrangement\" (\"2nd arrangement\", the one FL Studio shows, was "
        "converted)"}},
      {"pyflp__multi-channel.flp", 140, 0, 0, {}, {}, {"2 notes of 1 pattern never placed in the playlist: Pattern 1"}},
      {"dawtool__auto-basic2.flp", 156.188, 1, 0, {}, {"coin"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = testing_support::corpusDir() / "flp" / c.file;
    auto s = flstudio::ParseFile(file.string(), "");
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_DOUBLE_EQ(s->Tempo, c.tempo);
    EXPECT_EQ(s->Tracks.size(), c.tracks);
    EXPECT_EQ(all(*s).clips, c.clips);
    for (size_t i = 0; i < c.firstTrackNames.size() && i < s->Tracks.size(); ++i) {
      EXPECT_EQ(s->Tracks[i].Name, c.firstTrackNames[i]);
    }
    // Channels are named as FL Studio names them (FL Studio 12 on: "Instrument track", "Layer"),
    // never by their number.
    for (const Track& t : s->Tracks) EXPECT_FALSE(t.Name.starts_with("Channel ")) << t.Name;
    ASSERT_GE(s->Assets.size(), c.sampleNames.size());
    for (size_t i = 0; i < c.sampleNames.size(); ++i) {
      EXPECT_EQ(safeDisplayName(s->Assets[i].Path, ""), c.sampleNames[i]);
    }
    EXPECT_EQ(s->Warnings, c.leftOut);
  }
}

// In nucleon-orbit, "Lead" is placed at beat 0 playing its pattern's first 32 beats, and at beats 32
// and 96 playing the next 32: each clip plays the part FL Studio plays.
TEST(DawCorpus, CutPatternClipsPlayThePartFLStudioPlays) {
  if (testing_support::corpusDir().empty()) GTEST_SKIP() << "no corpus";
  auto s = flstudio::ParseFile((testing_support::corpusDir() / "flp" / "nodeflp__nucleon-orbit.flp").string(), "");
  ASSERT_TRUE(s.ok()) << s.error().message();
  std::vector<const Clip*> leads;
  for (const Track& t : s->Tracks) {
    for (const Clip& c : t.Clips) {
      if (c.Name == "Lead") leads.push_back(&c);
    }
  }
  ASSERT_EQ(leads.size(), 3u);
  std::map<double, std::vector<int64_t>> keysAt;
  for (const Clip* c : leads) {
    EXPECT_DOUBLE_EQ(c->LengthBeats, 32);
    for (const MidiNote& n : c->MidiNotes) {
      EXPECT_GE(n.TimeBeats, 0);
      EXPECT_LT(n.TimeBeats, 32);
      keysAt[c->StartBeats].push_back(n.Pitch);
    }
  }
  ASSERT_EQ(keysAt.size(), 3u);
  EXPECT_FALSE(keysAt[0].empty());
  EXPECT_FALSE(keysAt[32].empty());
  EXPECT_NE(keysAt[0], keysAt[32]);
  EXPECT_EQ(keysAt[96], keysAt[32]);
}

// FL Studio 8's notes are 20-byte records: "Intro Bell" of Distant Horizons plays 64 notes on keys
// 67 to 86, each half a beat long at velocity 97, as FL Studio shows them.
TEST(DawCorpus, FLStudio8NotesAreTheNotesFLStudioShows) {
  if (testing_support::corpusDir().empty()) GTEST_SKIP() << "no corpus";
  auto s = flstudio::ParseFile((testing_support::corpusDir() / "flp" / "lz__Distant_Horizons.flp").string(), "");
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_FALSE(s->Tracks.empty());
  ASSERT_FALSE(s->Tracks[0].Clips.empty());
  const Clip& bell = s->Tracks[0].Clips[0];
  EXPECT_EQ(bell.Name, "Intro Bell");
  ASSERT_EQ(bell.MidiNotes.size(), 64u);
  for (const MidiNote& n : bell.MidiNotes) {
    EXPECT_GE(n.Pitch, 67);
    EXPECT_LE(n.Pitch, 86);
    EXPECT_EQ(n.LengthBeats, 0.5);
    EXPECT_EQ(n.Velocity, 97);
    EXPECT_LT(n.TimeBeats, bell.LengthBeats);
  }
  // Every note of the song lies on a key and within a length FL Studio can show.
  for (const Track& t : s->Tracks) {
    for (const Clip& c : t.Clips) {
      for (const MidiNote& n : c.MidiNotes) {
        EXPECT_LE(n.Pitch, 127) << c.Name;
        EXPECT_LE(n.LengthBeats, 16) << c.Name;
        EXPECT_GT(n.Velocity, 1) << c.Name;
      }
    }
  }
}

TEST(DawCorpus, AbletonSetsConvertAndRoundTrip) {
  const auto files = corpusFiles("als", ".als");
  if (files.empty()) GTEST_SKIP() << "no corpus";
  for (const fs::path& file : files) {
    auto manifest = ::ableton::ParseFile(file, file.parent_path());
    ASSERT_TRUE(manifest.ok()) << file << ": " << manifest.error().message();
    const Session s = ableton::SessionFromManifest(file.filename().string(), &*manifest);
    EXPECT_EQ(s.Tracks.size(), manifest->Tracks.size()) << file;
    auto json = MarshalSession(s);
    ASSERT_TRUE(json.ok()) << file << ": " << json.error().message();
    expectRoundTrips(s, file.filename().string());
  }
}

// A Live set written for FL Studio plays each track's MIDI clips on one channel of that track, and
// places one pattern per distinct clip content: metalsynth__project's five tracks of repeated
// "bass" and "riff" clips give one channel per MIDI track, not one per clip.
TEST(DawCorpus, LiveTracksBecomeOneFLStudioChannelEach) {
  if (testing_support::corpusDir().empty()) GTEST_SKIP() << "no corpus";
  const fs::path file = testing_support::corpusDir() / "als" / "metalsynth__project.als";
  auto manifest = ::ableton::ParseFile(file, file.parent_path());
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  const Session s = ableton::SessionFromManifest(file.filename().string(), &*manifest);
  size_t midiTracks = 0;
  size_t midiClips = 0;
  std::set<std::string> samples;
  for (const Track& t : s.Tracks) {
    size_t clips = 0;
    for (const Clip& c : t.Clips) {
      if (c.Disabled) continue;
      if (c.Kind == "midi") ++clips;
      if (c.Kind == "audio" && !c.AudioRef.empty()) samples.insert(c.AudioRef);
    }
    midiTracks += clips > 0;
    midiClips += clips;
  }
  auto bytes = flstudio::MarshalProject(&s);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  auto back = flstudio::ParseBytes(*bytes, "", "Song.flp");
  ASSERT_TRUE(back.ok()) << back.error().message();
  const size_t channels = static_cast<unsigned char>((*bytes)[10]) | (static_cast<unsigned char>((*bytes)[11]) << 8);
  EXPECT_EQ(channels, midiTracks + samples.size());
  EXPECT_GT(midiClips, midiTracks * 2);  // the set repeats its clips
  size_t placed = 0;
  for (const Track& t : back->Tracks) placed += t.Clips.size();
  EXPECT_EQ(placed, midiClips + 0u);
}

TEST(DawCorpus, DamagedFilesGiveClearErrors) {
  const auto flps = corpusFiles("bad", ".flp");
  const auto sets = corpusFiles("bad", ".als");
  if (flps.empty() && sets.empty()) GTEST_SKIP() << "no corpus";
  for (const fs::path& file : flps) {
    auto s = flstudio::ParseFile(file.string(), "");
    ASSERT_FALSE(s.ok()) << file;
    EXPECT_THAT(s.error().message(), ::testing::HasSubstr("FL Studio")) << file;
  }
  for (const fs::path& file : sets) {
    auto m = ::ableton::ParseFile(file, file.parent_path());
    ASSERT_FALSE(m.ok()) << file;
    EXPECT_FALSE(m.error().message().empty()) << file;
  }
}

}  // namespace
}  // namespace daw
