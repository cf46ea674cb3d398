// Modified sets in the status and in a checkpoint's changes: a set no sentence describes is listed
// as a file, one its sentences describe is not, and a set as saved beside the portable copy the
// checkpoint stored is no change at all.
#include <gtest/gtest.h>

#include "internal/base/gzip.h"
#include "internal/store/checkpoint.h"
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
    auto changes = ChangesForCheckpoint(root_, *saved);
    EXPECT_TRUE(changes.ok()) << changes.error().message();
    if (changes.ok()) out.second = modified(changes->FileChanges);
    return out;
  }

  static std::vector<std::string> modified(const std::vector<FileChange>& changes) {
    std::vector<std::string> paths;
    for (const FileChange& c : changes) {
      if (c.Change == kFileModified) paths.push_back(c.Path);
    }
    return paths;
  }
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

// A pull or a restore writes such a set as a copy rewritten for the folder, not as the bytes it was
// saved with: the same model in other bytes is the stored set, not an edit a producer could save.
TEST_F(ChangedSetsTest, ARewrittenCopyOfASetStoredThroughItsPortableCopyIsNoChange) {
  testing_support::writeFile(path("Elsewhere/kick.wav"), "RIFF kick");
  const std::string saved = setPlaying({path("Elsewhere/kick.wav")});
  write("Song.als", saved);
  auto first = SaveCheckpointWithAuthor(root_, "base", "", "");
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(first->AbletonSets && !first->AbletonSets->front().OriginalBlob.empty());
  auto xml = base::gunzip(saved);
  ASSERT_TRUE(xml.ok());
  write("Song.als", *xml);
  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(modified(status->FileChanges).empty()) << modified(status->FileChanges).front();
}

}  // namespace
}  // namespace store
