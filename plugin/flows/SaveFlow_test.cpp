// The save flow on the manual queue: the progress flash, the helper's answer, what a saved
// snapshot cleans, and a completion that arrives after the window moved to another folder.
#include <gtest/gtest.h>

#include "plugin/host/PluginProcessor.h"
#include "plugin/testing/FlowFixture.h"

namespace {

using pelmo_testing::StubReply;

const juce::Colour amber(0xffdba34a), teal(0xff5eead4), red(0xffee6b6b);

class SaveFlowTest : public pelmo_testing::FlowFixture {
 protected:
  CorvalenAudioProcessorEditor& typed(const juce::String& note) {
    auto& window = openOnline("/Songs/Demo");
    window.snapshotNoteEditor.setText(note, false);
    window.textEditorTextChanged(window.snapshotNoteEditor);
    return window;
  }
  juce::Colour flashColour() { return editor->flashLabel.findColour(juce::Label::textColourId); }
};

TEST_F(SaveFlowTest, ProgressThenTheShortIdAndACleanList) {
  route("/checkpoint", {200, R"({"id":"sha256:0123456789abcdef","shortId":"0123456789ab"})"});
  for (const auto view : {CorvalenAudioProcessorEditor::status, CorvalenAudioProcessorEditor::history}) {
    auto& window = typed(" swapped the pad ");
    window.viewMode = view;
    ASSERT_TRUE(window.saveSnapshotButton.isEnabled()) << window.saveSnapshotButton.getTooltip();
    window.buttonClicked(&window.saveSnapshotButton);
    EXPECT_EQ(window.flashLabel.getText(), "Saving snapshot...");
    EXPECT_EQ(flashColour(), amber);
    window.buttonClicked(&window.saveSnapshotButton);
    ASSERT_EQ(jobs.size(), 1u) << "one request for two clicks";

    jobs.complete();
    EXPECT_EQ(window.flashLabel.getText(), "Saved snapshot 0123456789ab");
    EXPECT_EQ(flashColour(), teal);
    EXPECT_FALSE(window.snapshotInFlight);
    EXPECT_EQ(window.snapshotNoteEditor.getText(), "");
    EXPECT_EQ(processor.pendingSnapshotNote, "");
    EXPECT_TRUE(window.statusLoaded);
    EXPECT_FALSE(window.projectHasChanges);
    EXPECT_EQ(window.statusSubtitle, "since 0123456789ab");
    EXPECT_TRUE(window.ideasRequestInFlight);
    EXPECT_TRUE(window.statusRequestInFlight);
    EXPECT_EQ(window.historyRequestInFlight, view == CorvalenAudioProcessorEditor::history) << view;
    jobs.dropAll();
  }
  const auto saves = sent("/checkpoint");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].method, "POST");
  const auto body = juce::JSON::parse(juce::String(saves[0].body));
  EXPECT_EQ(body["projectRoot"].toString(), "/Songs/Demo");
  EXPECT_EQ(body["message"].toString(), " swapped the pad ") << "the note goes as typed";
}

// The page's note goes into the note editor only when something reads it: keys the page sent
// while the save ran were typed before it finished, and the saved snapshot clears them too.
TEST_F(SaveFlowTest, KeysThePageSentWhileTheSaveRanAreClearedWithIt) {
  route("/checkpoint", {200, R"({"id":"sha256:0123456789abcdef","shortId":"0123456789ab"})"});
  auto& window = typed("swapped the pad");
  window.buttonClicked(&window.saveSnapshotButton);
  ASSERT_EQ(jobs.size(), 1u);
  window.dispatchWebAction(juce::JSON::parse(R"({"action":"note","text":"swapped the pad again"})"));
  jobs.complete();
  EXPECT_EQ(window.webState()["note"].toString(), "");
  EXPECT_EQ(processor.pendingSnapshotNote, "");
}

TEST_F(SaveFlowTest, AFailedSaveKeepsTheNoteTheListAndTheCloudState) {
  route("/checkpoint", {400, R"({"error":"open Song.als: operation not permitted"})"});
  auto& window = typed("mix");
  window.statusSubtitle = "since aaaaaaaaaaaa";
  window.cloudState = CloudState::synced;
  window.cloudStateName = "synced";
  window.cloudRemote.projectId = "p1";
  window.buttonClicked(&window.saveSnapshotButton);
  jobs.complete();
  EXPECT_EQ(window.flashLabel.getText(), "Reselect the project folder.");
  EXPECT_EQ(flashColour(), red);
  EXPECT_EQ(window.flashSummary, "Could not save snapshot.");
  EXPECT_EQ(window.snapshotNoteEditor.getText(), "mix");
  EXPECT_TRUE(window.projectHasChanges);
  EXPECT_EQ(window.statusSubtitle, "since aaaaaaaaaaaa");
  EXPECT_EQ(window.cloudStateName, "synced");
  EXPECT_TRUE(window.saveSnapshotButton.isEnabled()) << "the producer can retry";
}

