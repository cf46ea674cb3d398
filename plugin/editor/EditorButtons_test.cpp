// The buttons' guards: what each click does or refuses, and the flow it starts, seen in the
// work it queues (and the request that work sends) or in the flow's own state.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "plugin/editor/HostRestart.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/PluginPreferences.h"
#include "plugin/testing/CloudStatusAnswer.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FlowFixture.h"

using pelmo_testing::button;
using pelmo_testing::control;
using pelmo_testing::label;
using pelmo_testing::probe;

namespace {

using Lane = CorvalenHelperWorkQueue::Lane;

// Gives each test an editor on "/Songs/Demo" with an empty job queue. Jobs are held until a test
// completes them, so a count of 1 after a click is that click's work, and the state while a flow
// runs can be inspected.
class EditorButtonsTest : public pelmo_testing::FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    processor.setProjectFolder("/Songs/Demo");
    open();
    jobs.dropAll();  // the requests of the window's construction
  }
  // The one job a click queued on the user-action lane, run: the request it sent to `path`.
  juce::var sentBody(const std::string& path) {
    EXPECT_EQ(jobs.size(), 1u);
    // EXPECT_EQ does not leave the function, so this return keeps jobs[0] from being read on an
    // empty queue. The void result then fails the caller's checks of the body.
    if (jobs.size() != 1) return {};
    EXPECT_EQ(jobs.jobs[0].lane, Lane::actions);
    jobs.complete();
    const auto requests = sent(path);
    EXPECT_EQ(requests.size(), 1u) << path;
    return requests.empty() ? juce::var() : juce::JSON::parse(juce::String(requests.back().body));
  }
};

// Each case after the first breaks one guard of an editor that is otherwise ready to save, so a
// save that slips through points at that guard. The first case shows that the starting state
// really saves.
TEST_F(EditorButtonsTest, SaveRunsOnlyWhenEveryGuardHolds) {
  // `change` is applied to the ready editor just before the click, and `saves` says whether that
  // click may queue a job.
  struct Case {
    const char* name;
    std::function<void(CorvalenAudioProcessorEditor&)> change;
    bool saves;
  };
  const Case cases[] = {
      {"ready", [](auto&) {}, true},
      {"already saving", [](auto& e) { e.buttonClicked(&e.saveSnapshotButton); }, false},
      {"helper offline", [](auto& e) { probe(e).helperOnline() = false; }, false},
      {"no folder", [](auto& e) { probe(e).hasProjectFolder() = false; }, false},
      {"status not loaded", [](auto& e) { e.projectStatus.loaded = false; }, false},
      {"no changes", [](auto& e) { e.projectStatus.hasChanges = false; }, false},
      {"blank folder", [this](auto&) { processor.projectFolder = "  "; }, false},
  };
  for (const auto& c : cases) {
    jobs.completeAll();  // a save the previous case left in flight ends with the helper's answer
    ASSERT_FALSE(editor->saveFlow.inFlight) << c.name;
    // One editor serves all cases, so each round puts back what an earlier one may have changed:
    // the folder, the helper, the project flag and the note.
    processor.projectFolder = "/Songs/Demo";
    bringOnline();
    probe(*editor).hasProjectFolder() = true;
    // A save needs a note. The spaces around this one are there for the check that it is sent as
    // typed.
    editor->snapshotNote = " swapped the pad ";
    jobs.dropAll();
    c.change(*editor);  // a save it starts stays in flight: its job is held
    // In "already saving" the change itself queues a job, so `held` is 1 and the click must add 0;
    // in "ready" it is 0 and the click adds 1.
    const auto held = jobs.size();
    editor->buttonClicked(&editor->saveSnapshotButton);
    EXPECT_EQ(jobs.size() - held, c.saves ? 1u : 0u) << c.name;
    if (c.saves) {
      EXPECT_TRUE(editor->saveFlow.inFlight);
      EXPECT_EQ(editor->flashLine.text(), "Saving snapshot...");
      EXPECT_FALSE(editor->saveSnapshotButton.isEnabled());
      editor->buttonClicked(&editor->saveSnapshotButton);
      EXPECT_EQ(jobs.size(), 1u) << "a second click while saving is ignored";
      const auto body = sentBody("/checkpoint");
      EXPECT_EQ(body["projectRoot"].toString(), "/Songs/Demo");
      EXPECT_EQ(body["message"].toString(), " swapped the pad ") << "the note is passed untrimmed";
    }
  }
}

