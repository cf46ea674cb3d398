/*
 * Checks setting comparison, wording and whole-track merging on a single audio track. The clip
 * helper fills every compared setting, so one edited field gives exactly one record and no setting
 * is skipped for being empty. The collapse tests build matching before and after lists, collect
 * the per-clip records through settingRecords and pass them on with the same two sets, because the
 * collapse counts the clips in those sets. Starts are in beats, four to a bar.
 */
#include "internal/ableton/clip_settings_changes.h"

#include <gtest/gtest.h>

#include "internal/ableton/final_pass.h"

namespace ableton {
namespace {

// Used both inside the sets and as the track handed to the comparison. The two must agree, or the
// track key in the records wouldn't match the one the collapse derives from the set.
Track audioTrack() {
  Track t;
  t.ID = "12";
  t.Index = 1;
  t.Type = "audio";
  t.Name = "Drums";
  return t;
}

// Gain "1" is 0 dB and groove "-1" is none. Tests that need an absent value must clear the field
// themselves.
ArrangementClip clip(std::string id, std::string time) {
  ArrangementClip c;
  c.ID = std::move(id);
  c.Type = "audio";
  c.TrackID = "12";
  c.TrackIndex = 1;
  c.TrackName = "Drums";
  c.Name = "Loop";
  c.Time = std::move(time);
  c.Disabled = "false";
  c.PitchCoarse = "0";
  c.PitchFine = "0";
  c.SampleVolume = "1";
  c.IsWarped = "true";
  c.WarpMode = "0";
  c.GrooveID = "-1";
  return c;
}

// Text that isn't a number comes back untouched, and a leading space is enough to make it so.
TEST(ClipSettingsChanges, CanonicalNumbersAndWarpMarkers) {
  EXPECT_EQ(canonicalNumber("1.50"), "1.5");
  EXPECT_EQ(canonicalNumber("1.5"), "1.5");
  EXPECT_EQ(canonicalNumber("-0"), "-0");
  EXPECT_NE(canonicalNumber("-0"), canonicalNumber("0"));
  EXPECT_EQ(canonicalNumber("Complex"), "Complex");
  EXPECT_EQ(canonicalNumber(" 1"), " 1");

  std::vector<WarpMarker> a = {{"1", "0", "0"}, {"2", "1.0", "2"}};
  // The same two positions as in a, with other ids, the opposite order and other spellings:
  // "2.000" and "2" are one beat time.
  std::vector<WarpMarker> reordered = {{"9", "1", "2.000"}, {"8", "0.0", "0"}};
  EXPECT_TRUE(sameWarpMarkers(a, reordered));
  std::vector<WarpMarker> more = a;
  more.push_back({"3", "2", "4"});
  EXPECT_FALSE(sameWarpMarkers(a, more));
  // Half a beat of difference in one marker is a real change, even though the ids and the number
  // of markers match.
  std::vector<WarpMarker> moved = {{"1", "0", "0"}, {"2", "1.0", "2.5"}};
  EXPECT_FALSE(sameWarpMarkers(a, moved));
}

TEST(ClipSettingsChanges, MusicalSettingRecordsAndSentences) {
  Manifest set;
  // One groove has a name and one doesn't. Id "99" is in neither entry, and its case expects the
  // same wording as the unnamed groove.
  set.Grooves = {{"7", "Swing 16", "", "", "", "", ""}, {"8", "", "", "", "", "", ""}};
  struct Case {
    const char* name;
    void (*edit)(ArrangementClip&);
    const char* setting;
    const char* text;
  };
  const Case cases[] = {
      {"activation", [](ArrangementClip& c) { c.Disabled = "true"; }, "activation",
       "Clip deactivated for clip \"Loop\" on \"Drums\" at bar 5."},
      {"transpose", [](ArrangementClip& c) { c.PitchCoarse = "3"; }, "transpose",
       "Transpose: 3 semitones for clip \"Loop\" on \"Drums\" at bar 5."},
      {"fine tuning", [](ArrangementClip& c) { c.PitchFine = "-12"; }, "fine tuning",
       "Fine tuning: -12 cents for clip \"Loop\" on \"Drums\" at bar 5."},
      {"gain", [](ArrangementClip& c) { c.SampleVolume = "0.5"; }, "gain",
       "Clip gain: 0.0 dB \u2192 -6.0 dB for clip \"Loop\" on \"Drums\" at bar 5."},
      {"gain off", [](ArrangementClip& c) { c.SampleVolume = "0"; }, "gain",
       "Clip gain: 0.0 dB \u2192 \u2212\u221e dB for clip \"Loop\" on \"Drums\" at bar 5."},
      {"warp", [](ArrangementClip& c) { c.IsWarped = "false"; }, "warp",
       "Warp disabled for clip \"Loop\" on \"Drums\" at bar 5."},
      {"warp mode", [](ArrangementClip& c) { c.WarpMode = "4"; }, "warp mode",
       "Warp mode changed for clip \"Loop\" on \"Drums\" at bar 5."},
      {"groove", [](ArrangementClip& c) { c.GrooveID = "7"; }, "groove",
       "Groove set to Swing 16 for clip \"Loop\" on \"Drums\" at bar 5."},
      {"unnamed groove", [](ArrangementClip& c) { c.GrooveID = "8"; }, "groove",
       "Groove set to Unnamed groove for clip \"Loop\" on \"Drums\" at bar 5."},
      {"missing groove", [](ArrangementClip& c) { c.GrooveID = "99"; }, "groove",
       "Groove set to Unnamed groove for clip \"Loop\" on \"Drums\" at bar 5."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The start at beat 16 is why every sentence ends in bar 5.
    ArrangementClip before = clip("1", "16"), after = before;
    c.edit(after);
    auto records = semanticClipMusicalSettings(set, set, before, after, audioTrack());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Setting, c.setting);
    EXPECT_EQ(records[0].Kind, "clip-setting");
    EXPECT_EQ(semanticText(records[0]), c.text);
  }

  // Groove back to none; a number written another way and an empty side say nothing.
  ArrangementClip grooved = clip("1", "16");
  grooved.GrooveID = "7";
  auto none = semanticClipMusicalSettings(set, set, grooved, clip("1", "16"), audioTrack());
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].ParameterName, "None");
  ArrangementClip respelled = clip("1", "16");
  // Two reasons for silence in one clip: "0.0" equals "0" as a number, and an empty gain can't be
  // compared with "1".
  respelled.PitchCoarse = "0.0";
  respelled.SampleVolume = "";
  EXPECT_TRUE(semanticClipMusicalSettings(set, set, clip("1", "16"), respelled, audioTrack()).empty());
  // MIDI clips compare only activation and groove.
  ArrangementClip midiBefore = clip("1", "0"), midiAfter = midiBefore;
  midiBefore.Type = midiAfter.Type = "midi";
  // The pitch edit is bait: on a MIDI clip it must be passed over, leaving activation as the only
  // record.
  midiAfter.PitchCoarse = "5";
  midiAfter.Disabled = "true";
  auto midi = semanticClipMusicalSettings(set, set, midiBefore, midiAfter, audioTrack());
  ASSERT_EQ(midi.size(), 1u);
  EXPECT_EQ(midi[0].Setting, "activation");
}

