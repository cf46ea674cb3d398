// Real FL Studio projects, with the samples they name beside them as a producer keeps them,
// converted for Live and back: every sample the project names comes across (Windows paths
// included), with the tempo and the tracks, the conversion lists what it left out, and the
// converted folder reads clean. The corpus projects are read in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "internal/ableton/set_reader.h"
#include "internal/base/path_text.h"
#include "internal/daw/ableton/session_from_manifest.h"
#include "internal/daw/flstudio/flp_reader.h"
#include "internal/store/checkpoint.h"
#include "internal/store/init.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/daw_conversion.h"
#include "internal/store/status.h"
#include "internal/testing/restore_test_support.h"

namespace store {
namespace {

namespace fs = std::filesystem;

// The samples a session plays, by file name, and the names of its tracks that hold clips.
std::set<std::string> sampleNames(const daw::Session& s) {
  std::set<std::string> names;
  for (const daw::Track& t : s.Tracks) {
    for (const daw::Clip& c : t.Clips) {
      if (c.Kind == "audio" && !c.AudioRef.empty()) names.insert(base::referenceBaseName(c.AudioRef));
    }
  }
  return names;
}

std::vector<std::string> tracksWithClips(const daw::Session& s) {
  std::vector<std::string> names;
  for (const daw::Track& t : s.Tracks) {
    if (!t.Clips.empty() && t.Kind != "master") names.push_back(t.Name);
  }
  return names;
}

size_t notes(const daw::Session& s) {
  size_t n = 0;
  for (const daw::Track& t : s.Tracks) {
    for (const daw::Clip& c : t.Clips) n += c.MidiNotes.size();
  }
  return n;
}

size_t tracksBut(const daw::Session& s, const char* kind) {
  size_t n = 0;
  for (const daw::Track& t : s.Tracks) n += t.Kind != kind;
  return n;
}

class ConversionCorpusTest : public restore_testing::RestoreFixture {
 protected:
  // The project in a folder of its own, with a file for each sample it names, saved once.
  Commit saveProject(const std::string& folder, const std::string& file, daw::Session& read) {
    const fs::path corpus = testing_support::corpusDir() / "flp" / file;
    fs::create_directories(folder);
    fs::copy_file(corpus, fs::path(folder) / "Song.flp");
    auto session = daw::flstudio::ParseFile(corpus.string(), "");
    EXPECT_TRUE(session.ok()) << session.error().message();
    if (!session.ok()) return {};
    read = *session;
    for (const daw::Asset& a : read.Assets) {
      testing_support::writeFile(fs::path(folder) / base::referenceBaseName(a.ID), "RIFF " + a.ID);
    }
    EXPECT_FALSE(Init(folder));
    auto saved = SaveCheckpointWithAuthor(folder, "first", "", "");
    EXPECT_TRUE(saved.ok()) << saved.error().message();
    return saved.ok() ? *saved : Commit{};
  }

  static daw::Session readSet(const std::string& path) {
    auto manifest = ::ableton::ParseFile(path, fs::path(path).parent_path().string());
    EXPECT_TRUE(manifest.ok()) << manifest.error().message();
    return manifest.ok() ? daw::ableton::SessionFromManifest("Song.als", &*manifest) : daw::Session{};
  }

