// The window as the flows' host: its questions and folder choosers answer a flow once, on the
// message thread, and never after the window or the flow's slot has moved on.
#include <gtest/gtest.h>

#include "plugin/editor/PluginEditor.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::probe;

namespace {

// The tests call the window through its host interface, as a flow does, and play the page's part
// by answering the active overlay.
class EditorFlowHostTest : public pelmo_testing::EditorFixture {
 protected:
  // The folder is set before the window opens, so the window starts with a project.
  void SetUp() override {
    processor.setProjectFolder("/Songs/Demo");
    open();
  }
  CorvalenFlowHost& host() { return *editor; }
  const juce::var& overlay() const { return editor->webPage.overlays.activeSpec(); }
  // Answers by the id of the overlay now shown. A failed assertion in here leaves only this helper
  // and the test runs on, so the tests also check what arrived.
  void answerOverlay(int result, const juce::var& fields = {}) {
    ASSERT_TRUE(editor->webPage.overlays.isActive());
    editor->webPage.overlays.answer(overlay().getProperty("id", 0), result, fields);
  }
  std::vector<std::pair<int, juce::String>> answers;
  // Collects the answers in order of arrival, so the size of the list shows whether one came twice
  // or not at all.
  CorvalenFlowHost::Answer record() {
    return [this](int result, const juce::String& field) { answers.emplace_back(result, field); };
  }
};

// A result is the button's position counted from 1: "Overwrite here" is the second of three, so 2
// is expected.
TEST_F(EditorFlowHostTest, AMessageBoxAnswersItsButtonOnce) {
  host().askDialog(juce::MessageBoxOptions()
                       .withTitle("Review pull")
                       .withMessage("Overwrite here?")
                       .withButton("Open new project")
                       .withButton("Overwrite here")
                       .withButton("Cancel"),
                   record());
  ASSERT_TRUE(editor->webPage.overlays.isActive());
  EXPECT_EQ(overlay().getProperty("title", {}).toString(), "Review pull");
  EXPECT_EQ(overlay().getProperty("buttons", {}).size(), 3);
  answerOverlay(2);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, 2);

  // A notice without an answer to hear.
  host().askDialog(juce::MessageBoxOptions().withTitle("Open idea project").withButton("OK"), nullptr);
  // No function was given for this notice, so the count stays at the one answer from before.
  answerOverlay(1);
  EXPECT_EQ(answers.size(), 1u);
}

// Three prompts open in the order idea, cloud, idea. The second leaves the first waiting because
// it has another slot; the third takes the first one's slot and so ends it with 0.
TEST_F(EditorFlowHostTest, APromptAnswersWithItsFieldAndANewerPromptInItsSlotAnswersItZero) {
  pelmo::ConfirmDialogSpec spec;
  spec.title = "Create alternate idea";
  spec.cancelText = "Cancel";
  spec.confirmText = "Create";
  spec.fieldName = "ideaName";
  spec.fieldLabel = "Idea name";

  host().askDialog(CorvalenPromptSlot::idea, spec, record());
  host().askDialog(CorvalenPromptSlot::cloud, spec, record());
  EXPECT_TRUE(answers.empty()) << "the other slot's prompt stays";
  host().askDialog(CorvalenPromptSlot::idea, spec, record());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, 0) << "the replaced prompt hears 0";

  auto* fields = new juce::DynamicObject();
  fields->setProperty("ideaName", "  Bright  ");
  // The field is looked up under the prompt's fieldName and trimmed on the way, so "  Bright  "
  // arrives as "Bright".
  answerOverlay(1, juce::var(fields));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], std::make_pair(1, juce::String("Bright")));
}

TEST_F(EditorFlowHostTest, AChooserAnswersOnceAndFreesItsSlotForTheNextChooser) {
  std::vector<juce::File> chosen;
  const auto start = root.getChildFile("home");
  host().chooseFolder(CorvalenChooserSlot::restore, "Choose where to restore the snapshot", start, 0x0a,
                      [&](const juce::File& folder) {
                        // The folder is stored before the size is tested, so only the first
                        // answer, which makes the size 1, opens another chooser.
                        chosen.push_back(folder);
                        // What an answer starts may open the next chooser in the same slot.
                        if (chosen.size() == 1)
                          host().chooseFolder(CorvalenChooserSlot::restore, "Again", start, 9,
                                              [&](const juce::File& again) { chosen.push_back(again); });
                      });
  ASSERT_TRUE(chooser->isOpen());
  EXPECT_EQ(chooser->title, "Choose where to restore the snapshot");
  EXPECT_EQ(chooser->initial, start);
  EXPECT_EQ(chooser->flags, 0x0a);

  chooser->answer(root.getChildFile("Restored"));
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], root.getChildFile("Restored"));
  ASSERT_TRUE(chooser->isOpen()) << "the chooser the answer opened stays open";
  EXPECT_EQ(chooser->title, "Again");
  // A cancelled chooser still answers, with an empty file, so a flow hears of it and the slot is
  // freed.
  chooser->answer(juce::File());
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[1], juce::File()) << "cancelled";
  EXPECT_FALSE(chooser->isOpen()) << "an answered chooser is released";
  EXPECT_EQ(probe(*editor).restoreDestinationChooser(), nullptr);
}

// Destroying the window releases the chooser it owns. The late answer is then sent on purpose, to
// show that it no longer reaches the flow.
TEST_F(EditorFlowHostTest, AClosedWindowClosesItsChooserUnanswered) {
  bool answered = false;
  host().chooseFolder(CorvalenChooserSlot::cloud, "Choose where to open the remote project", root, 9,
                      [&](const juce::File&) { answered = true; });
  ASSERT_TRUE(chooser->isOpen());
  editor.reset();
  EXPECT_FALSE(chooser->isOpen());
  chooser->answer(root);
  EXPECT_FALSE(answered);
}

}  // namespace
