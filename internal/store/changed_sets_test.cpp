// Modified sets in the status and in a checkpoint's changes: a set no sentence describes is listed
// as a file, one its sentences describe is not, and a set as saved beside the portable copy the
// checkpoint stored, or the copy a restore wrote of it, is no change at all.
#include <gtest/gtest.h>

#include "internal/base/gzip.h"
#include "internal/store/checkpoint.h"
#include "internal/store/restore/idea_workspaces.h"
#include "internal/store/restore/in_place.h"
#include "internal/store/status.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

using scan_testing::ScanFixture;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

class ChangedSetsTest : public ScanFixture {
 protected:
  // The modified paths of the status and of a checkpoint saved from it.
  std::pair<std::vector<std::string>, std::vector<std::string>> modifiedNowAndSaved() {
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    auto status = GetStatus(root_);
    EXPECT_TRUE(status.ok()) << status.error().message();
    if (status.ok()) out.first = modified(status->FileChanges);
    auto saved = SaveCheckpointWithAuthor(root_, "next", "", "");
    EXPECT_TRUE(saved.ok()) << saved.error().message();
    if (!saved.ok()) return out;
    auto changes = ChangesForHistory(root_, {*saved});  // as History shows one snapshot
    EXPECT_TRUE(changes.ok()) << changes.error().message();
    if (changes.ok()) out.second = modified(changes->front().FileChanges);
    return out;
  }

  static std::vector<std::string> modified(const std::vector<FileChange>& changes) {
    std::vector<std::string> paths;
    for (const FileChange& c : changes) {
      if (c.Change == kFileModified) paths.push_back(c.Path);
    }
    return paths;
  }

  // The modified paths and the sentences of the status of folder.
  static std::pair<std::vector<std::string>, std::vector<std::string>> statusOf(const std::string& folder) {
    auto status = GetStatus(folder);
    EXPECT_TRUE(status.ok()) << status.error().message();
    if (!status.ok()) return {};
    return {modified(status->FileChanges), status->SemanticChanges};
  }

  // A set whose one audio clip plays a take recorded into the folder, referred to as Live writes it
  // (a path relative to the project beside the absolute one): stored through its portable copy.
  // extra: XML written into the track.
  std::string setWithRecordedTake(const std::string& clipName, const std::string& extra = "") {
    ableton::FileReference take;
    take.RelativePathType = "3";
    take.RelativePath = "Samples/Recorded/Vocal 0001.wav";
    take.Path = projectPath(take.RelativePath);
    take.Type = "1";
    TrackBuilder track = TrackBuilder::audio("Vocal");
    track.add(testing_support::ClipBuilder::audio("0").id("1").name(clipName).currentEnd("4").sample(take)).raw(extra);
    return SetBuilder().tempo("120").add(std::move(track)).gzip();
  }
  void writeRecordedTake() const { write("Samples/Recorded/Vocal 0001.wav", "RIFF vocal take"); }
};

// Of two edited sets, only the one whose edit no sentence tells is listed.
TEST_F(ChangedSetsTest, OnlyTheSetNoSentenceDescribesIsListed) {
  write("A.als", SetBuilder().tempo("120").add(TrackBuilder::midi("Bass")).gzip());
  write("B.als", SetBuilder().tempo("120").add(TrackBuilder::midi("Keys")).gzip());
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "base", "", "").ok());
  write("A.als", SetBuilder().tempo("128").add(TrackBuilder::midi("Bass")).gzip());
  write("B.als", SetBuilder().tempo("120").add(TrackBuilder::midi("Keys").userName("Pads")).gzip());
  auto [now, saved] = modifiedNowAndSaved();
  EXPECT_EQ(now, std::vector<std::string>{"B.als"});
  EXPECT_EQ(saved, std::vector<std::string>{"B.als"});
}

// A set that plays a sample outside the folder is stored as its portable copy the first time;
// read again unchanged, it is the same set, in the status and in the next checkpoint.
TEST_F(ChangedSetsTest, AnUnchangedSetBesideItsPortableCopyIsNoChange) {
  testing_support::writeFile(path("Elsewhere/kick.wav"), "RIFF kick");
  write("Song.als", setPlaying({path("Elsewhere/kick.wav")}));
  auto first = SaveCheckpointWithAuthor(root_, "base", "", "");
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(first->AbletonSets && !first->AbletonSets->front().OriginalBlob.empty())
      << "the set was stored as its portable copy";
  auto [now, saved] = modifiedNowAndSaved();
  EXPECT_TRUE(now.empty()) << now.front();
  EXPECT_TRUE(saved.empty()) << saved.front();
}