// Walks through the restore guards on one editor: helper offline, nothing selected, a selection
// that no entry has, and finally a valid one that opens the chooser.
TEST_F(EditorButtonsTest, RestoreHintsUntilASnapshotIsPickedThenAsksWhere) {
  editor->buttonClicked(&editor->restoreButton);
  EXPECT_EQ(editor->flashLine.text(), "Save this Ableton project first.") << "helper offline";

  bringOnline();
  editor->buttonClicked(&editor->restoreButton);
  // Without a selection the click also switches to History, where a snapshot can be picked.
  EXPECT_EQ(editor->viewMode, CorvalenAudioProcessorEditor::history);
  EXPECT_EQ(editor->flashLine.text(), "Pick a snapshot to restore.");

  // An id that is not among the entries gets its own hint, different from having no selection at
  // all.
  editor->snapshotHistory.selected = "sha256:gone";
  editor->buttonClicked(&editor->restoreButton);
  EXPECT_EQ(editor->flashLine.text(), "Select a snapshot first.");

  editor->snapshotHistory.followProject();
  CorvalenHistoryEntry entry;
  entry.id = "sha256:abc";
  entry.shortId = "abc";
  editor->snapshotHistory.entries.add(entry);
  editor->snapshotHistory.selected = "sha256:abc";
  editor->buttonClicked(&editor->restoreButton);
  ASSERT_TRUE(chooser->isOpen());
  EXPECT_EQ(chooser->title, "Choose where to restore the snapshot");
#if JUCE_MAC
  // 0x8a is 2 + 8 + 128, JUCE's saveMode, canSelectDirectories and warnAboutOverwriting; the other
  // platforms' 0x0a lacks the last.
  EXPECT_EQ(chooser->flags, 0x8a);
#else
  EXPECT_EQ(chooser->flags, 0x0a) << "no overwrite question for an existing empty folder";
#endif
  jobs.dropAll();  // History's own requests
  chooser->answer(root.getChildFile("Restored"));
  EXPECT_TRUE(editor->restoreFlow.inFlight);
  EXPECT_FALSE(chooser->isOpen()) << "the handler releases the chooser";
  editor->buttonClicked(&editor->restoreButton);  // while the restore's job is held
  EXPECT_EQ(chooser->opened, 1) << "no second chooser while a restore runs";
  const auto body = sentBody("/restore");
  EXPECT_EQ(body["projectRoot"].toString(), "/Songs/Demo");
  EXPECT_EQ(body["checkpointId"].toString(), "sha256:abc");
  EXPECT_EQ(body["destination"].toString(), root.getChildFile("Restored").getFullPathName());
}

// Follows one update from not offered through offered, installing, installed and restarting to a
// failed restart. The steps build on each other, so their order matters.
TEST_F(EditorButtonsTest, UpdateInstallsThenRestartsTheDawOnce) {
  openOnline("/Songs/Demo");
  editor->buttonClicked(&editor->updateButton);
  EXPECT_EQ(jobs.size(), 0u) << "no update offered";

  offerUpdate(*editor, "0.22.0");
  EXPECT_EQ(editor->updateButton.getTooltip(), "Install Pelmo 0.22.0");
  editor->buttonClicked(&editor->updateButton);
  // The install's job would start a helper where none answers: it is left unrun.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs.jobs[0].lane, Lane::actions);
  EXPECT_TRUE(editor->updateFlow.installInFlight());
  EXPECT_EQ(editor->updateButton.getButtonText(), "Installing update...");
  EXPECT_TRUE(editor->updateButton.getProperties()["leadingIcon"].isVoid());
  editor->buttonClicked(&editor->updateButton);
  EXPECT_EQ(jobs.size(), 1u) << "ignored while installing";

  // The answer has to be in place before complete(), because the job sends its request when it is
  // run.
  route("/updates/install", {200, R"({"ok":true,"state":"restart_required","message":"Installed."})"});
  jobs.complete();
  EXPECT_FALSE(editor->updateFlow.installInFlight());
  EXPECT_FALSE(editor->updateFlow.available());
  EXPECT_EQ(editor->updateButton.getButtonText(), "Restart DAW");
  EXPECT_EQ(editor->updateButton.getTooltip(), "Restart your DAW to use Pelmo 0.22.0");

  // The three values return as arguments 4 to 6 of the script's command line, the last one printed
  // with six decimals: 1700000000.25 becomes "1700000000.250000".
  host->hostIdentity = CorvalenHostIdentity{4000, "/opt/daw/bin/daw", 1700000000.25};
  spawner->outcome = {999999, true, 0};
  editor->buttonClicked(&editor->updateButton);
  ASSERT_EQ(spawner->calls.size(), 1);
  EXPECT_EQ(spawner->last[0], "/bin/sh");
  // Pins the argument count, so the indexes up to 10 read below exist and an added argument is
  // noticed.
  EXPECT_EQ(spawner->last.size(), 11);
  EXPECT_EQ(spawner->last[4], "4000");
  EXPECT_EQ(spawner->last[5], "/opt/daw/bin/daw");
  EXPECT_EQ(spawner->last[6], "1700000000.250000");
  EXPECT_EQ(spawner->last[7], "120");
  EXPECT_EQ(spawner->last[8], "") << "no set is open";
  EXPECT_EQ(spawner->last[9], "signal") << "a host without a window to ask is signalled";
  EXPECT_EQ(spawner->last[10], "");
  // This host has no windows, so none is asked to close; the next test covers a host that has
  // some.
  EXPECT_EQ(host->closeRequests, 0);
  EXPECT_TRUE(probe(*editor).dawRestartPending());
  EXPECT_EQ(editor->flashLine.text(), "Restarting your DAW. Save your work if prompted.");
  EXPECT_EQ(editor->updateButton.getButtonText(), "Restarting DAW...");
  editor->buttonClicked(&editor->updateButton);
  EXPECT_EQ(spawner->calls.size(), 1) << "ignored while the restart runs";

  // The "script" was no real child: the next tick finds it gone and reports.
  editor->timerCallback();
  EXPECT_FALSE(probe(*editor).dawRestartPending());
  EXPECT_EQ(editor->flashLine.text(), "The DAW restart could not be completed. Please try again.");
  EXPECT_EQ(probe(*editor).flashSummary(), "DAW restart did not finish.");
  // The update is still installed after the failed restart, so the button offers the restart again
  // instead of staying disabled.
  EXPECT_EQ(editor->updateButton.getButtonText(), "Restart DAW");
}

