#include "internal/ableton/compact_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ableton/midi_note.h"
#include "internal/ableton/model.h"
#include "internal/ableton/model_json.h"
#include "internal/base/json_writer.h"

namespace ableton {
namespace {

// Texts a set or a stored model may hold in a note's values. The note must give each back
// byte for byte, whether it keeps it as a number or as text.
const std::vector<std::string> kEdgeTexts = {
    "", "0", "-0", "1", "-1", "60", "127", "128", "-3", "007", "+1", "1.", ".5", "0.5", "0.50", "12.0", "-12.50", "0.000", "1e5", "1e+05",
    "1E5", "100000", "1000000000000000000", "123456789012345678", "-123456789012345678",
    "9223372036854775807", "99999999999999999999", "0.25", "1.3333333333333333", "0.33333333333333331",
    "0.333333333333333315", "0.0548186188811188788", "9.1542517378454882", "68.0317612", "1e-05", "0.00001",
    "5e-324", "1.7976931348623157e+308", "1e400", "-1e-400", "inf", "-inf", "nan", "NaN", "infinity", "true",
    "false", "True", "unknown", "Float", "Bool", "Enum", "float", "0.25,0.75", ",1", " 1", "1 ", "0x10", "١٢", "a very long text that is no number at all, kept as it is",
    // Plain decimals around the bounds of those kept as their digits.
    "-0.5", "-0.0", "00.5", "-00.5", "0.0", "10.0", "-10.01", "0.123456789012345678", "0.1234567890123456789",
    "123456789.123456789", "1234567890.123456789", "-999999999999999999.0", "999999999.999999999", "1.-5", "1..5", "-.5"};

TEST(MidiNoteTest, EveryFieldGivesBackItsTextExactly) {
  for (size_t f = 0; f < MidiNote::kFieldCount; ++f) {
    const auto field = static_cast<MidiNote::Field>(f);
    for (const std::string& text : kEdgeTexts) {
      MidiNote note;
      note.set(field, text);
      EXPECT_EQ(note.text(field), text) << "field " << f;
      EXPECT_EQ(note.empty(field), text.empty());
      MidiNote copy = note;
      MidiNote moved = std::move(copy);
      EXPECT_EQ(moved, note);
      EXPECT_EQ(moved.text(field), text);
      MidiNote::TextBuffer buffer;
      moved.set(field, moved.text(field, buffer));  // its own text, set again
      EXPECT_EQ(moved, note);
    }
  }
}

TEST(MidiNoteTest, NotesAreEqualExactlyWhenTheirTextsAre) {
  // Texts of one number differ all the same ("0.5" and "0.50"), as the set stored them.
  for (const std::string& a : kEdgeTexts) {
    for (const std::string& b : kEdgeTexts) {
      MidiNote x;
      MidiNote y;
      x.set(MidiNote::Time, a);
      y.set(MidiNote::Time, b);
      EXPECT_EQ(x == y, a == b) << "'" << a << "' and '" << b << "'";
      EXPECT_EQ(x.sameText(MidiNote::Time, y), a == b);
    }
  }
}

TEST(MidiNoteTest, JsonRoundTripKeepsEveryText) {
  std::vector<MidiNote> notes;
  for (const std::string& text : kEdgeTexts) {
    notes.push_back(MidiNote({text, text, text, text, text, text, text, text}));
  }
  auto json = base::json::marshal(notes);
  ASSERT_TRUE(json.ok()) << json.error().message();
  base::json::StreamReader stream(*json);
  std::vector<MidiNote> back;
  ASSERT_FALSE(base::json::decode(stream, back));
  EXPECT_EQ(back, notes);
  auto tree = base::json::parse(*json);
  ASSERT_TRUE(tree.ok());
  std::vector<MidiNote> fromTree;
  ASSERT_FALSE(base::json::readJSON(*tree, fromTree));
  EXPECT_EQ(fromTree, notes);
  EXPECT_EQ(base::json::marshal(back).value(), *json);
  // An empty value is left out, a set one written as the text it is.
  EXPECT_EQ(base::json::marshal(MidiNote({"", "7", "", "60", "0.50", "", "", ""})).value(),
            R"({"id":"7","pitch":"60","time":"0.50"})");
}

TEST(MidiNoteTest, ValuesThatAreNumbersTakeNoMemoryOfTheirOwn) {
  const MidiNote note({"true", "1", "0", "60", "1.3333333333333333", "0.333333333333333315", "68.0317612", "64"});
  EXPECT_EQ(note.heapBytes(), 0u);
  EXPECT_LE(sizeof(MidiNote), 72u);
  EXPECT_EQ(MidiNote({"", "", "", "", "12.50", "12.0", "", ""}).heapBytes(), 0u);
  EXPECT_GT(MidiNote({"", "", "", "", "+1", "", "", ""}).heapBytes(), 0u);
}

// A value set again takes the new text alone: nothing of a number, a word or a text set before
// is left behind, so equal texts stay equal records.
TEST(MidiNoteTest, AValueSetAgainKeepsNothingOfTheOldOne) {
  for (const std::string& before : kEdgeTexts) {
    for (const std::string& after : {std::string(), std::string("true"), std::string("0.5"), std::string("+1")}) {
      MidiNote note;
      note.set(MidiNote::Velocity, before);
      note.set(MidiNote::Velocity, after);
      MidiNote fresh;
      fresh.set(MidiNote::Velocity, after);
      EXPECT_EQ(note, fresh) << "'" << before << "' then '" << after << "'";
      EXPECT_EQ(note.text(MidiNote::Velocity), after);
    }
  }
}

// An automation point keeps its texts as a note does, its kind as a word: a long arrangement's
// points are flat records of numbers.
TEST(AutomationEventTest, KeepsEveryTextInAFlatRecord) {
  for (size_t f = 0; f < AutomationEvent::kFieldCount; ++f) {
    for (const std::string& text : kEdgeTexts) {
      AutomationEvent event;
      event.set(f, text);
      AutomationEvent copy = event;
      EXPECT_EQ(copy.text(f), text) << "field " << f;
      EXPECT_EQ(copy, event);
    }
  }
  std::vector<AutomationEvent> points = {AutomationEvent({"16", "Float", "0", "120", "", ""}),
                                         AutomationEvent({"0", "Enum", "-63072000", "201", "", ""}),
                                         AutomationEvent({"", "Bool", "12.500000", "true", "", ""})};
  for (const AutomationEvent& point : points) EXPECT_EQ(point.heapBytes(), 0u);
  EXPECT_LE(sizeof(AutomationEvent), 56u);
  EXPECT_NE(AutomationEvent({"1", "Float", "0", "0.5", "", ""}), AutomationEvent({"1", "Float", "0", "0.50", "", ""}));
  points.push_back(AutomationEvent({"3", "Float", "4", "0.5", "0.25,0.75", ",1"}));
  auto json = base::json::marshal(points);
  ASSERT_TRUE(json.ok()) << json.error().message();
  EXPECT_EQ(json->substr(0, 53), R"([{"id":"16","kind":"Float","time":"0","value":"120"},)");
  base::json::StreamReader stream(*json);
  std::vector<AutomationEvent> back;
  ASSERT_FALSE(base::json::decode(stream, back));
  EXPECT_EQ(back, points);
  EXPECT_EQ(base::json::marshal(back).value(), *json);
}

}  // namespace
}  // namespace ableton
