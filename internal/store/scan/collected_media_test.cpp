/*
 * Most tests here run one collectedMediaCollector over small files written to a scratch folder and
 * check the target and the new entries each call returns. The collector remembers what it has
 * placed, so within a test the order of the collect calls decides which names are taken and which
 * calls return no entries. The remaining tests need no files: one parses channel names, the other
 * folds a hand-made list of sample changes.
 */
#include "internal/store/scan/collected_media.h"

#include <gtest/gtest.h>

#include "internal/base/sha256.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

using scan_testing::ScanFixture;

class CollectedMediaTest : public ScanFixture {
 protected:
  // Returns the absolute path, which the tests pass to collect both as the path the sample is
  // referred to by and as its resolved path.
  std::string place(const std::string& rel, const std::string& bytes) {
    testing_support::writeFile(path(rel), bytes);
    return path(rel);
  }
};

TEST_F(CollectedMediaTest, StereoPairTravelsTogether) {
  std::string left = place("Samples/Kick L.wav", "left");
  std::string right = place("Samples/Kick R.wav", "right");
  collectedMediaCollector c = newCollectedMediaCollector(root_, {}, false);
  // Only the left channel is asked for; the right one is found beside it on disk and comes back as
  // the second entry.
  auto first = c.collect(left, left);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->target, "Samples/Collected/Kick L.wav");
  ASSERT_EQ(first->entries.size(), 2u);
  EXPECT_EQ(first->entries[1].Path, "Samples/Collected/Kick R.wav");
  EXPECT_EQ(first->entries[1].Blob, base::objectId("right"));
  EXPECT_EQ(first->entries[1].Kind, "audio/wav");
  // The first call already gave this file its place, so the target is answered again without a new
  // entry.
  auto second = c.collect(right, right);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->target, "Samples/Collected/Kick R.wav");
  EXPECT_TRUE(second->entries.empty());
}

TEST_F(CollectedMediaTest, RightChannelFirstPlacesLeftFirst) {
  // The returned path is dropped because the collector has to find the left channel by itself.
  place("x/Kick L.wav", "left");
  std::string right = place("x/Kick R.wav", "right");
  collectedMediaCollector c = newCollectedMediaCollector(root_, {}, false);
  auto r = c.collect(right, right);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->target, "Samples/Collected/Kick R.wav");
  ASSERT_EQ(r->entries.size(), 2u);
  // Entries run left before right whichever channel was asked for, while the target is still that
  // of the requested channel.
  EXPECT_EQ(r->entries[0].Path, "Samples/Collected/Kick L.wav");
}

TEST_F(CollectedMediaTest, NameClashesAndSharedContent) {
  std::string a = place("A/kick.wav", "one");
  std::string b = place("B/kick.wav", "two");
  std::string same = place("C/kick.wav", "one");
  // The list seeds the collector with a file the project already has, so that name counts as taken
  // by that content from the start.
  collectedMediaCollector c = newCollectedMediaCollector(
      root_, {{"Samples/Collected/snare.wav", base::objectId("snare"), 5, "audio/wav"}}, false);
  EXPECT_EQ(c.collect(a, a)->target, "Samples/Collected/kick.wav");
  // Same name but other content, so the stem gets a number: kick.wav becomes kick_2.wav.
  EXPECT_EQ(c.collect(b, b)->target, "Samples/Collected/kick_2.wav");
  // Content decides here: "one" already lies at kick.wav, so this third source shares that target
  // and adds nothing to the checkpoint.
  auto shared = c.collect(same, same);
  EXPECT_EQ(shared->target, "Samples/Collected/kick.wav");
  EXPECT_TRUE(shared->entries.empty());
  std::string snare = place("D/snare.wav", "snare");
  // A seeded file is shared in the same way as one placed by an earlier call.
  auto onto = c.collect(snare, snare);
  EXPECT_EQ(onto->target, "Samples/Collected/snare.wav");
  EXPECT_TRUE(onto->entries.empty());
}

TEST_F(CollectedMediaTest, StereoPairMovesTogetherWhenOneNameIsTaken) {
  std::string left = place("S/Kick L.wav", "left");
  place("S/Kick R.wav", "right");
  // Only the left name is taken. Kick R.wav would be free, but numbering one channel alone would
  // leave the two under different stems.
  collectedMediaCollector c = newCollectedMediaCollector(
      root_, {{"Samples/Collected/Kick L.wav", base::objectId("other"), 5, "audio/wav"}}, false);
  auto r = c.collect(left, left);
  ASSERT_TRUE(r.ok());
  // The number joins the stem, ahead of the separator and channel, so the result still reads as a
  // left channel.
  EXPECT_EQ(r->target, "Samples/Collected/Kick_2 L.wav");
  ASSERT_EQ(r->entries.size(), 2u);
  EXPECT_EQ(r->entries[1].Path, "Samples/Collected/Kick_2 R.wav");
}

