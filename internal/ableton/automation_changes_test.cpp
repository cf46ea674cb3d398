/*
 * Checks how differences between automation lanes turn into records, sentences, positions and
 * preview points. Small builders make points, lanes and manifests, and the tests pass them either
 * through semanticAutomationChanges as a whole comparison or straight to one helper function.
 * Times are beats written as text, and the expected bars count from 1 with four beats each, so
 * beat 16 is bar 5 and beat 18 is 5.3.
 */
#include "internal/ableton/automation_changes.h"

#include <gtest/gtest.h>

#include "internal/ableton/semantic_change_json.h"
#include "internal/base/json_writer.h"

namespace ableton {
namespace {

// The arguments come in the order a test varies them, while the event's own fields start with id
// and kind. Both curves stay empty unless a test sets them.
AutomationEvent ev(std::string time, std::string value, std::string id = "", std::string kind = "Float") {
  return AutomationEvent({id, kind, time, value, "", ""});
}

// Every lane built here shares track id 12 and target id 500, hence the key "12:500". That is what
// pairs an old and a new lane as one changed lane instead of a removed and an added one.
AutomationEnvelope lane(std::vector<AutomationEvent> events, std::string trackName = "Bass") {
  AutomationEnvelope l;
  l.ID = "1";
  l.TargetID = "500";
  l.Target.ID = "500";
  l.Target.TrackID = "12";
  // Counts from 0: the records are expected to carry TrackNumber 3.
  l.Target.TrackIndex = 2;
  l.Target.TrackName = std::move(trackName);
  l.Target.TrackType = "audio";
  l.Target.DeviceName = "Reverb";
  l.Target.DeviceIndex = 1;
  l.Target.DeviceClass = "Reverb";
  l.Target.DeviceType = "ableton";
  // The raw name goes into the lane key, while sentences show the label "Dry/Wet".
  l.Target.ParameterName = "Dry Wet";
  l.Events = std::move(events);
  return l;
}

// The main track's tempo lane with Live's one default point.
AutomationEnvelope tempoLane(std::string value) {
  AutomationEnvelope l;
  l.ID = "2";
  l.TargetID = "8";
  l.Target.ID = "8";
  l.Target.TrackID = "main";
  l.Target.TrackName = "Master";
  l.Target.TrackType = "main";
  l.Target.ParameterName = "Tempo";
  // The only point sits at a negative time, so it is not editable and a change of it can only be
  // told as a starting value. With no device set, the sentence has the quoted label alone.
  l.Events = {ev("-63072000", std::move(value))};
  return l;
}

Manifest withLanes(std::vector<AutomationEnvelope> lanes) {
  Manifest m;
  m.AutomationEnvelopes = std::move(lanes);
  return m;
}

// Walks down the key's fallbacks by blanking one field after another on the same lane, so the
// order of these steps matters.
TEST(AutomationChanges, LaneKeysAndSignatures) {
  AutomationEnvelope l = lane({});
  EXPECT_EQ(automationEnvelopeKey(l), "12:500");
  // Target.ID still holds "500" here, yet the key leaves its first form: TargetID alone decides.
  l.TargetID = "";
  EXPECT_EQ(automationEnvelopeKey(l), "12::Dry Wet");  // device id empty
  l.Target.ParameterName = "";
  EXPECT_EQ(automationEnvelopeKey(l), "1");
  l.ID = "";
  EXPECT_EQ(automationEnvelopeKey(l), "");

  // Lanes without key take no part; a later lane stands for its key.
  AutomationEnvelope a = lane({ev("0", "1")}), b = lane({ev("4", "1")}), keyless;
  // The list needs a name that outlives the map, because the map points into it. The default-built
  // lane has no id of any sort, so its key is empty.
  const std::vector<AutomationEnvelope> lanes = {a, keyless, b};
  auto map = automationEnvelopeMap(lanes);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second->Events[0].text(AutomationEvent::Time), "4");

