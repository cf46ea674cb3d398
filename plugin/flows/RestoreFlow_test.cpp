// Restoring a History snapshot into a chosen folder: in the window against a stub helper whose
// replies the test completes one at a time; then the flow alone against a fake host: its guards,
// the chooser, the checks of the chooser's answer, outcomes and the control rule.
#include "plugin/flows/RestoreFlow.h"

#include <gtest/gtest.h>

#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FakeFlowHost.h"
#include "plugin/testing/FlowFixture.h"

namespace {

using pelmo_testing::probe;
using pelmo_testing::StubReply;

// Five repeats of 12 digits plus 4 more make 64 hex digits, the length of a SHA-256 digest. The
// first 12 are the short id used in the replies below.
const juce::String snapshotId = "sha256:" + juce::String::repeatedString("0123456789ab", 5) + "0123";

// Puts the window into History by setting its fields directly, so no history request has to be
// answered first. A test then clicks, answers the chooser and completes the queued job, in that
// order, and can look at the window between the steps.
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
    window.snapshotHistory.entries = {entry};
    // The list is stamped with the folder and generation of the project just opened, so it belongs
    // to the window's present project.
    window.snapshotHistory.projectRoot = processor.projectFolder;
    window.snapshotHistory.projectGeneration = window.projectGeneration;
    window.snapshotHistory.loaded = true;
    window.snapshotHistory.selected = snapshotId;
    window.snapshotHistory.changesShown = true;
    // The fields above were set directly, so the button's state has to be worked out again by
    // hand.
    window.updateRestoreButton();
    // Jobs queued while opening are discarded, so the counts of 0 and 1 asserted later concern the
    // restore alone.
    jobs.dropAll();
    return window;
  }

  // Calls the click handler directly, whether or not the button is enabled. That lets a test click
  // while a restore runs and see the flow itself refuse.
  void clickRestore() { editor->buttonClicked(&editor->restoreButton); }
  // Names a path under the fixture's root without creating a folder there.
  juce::File destination() const { return root.getChildFile("Restored Song"); }
};