// An edit no sentence tells of a set whose take is in the folder (a renamed clip, or an annotation,
// which the set's model does not keep): the set is stored through its portable copy, and the edit
// is still a modified file in the status and in the changes of the checkpoint that saves it.
TEST_F(ChangedSetsTest, AnEditNoSentenceTellsOfASetWithItsTakeInTheFolderIsListed) {
  writeRecordedTake();
  const std::string base = setWithRecordedTake("Take 1");
  const struct {
    const char* edit;
    std::string bytes;
  } cases[] = {
      {"clip renamed", setWithRecordedTake("Chorus take")},
      {"track annotation written", setWithRecordedTake("Take 1", R"(<Annotation Value="double it" />)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    write("Song.als", base);
    auto first = SaveCheckpointWithAuthor(root_, "base", "", "");
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_FALSE(first->AbletonSets->front().OriginalBlob.empty()) << "stored through its portable copy";
    write("Song.als", c.bytes);
    EXPECT_TRUE(statusOf(root_).second.empty()) << "an edit no sentence tells";
    auto [now, saved] = modifiedNowAndSaved();
    EXPECT_EQ(now, std::vector<std::string>{"Song.als"});
    EXPECT_EQ(saved, std::vector<std::string>{"Song.als"});
  }
}

// A restore or a new idea writes such a set rewritten for its folder: that copy, untouched, is the
// stored set; edited, or replaced by other bytes of the same model that no restore wrote (the set
// saved uncompressed), it is a change like any other.
TEST_F(ChangedSetsTest, OnlyTheCopyARestoreWroteOfASetIsTheStoredSet) {
  writeRecordedTake();
  write("Song.als", setWithRecordedTake("Take 1"));
  auto first = SaveCheckpointWithAuthor(root_, "base", "", "");
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_FALSE(first->AbletonSets->front().OriginalBlob.empty());
  auto idea = CreateIdeaWorkspace(root_, "Other take", "", "");
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  const std::string ideaSet = idea->ProjectRoot + "/Song.als";
  const std::string written = testing_support::readFile(ideaSet);
  ASSERT_NE(base::objectId(written), first->AbletonSets->front().Blob) << "a copy rewritten for the folder";
  ASSERT_NE(base::objectId(written), first->AbletonSets->front().OriginalBlob);
  auto plain = base::gunzip(written);
  ASSERT_TRUE(plain.ok());

  using Listed = std::pair<std::vector<std::string>, std::vector<std::string>>;
  const Listed none;
  const Listed set{{"Song.als"}, {}};
  EXPECT_EQ(statusOf(idea->ProjectRoot), none) << "the idea's folder as it was written";
  testing_support::writeFile(ideaSet, setWithRecordedTake("Take 1", R"(<Annotation Value="double it" />)"));
  EXPECT_EQ(statusOf(idea->ProjectRoot), set) << "an annotation written";
  testing_support::writeFile(ideaSet, *plain);
  EXPECT_EQ(statusOf(idea->ProjectRoot), set) << "the written copy saved uncompressed";
  testing_support::writeFile(ideaSet, written);
  EXPECT_EQ(statusOf(idea->ProjectRoot), none) << "the written copy put back";

  // A restore in place writes the project's own folder the same way.
  write("Song.als", setWithRecordedTake("Take 2"));
  EXPECT_EQ(statusOf(root_), set) << "the project's own set edited";
  RestoreInPlaceResult restored = RestoreInPlace(root_, first->ID, "main");
  ASSERT_FALSE(restored.error) << restored.error.message();
  EXPECT_NE(base::objectId(testing_support::readFile(projectPath("Song.als"))),
            first->AbletonSets->front().OriginalBlob);
  EXPECT_EQ(statusOf(root_), none) << "the head written back in place";
  write("Song.als", setWithRecordedTake("Take 1", R"(<Annotation Value="double it" />)"));
  EXPECT_EQ(statusOf(root_), set) << "and an annotation written";
}

}  // namespace
}  // namespace store
