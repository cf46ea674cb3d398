/*
 * These tests run hand-made locators, clips and records through the two passes of the section
 * code. Most go through sectionsOfAddedClip, which puts one clip into an otherwise bare set and
 * returns the names found for it, so the cases need only locators and beats. The last test uses
 * two differing versions and feeds the records of the first pass into the second.
 */
#include "internal/ableton/sections.h"

#include <gtest/gtest.h>

namespace ableton {
namespace {

using Names = std::vector<std::string>;

// The ids "9" and "5" are the ones the helper below puts on its track and record; the lookup
// depends on their agreement.
ArrangementClip clipAt(const char* time, const char* currentStart, const char* currentEnd) {
  ArrangementClip clip;
  clip.ID = "9";
  clip.Type = "audio";
  clip.TrackID = "5";
  clip.Time = time;
  clip.CurrentStart = currentStart;
  clip.CurrentEnd = currentEnd;
  return clip;
}

// The sections named on the record of `clip`, added to a set with `locators`.
Names sectionsOfAddedClip(const std::vector<Locator>& locators, const ArrangementClip& clip) {
  Manifest after;
  after.Locators = locators;
  Track track;
  track.ID = "5";
  track.Type = "audio";
  after.Tracks = {track};
  after.ArrangementClips = {clip};
  SemanticChange added;
  added.Kind = "clip";
  added.Action = "added";
  // The track key joins the track's type and id. If it did not match the clip's entry in the
  // index, no clip would be found and the result would be empty.
  added.TrackKey = "audio:5";
  added.ClipID = clip.ID;
  return populateSectionContext({added}, Manifest{}, after).at(0).Sections;
}

Names sectionsOfSpan(const std::vector<Locator>& locators, double start, double end) {
  return sectionsOfAddedClip(locators, clipAt(std::to_string(start).c_str(), "", std::to_string(end).c_str()));
}

TEST(Sections, ASpanTouchesTheSectionsBetweenItsLocators) {
  // "Broken" has no readable time and vanishes, so Verse runs from 16 to 32. The unnamed locator
  // at 48 ends Drop and opens a stretch without a name.
  const std::vector<Locator> locators = {
      {"1", " Intro ", "0"}, {"2", "Verse", "16"}, {"3", "Broken", "soon"}, {"4", "Chorus", "32"},
      {"5", "Drop", "32"},   {"6", "", "48"},      {"7", "Outro", "64"},
  };
  struct Case {
    double start, end;
    Names names;
  };
  // In 8..40 Chorus is named although Drop starts at the same beat: its section is empty, but it
  // begins inside the span. A span starting at 32 would name Drop alone.
  const Case cases[] = {
      {0, 0, {"Intro"}},    {8, 40, {"Intro", "Verse", "Chorus", "Drop"}},  // two locators at one time keep set order
      {16, 16, {"Verse"}},  {15.5, 16, {"Intro"}},                          // ends where Verse starts
      {50, 50, {}},                                                         // the unnamed section
      {70, 200, {"Outro"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(sectionsOfSpan(locators, c.start, c.end), c.names);
  }
  // Beats before the first locator belong to no section.
  EXPECT_EQ(sectionsOfSpan({{"1", "Verse", "16"}}, 0, 8), Names{});
  EXPECT_EQ(sectionsOfSpan({{"1", "Verse", "16"}}, 0, 17), Names{"Verse"});
}

TEST(Sections, AClipSpansFromItsTimeOrCurrentStartToItsCurrentEnd) {
  const std::vector<Locator> locators = {{"1", "A", "0"}, {"2", "B", "6"}, {"3", "C", "10"}};
  struct Case {
    const char *time, *currentStart, *currentEnd;
    Names names;
  };
  // In the last case the span is 8..8, which lies in B's section from 6 to 10.
  const Case cases[] = {
      {"x", "", "12", {}},                // no start reads: no span
      {"x", "4", "12", {"A", "B", "C"}},  // the current start stands in for the time
      {"8", "4", "6", {"B"}},             // the time wins; an end before the start is the start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.time) + " " + c.currentStart + " " + c.currentEnd);
    EXPECT_EQ(sectionsOfAddedClip(locators, clipAt(c.time, c.currentStart, c.currentEnd)), c.names);
  }
}

TEST(Sections, PopulateAndAppend) {
  Manifest before, after;
  before.Locators = {{"1", "A", "0"}, {"2", "B", "16"}};
  after.Locators = {{"1", "A", "0"}, {"2", "B", "16"}, {"3", "C", "32"}};
  Track track;
  track.ID = "5";
  track.Type = "audio";
  ArrangementClip clip;
  clip.ID = "9";
  clip.Type = "audio";
  clip.TrackID = "5";
  clip.Time = "8";
  clip.CurrentEnd = "40";
  before.Tracks = after.Tracks = {track};
  before.ArrangementClips = after.ArrangementClips = {clip};
  // The old clip spans 8..12, inside A, and the new one 8..40, which reaches C. The two sides of a
  // changed record thus give different names.
  before.ArrangementClips[0].CurrentEnd = "12";

  SemanticChange clipRecord;
  clipRecord.Kind = "clip-setting";
  clipRecord.Action = "changed";
  clipRecord.TrackKey = "audio:5";
  clipRecord.ClipID = "9";
  clipRecord.Text = "Changed clip range for \"x\" on \"y\" at bar 3.";
  SemanticChange added = clipRecord;
  added.Kind = "clip";
  added.Action = "added";
  SemanticChange automation;
  automation.Kind = "automation";
  automation.Action = "changed";
  // Each point is looked up as an empty span: beat 20 lies in B of the old set, beats 2 and 36 in
  // A and C of the new one.
  automation.beforeAutomationPositions = {{20, "6"}};
  automation.afterAutomationPositions = {{2, "1.3"}, {36, "10"}};
  automation.Text = "Changed automation.";
  // This record keeps a clip id that would be found, so only the flag can keep its sections empty.
  SemanticChange whole = clipRecord;
  whole.WholeTrack = true;

  auto records = populateSectionContext({clipRecord, added, automation, whole}, before, after);
  EXPECT_EQ(records[0].Sections, (Names{"A", "B", "C"}));  // old span A, new span A..C
  EXPECT_EQ(records[1].Sections, (Names{"A", "B", "C"}));
  EXPECT_EQ(records[2].Sections, (Names{"B", "A", "C"}));  // old side first
  EXPECT_TRUE(records[3].Sections.empty());

  // Set by hand, since the first pass leaves it empty, to show that the second pass clears the
  // names and leaves the sentence alone.
  records[3].Sections = {"A"};
  records = addSectionContext(std::move(records));
  EXPECT_EQ(records[0].Text, "Changed clip range for \"x\" on \"y\" at bar 3 \u00b7 A, B, C.");
  EXPECT_EQ(records[2].Text, "Changed automation \u00b7 B, A, C.");
  EXPECT_TRUE(records[3].Sections.empty());
  EXPECT_EQ(records[3].Text, clipRecord.Text);
}

}  // namespace
}  // namespace ableton