// Takes each reply through the whole path: click, chooser, queued job, request and final flash.
// Every case gets its own window, and whatever the reply, the flow must end ready for another
// restore with project and selection untouched.
TEST_F(RestoreFlowTest, TheHelpersAnswerBecomesTheOutcome) {
  struct Case {
    const char* name;
    StubReply reply;
    const char* flash;
    CorvalenSeverity severity;
    const char* summary;
  };
  // The first flash ends in " into " because the destination's path is appended when it is
  // checked; the other texts are compared whole. Its summary is what the window shows when the
  // flow passes an empty one, which the tests of the flow alone see as "".
  const Case cases[] = {
      {"restored", {200, R"({"ok":true,"id":"x","shortId":"0123456789ab"})"}, "Restored snapshot 0123456789ab into ",
       CorvalenSeverity::success, "Something went wrong."},
      {"destination refused", {400, R"({"error":"destination is not empty"})"}, "destination is not empty",
       CorvalenSeverity::error,
       "Could not restore snapshot."},
      {"folder not permitted", {400, R"({"error":"open /x: Operation Not Permitted"})"},
       "Reselect the project folder.", CorvalenSeverity::error, "Could not restore snapshot."},
      {"failure without text", {500, R"({"ok":false})"}, "Helper request failed", CorvalenSeverity::error,
       "Could not restore snapshot."},
      {"no JSON", {502, "bad gateway", "text/plain"}, "Pelmo is unavailable", CorvalenSeverity::error,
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
    EXPECT_TRUE(window.restoreFlow.inFlight);
    EXPECT_FALSE(window.restoreButton.isEnabled());
    clickRestore();
    EXPECT_EQ(chooser->opened, 1) << "a click while restoring does nothing";

    // Requests from earlier cases are still in the list, so the check is that it grows by one, not
    // that it holds one.
    const auto before = sent("/restore").size();
    ASSERT_EQ(jobs.size(), 1u);
    jobs.complete();
    const auto requests = sent("/restore");
    ASSERT_EQ(requests.size(), before + 1);
    // The body is compared as text, so the order of the keys and the absence of spaces count.
    // JSON::toString quotes and escapes the paths, which keeps the comparison right for paths with
    // backslashes.
    EXPECT_EQ(requests.back().body, "{\"projectRoot\":" + juce::JSON::toString(project.getFullPathName()).toStdString() +
                                    ",\"checkpointId\":\"" + snapshotId.toStdString() + "\",\"destination\":" +
                                    juce::JSON::toString(destination().getFullPathName()).toStdString() + "}");
    // The success names the new folder.
    const auto restored = juce::String(c.flash).endsWith(" into ");
    EXPECT_EQ(flash(), restored ? c.flash + isolatedUserText(destination().getFullPathName()) : juce::String(c.flash));
    EXPECT_EQ(flashSeverity(), c.severity);
    EXPECT_EQ(probe(window).flashSummary(), c.summary);
    EXPECT_FALSE(window.restoreFlow.inFlight);
    // The flow clears inFlight before it reports its state change, so the control rule is worked
    // out from the new value. In the other order the button could stay disabled after the restore
    // ended.
    EXPECT_TRUE(window.restoreButton.isEnabled());
    EXPECT_EQ(window.snapshotHistory.selected, snapshotId) << "the project keeps its selection";
    EXPECT_EQ(processor.projectFolder, project.getFullPathName());
    // The next case opens a new window, and the counter goes back to 0 because each case expects
    // exactly one opened chooser.
    editor.reset();
    chooser->opened = 0;
  }
}

// Covers the guards that need the real window: a click outside History, a cancelled chooser, a
// replaced chooser, and an answer that comes after the snapshot or the project has gone.
TEST_F(RestoreFlowTest, GuardsAndAChooserThatOutlivedItsProjectOrSnapshot) {
  auto& window = openHistory();
  window.viewMode = CorvalenAudioProcessorEditor::status;
  clickRestore();
  // The snapshot is still selected, yet no chooser opens: the click checks for History before the
  // selection, so the producer sees the list and has to click again.
  EXPECT_EQ(window.viewMode, CorvalenAudioProcessorEditor::history);
  EXPECT_EQ(flash(), "Pick a snapshot to restore.");
  EXPECT_FALSE(chooser->isOpen());

  // Cancelled: nothing at all.
  openHistory();
  clickRestore();
  // An empty destination passes the project and snapshot checks, then stops at the empty path
  // without a message.
  chooser->answer({});
  EXPECT_EQ(flash(), "");
  EXPECT_TRUE(jobs.size() == 0u);

  // A second click replaces the chooser; only the newest one answers.
  clickRestore();
  clickRestore();
  // One chooser from the cancelled click and two from the clicks just above make 3; the click
  // outside History opened none.
  EXPECT_EQ(chooser->opened, 3);
  // The snapshot went from History while the chooser was open.
  editor->snapshotHistory.entries.clear();
  // Folder and generation still match here, so the answer gets past the project check and is
  // refused by the snapshot check.
  chooser->answer(destination());
  EXPECT_EQ(flash(), "Snapshot is no longer available. Restore cancelled.");
  EXPECT_TRUE(jobs.size() == 0u);

  // The project changed while the chooser was open: also when the user then cancels.
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "chosen");
    openHistory();
    clickRestore();
    probe(*editor).useProjectFolder(makeProject("Other Song").getFullPathName(),
                                    CorvalenProjectFolder::confirmed);
    // Switching projects may queue jobs of its own; they are dropped so that the count below can
    // show that no restore was asked for.
    jobs.dropAll();
    // Both answers give the same warning because restore compares the project before it looks at
    // the destination.
    chooser->answer(cancel ? juce::File() : destination());
    EXPECT_EQ(flash(), "Project changed. Restore cancelled.");
    EXPECT_EQ(flashSeverity(), CorvalenSeverity::warning);
    EXPECT_TRUE(jobs.size() == 0u);
  }
}