// A save of folder A that completes after the window moved to folder B shows its outcome and
// leaves B's note, list and cloud state alone.
TEST_F(SaveFlowTest, ALateSaveOfAnotherFolderOnlyFlashes) {
  route("/checkpoint", {200, R"({"shortId":"0123456789ab"})"});
  auto& window = typed("for A");
  window.buttonClicked(&window.saveSnapshotButton);
  window.useProjectFolder("/Songs/Other", CorvalenAudioProcessorEditor::confirmed);
  window.snapshotNoteEditor.setText("typed for B", false);
  window.cloudState = CloudState::synced;
  window.cloudStateName = "synced";
  window.cloudRemote.projectId = "p2";
  const auto generation = window.projectGeneration;
  ASSERT_GE(jobs.size(), 1u);
  jobs.complete(0);
  EXPECT_EQ(window.flashLabel.getText(), "Saved snapshot 0123456789ab");
  EXPECT_EQ(window.snapshotNoteEditor.getText(), "typed for B");
  EXPECT_EQ(window.statusSubtitle, "since last snapshot");
  EXPECT_FALSE(window.statusLoaded);
  EXPECT_EQ(window.cloudStateName, "synced");
  EXPECT_EQ(window.projectGeneration, generation);
}

TEST_F(SaveFlowTest, CloudStateAfterALocalSnapshot) {
  struct Case {
    const char* remoteId;
    const char* before;
    const char* after;
    bool warningCleared;
  };
  const Case cases[] = {
      {"p1", "synced", "local_ahead", true},       {"p1", "linked", "first_push", true},
      {"p1", "remote_newer", "diverged", true},    {"p1", "diverged", "diverged", true},
      {"p1", "safe", "local_ahead", true},         {"", "safe", "safe", false},
      {"", "unlinked", "unlinked", false},         {"", "empty", "first_push", true},
      {"p1", "remote_missing", "remote_missing", false}, {"p1", "remote_unavailable", "remote_unavailable", false},
  };
  auto& window = openOnline("/Songs/Demo");
  for (const auto& c : cases) {
    window.cloudRemote.projectId = c.remoteId;
    window.cloudStateName = c.before;
    window.cloudState = corvalenStateDetail::parseState(cloudStateNames, c.before);
    window.cloudStateMessage = "warning";
    window.cloudStateConfirmedAtMs = 7;
    window.markCloudStateAfterLocalSnapshot();
    EXPECT_EQ(window.cloudStateName, c.after) << c.remoteId << " " << c.before;
    EXPECT_EQ(window.cloudState, corvalenStateDetail::parseState(cloudStateNames, c.after)) << c.before;
    EXPECT_EQ(window.cloudStateMessage.isEmpty(), c.warningCleared) << c.remoteId << " " << c.before;
    EXPECT_EQ(window.cloudStateConfirmedAtMs == 0, c.warningCleared) << c.remoteId << " " << c.before;
  }
}

TEST_F(SaveFlowTest, SavingBeforeAnotherActionRunsItOnlyAfterASuccessfulSave) {
  struct Case {
    const char* note;
    StubReply reply;
    bool sends, continues;
    const char* flash;
  };
  const Case cases[] = {
      {"   ", {}, false, false, "Add a snapshot note before switching."},
      {"before switching", {200, R"({"shortId":"0123456789ab"})"}, true, true, "Saving snapshot..."},
      {"before switching", {500, R"({"error":"disk full"})"}, true, false, "disk full"},
  };
  auto& window = openOnline("/Songs/Demo");
  for (const auto& c : cases) {
    route("/checkpoint", c.reply);
    window.snapshotNoteEditor.setText(c.note, false);
    window.ideaActionInFlight = true;
    window.pendingIdeaId = "idea-1";
    bool continued = false, cleanWhenContinued = false;
    window.saveSnapshotThen(
        [&] {
          continued = true;
          cleanWhenContinued = !window.projectHasChanges && window.snapshotNoteEditor.getText().isEmpty();
        },
        "Add a snapshot note before switching.");
    ASSERT_EQ(jobs.size(), c.sends ? 1u : 0u) << c.note;
    jobs.completeAll();
    jobs.dropAll();
    EXPECT_EQ(continued, c.continues) << c.note;
    if (c.continues) {
      EXPECT_TRUE(cleanWhenContinued) << "the status was cleaned before the continuation";
    }
    EXPECT_EQ(window.flashLabel.getText(), c.flash) << c.note;
    EXPECT_EQ(window.ideaActionInFlight, c.continues) << "a refused or failed save ends the idea action";
    window.projectHasChanges = true;
  }
}

}  // namespace