  static void expectClean(const std::string& folder) {
    auto status = GetStatus(folder);
    ASSERT_TRUE(status.ok()) << status.error().message();
    std::vector<std::string> changed;
    for (const FileChange& c : status->FileChanges) changed.push_back(c.Path);
    EXPECT_THAT(changed, ::testing::IsEmpty());
  }
};

TEST_F(ConversionCorpusTest, FLStudioProjectsConvertBothWaysWithTheirSamplesTempoAndTracks) {
  if (testing_support::corpusDir().empty()) GTEST_SKIP() << "no corpus";
  const struct {
    const char* file;
    double tempo;
    size_t tracks;
    size_t notes;                          // as FL Studio shows them in the playlist
    std::vector<std::string> notConverted;  // besides the mixer, plug-ins and automation
  } cases[] = {
      // FL 24, four samples on "M:\...", and a drum pattern never placed.
      {"lz__Swizzle.flp", 140, 4, 0, {"56 notes of 1 pattern never placed in the playlist: Pattern 1"}},
      // FL 8: the older tempo, a row per pattern, 20-byte notes.
      {"lz__Distant_Horizons.flp", 140, 13, 1202, {"68 notes of 1 pattern never placed in the playlist: Pattern 12"}},
      // FL 9 with samples on "C:\...".
      {"nodeflp__listen-to-my-synthesizer.flp", 140, 32, 1323,
       {"446 notes of 4 patterns never placed in the playlist: trans #2, bass #3, bass #2 and 1 more"}},
      // FL 11: 199 tracks counted down; "Lead" placed twice, each playing its own half.
      {"nodeflp__nucleon-orbit.flp", 132, 8, 1044,
       {"142 notes of 4 patterns never placed in the playlist: Arp, Bass, Drums #3 and 1 more"}},
      // Notes at velocity 128, of no length; a pattern of 12 channels is 12 tracks.
      {"pyflp__FL_20.8.4.flp", 69.42, 23, 192, {}},
      // Two arrangements: the one FL Studio shows is converted, the other named.
      {"pyflp__FL_20.8.3.flp", 69.42, 2, 2,
       {"1 other arrangement with 4 clips: \"1st arrangement\" (\"2nd arrangement\", the one FL Studio shows, was "
        "converted)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = fs::path(c.file).stem().string();
    const std::string folder = path(name);
    daw::Session read;
    const Commit first = saveProject(folder, c.file, read);
    ASSERT_FALSE(first.ID.empty());

    // Into Live, in a new folder.
    const std::string live = path(name + " Live");
    auto toLive = ExportCloudCheckoutForDAW(folder, first.ID, live, "", "ableton");
    ASSERT_TRUE(toLive.ok()) << toLive.error().message();
    ASSERT_TRUE(toLive->Converted);
    const daw::Session set = readSet(toLive->DocumentPath);
    EXPECT_DOUBLE_EQ(set.Tempo, c.tempo);
    EXPECT_EQ(tracksBut(set, "master"), c.tracks);
    EXPECT_EQ(tracksWithClips(set), tracksWithClips(read));
    EXPECT_EQ(sampleNames(set), sampleNames(read));
    EXPECT_EQ(notes(read), c.notes);
    EXPECT_EQ(notes(set), c.notes);
    for (const std::string& sample : sampleNames(read)) {
      EXPECT_TRUE(fs::exists(fs::path(live) / sample)) << sample;
    }
    std::vector<std::string> notConverted = {"the mixer, plug-ins and automation"};
    notConverted.insert(notConverted.end(), c.notConverted.begin(), c.notConverted.end());
    EXPECT_EQ(toLive->NotConverted, notConverted);
    expectClean(live);

    // And the Live project, saved there, back into FL Studio.
    auto saved = SaveCheckpointWithAuthor(live, "in Live", "", "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    ASSERT_EQ(saved->SourceDAW, "ableton");
    const std::string fl = path(name + " FL");
    auto toFL = ExportCloudCheckoutForDAW(live, saved->ID, fl, "", "fl-studio");
    ASSERT_TRUE(toFL.ok()) << toFL.error().message();
    ASSERT_TRUE(toFL->Converted);
    auto back = daw::flstudio::ParseFile(toFL->DocumentPath, fl);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_DOUBLE_EQ(back->Tempo, c.tempo);
    EXPECT_EQ(tracksWithClips(*back), tracksWithClips(read));
    EXPECT_EQ(sampleNames(*back), sampleNames(read));
    for (const daw::Asset& a : back->Assets) EXPECT_FALSE(a.SourcePath.empty()) << a.Path;
    expectClean(fl);
  }
}

// A Live set with muted clips, converted for FL Studio: the playlist holds the clips that play, and
// the reply says how many muted ones it left out.
TEST_F(ConversionCorpusTest, MutedClipsOfALiveSetAreNamedWhenLeftOutOfFLStudio) {
  if (testing_support::corpusDir().empty()) GTEST_SKIP() << "no corpus";
  const std::string folder = path("Live");
  fs::create_directories(folder);
  fs::copy_file(testing_support::corpusDir() / "als" / "apa__test_project.als", fs::path(folder) / "Song.als");
  ASSERT_FALSE(Init(folder));
  auto saved = SaveCheckpointWithAuthor(folder, "first", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  const daw::Session set = readSet(folder + "/Song.als");
  size_t clips = 0;
  size_t muted = 0;
  for (const daw::Track& t : set.Tracks) {
    for (const daw::Clip& c : t.Clips) {
      ++clips;
      muted += c.Disabled;
    }
  }
  ASSERT_EQ(clips, 91u);
  ASSERT_EQ(muted, 15u);
  auto toFL = ExportCloudCheckoutForDAW(folder, saved->ID, path("FL"), "", "fl-studio");
  ASSERT_TRUE(toFL.ok()) << toFL.error().message();
  EXPECT_THAT(toFL->NotConverted, ::testing::Contains("15 muted clips, left out of the playlist"));
  auto back = daw::flstudio::ParseFile(toFL->DocumentPath, path("FL"));
  ASSERT_TRUE(back.ok()) << back.error().message();
  size_t written = 0;
  for (const daw::Track& t : back->Tracks) written += t.Clips.size();
  EXPECT_EQ(written, clips - muted);
}

// Sets of Live 8 to 10 name their samples by folders and a name. Converted for FL Studio, every
// audio clip that plays comes across: with the sample the project folder holds, or, for a sample
// the set names outside the project, told with the count of such samples.
TEST_F(ConversionCorpusTest, AudioClipsOfOlderLiveSetsComeAcrossWithTheirSamples) {
  if (testing_support::corpusDir().empty()) GTEST_SKIP() << "no corpus";
  const struct {
    const char* file;
    size_t audioClips;  // that play
    std::string notHeld;  // the reply's phrase on samples outside the project
  } cases[] = {
      {"flixor__test.als", 29, "26 samples the project names but does not hold: "},
      {"dawtool__live9-patch-2-0point.als", 120, ""},
      {"labcat__Solitaire.als", 0, "1 sample the project names but does not hold: 010 Groove 1.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string folder = path(fs::path(c.file).stem().string());
    fs::create_directories(folder);
    fs::copy_file(testing_support::corpusDir() / "als" / c.file, fs::path(folder) / "Song.als");
    const daw::Session set = readSet(folder + "/Song.als");
    size_t audio = 0;
    std::set<std::string> playing;
    for (const daw::Track& t : set.Tracks) {
      for (const daw::Clip& clip : t.Clips) {
        if (clip.Kind != "audio" || clip.Disabled) continue;
        ++audio;
        playing.insert(base::referenceBaseName(clip.AudioRef));
      }
    }
    if (c.audioClips > 0) {
      EXPECT_EQ(audio, c.audioClips);
    }
    std::set<std::string> inside;
    for (const daw::Asset& a : set.Assets) {
      if (a.Path.starts_with("../") || a.Path.starts_with("/")) continue;
      testing_support::writeFile(fs::path(folder) / a.Path, "RIFF " + a.Path);
      inside.insert(a.Path);
    }
    ASSERT_FALSE(Init(folder));
    auto saved = SaveCheckpointWithAuthor(folder, "first", "", "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    auto toFL = ExportCloudCheckoutForDAW(folder, saved->ID, folder + " FL", "", "fl-studio");
    ASSERT_TRUE(toFL.ok()) << toFL.error().message();
    std::vector<std::string> told;
    for (const std::string& phrase : toFL->NotConverted) {
      if (phrase.find("sample") != std::string::npos) told.push_back(phrase);
    }
    if (c.notHeld.empty()) {
      EXPECT_THAT(told, ::testing::IsEmpty());
    } else {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_TRUE(told[0].starts_with(c.notHeld)) << told[0];
    }
    auto back = daw::flstudio::ParseFile(toFL->DocumentPath, folder + " FL");
    ASSERT_TRUE(back.ok()) << back.error().message();
    size_t written = 0;
    for (const daw::Track& t : back->Tracks) {
      for (const daw::Clip& clip : t.Clips) written += clip.Kind == "audio";
    }
    EXPECT_EQ(written, audio);
    EXPECT_EQ(sampleNames(*back), playing);
    for (const daw::Asset& a : back->Assets) {
      if (inside.count(a.Path) != 0) {
        EXPECT_FALSE(a.SourcePath.empty()) << a.Path;
      }
    }
  }
}

}  // namespace
}  // namespace store
