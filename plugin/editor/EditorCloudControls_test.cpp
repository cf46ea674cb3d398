// The cloud controls over states and flags: enabled, soft-disabled, emphasis and tooltips follow
// the state table, and the tooltip's first failing condition wins.
#include <gtest/gtest.h>

#include "plugin/editor/PluginEditor.h"
#include "plugin/testing/CloudStatusAnswer.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::button;
using pelmo_testing::control;
using pelmo_testing::probe;

namespace {

// Each test starts online with a connected account and a link still being checked. Tests change
// linkedRemote or the account first and then call setState(), which installs the link and
// refreshes the controls.
class EditorCloudControlsTest : public pelmo_testing::EditorFixture {
 protected:
  void SetUp() override {
    processor.setProjectFolder("/Songs/Demo");
    open();
    bringOnline(false);
    editor->accountFlow.state = AccountState::connected;
    editor->accountFlow.stateConfirmed = true;
    linkedRemote.projectId = "p1";
    // Owner and slug without a project name make the remote button read "sam/demo".
    linkedRemote.ownerUsername = "sam";
    linkedRemote.projectSlug = "demo";
    setState(CloudState::checking);  // the saved link, not yet polled
  }
  // The link comes to `state`, linked to `linkedRemote` (CloudStatusAnswer.h).
  void setState(CloudState state) {
    pelmo_testing::showCloudState(*editor, state, linkedRemote);
    // The controls hold no live binding to the link, so they are refreshed before a test reads
    // them.
    probe(*editor).updateSyncButton();
  }
  // A property that was not set reads as an empty string, so comparing with "" accepts both a
  // missing and an emptied value.
  juce::String property(juce::Button& button, const char* name) { return button.getProperties()[name].toString(); }