  // Event ids take no part in the signature; curves do.
  AutomationEnvelope x = lane({ev("0", "1", "7")}), y = lane({ev("0", "1", "8")});
  EXPECT_EQ(automationEnvelopeSignature(x), automationEnvelopeSignature(y));
  y.Events[0].set(AutomationEvent::Curve1, "0.5,0.5");
  EXPECT_NE(automationEnvelopeSignature(x), automationEnvelopeSignature(y));
  // Each point reads kind, time, value and the two curves, split by bars and closed by a
  // semicolon. Empty curves leave the two trailing bars.
  EXPECT_EQ(automationEnvelopeSignature(lane({ev("-63072000", "0"), ev("4", "1")})), "Float|-63072000|0||;Float|4|1||");
}

TEST(AutomationChanges, Sentences) {
  struct Case {
    const char* name;
    std::vector<AutomationEnvelope> before, after;
    const char* text;
    const char* action;
  };
  // Bars come from the edited points on both sides. In the moved cases beat 8 gives bar 3 and beat
  // 12 gives bar 4, so old and new place both appear, and only the count depends on whether the
  // points have ids.
  const Case cases[] = {
      {"added",
       {},
       {lane({ev("-63072000", "0"), ev("16", "0.5"), ev("18", "1")})},
       "Added automation for Reverb parameter \"Dry/Wet\" on audio track \"Bass\" at bars 5, 5.3.",
       "added"},
      {"removed",
       {lane({ev("0", "1")})},
       {},
       "Removed automation for Reverb parameter \"Dry/Wet\" on audio track \"Bass\" at bar 1.",
       "removed"},
      // Only the default value (before the arrangement) changed: the sentence names the value
      // the lane starts with, not the points no one edited, and has no bar phrase.
      {"default only",
       {lane({ev("-63072000", "0"), ev("0", "1"), ev("4", "1")})},
       {lane({ev("-63072000", "0.3"), ev("0", "1"), ev("4", "1")})},
       "Changed automation for Reverb parameter \"Dry/Wet\" on audio track \"Bass\": starting value from 0 to 0.3.",
       "changed"},
      // Only a point whose time does not read changed: the count falls back to the lane's size.
      {"unreadable point only",
       {lane({ev("later", "0"), ev("0", "1"), ev("4", "1")})},
       {lane({ev("later", "0.3"), ev("0", "1"), ev("4", "1")})},
       "Changed automation for Reverb parameter \"Dry/Wet\" on audio track \"Bass\": 2 points edited.",
       "changed"},
      // Without event ids a moved point is one removed and one added key.
      {"moved without id",
       {lane({ev("0", "1"), ev("8", "0.5")})},
       {lane({ev("0", "1"), ev("12", "0.5")})},
       "Changed automation for Reverb parameter \"Dry/Wet\" on audio track \"Bass\": 2 points edited at bars "
       "3, 4.",
       "changed"},
      {"moved with id",
       {lane({ev("0", "1", "1"), ev("8", "0.5", "2")})},
       {lane({ev("0", "1", "1"), ev("12", "0.5", "2")})},
       "Changed automation for Reverb parameter \"Dry/Wet\" on audio track \"Bass\": 1 point edited at bars 3, "
       "4.",
       "changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Manifest before = withLanes(c.before), after = withLanes(c.after);
    auto changes = semanticAutomationChanges(before, after);
    // Stops the case before changes[0] is read from an empty list.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].Text, c.text);
    EXPECT_EQ(changes[0].Action, c.action);
    EXPECT_EQ(changes[0].Kind, "automation");
    EXPECT_EQ(changes[0].Setting, "automation");
    EXPECT_EQ(changes[0].sortBucket, 3);
    EXPECT_EQ(changes[0].TrackNumber, 3);
    EXPECT_EQ(changes[0].DeviceName, "Reverb");
  }
  // The tempo lane with Live's one default point, the tempo changed.
  auto tempo = semanticAutomationChanges(withLanes({tempoLane("120")}), withLanes({tempoLane("199.99")}));
  ASSERT_EQ(tempo.size(), 1u);
  EXPECT_EQ(tempo[0].Text, "Changed automation for \"Tempo\" on main track \"Master\": starting value from 120 to 199.99.");
  // Equal lanes say nothing.
  const Manifest same = withLanes({lane({ev("0", "1")})});
  EXPECT_TRUE(semanticAutomationChanges(same, same).empty());
}

TEST(AutomationChanges, ChangedRecordFields) {
  // The old lane has no track name, but the key uses the track id, so the two still pair.
  const Manifest before = withLanes({lane({ev("0", "1", "1"), ev("8", "0.5", "2")}, "")});
  const Manifest after = withLanes({lane({ev("0", "1", "1"), ev("12", "0.5", "2"), ev("12", "0.7", "3")})});
  auto changes = semanticAutomationChanges(before, after);
  ASSERT_EQ(changes.size(), 1u);
  const auto& c = changes[0];
  EXPECT_EQ(c.Before, "2");
  EXPECT_EQ(c.After, "3");
  // Only two points differ, the moved "2" and the new "3", so this number is not the edited-point
  // count.
  EXPECT_EQ(c.Count, 3);
  // Two points at one beat give one position.
  ASSERT_EQ(c.Positions.size(), 2u);
  EXPECT_EQ(c.Positions[0].Bar, "3");
  EXPECT_EQ(c.Positions[1].Bar, "4");
  // The first of the positions, here the old place of the moved point, although the name speaks of
  // after.
  EXPECT_EQ(c.AfterPosition.Bar, "3");
  // Each side lists just its own edited points: beat 8 before, and beat 12 after, where two points
  // share one place. The untouched point at beat 0 is in neither.
  ASSERT_EQ(c.beforeAutomationPositions.size(), 1u);
  EXPECT_EQ(c.beforeAutomationPositions[0].StartBeat, 8);
  ASSERT_EQ(c.afterAutomationPositions.size(), 1u);
  EXPECT_EQ(c.afterAutomationPositions[0].StartBeat, 12);
  ASSERT_TRUE(c.Automation);
  // The preview draws whole lanes, so untouched points and both points at beat 12 are kept.
  EXPECT_EQ(c.Automation->Before.size(), 2u);
  EXPECT_EQ(c.Automation->After.size(), 3u);
}

TEST(AutomationChanges, TargetWithoutTrackNameTakesTheOtherVersions) {
  AutomationEnvelope old = lane({ev("0", "1")}, "Lead");
  AutomationEnvelope now = lane({ev("0", "0")}, "");
  now.Target.TrackType = "";
  // The new lane comes first and the old one last. Its blank track name and type are filled from
  // the old lane before the sentence is made.
  auto c = automationSemanticChange("changed", now, old);
  EXPECT_EQ(c.TrackName, "Lead");
  EXPECT_EQ(c.TrackType, "audio");
  EXPECT_NE(c.Text.find("on audio track \"Lead\""), std::string::npos) << c.Text;
}

TEST(AutomationChanges, TargetNamesAndLocations) {
  AutomationTarget t;
  // A name of blanks counts as none, so the target id is named instead, and without an id the
  // words "unknown target".
  t.ParameterName = "  ";
  t.ID = "77";
  t.TrackType = "midi";
  EXPECT_EQ(automationTargetName(t), "\"target 77\"");
  t.ID = "";
  EXPECT_EQ(automationTargetName(t), "\"unknown target\"");
  EXPECT_EQ(automationTargetLocation(t), "on midi track \"unknown track\"");
  t.ParameterName = " Volume ";
  EXPECT_EQ(automationTargetName(t), "\"Volume\"");
  // Only the parameter label is quoted, so quotes inside the device name come out as they are.
  t.DeviceName = "Eq \"8\"";
  // The blank entry is dropped from the path and leaves no empty step between the arrows.
  t.DeviceRackPath = {"Drum Rack", " ", "Kick"};
  t.TrackName = "Drums";
  EXPECT_EQ(automationTargetName(t), "Eq \"8\" parameter \"Volume\"");
  EXPECT_EQ(automationTargetLocation(t), "inside Drum Rack > Kick on midi track \"Drums\"");
  t.TrackType = "";
  t.DeviceRackPath.clear();
  EXPECT_EQ(automationTargetLocation(t), "on track \"Drums\"");
}

TEST(AutomationChanges, PreviewPoints) {
  AutomationEvent curved = ev("4", "0.5");
  curved.set(AutomationEvent::Curve1, "0.25,0.75");
  curved.set(AutomationEvent::Curve2, "0.25, 0.75");  // a blank after the comma is no number
  // Seven unsorted points, of which those at beats 4, 6 and 8 remain. The others fall out for a
  // value that is not finite, a negative time, a Bool value that does not read, and a time that is
  // no number.
  std::vector<AutomationEvent> events = {
      ev("8", "TRUE", "", "Bool"), ev("2", "nan"), ev("-1", "3"), curved, ev("1", "maybe", "", "Bool"), ev("x", "1"),
      ev("6", "0", "", "Enum"),
  };
  auto points = semanticAutomationPoints(events);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].TimeBeat, 4);
  ASSERT_TRUE(points[0].Curve1);
  EXPECT_EQ(points[0].Curve1->X, 0.25);
  EXPECT_FALSE(points[0].Curve2);
  EXPECT_EQ(points[1].Kind, "enum");
  EXPECT_EQ(points[2].Kind, "bool");
  // The Bool text "TRUE" is drawn as the number 1.
  EXPECT_EQ(points[2].Value, 1);

  // A control point needs exactly two finite numbers: three parts, one part or an infinite one
  // give nothing.
  EXPECT_FALSE(semanticAutomationCurve("1,2,3"));
  EXPECT_FALSE(semanticAutomationCurve("1"));
  EXPECT_FALSE(semanticAutomationCurve("inf,1"));

  // Only points before the arrangement on both sides: no preview at all.
  AutomationEnvelope defaults = lane({ev("-63072000", "0")});
  EXPECT_FALSE(semanticAutomationPreview("added", defaults, AutomationEnvelope{}));
  // One side only: the other side is written as [].
  auto preview = semanticAutomationPreview("added", lane({ev("0", "1")}), AutomationEnvelope{});
  ASSERT_TRUE(preview);
  auto json = base::json::marshal(*preview);
  ASSERT_TRUE(json.ok());
  // Curves that are not set leave no member in the JSON.
  EXPECT_EQ(*json, R"({"before":[],"after":[{"timeBeat":0,"value":1,"kind":"float"}]})");
}

}  // namespace
}  // namespace ableton