TEST_F(CollectedMediaTest, DotNameAndMissingSource) {
  std::string dot = place("E/.wav", "dot");
  collectedMediaCollector c =
      newCollectedMediaCollector(root_, {{"Samples/Collected/.wav", base::objectId("other"), 5, ""}}, false);
  // The name has a blank stem and .wav is taken by other content, so the numbered name is built on
  // the stem "media".
  EXPECT_EQ(c.collect(dot, dot)->target, "Samples/Collected/media_2.wav");
  auto missing = c.collect(path("nowhere.wav"), path("nowhere.wav"));
  EXPECT_FALSE(missing.ok());
  // A failed collect must leave no mapping behind, or the source would look placed when it is not.
  EXPECT_TRUE(c.sourceTargets.count(path("nowhere.wav")) == 0);
}

TEST(CollectedMediaNamesTest, StereoNames) {
  // These three are refused in turn because no separator stands before the channel letter, because
  // a dot does not count as one, and because the stem is blank.
  EXPECT_FALSE(parseStereoCollectedMediaName("AL.wav"));
  EXPECT_FALSE(parseStereoCollectedMediaName("Kick.L.wav"));
  EXPECT_FALSE(parseStereoCollectedMediaName(" _L.wav"));
  auto n = parseStereoCollectedMediaName("snare_l.aif");
  ASSERT_TRUE(n);
  // The sibling keeps the case of the letter, so l turns into r and not R.
  EXPECT_EQ(n->siblingName(), "snare_r.aif");
  auto spaced = parseStereoCollectedMediaName("Kick  -R");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->siblingName(), "Kick-L");  // blanks before the separator are dropped
  EXPECT_EQ(spaced->extension, "");
}

ableton::SemanticChange change(std::string kind, std::string action, std::string setting, std::string before,
                               std::string after, std::string text) {
  ableton::SemanticChange c;
  c.Kind = kind;
  c.Action = action;
  c.Setting = setting;
  c.Before = before;
  c.After = after;
  c.Text = text;
  return c;
}

TEST(CollectedMediaFoldTest, ThreeChangesOfOneSampleFoldIntoOne) {
  // The first rewrite leads into the bundle folder and the second to another project folder, so
  // only the first may take part in the fold.
  FileRewrites rewrites = {{"Song.als",
                            {{"/Users/me/Loops/kick.wav", "Samples/Collected/0123456789ab-kick.wav"},
                             {"./Samples/kick.wav", "Samples/Imported/kick.wav"}}}};
  // The bundled sample shows up once by its old path in Before, once by its new path in After with
  // a leading "./", and once by both.
  std::vector<ableton::SemanticChange> changes = {
      change("sample-reference", "removed", "", "/Users/me/Loops/kick.wav", "", "Removed sample reference"),
      change("track", "added", "", "", "", "Added track"),
      change("sample-reference", "added", "", "", "./Samples/Collected/0123456789ab-kick.wav", "Added sample"),
      change("clip-setting", "changed", "sample", "/Users/me/Loops/kick.wav", "Samples/Collected/0123456789ab-kick.wav",
             "Changed sample"),
      // Rewritten to a project-local file outside the bundle folder: not folded.
      change("sample-reference", "added", "", "", "Samples/Imported/kick.wav", "Added local sample"),
  };
  auto folded = collapseMediaCollectionSemanticChanges(changes, &rewrites);
  // Five changes less the three folded ones, plus the one that replaces them, make three; the
  // untouched ones keep their order and the new one goes last.
  ASSERT_EQ(folded.size(), 3u);
  EXPECT_EQ(folded[0].Text, "Added track");
  EXPECT_EQ(folded[1].Text, "Added local sample");
  EXPECT_EQ(folded[2].Kind, "media-collection");
  EXPECT_EQ(folded[2].Action, "added");
  EXPECT_EQ(folded[2].Text, "Bundled 1 sample for sharing.");
  // Counts distinct targets, not changes: three changes of one file give 1.
  EXPECT_EQ(folded[2].Count, 1);
  // The display name drops the folder and the leading run of hex digits with its dash.
  EXPECT_EQ(folded[2].Samples, std::vector<std::string>{"kick.wav"});
  EXPECT_EQ(collapseMediaCollectionSemanticChanges(changes, nullptr).size(), changes.size());
}

}  // namespace
}  // namespace store
