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
  } cases[] = {
      {"lz__Swizzle.flp", 140, 4},                        // FL 24, four samples on "M:\..."
      {"lz__Distant_Horizons.flp", 140, 13},              // FL 8: the older tempo, a row per pattern
      {"nodeflp__listen-to-my-synthesizer.flp", 140, 32}, // FL 9 with samples on "C:\..."
      {"nodeflp__nucleon-orbit.flp", 132, 8},             // FL 11: 199 tracks counted down
      {"pyflp__FL_20.8.4.flp", 69.42, 12},                // notes at velocity 128, of no length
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
    for (const std::string& sample : sampleNames(read)) {
      EXPECT_TRUE(fs::exists(fs::path(live) / sample)) << sample;
    }
    EXPECT_THAT(toLive->NotConverted, ::testing::Contains("the mixer, plug-ins and automation"));
    EXPECT_THAT(toLive->NotConverted, ::testing::Not(::testing::Contains(::testing::HasSubstr("does not hold"))));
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

}  // namespace
}  // namespace store