// A host with windows is asked to close them, as the producer would (it asks to save first);
// the script then waits for it, and signals it only once its exit handlers ran (the file it is
// given then exists) and it lingers.
TEST_F(EditorButtonsTest, ARestartAsksTheHostsWindowsToCloseInsteadOfSignalling) {
  openOnline("/Songs/Demo");
  offerUpdate(*editor, "0.22.0");
  installUpdate(*editor);
  host->hostIdentity = CorvalenHostIdentity{4000, "/opt/daw/bin/daw", 1700000000.25};
  host->windows = 2;
  spawner->outcome = {999999, true, 0};
  editor->buttonClicked(&editor->updateButton);
  ASSERT_EQ(spawner->calls.size(), 1);
  // With two windows, argument 9 changes from "signal" to "asked", and one close request goes to
  // the host.
  EXPECT_EQ(spawner->last[9], "asked");
  EXPECT_EQ(host->closeRequests, 1);
  const juce::File exiting(spawner->last[10]);
  EXPECT_TRUE(exiting.isAChildOf(perUserFolder())) << spawner->last[10];
  EXPECT_FALSE(exiting.exists()) << "the host has not begun to exit";
  // Called by hand to play the host's exit; before this call the file must be absent, after it the
  // file must exist.
  corvalenNoteHostExiting();
  EXPECT_TRUE(exiting.existsAsFile()) << "the host's exit handlers tell the script";
  // The child id is shared by the whole process, and this test runs no timer tick to reap it.
  // Without the reset a later test would start with a restart that seems to be running.
  std::lock_guard<std::mutex> lock(restartMutex);
  restartChild = -1;
}

// The update button shows the first of its states that holds; only an offered or installed update
// makes it visible, so a restart's face alone stays hidden.
TEST_F(EditorButtonsTest, TheUpdateButtonShowsItsFirstStateThatHolds) {
  openOnline("/Songs/Demo");
  auto& update = editor->updateButton;
  // Refreshes the button and packs its text, tooltip, icon, enabled and visible state into five
  // strings, so one comparison covers the whole face. An empty string stands for no icon, disabled
  // or hidden.
  const auto face = [&] {
    probe(*editor).updateUpdateButton();
    return juce::StringArray{update.getButtonText(), update.getTooltip(),
                             update.getProperties()["leadingIcon"].toString(), update.isEnabled() ? "enabled" : "",
                             update.isVisible() ? "visible" : ""};
  };
  const juce::StringArray restarting{
      "Restarting DAW...", "Save your work in your DAW if prompted. Canceling quit keeps your DAW open.", "", "", ""};
  probe(*editor).dawRestartPending() = true;
  EXPECT_EQ(face(), restarting) << "nothing offered or installed";

  probe(*editor).dawRestartPending() = false;
  offerUpdate(*editor, "0.22.0");
  EXPECT_EQ(face(), (juce::StringArray{"Update available", "Install Pelmo 0.22.0", "rocket", "enabled", "visible"}));
  probe(*editor).dawRestartPending() = true;
  auto shown = restarting;
  // Index 4 is the visibility entry, the only part that an offered update changes while a restart
  // is pending.
  shown.set(4, "visible");
  EXPECT_EQ(face(), shown);
}

