/*
 * Builds change records by hand and, apart from direct checks of the small helpers, runs them
 * through finalizeSemanticChanges. Expectations are mostly the finished sentences in list order,
 * so one comparison covers merging, wording and sorting together. The builders fill the fields
 * that the stages read: track, positions, sample path and sort bucket. Expected bars count four
 * beats each, so beat 16 is bar 5.
 */
#include "internal/ableton/final_pass.h"

#include <gtest/gtest.h>

#include "internal/ableton/record_builders.h"

namespace ableton::final_pass_test {
namespace {

Track audioTrack(std::string id = "12", std::string name = "Pads", int64_t index = 2) {
  Track t;
  t.ID = std::move(id);
  t.Type = "audio";
  t.Name = std::move(name);
  t.Index = index;
  return t;
}

// Fills both Positions and AfterPosition, because aggregation starts a merged record from
// AfterPosition while the freeze collapse reads both. The sample path goes into Before for a
// removal and into After otherwise, where semanticChangeSamplePath looks for it.
SemanticChange clipRecord(std::string action, std::string name, double beat, std::string path = "",
                          const Track& track = audioTrack()) {
  ArrangementClip clip;
  clip.Type = "audio";
  clip.Name = std::move(name);
  clip.Time = formatFloat(beat);
  SemanticChange c = baseClipChange(kKindClip, action, clip, track);
  c.sortBucket = kBucketClip;
  c.Count = 1;
  const SemanticPosition p = clipPosition(clip);
  appendPosition(c.Positions, p);
  c.AfterPosition = p;
  (action == kActionRemoved ? c.Before : c.After) = std::move(path);
  return c;
}

SemanticChange sampleRecord(std::string action, std::string path) {
  SemanticChange c = sampleReferenceChangeShape();
  c.Action = action;
  (action == kActionRemoved ? c.Before : c.After) = path;
  // The path in the text shows which sample records survived the collapse.
  c.Text = "sample " + path;
  return c;
}

SemanticChange simple(std::string kind, std::string action, const Track& track, std::string text,
                      int64_t bucket = kBucketSettings) {
  SemanticChange c = baseTrackChange(kind, action, track);
  c.sortBucket = bucket;
  c.Text = std::move(text);
  return c;
}

std::vector<std::string> texts(const std::vector<SemanticChange>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.Text);
  return out;
}

// The names cover folded white space, letter case and the space required before the marker.
// "Freeze" without parentheses is no marker.
TEST(FinalPass, FreezeHelpers) {
  EXPECT_TRUE(isAbletonFreezeClipName("Pads  (Freeze)"));
  EXPECT_TRUE(isAbletonFreezeClipName(" (FREEZE TAIL) "));
  EXPECT_TRUE(isAbletonFreezeClipName("Pads\t(freeze)"));
  EXPECT_FALSE(isAbletonFreezeClipName("Pads(freeze)"));
  EXPECT_FALSE(isAbletonFreezeClipName("Freeze"));
  // Trimming, slash conversion, lower-casing and two leading "./" are all needed to reach the
  // expected path.
  EXPECT_EQ(normalizeAbletonSamplePath(" ./.\\Samples\\Processed\\Freeze\\A.wav "), "samples/processed/freeze/a.wav");
  EXPECT_TRUE(isAbletonFreezeSamplePath("Project\\Samples\\Processed\\Freeze\\x.wav"));
  EXPECT_FALSE(isAbletonFreezeSamplePath("Samples/Processed/Consolidate/x.wav"));
  EXPECT_EQ(trackTypeDisplayName(" MIDI "), "MIDI");
  EXPECT_EQ(trackTypeDisplayName(""), "unknown");
  EXPECT_EQ(trackTypeDisplayName("Audio"), "audio");
  EXPECT_EQ(joinNaturalParts({}), "");
  EXPECT_EQ(joinNaturalParts({"a"}), "a");
  EXPECT_EQ(joinNaturalParts({"a", "b"}), "a and b");
  EXPECT_EQ(joinNaturalParts({"a", "b", "c"}), "a, b, and c");
}

TEST(FinalPass, FreezeCollapse) {
  const std::string render1 = "Samples/Processed/Freeze/Freeze Pads [1].wav";
  const std::string render2 = "samples\\processed\\freeze\\Freeze Pads [2].wav";
  // The two clips differ in the case of their marker and in the slashes of their paths, yet form
  // one group. Only the first sample record names a collapsed clip's file and disappears. The last
  // one has an extra "Samples/" in front, so it lies in a freeze folder but matches no clip and
  // stays.
  auto froze = finalizeSemanticChanges({
      clipRecord("added", "Pads (Freeze)", 0, render1),
      sampleRecord("added", render1),
      clipRecord("added", "Pads (freeze)", 16, render2),
      sampleRecord("added", "Samples/Processed/Freeze/unrelated.wav"),
      sampleRecord("added", "Samples/" + render2),
  });
  EXPECT_EQ(texts(froze),
            (std::vector<std::string>{"Froze audio track \"Pads\" into 2 rendered audio clips at bars 1, 5.",
                                      "sample Samples/Processed/Freeze/unrelated.wav", "sample Samples/" + render2}));
  EXPECT_EQ(froze[0].Kind, "track-freeze");
  EXPECT_EQ(froze[0].Action, "froze");
  EXPECT_EQ(froze[0].Count, 2);
  EXPECT_EQ(froze[0].Setting, "freeze");
  EXPECT_TRUE(froze[0].BeforePosition.Bar.empty());

  // An unfreeze sets both positions from the first render, here beat 16 and so bar 5.
  auto unfroze = finalizeSemanticChanges({clipRecord("removed", "Pads (Freeze)", 16, render1)});
  ASSERT_EQ(unfroze.size(), 1u);
  EXPECT_EQ(unfroze[0].Text, "Unfroze audio track \"Pads\", removing 1 rendered audio clip at bar 5.");
  EXPECT_EQ(unfroze[0].BeforePosition.Bar, "5");
  EXPECT_EQ(unfroze[0].AfterPosition.Bar, "5");

  // A render name without a render path is an ordinary clip.
  auto plain = finalizeSemanticChanges({clipRecord("added", "Pads (Freeze)", 0, "Samples/pads.wav")});
  EXPECT_EQ(texts(plain), std::vector<std::string>{"Added audio clip \"Pads (Freeze)\" on \"Pads\" at bar 1."});
}

TEST(FinalPass, Aggregation) {
  // A moved clip has an empty merge key, so passing it twice must leave two records with their
  // given text.
  SemanticChange moved = clipRecord("moved", "Loop", 4);
  moved.Text = "Moved audio clip.";
  SemanticChange setting = clipRecord("changed", "Loop", 0);
  setting.Kind = kKindClipSetting;
  setting.Setting = "range";
  setting.sortBucket = kBucketClipSetting;
  SemanticChange setting2 = setting;
  // Differs from setting only in section and position, neither of which is part of the merge key,
  // so the two become one record for bars 1 and 9 that also takes over the section.
  setting2.Sections = {"Verse"};
  setting2.Positions = {{32, "9"}};
  setting2.AfterPosition = {32, "9"};
  SemanticChange whole = setting;
  whole.WholeTrack = true;
  whole.Setting = "transpose";
  whole.Before = "0";
  whole.After = "3";
  // The added clips come in as beats 16 and 0 but must read "bars 1, 5". The whole-track setting
  // appears twice because such records never merge.
  auto result = finalizeSemanticChanges(
      {clipRecord("added", "Loop", 16), clipRecord("added", "Loop", 0), moved, moved, setting, setting2, whole, whole});
  EXPECT_EQ(texts(result), (std::vector<std::string>{
                               "Added 2 audio clips \"Loop\" on \"Pads\" at bars 1, 5.",
                               "Moved audio clip.",
                               "Moved audio clip.",
                               "Changed clip range for 2 clips \"Loop\" on \"Pads\" at bars 1, 9.",
                               "Transpose: 3 semitones on \"Pads\".",
                               "Transpose: 3 semitones on \"Pads\".",
                           }));
  EXPECT_EQ(result[0].Count, 2);
  EXPECT_EQ(result[3].Sections, std::vector<std::string>{"Verse"});
}

TEST(FinalPass, RemovedTrackCollapse) {
  const Track gone = audioTrack("30", "Old", 4);
  const Track kept = audioTrack("31", "Kept", 5);
  // The routing record is a change, not a removal, so it keeps its own line. The two clips have
  // different names and do not merge, yet both count under "audio". The second track checks that
  // children go to their own group.
  auto result = finalizeSemanticChanges({
      simple("track", "removed", gone, "Removed audio track \"Old\".", kBucketTrack),
      simple("device", "removed", gone, "Removed EQ.", kBucketDeviceLineup),
      simple("device", "removed", gone, "Removed Reverb.", kBucketDeviceLineup),
      simple("device", "removed", gone, "Removed Delay.", kBucketDeviceLineup),
      simple("automation", "removed", gone, "Removed automation."),
      simple("track-routing", "changed", gone, "Output changed."),
      clipRecord("removed", "A", 16, "", gone),
      clipRecord("removed", "B", 0, "", gone),
      simple("track", "removed", kept, "Removed audio track \"Kept\".", kBucketTrack),
      simple("device", "removed", kept, "Removed Utility.", kBucketDeviceLineup),
  });
  EXPECT_EQ(texts(result),
            (std::vector<std::string>{
                "Removed audio track \"Old\" with 3 devices, 1 automation lane, and 2 audio clips at bars 1, 5.",
                "Removed audio track \"Kept\" with 1 device.",
                "Output changed.",
            }));

  // Track keys that differ only in letter case form one group; every removed-track record of
  // the group tells what the group held.
  Track upper = audioTrack("", "Old", 4), lower = audioTrack("", "old", 4);
  auto folded = finalizeSemanticChanges({
      simple("track", "removed", upper, "Removed audio track \"Old\".", kBucketTrack),
      simple("track", "removed", lower, "Removed audio track \"old\".", kBucketTrack),
      simple("device", "removed", lower, "Removed EQ.", kBucketDeviceLineup),
  });
  // Both records share bucket, index and beat, so the text decides, and "O" sorts before "o".
  EXPECT_EQ(texts(folded), (std::vector<std::string>{"Removed audio track \"Old\" with 1 device.",
                                                     "Removed audio track \"old\" with 1 device."}));

  // Without children the track's sentence comes back unchanged.
  auto plain = finalizeSemanticChanges({simple("track", "removed", gone, "Removed audio track \"Old\".", 1)});
  EXPECT_EQ(texts(plain), std::vector<std::string>{"Removed audio track \"Old\"."});

  // A deleted frozen track: its renders went with it and count among its clips.
  auto frozen = finalizeSemanticChanges({
      simple("track", "removed", gone, "Removed audio track \"Old\".", kBucketTrack),
      clipRecord("removed", "Old (Freeze)", 0, "Samples/Processed/Freeze/Freeze Old.wav", gone),
  });
  // The clip first becomes an unfreeze record and then folds into the track, so no separate
  // "Unfroze" sentence remains.
  EXPECT_EQ(texts(frozen), std::vector<std::string>{"Removed audio track \"Old\" with 1 audio clip at bar 1."});
}

TEST(FinalPass, SortOrder) {
  const Track first = audioTrack("1", "A", 0), second = audioTrack("2", "B", 1);
  SemanticChange deviceLate = simple("parameter", "changed", first, "b param");
  deviceLate.DeviceIndex = 2;
  SemanticChange positioned = simple("automation", "changed", first, "a late");
  positioned.Positions = {{8, "3"}};
  // The input is shuffled so that each sort level shows. "tempo" leads by its bucket despite the
  // higher track index, and "sample" ends the list by its own. Within the first track "z param"
  // precedes "a late" because beat outranks text, and "b param" follows both because of its device
  // index.
  auto result = finalizeSemanticChanges({
      simple("sample-reference", "added", first, "sample", kBucketSampleReference),
      simple("parameter", "changed", second, "other track"),
      deviceLate,
      positioned,
      simple("parameter", "changed", first, "z param"),
      simple("project-setting", "changed", second, "tempo", kBucketProject),
  });
  EXPECT_EQ(texts(result),
            (std::vector<std::string>{"tempo", "z param", "a late", "b param", "other track", "sample"}));
}

}  // namespace
}  // namespace ableton::final_pass_test
