// The status of a set whose bytes are those the head checkpoint saved takes the set from the
// head unread, with the same answer as reading it: no file change, no musical change, its
// collected outside samples still there.
#include "internal/store/scan/unchanged_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/base/gzip.h"
#include "internal/store/checkpoint.h"
#include "internal/store/objects/manifests.h"
#include "internal/store/objects/objects.h"
#include "internal/store/scan/project_scan.h"
#include "internal/store/status.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

using scan_testing::ScanFixture;

class UnchangedSetsTest : public ScanFixture {
 protected:
  std::vector<std::string> takenFromHead(const Commit& head) {
    auto scanned = scanStatus(root_, &head);
    EXPECT_TRUE(scanned.ok()) << scanned.error().message();
    return scanned.ok() ? scanned->setsTakenFromHead : std::vector<std::string>{};
  }
};

TEST_F(UnchangedSetsTest, OnlyUnchangedSetsOfThisReaderAreTakenFromTheHead) {
  testing_support::writeFile(path("Loops/kick.wav"), "RIFF kick kept outside");
  write("Audio/take.wav", "RIFF take");
  write("Song.als", setPlaying({path("Loops/kick.wav"), projectPath("Audio/take.wav")}));
  write("Other.als", setPlaying({projectPath("Audio/take.wav")}, "90"));
  auto head = SaveCheckpointWithAuthor(root_, "first", "", "");
  ASSERT_TRUE(head.ok()) << head.error().message();

  // Both sets unchanged: neither is read, and the answer is that of reading them.
  EXPECT_EQ(takenFromHead(*head), (std::vector<std::string>{"Other.als", "Song.als"}));
  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(status->FileChanges.empty()) << status->FileChanges.front().Path;
  EXPECT_TRUE(status->SemanticChanges.empty());

  // An edited set is read; the other is still taken from the head.
  write("Other.als", setPlaying({projectPath("Audio/take.wav")}, "95"));
  EXPECT_EQ(takenFromHead(*head), std::vector<std::string>{"Song.als"});
  status = GetStatus(root_);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->SemanticChanges.empty());
  for (const FileChange& change : status->FileChanges) EXPECT_NE(change.Path.rfind("Samples/", 0), 0u) << change.Path;

  // A model made by another reader version is not trusted.
  const AbletonSetEntry& song = *std::find_if(head->AbletonSets->begin(), head->AbletonSets->end(),
                                              [](const AbletonSetEntry& s) { return s.Path == "Song.als"; });
  const std::string model = manifestPath(root_, song.Manifest);
  std::string text = testing_support::readFile(model);
  const std::string current = "\"parserVersion\": " + std::to_string(ableton::kManifestParserVersion);
  ASSERT_NE(text.find(current), std::string::npos);
  text.replace(text.find(current), current.size(), "\"parserVersion\": 12");
  testing_support::writeFile(model, text);
  EXPECT_EQ(takenFromHead(*head), std::vector<std::string>{});
}

// A set of Live 8 to 10 names its samples by folders and name, which the reader before version 14
// did not read: its checkpoints hold models without sample paths. Such a checkpoint and the set
// read now tell no sample change; the set's bytes are read again to compare.
TEST_F(UnchangedSetsTest, AModelWithoutTheOlderSamplePathsTellsNoSampleChange) {
  const auto olderFormSet = [](const std::string& tempo) {
    testing_support::SetBuilder set;
    set.tempo(tempo);
    ableton::FileReference marker;
    marker.RelativePath = "@sample";
    set.add(testing_support::TrackBuilder::audio("Drums").add(
        testing_support::ClipBuilder::audio("0").id("1").name("Loop").currentEnd("4").sample(marker)));
    std::string xml = set.xml();
    const std::string form = "<RelativePath Value=\"@sample\" />";
    xml.replace(xml.find(form), form.size(),
                "<HasRelativePath Value=\"true\" /><RelativePathType Value=\"3\" /><RelativePath>"
                "<RelativePathElement Dir=\"Samples\" /></RelativePath><Name Value=\"Loop.wav\" />");
    return base::gzipBytes(xml).value();
  };
  write("Samples/Loop.wav", "RIFF loop");
  write("Song.als", olderFormSet("120"));
  auto head = SaveCheckpointWithAuthor(root_, "first", "", "");
  ASSERT_TRUE(head.ok()) << head.error().message();
  const AbletonSetEntry& song = head->AbletonSets->front();
  auto model = loadSharedManifest(root_, song.Manifest);
  ASSERT_TRUE(model.ok()) << model.error().message();
  ASSERT_EQ((*model)->ArrangementClips.size(), 1u);
  EXPECT_EQ((*model)->ArrangementClips[0].SampleReference.ProjectPath, "Samples/Loop.wav");

  // The checkpoint as the reader before saved it.
  ableton::Manifest older = **model;
  older.ParserVersion = 13;
  for (ableton::ArrangementClip& clip : older.ArrangementClips) clip.SampleReference = {};
  older.FileReferences.clear();
  testing_support::writeFile(manifestPath(root_, song.Manifest),
                             base::json::marshal(older, base::json::Style::Indented).value());
  dropStoredModels(root_);

  write("Song.als", olderFormSet("125"));
  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  ASSERT_EQ(status->SemanticChanges.size(), 1u);
  EXPECT_NE(status->SemanticChanges[0].find("125"), std::string::npos) << status->SemanticChanges[0];
}

}  // namespace
}  // namespace store