// Once the job is queued, the flow no longer compares projects. The destination was captured when
// the restore started, so the message still names the right folder after the switch.
TEST_F(RestoreFlowTest, AnOutcomeAfterTheProjectChangedIsStillShownAndTouchesNothing) {
  auto& window = openHistory();
  route("/restore", {200, R"({"ok":true,"shortId":"0123456789ab"})"});
  clickRestore();
  chooser->answer(destination());
  const auto other = makeProject("Other Song").getFullPathName();
  probe(window).useProjectFolder(other, CorvalenProjectFolder::confirmed);
  // Read after the switch, so the comparison below catches a change made by the restore's outcome
  // and not the one made by the switch.
  const auto generation = window.projectGeneration;
  // Index 0 is the restore's job, which was queued before the project switch could add others.
  jobs.complete(0);
  EXPECT_EQ(flash(), "Restored snapshot 0123456789ab into " + isolatedUserText(destination().getFullPathName()));
  EXPECT_EQ(processor.projectFolder, other);
  EXPECT_EQ(window.projectGeneration, generation);
  EXPECT_FALSE(window.restoreFlow.inFlight);
}

// The history of a fake host, which counts its asks to be shown (the fake window then shows it).
struct ListedHistory {
  // The callback keeps this object's address and a reference to the host. The object must
  // therefore stay where it was built, and the host must outlive it; tests that copy a host build
  // a new one for the copy.
  explicit ListedHistory(pelmo_testing::FakeFlowHost& host)
      : history(host, {[this, &host] {
                         ++opens;
                         host.windowFacts.historyShown = true;
                       },
                       {},
                       {}}) {}
  // Lists the snapshot for the host's project of now.
  void list() {
    history.followProject();
    CorvalenHistoryEntry entry;
    entry.id = snapshotId;
    history.entries.add(entry);
  }
  int opens = 0;
  CorvalenHistory history;
};

// The flow alone: the window is in History, online, with the snapshot selected and listed.
class RestoreFlowAloneTest : public ::testing::Test {
 protected:
  // Sets up a state in which a click opens the chooser and the control is enabled, so each test
  // case needs to spoil just one thing. The folder and generation are set before the snapshot is
  // listed, because the listing is for the host's project at that moment.
  RestoreFlowAloneTest() {
    host.folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Song Project").getFullPathName();
    host.projectGeneration = 4;
    host.windowFacts.helperOnline = true;
    host.windowFacts.hasProjectFolder = true;
    host.windowFacts.historyShown = true;
    host.windowFacts.selectedSnapshot = snapshotId;
    host.windowFacts.snapshotChangesShown = true;
    listed.list();
  }
  // Stores the chooser's answer where the window would call restore, so a click can be tested
  // apart from the checks that restore makes.
  CorvalenRestoreFlow::HandOver record() {
    return [this](const CorvalenRestoreFlow::Choice& choice) { choices.push_back(choice); };
  }
  static CorvalenHelperResult answer(bool ok, const char* message) {
    CorvalenHelperResult result;
    result.ok = ok;
    result.message = message;
    return result;
  }
  const juce::File destination{"/Songs/Restored Song"};

  // A restore of the listed snapshot, as the window hands the chooser's answer over: its job
  // waits in the fake's `jobs`, and what starting it showed is forgotten.
  void startRestore(pelmo_testing::FakeFlowHost& on, CorvalenRestoreFlow& restoring) {
    // Starts from restore and skips the chooser, with the host's own folder and generation so that
    // the project check passes.
    restoring.restore({snapshotId, on.folder, on.projectGeneration, destination});
    // A failed ASSERT leaves this helper only; the test that called it carries on.
    ASSERT_TRUE(restoring.inFlight);
    // Removes "Restoring snapshot...", so a case that expects no message can check for an empty
    // last flash.
    on.flashes.clear();
  }

