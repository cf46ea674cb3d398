// Restoring a History snapshot into a chosen folder, against a stub helper whose replies the
// test completes one at a time.
#include <gtest/gtest.h>

#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/testing/FlowFixture.h"

namespace {

using pelmo_testing::StubReply;

const juce::String snapshotId = "sha256:" + juce::String::repeatedString("0123456789ab", 5) + "0123";

class RestoreFlowTest : public pelmo_testing::FlowFixture {
 protected:
  // The window in History with one loaded snapshot selected and its details shown.
  CorvalenAudioProcessorEditor& openHistory() {
    auto& window = openProject();
    window.viewMode = CorvalenAudioProcessorEditor::history;
    CorvalenHistoryEntry entry;
    entry.id = snapshotId;
    entry.shortId = "0123456789ab";
    entry.changesLoaded = true;
    window.historyEntries = {entry};
    window.historyProjectRoot = processor.projectFolder;
    window.historyGeneration = window.projectGeneration;
    window.historyLoaded = true;
    window.selectedCheckpointId = snapshotId;
    window.showingCheckpointChanges = true;
    window.updateRestoreButton();
    jobs.dropAll();
    return window;
  }

  void clickRestore() { editor->buttonClicked(&editor->restoreButton); }
  juce::File destination() const { return root.getChildFile("Restored Song"); }
};

TEST_F(RestoreFlowTest, TheHelpersAnswerBecomesTheOutcome) {
  struct Case {
    const char* name;
    StubReply reply;
    const char* flash;
    juce::uint32 colour;
    const char* summary;
  };
  const Case cases[] = {
      {"restored", {200, R"({"ok":true,"id":"x","shortId":"0123456789ab"})"}, "Restored snapshot 0123456789ab into ",
       0xff5eead4, "Something went wrong."},
      {"destination refused", {400, R"({"error":"destination is not empty"})"}, "destination is not empty", 0xffee6b6b,
       "Could not restore snapshot."},
      {"folder not permitted", {400, R"({"error":"open /x: Operation Not Permitted"})"},
       "Reselect the project folder.", 0xffee6b6b, "Could not restore snapshot."},
      {"failure without text", {500, R"({"ok":false})"}, "Helper request failed", 0xffee6b6b,
       "Could not restore snapshot."},
      {"no JSON", {502, "bad gateway", "text/plain"}, "Pelmo is unavailable", 0xffee6b6b,
       "Could not restore snapshot."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& window = openHistory();
    route("/restore", c.reply);
    ASSERT_TRUE(window.restoreButton.isEnabled());
    clickRestore();
    ASSERT_TRUE(chooser->isOpen());
    EXPECT_EQ(chooser->title, "Choose where to restore the snapshot");
    // Starts beside the project; an existing empty folder is taken without an overwrite question.
    EXPECT_EQ(chooser->initial, project.getParentDirectory());
    EXPECT_EQ(chooser->flags, 0x0a);
    EXPECT_TRUE(jobs.size() == 0u) << "nothing is asked while the chooser is open";
    chooser->answer(destination());
    EXPECT_FALSE(chooser->isOpen()) << "the chooser is released once answered";
    EXPECT_EQ(flash(), "Restoring snapshot...");
    EXPECT_TRUE(window.restoreInFlight);
    EXPECT_FALSE(window.restoreButton.isEnabled());
    clickRestore();
    EXPECT_EQ(chooser->opened, 1) << "a click while restoring does nothing";

    const auto before = sent("/restore").size();
    ASSERT_EQ(jobs.size(), 1u);
    jobs.complete();
    const auto requests = sent("/restore");
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().body, "{\"projectRoot\":" + juce::JSON::toString(project.getFullPathName()).toStdString() +
                                    ",\"checkpointId\":\"" + snapshotId.toStdString() + "\",\"destination\":" +
                                    juce::JSON::toString(destination().getFullPathName()).toStdString() + "}");
    // The success names the new folder.
    const auto restored = juce::String(c.flash).endsWith(" into ");
    EXPECT_EQ(flash(), restored ? c.flash + isolatedUserText(destination().getFullPathName()) : juce::String(c.flash));
    EXPECT_EQ(flashColour(), juce::Colour(c.colour));
    EXPECT_EQ(window.flashSummary, c.summary);
    EXPECT_FALSE(window.restoreInFlight);
    EXPECT_TRUE(window.restoreButton.isEnabled());
    EXPECT_EQ(window.selectedCheckpointId, snapshotId) << "the project keeps its selection";
    EXPECT_EQ(processor.projectFolder, project.getFullPathName());
    editor.reset();
    chooser->opened = 0;
  }
}

TEST_F(RestoreFlowTest, GuardsAndAChooserThatOutlivedItsProjectOrSnapshot) {
  auto& window = openHistory();
  window.viewMode = CorvalenAudioProcessorEditor::status;
  clickRestore();
  EXPECT_EQ(window.viewMode, CorvalenAudioProcessorEditor::history);
  EXPECT_EQ(flash(), "Pick a snapshot to restore.");
  EXPECT_FALSE(chooser->isOpen());

  // Cancelled: nothing at all.
  openHistory();
  clickRestore();
  chooser->answer({});
  EXPECT_EQ(flash(), "");
  EXPECT_TRUE(jobs.size() == 0u);

  // A second click replaces the chooser; only the newest one answers.
  clickRestore();
  clickRestore();
  EXPECT_EQ(chooser->opened, 3);
  // The snapshot went from History while the chooser was open.
  editor->historyEntries.clear();
  chooser->answer(destination());
  EXPECT_EQ(flash(), "Snapshot is no longer available. Restore cancelled.");
  EXPECT_TRUE(jobs.size() == 0u);

  // The project changed while the chooser was open: also when the user then cancels.
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "chosen");
    openHistory();
    clickRestore();
    editor->useProjectFolder(makeProject("Other Song").getFullPathName(), CorvalenAudioProcessorEditor::confirmed);
    jobs.dropAll();
    chooser->answer(cancel ? juce::File() : destination());
    EXPECT_EQ(flash(), "Project changed. Restore cancelled.");
    EXPECT_EQ(flashColour(), juce::Colour(0xffdba34a));
    EXPECT_TRUE(jobs.size() == 0u);
  }
}

TEST_F(RestoreFlowTest, AnOutcomeAfterTheProjectChangedIsStillShownAndTouchesNothing) {
  auto& window = openHistory();
  route("/restore", {200, R"({"ok":true,"shortId":"0123456789ab"})"});
  clickRestore();
  chooser->answer(destination());
  const auto other = makeProject("Other Song").getFullPathName();
  window.useProjectFolder(other, CorvalenAudioProcessorEditor::confirmed);
  const auto generation = window.projectGeneration;
  jobs.complete(0);
  EXPECT_EQ(flash(), "Restored snapshot 0123456789ab into " + isolatedUserText(destination().getFullPathName()));
  EXPECT_EQ(processor.projectFolder, other);
  EXPECT_EQ(window.projectGeneration, generation);
  EXPECT_FALSE(window.restoreInFlight);
}

}  // namespace