TEST(ClipSettingsChanges, GainDisplayAndDelta) {
  EXPECT_EQ(clipGainDisplay("0.5"), "-6.0 dB");
  EXPECT_EQ(clipGainDisplay("1"), "0.0 dB");
  // The exact value is about -0.00009 dB, which rounds to a negative zero; the expected text has
  // no sign.
  EXPECT_EQ(clipGainDisplay("0.99999"), "0.0 dB");
  EXPECT_EQ(clipGainDisplay("0"), "\u2212\u221e dB");
  EXPECT_EQ(clipGainDisplay("-1"), "-1");
  EXPECT_EQ(clipGainDisplay("loud"), "loud");

  SemanticChange r;
  r.Setting = "gain";
  r.Before = "0.25";
  r.After = "0.5";
  ASSERT_TRUE(musicalSettingDelta(r));
  EXPECT_NEAR(*musicalSettingDelta(r), 6.0206, 1e-4);
  // Silence has no finite level in decibels, so no amount can be given.
  r.Before = "0";
  EXPECT_FALSE(musicalSettingDelta(r));
  r.Before = "1e-300";
  r.After = "1e300";
  ASSERT_TRUE(musicalSettingDelta(r));  // no overflow through the quotient
  // The logarithms are -300 and 300, so the amount is 20 times 600. Dividing the gains first would
  // give 1e600, beyond what a double can hold.
  EXPECT_NEAR(*musicalSettingDelta(r), 12000, 1e-6);
  r.Setting = "transpose";
  r.Before = "-1e308";
  r.After = "1e308";
  // The difference is 2e308, above the largest double of about 1.8e308, so the result is infinite
  // and is refused.
  EXPECT_FALSE(musicalSettingDelta(r));  // the amount overflows
  r.Before = "-2";
  r.After = "3";
  EXPECT_EQ(*musicalSettingDelta(r), 5);
  r.Setting = "warp";
  // The values still read as numbers, but an on/off setting has no amount to report.
  EXPECT_FALSE(musicalSettingDelta(r));
}

Manifest setWithClips(std::vector<ArrangementClip> clips) {
  Manifest m;
  m.Tracks = {audioTrack()};
  m.ArrangementClips = std::move(clips);
  return m;
}