  // The order of these members matters: the history and the flow hold references to the host, so
  // it has to be built first and destroyed last.
  pelmo_testing::FakeFlowHost host;
  ListedHistory listed{host};
  CorvalenRestoreFlow flow{host, listed.history};
  std::vector<CorvalenRestoreFlow::Choice> choices;
};

// First the clicks that must open no chooser, then where the chooser starts, and last what is
// handed over once it is answered.
TEST_F(RestoreFlowAloneTest, AClickHintsUntilASnapshotIsPickedThenAsksWhereBesideTheProject) {
  struct Case {
    const char* name;
    std::function<void(pelmo_testing::FakeFlowHost&, CorvalenRestoreFlow&)> change;
    const char* hint;  // nullptr: nothing at all
  };
  // Each case departs from the ready state in one respect. While restoring, the click returns
  // before it reads the host's facts, hence no hint at all. Being offline and having no folder
  // share one hint, whose wording follows the project's DAW.
  const Case refused[] = {
      {"restoring", [this](auto& h, auto& f) { startRestore(h, f); }, nullptr},
      {"helper offline", [](auto& h, auto&) { h.windowFacts.helperOnline = false; }, "Save this Ableton project first."},
      {"no folder", [](auto& h, auto&) { h.windowFacts.hasProjectFolder = false; }, "Save this Ableton project first."},
      {"no folder, in FL Studio",
       [](auto& h, auto&) {
         h.windowFacts.hasProjectFolder = false;
         h.windowFacts.projectDAW = "fl-studio";
       },
       "Save this FL Studio project first."},
      {"not in History", [](auto& h, auto&) { h.windowFacts.historyShown = false; }, "Pick a snapshot to restore."},
      {"nothing selected", [](auto& h, auto&) { h.windowFacts.selectedSnapshot = {}; }, "Select a snapshot first."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Each case changes a copy, so nothing leaks into the next one. The fixture's history and flow
    // are bound to the original host, so the copy needs its own.
    auto refusing = host;
    ListedHistory refusingListed{refusing};
    refusingListed.list();
    CorvalenRestoreFlow refusingFlow{refusing, refusingListed.history};
    // Applied after the flow exists because the restoring case starts a restore on it.
    c.change(refusing, refusingFlow);
    refusingFlow.click(record());
    EXPECT_TRUE(refusing.choosers.empty());
    EXPECT_EQ(refusing.lastFlash(), c.hint != nullptr ? juce::String(c.hint) : juce::String());
    if (!refusing.flashes.empty()) {
      EXPECT_EQ(refusing.flashes.back().severity, CorvalenSeverity::neutral);
    }
    EXPECT_EQ(refusingListed.opens, juce::String(c.name) == "not in History" ? 1 : 0) << "outside History it opens it";
  }

  struct Start {
    const char* name;
    juce::String folder;
    juce::File initial;
  };
  const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
  // The temporary folder exists, so it is used as the project's parent. "/no such folder here" is
  // no directory, and "Song Project" is not an absolute path, so both of these fall back to the
  // home folder.
  const Start starts[] = {
      {"beside the project", host.folder, juce::File::getSpecialLocation(juce::File::tempDirectory)},
      {"its parent is gone", "/no such folder here/Song Project", home},
      {"a relative folder", "Song Project", home},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    host.folder = start.folder;
    flow.click(record());
    ASSERT_FALSE(host.choosers.empty());
    const auto& chooser = host.choosers.back();
    EXPECT_EQ(chooser.slot, CorvalenChooserSlot::restore);
    EXPECT_EQ(chooser.title, "Choose where to restore the snapshot");
    EXPECT_EQ(chooser.initial, start.initial);
#if JUCE_MAC
    EXPECT_EQ(chooser.flags, 0x8a);
#else
    EXPECT_EQ(chooser.flags, 0x0a) << "no overwrite question for an existing empty folder";
#endif
  }
  EXPECT_TRUE(host.flashes.empty());
  EXPECT_TRUE(host.jobs.empty()) << "nothing is asked while the chooser is open";

  // The answer, a cancelled one too, goes to the hand-over with what the chooser was opened for.
  host.projectGeneration = 5;
  // The newest chooser was opened for "Song Project" at generation 4, while the host is at 5 by
  // now. Getting 4 back shows that the choice was fixed at the click and not read again when the
  // answer came.
  host.answerChooser(destination);
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].checkpointId, snapshotId);
  EXPECT_EQ(choices[0].folder, "Song Project");
  EXPECT_EQ(choices[0].generation, 4);
  EXPECT_EQ(choices[0].destination, destination);
  // With an answer scripted beforehand the fake replies during the click, so no separate answer
  // follows. Even an empty destination is handed over, since restore decides what a cancelled
  // chooser means.
  host.scriptedFolders.push_back(juce::File());
  flow.click(record());
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[1].destination, juce::File());
}

