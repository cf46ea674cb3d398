/*
 * Builds a small tree of real JUCE components and checks the records made from it: the keys and
 * their order for each kind of component, some of the values, and the reuse of tooltip layouts.
 * Each test gets a fresh fixture, so the memo is empty until records() first runs; later calls in
 * the same test share it.
 */
#include "plugin/web/WebControlRecords.h"

#include <gtest/gtest.h>

#include "plugin/helper/CompactJSON.h"

namespace {

class WebControlRecordsTest : public ::testing::Test {
 protected:
  WebControlRecordsTest() {
    root.setSize(936, 460);
    root.addAndMakeVisible(card);
    card.setBounds(24, 40, 400, 300);
    card.addAndMakeVisible(save);
    // Relative to the card, which sits at 24, 40 in the root, so the record must say x 24 + 10 =
    // 34 and y 40 + 20 = 60.
    save.setBounds(10, 20, 120, 32);
    save.setComponentID("save-snapshot");
    save.setTooltip("Save a snapshot of the project.");
    save.getProperties().set("variant", "primary");
    // A void value must still come through as a key, written as null in the JSON.
    save.getProperties().set("leadingIcon", juce::var());
    card.addAndMakeVisible(flash);
    flash.setComponentID("flash");
    flash.setText("Saved.", juce::dontSendNotification);
    flash.setColour(juce::Label::textColourId, juce::Colour(0xffee6b6b));
    flash.setJustificationType(juce::Justification::centredLeft);
    card.addAndMakeVisible(version);
    version.setComponentID("version");
    root.addAndMakeVisible(note);
    note.setComponentID("snapshot-note");
    // Differs from the expected placeholder on purpose: the record must carry the fixed text, not
    // the editor's own.
    note.setTextToShowWhenEmpty("something else", juce::Colours::grey);
    root.addAndMakeVisible(list);
    list.setComponentID("status-list");
  }

  juce::var records() { return pelmo::webControlRecords({&save, &flash, &version, &note, &list}, &note, "tightened the drop", lookAndFeel,
                                    memo); }

  // Declared first, so JUCE is initialised before the components are made and shut down only after
  // they are destroyed.
  juce::ScopedJuceInitialiser_GUI gui;
  juce::LookAndFeel_V4 lookAndFeel;
  pelmo::TooltipLayoutMemo memo;
  juce::Component root, card, list;
  juce::TextButton save{"Save snapshot"};
  juce::Label flash, version;
  juce::TextEditor note;
};

TEST_F(WebControlRecordsTest, RecordsComeInFourShapesWithKeysInOrder) {
  const auto controls = records();
  auto keys = [](const juce::var& record) {
    juce::StringArray names;
    for (const auto& property : record.getDynamicObject()->getProperties()) names.add(property.name.toString());
    return names.joinIntoString(",").toStdString();
  };
  EXPECT_EQ(keys(controls["status-list"]), "bounds,visible,enabled,wantsKeyboardFocus,properties");
  EXPECT_EQ(keys(controls["save-snapshot"]),
            "bounds,visible,enabled,wantsKeyboardFocus,properties,tooltip,text,toggled,tooltipLayout");
  // The label has a tooltip key because it is a tooltip client, but its tooltip is empty, so
  // tooltipLayout is absent.
  EXPECT_EQ(keys(controls["flash"]),
            "bounds,visible,enabled,wantsKeyboardFocus,properties,tooltip,text,fontSize,fontWeight,minHorizontalScale,"
            "border,colour,justification");
  EXPECT_EQ(keys(controls["snapshot-note"]), "bounds,visible,enabled,wantsKeyboardFocus,properties,tooltip,text,placeholder");
  EXPECT_EQ(toCompactJSON(controls["save-snapshot"]["bounds"]), R"({"x":34,"y":60,"width":120,"height":32})");
  EXPECT_EQ(toCompactJSON(controls["save-snapshot"]["properties"]), R"({"variant":"primary","leadingIcon":null})");
  EXPECT_EQ(controls["flash"]["colour"].toString(), "FFEE6B6B");
  // centredLeft is the flags left (1) and verticallyCentred (32) together.
  EXPECT_EQ(static_cast<int>(controls["flash"]["justification"]), 33);
  EXPECT_EQ(static_cast<int>(controls["flash"]["fontWeight"]), 400);
  EXPECT_EQ(static_cast<int>(controls["version"]["fontWeight"]), 500);
  EXPECT_EQ(controls["snapshot-note"]["placeholder"].toString(), "e.g. tightened the drop, swapped pad sample...");
  EXPECT_EQ(controls["snapshot-note"]["text"].toString(), "tightened the drop");

  // Changes only the parent: the button's own visible flag stays true, while its enabled state
  // follows the card.
  card.setVisible(false);
  card.setEnabled(false);
  const auto hidden = records();
  EXPECT_TRUE(static_cast<bool>(hidden["save-snapshot"]["visible"])) << "its own flag, not whether it shows";
  EXPECT_FALSE(static_cast<bool>(hidden["save-snapshot"]["enabled"]));
  EXPECT_EQ(static_cast<bool>(hidden["save-snapshot"]["wantsKeyboardFocus"]),
            static_cast<bool>(controls["save-snapshot"]["wantsKeyboardFocus"]));
}

TEST_F(WebControlRecordsTest, TooltipLayoutsAreMemoisedAndTheMemoEmptiesWhenFull) {
  const auto first = records();
  const auto second = records();
  // Compares object addresses, so an equal layout built a second time would fail.
  EXPECT_EQ(first["save-snapshot"]["tooltipLayout"].getDynamicObject(),
            second["save-snapshot"]["tooltipLayout"].getDynamicObject())
      << "one layout shared by every state";
  // The save button's tooltip is already held, so "tip 0" to "tip 126" bring the memo to 128 and
  // the next new text empties it before being stored.
  for (int i = 0; memo.size() < pelmo::TooltipLayoutMemo::kCapacity; ++i) memo.layoutFor(lookAndFeel, "tip " + juce::String(i));
  memo.layoutFor(lookAndFeel, "one more");
  EXPECT_EQ(memo.size(), 1u);
}

}  // namespace
