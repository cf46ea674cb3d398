// The window speaks of the producer's DAW: in an FL Studio project its hints name FL Studio, in a
// Live project they stay Live's.
#include <gtest/gtest.h>

#include "plugin/editor/PluginEditor.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FlowFixture.h"

namespace {

class EditorDawTextsTest : public pelmo_testing::FlowFixture {};

TEST_F(EditorDawTextsTest, TheWindowNamesTheProjectsDAW) {
  const struct {
    const char* document;
    const char* hint;
    const char* saveFirst;
  } cases[] = {
      {"Beat.flp", "Save in FL Studio to refresh changes.", "Save this FL Studio project first."},
      {"Song.als", "Save in Ableton to refresh changes.", "Save this Ableton project first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const auto folder = root.getChildFile(juce::File(c.document).getFileNameWithoutExtension() + " folder");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(folder.getChildFile(c.document).replaceWithText("project"));
    processor.setProjectFolder(folder.getFullPathName());
    open();
    // The first frame, before any answer of the helper, speaks of this project's DAW only.
    const juce::String firstFrame = juce::JSON::toString(editor->webState());
    const juce::String otherDaw = juce::String(c.document).endsWith(".flp") ? "Ableton" : "FL Studio";
    EXPECT_FALSE(firstFrame.contains(otherDaw)) << firstFrame;
    EXPECT_EQ(pelmo_testing::label(*editor, "save-hint").getText(), c.hint);
    // The helper is not online yet: a restore is refused with the DAW's hint.
    editor->buttonClicked(&editor->restoreButton);
    EXPECT_EQ(editor->flashLine.text(), c.saveFirst);
    editor.reset();
  }
}

}  // namespace