// Pairs the clips by their place in the list, not by id, so both sets must hold the same clips in
// the same order. It stands in for the full clip pass and yields setting records only.
std::vector<SemanticChange> settingRecords(const Manifest& before, const Manifest& after) {
  std::vector<SemanticChange> records;
  for (size_t i = 0; i < after.ArrangementClips.size(); ++i) {
    for (auto& r : semanticClipMusicalSettings(before, after, before.ArrangementClips[i], after.ArrangementClips[i],
                                               audioTrack())) {
      records.push_back(std::move(r));
    }
  }
  return records;
}

// The cases separate the two ways to merge. Equal values keep the value in the sentence, while an
// equal difference from unequal values gives "increased by": 0 to 2, 1 to 3 and -5 to -3 all move
// by 2. In the mixed case one clip moves by 3, so all three records stay.
TEST(ClipSettingsChanges, WholeTrackCollapse) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> transposes;  // before, after per clip
    // How many records are left after the collapse: 1 when merged or when just one clip changed,
    // otherwise one per changed clip.
    size_t records;
    bool whole;
    const char* text;  // of the first record
  };
  const Case cases[] = {
      {"one of three",
       {{"0", "3"}, {"0", "0"}, {"0", "0"}},
       1,
       false,
       "Transpose: 3 semitones for clip \"Loop\" on \"Drums\" at bar 1."},
      {"all alike", {{"0", "3"}, {"0", "3"}, {"0", "3"}}, 1, true, "Transpose: 3 semitones on \"Drums\"."},
      {"same amount",
       {{"0", "2"}, {"1", "3"}, {"-5", "-3"}},
       1,
       true,
       "Transpose increased by 2 semitones on \"Drums\"."},
      {"mixed",
       {{"0", "2"}, {"1", "4"}, {"0", "2"}},
       3,
       false,
       "Transpose: 2 semitones for clip \"Loop\" on \"Drums\" at bar 1."},
      {"single clip", {{"0", "-1"}}, 1, true, "Transpose: -1 semitones on \"Drums\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ArrangementClip> before, after;
    for (size_t i = 0; i < c.transposes.size(); ++i) {
      // Ids count from 1 and starts are 16 beats apart, so the clips lie at bars 1, 5 and 9.
      before.push_back(clip(std::to_string(i + 1), std::to_string(i * 16)));
      before.back().PitchCoarse = c.transposes[i].first;
      // Copied after the old transpose is set, so the two versions differ in the transpose alone.
      after.push_back(before.back());
      after.back().PitchCoarse = c.transposes[i].second;
    }
    const Manifest b = setWithClips(before), a = setWithClips(after);
    auto collapsed = collapseWholeTrackClipSettings(settingRecords(b, a), b, a);
    ASSERT_EQ(collapsed.size(), c.records);
    EXPECT_EQ(semanticText(collapsed[0]), c.text);
    EXPECT_EQ(collapsed[0].WholeTrack, c.whole);
    // A merged record speaks for the track, so nothing of the first clip may remain in it.
    if (c.whole) {
      EXPECT_TRUE(collapsed[0].WholeTrack);
      EXPECT_EQ(collapsed[0].Count, 0);
      EXPECT_TRUE(collapsed[0].ClipName.empty());
      EXPECT_TRUE(collapsed[0].Positions.empty());
    }
  }
}

// Gain needs its own test because its amounts come from logarithms and are compared with a
// tolerance, not as exact differences.
TEST(ClipSettingsChanges, WholeTrackGainCollapse) {
  std::vector<ArrangementClip> before = {clip("1", "0"), clip("2", "16")};
  before[0].SampleVolume = "0.5";
  before[1].SampleVolume = "0.5";
  std::vector<ArrangementClip> after = before;
  after[0].SampleVolume = "1";
  after[1].SampleVolume = "1";
  Manifest b = setWithClips(before), a = setWithClips(after);
  auto same = collapseWholeTrackClipSettings(settingRecords(b, a), b, a);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(semanticText(same[0]), "Clip gain: -6.0 dB \u2192 0.0 dB on \"Drums\".");

  // The second clip now goes from 0.25 to 0.5 while the first still goes from 0.5 to 1. The values
  // differ, but both double, so the merge rests on the shared amount of about 6.0206 dB.
  b.ArrangementClips[1].SampleVolume = "0.25";
  a.ArrangementClips[1].SampleVolume = "0.5";
  auto amount = collapseWholeTrackClipSettings(settingRecords(b, a), b, a);
  ASSERT_EQ(amount.size(), 1u);
  // The amount is stored with six decimals, and the sentence drops the trailing zeros. The values
  // are emptied because they no longer hold for every clip.
  EXPECT_EQ(amount[0].Adjustment, "6.020600");
  EXPECT_TRUE(amount[0].Before.empty());
  EXPECT_EQ(semanticText(amount[0]), "Clip gain increased by 6.0206 dB on \"Drums\".");
}

}  // namespace
}  // namespace ableton
