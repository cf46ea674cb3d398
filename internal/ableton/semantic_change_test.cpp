/*
 * Checks the exact JSON text of the change records, how they read back, and a few helpers that
 * build or list them. One fully filled record serves both the key order test and the round trip
 * test, and nearly all JSON comparisons go through one function that marshals to compact text. The
 * expected strings are compared byte for byte, so a reordered key, a newly written default or a
 * different escape fails here. The last tests leave JSON aside and cover the constant shapes, the
 * list of sentences and the display of a project key.
 */
#include "internal/ableton/semantic_change.h"

#include <gtest/gtest.h>

#include "internal/ableton/semantic_change_json.h"
#include "internal/base/json_reader.h"

namespace ableton {
namespace {

// A failed marshal is reported here and yields an empty string, so the caller's comparison fails
// as well instead of dereferencing an error result.
std::string compact(const SemanticChange& c) {
  auto text = base::json::marshal(c);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : "";
}

TEST(SemanticChangeJSON, EmptyRecordWritesOnlyTheAlwaysKeys) {
  SemanticChange c;
  EXPECT_EQ(compact(c), R"({"text":"","kind":"","action":"","beforePosition":{},"afterPosition":{}})");
}

// Index 0 and number 0 count as unset, so neither trackIndex, trackNumber nor deviceIndex appears
// in the expected text, although the record names a track and a device.
TEST(SemanticChangeJSON, FirstTrackAndReturnTrackOmitIndexAndNumber) {
  SemanticChange c;
  c.Text = "Added Reverb to return track \"A\".";
  c.Kind = kKindDevice;
  c.Action = kActionAdded;
  c.TrackKey = "return:7";
  c.TrackID = "7";
  c.TrackIndex = 0;
  c.TrackNumber = 0;
  c.TrackName = "A";
  c.TrackType = "return";
  c.DeviceName = "Reverb";
  c.DeviceIndex = 0;
  // These four members are filled to show that they don't reach the JSON; they serve the program
  // only in memory.
  c.sortBucket = 2;
  c.sortBeat = 3;
  c.sortText = "ignored";
  c.beforeAutomationPositions = {{4, "2"}};
  EXPECT_EQ(compact(c),
            R"({"text":"Added Reverb to return track \"A\".","kind":"device","action":"added","trackKey":"return:7",)"
            R"("trackId":"7","trackName":"A","trackType":"return","deviceName":"Reverb","beforePosition":{},)"
            R"("afterPosition":{}})");
}

// Sets every key that the writer knows, with nested values chosen to mix set and zero members. A
// new key in the JSON should get a value here, or the order and round trip tests won't cover it.
SemanticChange fullRecord() {
  SemanticChange c;
  c.Adjustment = "+2 st";
  c.TrackNumber = 3;
  c.Sections = {"Intro", "Drop"};
  c.WholeTrack = true;
  c.Text = "Changed <x> & y";
  c.Kind = kKindClip;
  c.Action = kActionMoved;
  c.TrackKey = "audio:12";
  c.TrackID = "12";
  c.TrackIndex = 2;
  c.TrackName = "Bass";
  c.TrackType = "audio";
  c.ClipID = "5";
  c.ClipName = "Loop";
  c.ClipType = "audio";
  c.DeviceName = "EQ Eight";
  c.DeviceIndex = 4;
  c.DeviceRackPath = {"Rack", "Chain"};
  c.ParameterName = "Band 1 gain";
  c.Setting = "gain";
  c.Before = "1";
  c.After = "2";
  // Beat 0 is left out, so this position writes only its bar.
  c.BeforePosition = {0, "1"};
  c.AfterPosition = {17.5, "5.2.5"};
  c.Positions = {{0, "1"}, {17.5, "5.2.5"}};
  c.Count = 2;
  c.Samples = {"kick.wav"};
  SemanticMidiChange m;
  m.Kind = "changed";
  m.ChangedFields = {"velocity"};
  // Enabled is an explicit false and must be written; the beat and the off velocity are 0 and must
  // not be.
  m.Before = SemanticMidiNote{std::optional<bool>(false), "1", 60, 0, 0.25, 100, 0};
  // The added note has no known enabled state and a pitch of 0, so only timeBeat 1.5 and
  // offVelocity 64 remain in its "after".
  c.MidiNotes = {m, SemanticMidiChange{"added", {}, {}, SemanticMidiNote{std::nullopt, "", 0, 1.5, 0, 0, 64}}};
  c.MidiContext = {SemanticMidiNote{std::optional<bool>(true), "", 62, 0, 0, 0, 0}};
  SemanticAutomation a;
  a.After = {SemanticAutomationPoint{1, 0.5, "float", SemanticAutomationCurve{0, 1}, std::nullopt}};
  c.Automation = a;
  return c;
}

TEST(SemanticChangeJSON, FullRecordKeyOrderAndNesting) {
  EXPECT_EQ(
      compact(fullRecord()),
      R"({"adjustment":"+2 st","trackNumber":3,"sections":["Intro","Drop"],"wholeTrack":true,)"
      R"("text":"Changed \u003cx\u003e \u0026 y","kind":"clip","action":"moved","trackKey":"audio:12","trackId":"12",)"
      R"("trackIndex":2,"trackName":"Bass","trackType":"audio","clipId":"5","clipName":"Loop","clipType":"audio",)"
      R"("deviceName":"EQ Eight","deviceIndex":4,"deviceRackPath":["Rack","Chain"],"parameterName":"Band 1 gain",)"
      R"("setting":"gain","before":"1","after":"2","beforePosition":{"bar":"1"},)"
      R"("afterPosition":{"startBeat":17.5,"bar":"5.2.5"},"positions":[{"bar":"1"},{"startBeat":17.5,"bar":"5.2.5"}],)"
      R"("count":2,"samples":["kick.wav"],)"
      R"("midiNotes":[{"kind":"changed","changedFields":["velocity"],)"
      R"("before":{"isEnabled":false,"id":"1","pitch":60,"duration":0.25,"velocity":100},"after":{}},)"
      R"({"kind":"added","before":{},"after":{"timeBeat":1.5,"offVelocity":64}}],)"
      R"("midiContext":[{"isEnabled":true,"pitch":62}],)"
      R"("automation":{"before":[],"after":[{"timeBeat":1,"value":0.5,"kind":"float","curve1":{"x":0,"y":1}}]}})");
}

// An automation that is present but has no points differs from none at all: it keeps its key, with
// two empty arrays.
TEST(SemanticChangeJSON, AutomationWithNoPointsWritesEmptyLists) {
  SemanticChange c;
  c.Automation = SemanticAutomation{};
  EXPECT_EQ(compact(c), R"({"text":"","kind":"","action":"","beforePosition":{},"afterPosition":{},)"
                        R"("automation":{"before":[],"after":[]}})");
}

// Writing, reading and writing again must give the same bytes, from compact and from indented
// input alike.
TEST(SemanticChangeJSON, RoundTripKeepsTheBytes) {
  const std::string first = compact(fullRecord());
  auto back = base::json::unmarshal<SemanticChange>(first);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(compact(*back), first);
  // The optional's two states are checked directly: a stored false comes back as false, a missing
  // key as no value.
  EXPECT_EQ(back->MidiNotes[0].Before.IsEnabled, std::optional<bool>(false));
  EXPECT_FALSE(back->MidiNotes[1].Before.IsEnabled.has_value());

  auto indented = base::json::marshal(fullRecord(), base::json::Style::Indented);
  ASSERT_TRUE(indented.ok());
  auto again = base::json::unmarshal<SemanticChange>(*indented);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(compact(*again), first);
}

// A value of the wrong type fails at the top level, at the root and inside a nested record. Case
// differences, unknown keys and nulls are accepted.
TEST(SemanticChangeJSON, ReaderErrorsAndLeniency) {
  auto wrongType = base::json::unmarshal<SemanticChange>(R"({"text":5})");
  EXPECT_FALSE(wrongType.ok());
  auto notObject = base::json::unmarshal<SemanticChange>(R"([1])");
  EXPECT_FALSE(notObject.ok());
  auto badPosition = base::json::unmarshal<SemanticChange>(R"({"afterPosition":{"startBeat":"x"}})");
  EXPECT_FALSE(badPosition.ok());

  // trackIndex occurs twice, and the later value, 3, wins.
  auto lenient = base::json::unmarshal<SemanticChange>(
      R"({"TEXT":"a","unknown":1,"automation":null,"positions":null,"trackIndex":2,"trackIndex":3})");
  ASSERT_TRUE(lenient.ok()) << lenient.error().message();
  EXPECT_EQ(lenient->Text, "a");
  EXPECT_FALSE(lenient->Automation.has_value());
  EXPECT_TRUE(lenient->Positions.empty());
  EXPECT_EQ(lenient->TrackIndex, 3);
}

TEST(SemanticChange, ConstantShapes) {
  auto tempo = tempoChangeShape();
  EXPECT_EQ(tempo.Kind, "project-setting");
  EXPECT_EQ(tempo.Action, "changed");
  EXPECT_EQ(tempo.Setting, "tempo");
  EXPECT_EQ(projectKeyChangeShape().Setting, "project-key");
  EXPECT_EQ(grooveChangeShape().Setting, "");
  EXPECT_EQ(sampleReferenceChangeShape().sortBucket, 7);
  EXPECT_EQ(sampleReferenceChangeShape().Action, "");
  EXPECT_EQ(mediaCollectionChangeShape().Kind, "media-collection");
  EXPECT_EQ(mediaCollectionChangeShape().Action, "added");
}

// Blank sentences are dropped, including one made of a tab and a no-break space, but a kept
// sentence isn't trimmed: " Added x. " keeps its outer spaces.
TEST(SemanticChange, TextsSkipBlankSentencesAndKeepTheirOwnBlanks) {
  std::vector<SemanticChange> changes(4);
  changes[0].Text = " Added x. ";
  changes[1].Text = " \t\u00a0";
  changes[2].Text = "";
  changes[3].Text = "Removed y.";
  EXPECT_EQ(SemanticChangeTexts(changes), (std::vector<std::string>{" Added x. ", "Removed y."}));
  EXPECT_TRUE(SemanticChangeTexts({}).empty());
}

// Names are shown when there are any, as in "C# minor", and the raw values stand in when both
// names are empty, as in "1 7". A key whose first member is false shows nothing, whatever else it
// holds.
TEST(SemanticChange, ProjectKeyDisplay) {
  struct Case {
    ProjectKey key;
    const char* want;
  };
  const Case cases[] = {
      {ProjectKey{true, "C#", "minor", "1", "1"}, "C# minor"},
      {ProjectKey{true, "", "", "1", "7"}, "1 7"},
      {ProjectKey{true, "", "dorian", "", ""}, "dorian"},
      {ProjectKey{true, "E", "", "", ""}, "E"},
      {ProjectKey{false, "E", "major", "4", "0"}, ""},
      {ProjectKey{true, "", "", "", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectKeyDisplay(c.key), c.want);
}

}  // namespace
}  // namespace ableton