// The refusal comes before anything is spawned, and pending stays false, so the button does not
// get stuck on "Restarting DAW...".
TEST_F(EditorButtonsTest, ARestartOnAHostWithoutIdentityIsRefused) {
  openOnline("/Songs/Demo");
  offerUpdate(*editor, "0.22.0");
  installUpdate(*editor);
  editor->buttonClicked(&editor->updateButton);
  EXPECT_TRUE(spawner->calls.isEmpty());
  EXPECT_FALSE(probe(*editor).dawRestartPending());
  EXPECT_EQ(editor->flashLine.text(), "This host cannot restart automatically. Please restart your DAW manually.");
  EXPECT_EQ(probe(*editor).flashSummary(), "Could not restart your DAW.");
}

// Each cloud and account button starts its own flow, on a linked project with saved snapshots
// ahead of the cloud and a connected account.
TEST_F(EditorButtonsTest, FlowButtonsStartTheirFlowsAndTheCopyButtonNeedsALink) {
  std::vector<CorvalenCloudRequest> cloudRequests;
  // Opens a new editor for each case, so a flow left running by one case cannot block the next.
  // The account is connected before the cloud status is answered, and the buttons are refreshed
  // after both.
  const auto linked = [&] {
    open();
    jobs.dropAll();
    bringOnline(false);
    probe(*editor).hasProjectFolder() = true;
    editor->accountFlow.state = AccountState::connected;
    editor->accountFlow.stateConfirmed = true;
    pelmo_testing::answerCloudStatus(*editor, CloudState::local_ahead, pelmo_testing::remoteProject("p1"));
    probe(*editor).updateSyncButton();
    cloudRequests.clear();
    // Records the request and never calls its completion, so the started flow stays in progress
    // for the checks.
    probe(*editor).cloudCalls().sender = [&](const CorvalenCloudRequest& request, CorvalenHelperCompletion) {
      cloudRequests.push_back(request);
    };
  };
  // Joins the texts of the open menu's items with "|", so that entries and their order are
  // compared in one go; without items it gives an empty string.
  const auto overlayItems = [this] {
    juce::StringArray texts;
    if (const auto* items = editor->webPage.overlays.activeSpec().getProperty("items", {}).getArray()) {
      for (const auto& item : *items) texts.add(item["text"].toString());
    }
    return texts.joinIntoString("|");
  };
  struct Case {
    const char* name;
    std::function<juce::Button*(CorvalenAudioProcessorEditor&)> button;
    const char* request;  // the cloud request the flow sent, or empty
    std::function<bool(CorvalenAudioProcessorEditor&)> started;
  };
  // Buttons are looked up through a function because linked() replaces the editor before each
  // case. Menu cases name no request: opening a menu must send nothing.
  const Case cases[] = {
      {"remote project", [](auto& e) { return &control<RemoteProjectButton>(e, "remote-project"); }, "/cloud/projects",
       [](auto& e) { return e.remoteProjectFlow.requestRunning; }},
      {"account chip", [](auto& e) { return &e.accountChip.button; }, "",
       [&](auto& e) { return e.webPage.overlays.isActive() && overlayItems().isNotEmpty(); }},
      {"sync", [](auto& e) { return &button(e, "sync"); }, "/cloud/sync",
       [](auto& e) { return e.syncFlow.inProgress; }},
      {"sync menu", [](auto& e) { return &button(e, "sync-menu"); }, "",
       [&](auto&) { return overlayItems() == "Sync snapshots|Publish local snapshots as alternate..."; }},
      {"pull", [](auto& e) { return &button(e, "pull"); }, "/cloud/pull",
       [](auto& e) { return e.pullFlow.inProgress; }},
      {"pull menu", [](auto& e) { return &button(e, "pull-menu"); }, "",
       [&](auto&) { return overlayItems() == "Get latest here|Open latest in another folder..."; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linked();
    editor->buttonClicked(c.button(*editor));
    EXPECT_TRUE(c.started(*editor));
    // An empty expected path means no request at all, otherwise exactly one; ASSERT stops the test
    // here before a wrong count is used further.
    ASSERT_EQ(cloudRequests.size(), juce::String(c.request).isEmpty() ? 0u : 1u);
    if (!cloudRequests.empty()) {
      EXPECT_EQ(cloudRequests[0].path, c.request);
    }
  }

  linked();
  editor->buttonClicked(&button(*editor, "flash-copy"));
  // With 1 the flash button copies a link and with 2 it cancels a transfer. The click before this
  // line is made with neither value set by the test.
  probe(*editor).flashAction() = 1;
  editor->buttonClicked(&button(*editor, "flash-copy"));
  EXPECT_TRUE(cloudRequests.empty());
  EXPECT_TRUE(clipboard->copied.isEmpty()) << "copy with no link does nothing";
  editor->buttonClicked(&button(*editor, "sync"));
  probe(*editor).flashAction() = 2;
  editor->buttonClicked(&button(*editor, "flash-copy"));
  EXPECT_TRUE(editor->syncFlow.cancelRequested) << "Cancel reaches the running upload";
  // Request 0 is the upload that the sync button started, request 1 the cancel sent for it.
  ASSERT_EQ(cloudRequests.size(), 2u);
  EXPECT_EQ(cloudRequests[1].path, "/cloud/sync/cancel");
}

TEST_F(EditorButtonsTest, HideButtonsAndTheHistoryToggle) {
  // The unverified folder's notice hides for that folder only.
  EXPECT_TRUE(button(*editor, "hide-project-notice").isVisible());
  editor->buttonClicked(&button(*editor, "hide-project-notice"));
  EXPECT_EQ(probe(*editor).hiddenProjectNoticeFolder(), "/Songs/Demo");
  EXPECT_FALSE(label(*editor, "project-notice").isVisible());
  // The notice is already hidden, so this click meets the guard in buttonClicked and leaves the
  // remembered folder as it was.
  editor->buttonClicked(&button(*editor, "hide-project-notice"));
  EXPECT_EQ(probe(*editor).hiddenProjectNoticeFolder(), "/Songs/Demo") << "nothing shown, nothing to hide";

  editor->buttonClicked(&button(*editor, "hide-save-hint"));
  EXPECT_FALSE(label(*editor, "save-hint").isVisible());
  // Checks the stored preference as well as the label, since the reminder has to stay away beyond
  // this window.
  EXPECT_TRUE(CorvalenPluginPreferences::saveReminderHidden());

  editor->buttonClicked(&editor->historyButton);
  EXPECT_EQ(editor->viewMode, CorvalenAudioProcessorEditor::history);
  EXPECT_EQ(editor->historyButton.getProperties()["variant"].toString(), "active");
  editor->buttonClicked(&editor->historyButton);
  EXPECT_EQ(editor->viewMode, CorvalenAudioProcessorEditor::status);
}

// The producer picks "Picked" while the host has a document open in "Open In Host". The host's
// folder wins and counts as confirmed, and the notice tells the producer that the picked folder is
// not the open project.
TEST_F(EditorButtonsTest, TheCorrectionChooserAdoptsTheHostsFolderOverAnotherChoice) {
  editor->buttonClicked(&button(*editor, "project-correction"));
  EXPECT_EQ(chooser->title, "Choose Ableton project folder");
  EXPECT_EQ(chooser->flags, 9);
  EXPECT_EQ(chooser->initial, juce::File::getSpecialLocation(juce::File::userHomeDirectory))
      << "the remembered folder does not exist";

  const auto hostProject = makeProject("Open In Host");
  host->docs.openDocument = hostProject.getChildFile("Open In Host.als").getFullPathName();
  chooser->answer(makeProject("Picked"));
  EXPECT_EQ(processor.projectFolder, hostProject.getFullPathName());
  EXPECT_EQ(editor->windowFolder.trust, CorvalenProjectFolder::confirmed);
  EXPECT_EQ(label(*editor, "project-notice").getText(), "This is not the project currently open in Ableton.");
  EXPECT_FALSE(chooser->isOpen());
}

// The button is refreshed by hand once to show the rule without a note. After setSnapshotNote no
// refresh is called, so the enabled button proves that the setter does it itself.
TEST_F(EditorButtonsTest, TypingTheNoteKeepsItInTheProcessorAndEnablesSave) {
  bringOnline();
  probe(*editor).updateSaveButton();
  EXPECT_EQ(editor->saveSnapshotButton.getTooltip(), "Add a note describing what changed");
  editor->setSnapshotNote("new bass");
  EXPECT_EQ(processor.pendingSnapshotNote, "new bass");
  EXPECT_TRUE(editor->saveSnapshotButton.isEnabled());
  EXPECT_EQ(editor->saveSnapshotButton.getTooltip(), "Save a snapshot of the project");
}

}  // namespace