// Calls restore directly: first with choices that must queue no job, then with a valid one whose
// result the test supplies.
TEST_F(RestoreFlowAloneTest, AnAnswerForAnotherProjectOrAGoneSnapshotIsCancelledElseTheHelperDecides) {
  const CorvalenRestoreFlow::Choice chosen{snapshotId, host.folder, host.projectGeneration, destination};
  struct Case {
    const char* name;
    CorvalenRestoreFlow::Choice choice;
    std::function<void(CorvalenHistory&)> change;
    const char* flash;  // nullptr: nothing at all
  };
  // Copies the valid choice and changes that copy, so each case states just what differs from it.
  auto with = [&](auto change) {
    auto choice = chosen;
    change(choice);
    return choice;
  };
  // The order of the checks shows in the cancelled choosers: with another project the warning
  // still appears, with the same project nothing does. A different generation is enough to cancel
  // even when the folder is the same.
  const Case cancelled[] = {
      {"another folder", with([](auto& c) { c.folder = "/Songs/Other"; }), [](auto&) {},
       "Project changed. Restore cancelled."},
      {"another generation", with([](auto& c) { c.generation = 3; }), [](auto&) {},
       "Project changed. Restore cancelled."},
      {"another project, chooser cancelled", with([](auto& c) { c.folder = "/Songs/Other"; c.destination = juce::File(); }),
       [](auto&) {}, "Project changed. Restore cancelled."},
      {"snapshot gone", chosen, [](auto& h) { h.entries.clear(); },
       "Snapshot is no longer available. Restore cancelled."},
      {"chooser cancelled", with([](auto& c) { c.destination = juce::File(); }), [](auto&) {}, nullptr},
  };
  for (const auto& c : cancelled) {
    SCOPED_TRACE(c.name);
    auto refusing = host;
    ListedHistory refusingListed{refusing};
    refusingListed.list();
    CorvalenRestoreFlow refusingFlow{refusing, refusingListed.history};
    c.change(refusingListed.history);
    refusingFlow.restore(c.choice);
    EXPECT_EQ(refusing.lastFlash(), c.flash != nullptr ? juce::String(c.flash) : juce::String());
    if (c.flash != nullptr) {
      EXPECT_EQ(refusing.flashes.back().severity, CorvalenSeverity::warning);
    }
    EXPECT_TRUE(refusing.jobs.empty());
    EXPECT_FALSE(refusingFlow.inFlight);
  }

  struct Outcome {
    const char* name;
    CorvalenHelperResult result;
    juce::String flash;
    CorvalenSeverity severity;
    const char* summary;
  };
  const auto into = " into " + isolatedUserText(destination.getFullPathName());
  // A success with an empty message gets the flow's own wording before the path. A failure shows
  // the helper's message unchanged and adds a summary.
  const Outcome outcomes[] = {
      {"restored", answer(true, "Restored snapshot 0123456789ab"), "Restored snapshot 0123456789ab" + into,
       CorvalenSeverity::success,
       ""},
      {"restored without text", answer(true, ""), "Restored the snapshot" + into, CorvalenSeverity::success, ""},
      {"refused", answer(false, "destination is not empty"), "destination is not empty", CorvalenSeverity::error,
       "Could not restore snapshot."},
  };
  for (const auto& o : outcomes) {
    SCOPED_TRACE(o.name);
    // The same flow serves all the outcomes, which works only if each result clears inFlight;
    // otherwise the next click or job count would be wrong.
    flow.restore(chosen);
    EXPECT_TRUE(flow.inFlight);
    EXPECT_EQ(host.lastFlash(), "Restoring snapshot...");
    // Taken after the start has been reported, so the larger count expected at the end proves that
    // finishing is reported too.
    const auto changes = host.stateChanges;
    EXPECT_GE(changes, 1) << "the control shows the restore running";
    flow.click(record());
    EXPECT_TRUE(host.choosers.empty()) << "a click while restoring does nothing";
    ASSERT_EQ(host.jobs.size(), 1u);
    EXPECT_FALSE(host.jobs.front().urgent);

    // Another project by the time the answer comes: the outcome is still shown.
    host.folder = "/Songs/Other";
    host.answer(o.result);
    // Put back so that the next outcome's restore passes the project check again.
    host.folder = chosen.folder;
    EXPECT_FALSE(flow.inFlight);
    EXPECT_EQ(host.flashes.back().text, o.flash);
    EXPECT_EQ(host.flashes.back().severity, o.severity);
    EXPECT_TRUE(host.flashes.back().timed);
    EXPECT_EQ(host.flashes.back().summary, o.summary);
    EXPECT_GT(host.stateChanges, changes);
    EXPECT_TRUE(host.refreshes.empty()) << "nothing of the project changes";
  }
}