  CorvalenCloudRemote linkedRemote;
};

// Walks one editor through the table without resetting it, so each row also proves that the
// previous row's styling was overwritten. The sync accent of first_push, for instance, must be
// gone in remote_has_history, the next row.
TEST_F(EditorCloudControlsTest, EachLinkedStateGivesItsReadinessAccentAndTooltips) {
  struct Case {
    CloudState state;
    // Ready is the opposite of softDisabled. Accent is a separate column because a ready action
    // need not be emphasised: linked_refresh_failed leaves sync ready but plain.
    bool syncReady, syncAccent, pullReady, pullAccent;
    const char* syncTooltip;
    const char* pullTooltip;
  };
  // In these rows an accent comes only with readiness, and sync and pull are not accented
  // together. States that replace the remote button's name or hide sync, such as remote_missing,
  // are tested further down.
  const Case cases[] = {
      {CloudState::linked, true, true, true, false, "No new snapshots to sync.", "Check cloud snapshots."},
      {CloudState::empty, false, false, false, false, "Save a snapshot first.", "No cloud snapshots yet."},
      {CloudState::first_push, true, true, false, false, "Sync first snapshots.", "No cloud snapshots yet."},
      {CloudState::remote_has_history, false, false, true, true, "Get cloud snapshots first.", "Get cloud snapshots."},
      {CloudState::synced, false, false, false, false, "Everything up to date.", "Everything up to date."},
      {CloudState::safe, false, false, false, false, "Everything up to date.", "Everything up to date."},
      {CloudState::local_ahead, true, true, true, false, "Sync new snapshots.", "Check cloud snapshots."},
      {CloudState::remote_newer, false, false, true, true, "Get cloud snapshots first.", "Get cloud snapshots."},
      {CloudState::diverged, false, false, true, false, "Review cloud changes first.", "Review cloud changes."},
      {CloudState::incompatible, false, false, true, false, "Remote needs review.", "Review cloud project."},
      {CloudState::uncheckpointed_changes, false, false, true, false, "No new snapshots to sync.", "Review pull options."},
      {CloudState::sync_incomplete, true, true, false, false, "Finish sync.", "Finish sync first."},
      {CloudState::pull_incomplete, false, false, true, false, "Finish pull first.", "Finish pull."},
      {CloudState::sync_cancelled, true, true, false, false, "Retry cloud sync.", "Check cloud snapshots."},
      {CloudState::linked_refresh_failed, true, false, false, false, "Couldn't check cloud status. Sync to retry.",
       "Check cloud snapshots."},
      {CloudState::error, true, true, false, false, "Retry cloud sync.", "Check cloud snapshots."},
      {CloudState::cloud_empty, false, false, false, false, "No new snapshots to sync.", "Check cloud snapshots."},
  };
  for (const auto& c : cases) {
    setState(c.state);
    // The expectations do not stop the loop, so each failure carries the state's name to show
    // which row it belongs to.
    const auto name = probe(*editor).cloudLink().stateName;
    EXPECT_TRUE(button(*editor, "sync").isVisible()) << name;
    // Sync stays enabled in every row, including those where the next check wants it
    // soft-disabled.
    EXPECT_TRUE(button(*editor, "sync").isEnabled()) << name;
    EXPECT_EQ(static_cast<bool>(button(*editor, "sync").getProperties()["softDisabled"]), !c.syncReady) << name;
    EXPECT_EQ(property(button(*editor, "sync"), "emphasis"), c.syncAccent ? "accent" : "") << name;
    EXPECT_EQ(button(*editor, "sync").getTooltip(), c.syncTooltip) << name;
    EXPECT_EQ(static_cast<bool>(button(*editor, "pull").getProperties()["softDisabled"]), !c.pullReady) << name;
    EXPECT_EQ(property(button(*editor, "pull"), "emphasis"), c.pullAccent ? "accent" : "") << name;
    EXPECT_EQ(button(*editor, "pull").getTooltip(), c.pullTooltip) << name;
    EXPECT_EQ(button(*editor, "sync-menu").getTooltip(), "More sync options.") << name;
    EXPECT_EQ(button(*editor, "pull-menu").getTooltip(), "More update options.") << name;
    // The name and green light hold even for diverged and incompatible, because
    // updateRemoteLabel() tests for a shown link before it looks at those states.
    EXPECT_EQ(control<RemoteProjectButton>(*editor, "remote-project").text, "sam/demo") << name;
    EXPECT_EQ(property(control<RemoteProjectButton>(*editor, "remote-project"), "led"), "green") << name;
  }
}

// Each row starts from local_ahead, whose plain tooltips are "Sync new snapshots." and "Check
// cloud snapshots.", and changes one condition. A pull text that still reads "Check cloud
// snapshots." shows that the condition concerns sync alone.
TEST_F(EditorCloudControlsTest, TheFirstFailingConditionNamesTheTooltip) {
  // A pull whose request waits on the stopped queue: it runs until its answer comes.
  const auto startPull = [](CorvalenAudioProcessorEditor& e) {
    e.pullFlow.start();
    // Confirms that the pull really started; otherwise the rows that rely on it would test an idle
    // editor.
    EXPECT_TRUE(e.pullFlow.inProgress);
  };
  struct Case {
    const char* name;
    std::function<void(CorvalenAudioProcessorEditor&)> change;
    const char* syncTooltip;
    const char* pullTooltip;
  };
  const Case cases[] = {
      {"unsaved changes", [](auto& e) { e.projectStatus.hasChanges = true; }, "Save a snapshot to sync.",
       "Check cloud snapshots."},
      {"unsaved changes, sync incomplete",
       [](auto& e) {
         e.projectStatus.hasChanges = true;
         // Keeps the current remote and changes only the state. With the same unsaved changes as
         // the row above, the unfinished sync now decides the tooltip.
         pelmo_testing::showCloudState(e, CloudState::sync_incomplete, probe(e).cloudLink().remote);
       },
       "Finish sync.", "Finish sync first."},
      {"pull running", startPull, "Transfer in progress.", "Transfer in progress."},
      {"listing projects", [](auto& e) { e.remoteProjectFlow.requestRunning = true; }, "Checking cloud snapshots.",
       "Checking cloud snapshots."},
      {"saving",
       [](auto& e) {
         // A save starts only with changes to save; its request waits on the stopped queue.
         probe(e).hasProjectFolder() = true;
         e.projectStatus.hasChanges = true;
         e.buttonClicked(&e.saveSnapshotButton);
         // Makes sure the click led to a running save before its tooltip is judged.
         EXPECT_TRUE(e.saveFlow.inFlight);
       },
       "Saving snapshot...", "Sync new snapshots." /* unused */},
      {"idea action",
       [](auto& e) {
         probe(e).hasProjectFolder() = true;
         pelmo_testing::startIdeaAction(e);
       },
       "Finish changing ideas before syncing.",
       "Check cloud snapshots."},
      {"signed out", [](auto& e) { e.accountFlow.state = AccountState::signed_out; },
       "Connect your Pelmo account before syncing.", "Connect your Pelmo account before pulling."},
      {"offline",
       [](auto& e) {
         probe(e).helperOnline() = false;
         probe(e).helperStatusKnown() = true;
       },
       "Pelmo is offline.", "Pelmo is offline."},
  };
  for (const auto& c : cases) {
    // The fixture's setup has already run once, but rows leave flags set and flows running, so it
    // is repeated before each of them.
    SetUp();
    setState(CloudState::local_ahead);
    c.change(*editor);
    // Some rows only write a field, such as the account state, so the tooltips have to be derived
    // again after the change.
    probe(*editor).updateSyncButton();
    EXPECT_EQ(button(*editor, "sync").getTooltip(), c.syncTooltip) << c.name;
    // The saving row is compared on the sync tooltip alone.
    if (juce::String(c.name) != "saving") {
      EXPECT_EQ(button(*editor, "pull").getTooltip(), c.pullTooltip) << c.name;
    }
  }
  // While a pull runs both menus are disabled and soft-disabled.
  SetUp();
  setState(CloudState::local_ahead);
  startPull(*editor);
  probe(*editor).updateSyncButton();
  EXPECT_FALSE(button(*editor, "sync-menu").isEnabled());
  EXPECT_FALSE(button(*editor, "pull-menu").isEnabled());
  // A chevron is soft-disabled only if it is visible and its rule is busy, so these two checks
  // also show that one pull makes both rules busy while both menus stay on screen.
  EXPECT_TRUE(static_cast<bool>(button(*editor, "sync-menu").getProperties()["softDisabled"]));
  EXPECT_TRUE(static_cast<bool>(button(*editor, "pull-menu").getProperties()["softDisabled"]));
}

TEST_F(EditorCloudControlsTest, WithoutALinkTheRemoteButtonSaysWhatIsMissing) {
  // An empty remote leaves no display name, so updateRemoteLabel() passes over the named branch
  // and reaches the texts tested here.
  linkedRemote = {};
  struct Case {
    CloudState state;
    AccountState account;
    bool confirmed;
    const char* text;
    const char* syncTooltip;
  };
  // The safe row falls through to the last branch, where only checking gets a more specific text,
  // and so keeps "Remote status unavailable". The two checking rows differ only in the account:
  // signed out gives a blocker and asks to connect, connected gives none and reads as loading.
  const Case cases[] = {
      {CloudState::checking, AccountState::signed_out, true, "Connect Pelmo account", "Connect your Pelmo account."},
      {CloudState::checking, AccountState::connected, true, "Loading remote project...", "Checking sync status..."},
      {CloudState::unlinked, AccountState::connected, true, "No remote project", "Create or connect a remote project."},
      {CloudState::unlinked, AccountState::signed_out, true, "No remote project",
       "Connect your Pelmo account before syncing."},
      {CloudState::diverged, AccountState::connected, true, "Remote needs review", "Review cloud changes first."},
      {CloudState::safe, AccountState::connected, true, "Remote status unavailable", "Create or connect a remote project."},
  };
  for (const auto& c : cases) {
    // The account is set before setState(), because that call refreshes the controls from it.
    editor->accountFlow.state = c.account;
    editor->accountFlow.stateConfirmed = c.confirmed;
    setState(c.state);
    EXPECT_EQ(control<RemoteProjectButton>(*editor, "remote-project").text, c.text)
        << probe(*editor).cloudLink().stateName;
    EXPECT_EQ(button(*editor, "sync").getTooltip(), c.syncTooltip) << probe(*editor).cloudLink().stateName;
  }
  linkedRemote.projectId = "p1";
  // The name alone would be enough for the label "Demo", so this shows that the unavailable branch
  // is tested before the named one.
  linkedRemote.projectName = "Demo";
  setState(CloudState::remote_missing);
  EXPECT_EQ(control<RemoteProjectButton>(*editor, "remote-project").text, "Remote unavailable");
  // The amber given to the button's setState(), stored as text with the alpha first.
  EXPECT_EQ(control<RemoteProjectButton>(*editor, "remote-project").getProperties()["textColour"].toString(),
            "FFDBA34A");
  EXPECT_EQ(control<RemoteProjectButton>(*editor, "remote-project").getProperties()["led"].toString(), "yellow");
  EXPECT_FALSE(button(*editor, "sync").isVisible());
}

// restoreSavedCloudConnection() calls syncFlow.reset() as well, so a message that does not belong
// to a cancelled sync has to survive it. Here the flash with action 2 is cleared and the one with
// action 1 stays.
TEST_F(EditorCloudControlsTest, ResettingTheSyncClearsOnlyACancelFlash) {
  probe(*editor).setFlashMessage("Uploading", CorvalenSeverity::warning, false, {});
  probe(*editor).flashAction() = 2;
  editor->syncFlow.reset();
  EXPECT_EQ(editor->flashLine.text(), "");
  probe(*editor).setFlashMessage("Remote project created", CorvalenSeverity::success, false, {});
  probe(*editor).flashAction() = 1;
  editor->syncFlow.reset();
  EXPECT_EQ(editor->flashLine.text(), "Remote project created");
}

TEST_F(EditorCloudControlsTest, TheSavedLinkOfTheStoreDecidesTheStartingState) {
  const auto project = makeProject("Linked");
  processor.setProjectFolder(project.getFullPathName());
  // The store folder exists but holds no remote.json yet, so the first restore runs without a
  // saved link.
  project.getChildFile(".tamsel").createDirectory();
  probe(*editor).restoreSavedCloudConnection();
  const auto noLinkState = probe(*editor).cloudLink().state;
  // The second restore sees the same folder, now with a connection whose text differs from the
  // remembered copy, so the processor's copy is replaced and p9 reaches cloudLink.
  project.getChildFile(".tamsel/remote.json")
      .replaceWithText(R"({"projectId":"p9","ownerUsername":"sam","projectSlug":"beat"})");
  // Read after the first restore, so the difference counts the second call alone: one restore, one
  // new generation.
  const auto generation = editor->projectGeneration;
  probe(*editor).restoreSavedCloudConnection();
  EXPECT_EQ(editor->projectGeneration, generation + 1);
  EXPECT_EQ(probe(*editor).cloudLink().remote.projectId, "p9");
  EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::checking) << "a link waits for the status poll";
  // Without a remote.json the state depends on whether the loader reports a connection as found,
  // so both starting states are accepted.
  EXPECT_TRUE(noLinkState == CloudState::unlinked || noLinkState == CloudState::checking);
}

}  // namespace