// Checks enabled, visible and tooltip separately, because the control works them out from
// different sets of facts.
TEST_F(RestoreFlowAloneTest, TheControlIsShownWithTheSnapshotsChangesAndSaysWhyItIsOff) {
  struct Case {
    const char* name;
    std::function<void(pelmo_testing::FakeFlowHost&, CorvalenRestoreFlow&)> change;
    bool enabled;
    bool visible;
    const char* tooltip;
  };
  // An empty tooltip marks a disabled control for which the rule gives no reason: restoring, an
  // idea action, an offline helper or a missing folder. When the changes are not shown the control
  // is hidden yet still enabled, since that fact affects visibility alone.
  const Case cases[] = {
      {"ready", [](auto&, auto&) {}, true, true, "Restore the selected snapshot to a folder"},
      {"not in History", [](auto& h, auto&) { h.windowFacts.historyShown = false; }, false, false,
       "Open History to pick a snapshot to restore"},
      {"nothing selected", [](auto& h, auto&) { h.windowFacts.selectedSnapshot = {}; }, false, false,
       "Select a snapshot in History first"},
      {"transfer running", [](auto& h, auto&) { h.windowFacts.transferRunning = true; }, false, true,
       "Finish the cloud transfer first"},
      {"restoring", [this](auto& h, auto& f) { startRestore(h, f); }, false, true, ""},
      {"idea action", [](auto& h, auto&) { h.windowFacts.ideaActionRunning = true; }, false, true, ""},
      {"helper offline", [](auto& h, auto&) { h.windowFacts.helperOnline = false; }, false, true, ""},
      {"no folder", [](auto& h, auto&) { h.windowFacts.hasProjectFolder = false; }, false, true, ""},
      {"changes not shown", [](auto& h, auto&) { h.windowFacts.snapshotChangesShown = false; }, true, false,
       "Restore the selected snapshot to a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = host;
    ListedHistory changedListed{changed};
    changedListed.list();
    CorvalenRestoreFlow changedFlow{changed, changedListed.history};
    // The rule is computed from the host's facts and inFlight at each call, so the change has to
    // come before control is asked.
    c.change(changed, changedFlow);
    const auto rule = changedFlow.control();
    EXPECT_EQ(rule.enabled, c.enabled);
    EXPECT_EQ(rule.visible, c.visible);
    EXPECT_EQ(rule.tooltip, c.tooltip);
  }
}

}  // namespace
