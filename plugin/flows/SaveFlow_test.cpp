// The save flow in the window on the manual queue: the progress flash, the helper's answer, what
// a saved snapshot cleans, and a completion that arrives after the window moved to another
// folder; then the flow alone against a fake host: its guards, outcomes and control rule.
#include "plugin/flows/SaveFlow.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "plugin/flows/DawTexts.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/testing/CloudStatusAnswer.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FakeFlowHost.h"
#include "plugin/testing/FlowFixture.h"

namespace {

using pelmo_testing::probe;
using pelmo_testing::StubReply;

// Runs the flow inside a real editor window whose helper jobs wait in a queue until the test
// answers them, so a test can look at the state between a click and its result.
class SaveFlowTest : public pelmo_testing::FlowFixture {
 protected:
  CorvalenAudioProcessorEditor& typed(const juce::String& note) {
    auto& window = openOnline("/Songs/Demo");
    window.setSnapshotNote(note);
    return window;
  }
  CorvalenSeverity flashSeverity() { return probe(*editor).flashSeverity(); }
};

// Runs the whole click twice, once with the status view and once with the history view, because
// the history poll should be asked for only while history is shown.
TEST_F(SaveFlowTest, ProgressThenTheShortIdAndACleanList) {
  route("/checkpoint", {200, R"({"id":"sha256:0123456789abcdef","shortId":"0123456789ab"})"});
  for (const auto view : {CorvalenAudioProcessorEditor::status, CorvalenAudioProcessorEditor::history}) {
    // The spaces around the note are deliberate: the request body checked at the end must still
    // contain them.
    auto& window = typed(" swapped the pad ");
    window.viewMode = view;
    ASSERT_TRUE(window.saveSnapshotButton.isEnabled()) << window.saveSnapshotButton.getTooltip();
    window.buttonClicked(&window.saveSnapshotButton);
    EXPECT_EQ(window.flashLine.text(), "Saving snapshot...");
    EXPECT_EQ(flashSeverity(), CorvalenSeverity::warning);
    // The second click comes while the first save is unanswered, so it must neither queue a job
    // nor replace the progress flash.
    window.buttonClicked(&window.saveSnapshotButton);
    ASSERT_EQ(jobs.size(), 1u) << "one request for two clicks";

    // Answers only the save. The polls it asks for stay queued, which is why they can be seen in
    // flight further down.
    jobs.complete();
    EXPECT_EQ(window.flashLine.text(), "Saved snapshot 0123456789ab");
    EXPECT_EQ(flashSeverity(), CorvalenSeverity::success);
    EXPECT_FALSE(window.saveFlow.inFlight);
    EXPECT_EQ(window.snapshotNote, "");
    EXPECT_EQ(processor.pendingSnapshotNote, "");
    // No status answer has come yet, so the loaded, clean list and the new subtitle can only come
    // from the saved snapshot itself.
    EXPECT_TRUE(window.projectStatus.loaded);
    EXPECT_FALSE(window.projectStatus.hasChanges);
    EXPECT_EQ(probe(window).statusSubtitle(), "since 0123456789ab");
    EXPECT_TRUE(window.ideasPoll.inFlight);
    EXPECT_TRUE(window.statusPoll.inFlight);
    EXPECT_EQ(window.snapshotHistory.inFlight, view == CorvalenAudioProcessorEditor::history) << view;
    // Discards the unanswered polls; left in the queue, they would break the count of one job in
    // the next round.
    jobs.dropAll();
  }
  const auto saves = sent("/checkpoint");
  // One request for each view, although each round clicked twice.
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].method, "POST");
  const auto body = juce::JSON::parse(juce::String(saves[0].body));
  EXPECT_EQ(body["projectRoot"].toString(), "/Songs/Demo");
  EXPECT_EQ(body["message"].toString(), " swapped the pad ") << "the note goes as typed";
}

// A producer edits the set and clicks Save at once, on the state the page drew last: the window
// saves, or says why it did not; a click is never answered with nothing.
TEST_F(SaveFlowTest, AClickRightAfterAnEditSavesOrSaysWhy) {
  const char* const clean = R"({"latestId":"sha256:0123456789abcdef","shortLatestId":"0123456789ab"})";
  const char* const edited =
      R"({"latestId":"sha256:0123456789abcdef","shortLatestId":"0123456789ab",)"
      R"("semanticChanges":["Tempo changed from 120 BPM to 104 BPM."],"fileChanges":[{"path":"Song.als","change":"modified"}]})";
  // Builds the answer of a health check. A failed one has status 0, standing for no HTTP reply at
  // all, rather than an error code from a running helper.
  const auto health = [](bool ok) {
    CorvalenHelperResult result;
    result.ok = ok;
    result.httpStatus = ok ? 200 : 0;
    result.message = ok ? "" : "Pelmo is unavailable";
    return result;
  };
  route("/checkpoint", {200, R"({"shortId":"0123456789ab"})"});
  route("/status", {200, clean});
  auto& window = typed("first take");
  window.buttonClicked(&window.saveSnapshotButton);
  jobs.completeAll();  // saved, and the polls it asked for answered: a clean list
  ASSERT_FALSE(window.saveSnapshotButton.isEnabled());
  // Sends the click as the page does, so it reaches the window even while the native button is
  // disabled. That is the path on which a refusal has to speak.
  const auto click = [&window] {
    window.webPage.dispatch(juce::JSON::parse(R"({"action":"click","id":"save-snapshot"})"));
  };
  // The save cleared the earlier note, so a new one is typed. With a note in place, the missing
  // changes are the only reason left to refuse.
  window.webPage.dispatch(juce::JSON::parse(R"({"action":"note","text":"tightened the drop"})"));

  // The edit's status has not arrived yet.
  click();
  EXPECT_EQ(window.flashLine.text(), "Not saved: No project changes to snapshot.");
  EXPECT_FALSE(window.saveFlow.inFlight);

  // From here the helper reports the edit, but the window learns of it only through the poll
  // requested below.
  route("/status", {200, edited});
  poller.removeAllEntries();  // the clean answer is not shared with the next poll
  window.statusPoll.request();
  jobs.completeAll();
  ASSERT_TRUE(window.saveSnapshotButton.isEnabled()) << window.saveSnapshotButton.getTooltip();
  // The helper, busy reading the edited set, misses one health check: the window disables Save a
  // moment before its page draws it so, and the click lands in that moment.
  probe(window).updateHelperStatus(health(false));
  click();
  EXPECT_EQ(window.flashLine.text(), "Not saved: Helper is not connected.");
  EXPECT_FALSE(window.saveFlow.inFlight);

  // The helper is back and neither refusal touched the note, so the same click now goes through
  // without retyping.
  probe(window).updateHelperStatus(health(true));
  click();
  EXPECT_EQ(window.flashLine.text(), "Saving snapshot...");
  EXPECT_TRUE(window.saveFlow.inFlight);
  jobs.completeAll();
  const auto saves = sent("/checkpoint");
  // Exactly two saves were sent, one at the start and one here; the two refused clicks sent
  // nothing.
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(juce::JSON::parse(juce::String(saves[1].body))["message"].toString(), "tightened the drop");
}

// The page's note goes into the note editor only when something reads it: keys the page sent
// while the save ran were typed before it finished, and the saved snapshot clears them too.
TEST_F(SaveFlowTest, KeysThePageSentWhileTheSaveRanAreClearedWithIt) {
  route("/checkpoint", {200, R"({"id":"sha256:0123456789abcdef","shortId":"0123456789ab"})"});
  auto& window = typed("swapped the pad");
  window.buttonClicked(&window.saveSnapshotButton);
  ASSERT_EQ(jobs.size(), 1u);
  // The queued job already holds the first note. This later text reaches the page's note only, and
  // must not survive the save.
  window.webPage.dispatch(juce::JSON::parse(R"({"action":"note","text":"swapped the pad again"})"));
  jobs.complete();
  EXPECT_EQ(window.webState()["note"].toString(), "");
  EXPECT_EQ(processor.pendingSnapshotNote, "");
}

// A failed save must look as if it had not been tried, apart from the flash: the note, the change
// list, the subtitle and the cloud state all keep their values, so the producer can simply click
// again.
TEST_F(SaveFlowTest, AFailedSaveKeepsTheNoteTheListAndTheCloudState) {
  route("/checkpoint", {400, R"({"error":"open Song.als: operation not permitted"})"});
  auto& window = typed("mix");
  // A recognisable subtitle and a synced cloud state are planted first. A wrongly applied success
  // would turn them into "since" with another id and local_ahead.
  probe(window).statusSubtitle() = "since aaaaaaaaaaaa";
  pelmo_testing::answerCloudStatus(window, CloudState::synced, pelmo_testing::remoteProject("p1"));
  window.buttonClicked(&window.saveSnapshotButton);
  jobs.complete();
  // The flash shows advice instead of the helper's raw error text, while the summary says which
  // action failed.
  EXPECT_EQ(window.flashLine.text(), "Reselect the project folder.");
  EXPECT_EQ(flashSeverity(), CorvalenSeverity::error);
  EXPECT_EQ(probe(window).flashSummary(), "Could not save snapshot.");
  EXPECT_EQ(window.snapshotNote, "mix");
  EXPECT_TRUE(window.projectStatus.hasChanges);
  EXPECT_EQ(probe(window).statusSubtitle(), "since aaaaaaaaaaaa");
  EXPECT_EQ(probe(window).cloudLink().stateName, "synced");
  EXPECT_TRUE(window.saveSnapshotButton.isEnabled()) << "the producer can retry";
}

// What the helper says the save left out is told with the save's outcome, and stays up until the
// next flash so a long sentence can be read; a save without notices keeps its short teal flash.
TEST_F(SaveFlowTest, TheSavesNoticesAreShownWithItsOutcome) {
  // The timed flag stands for a duration of 5000 ms; untimed flashes are expected to report 0,
  // meaning they stay until replaced.
  struct Case {
    const char* reply;
    const char* flash;
    CorvalenSeverity severity;
    bool timed;
  };
  // The cases cover one long notice, several with a blank one between them, an empty array and no
  // array. The last two must behave alike, since a reply may leave the field out.
  const Case cases[] = {
      {R"({"shortId":"0123456789ab","notices":["Samples is a Pelmo project of its own, so its history and snapshot library (its .tamsel and pelmo folders) are not saved in this project's checkpoints; its other files are."]})",
       "Saved snapshot 0123456789ab. Samples is a Pelmo project of its own, so its history and snapshot library (its "
       ".tamsel and pelmo folders) are not saved in this project's checkpoints; its other files are.",
       CorvalenSeverity::warning, false},
      {R"({"shortId":"0123456789ab","notices":["A.","  ","B."]})", "Saved snapshot 0123456789ab. A. B.",
       CorvalenSeverity::warning, false},
      {R"({"shortId":"0123456789ab","notices":[]})", "Saved snapshot 0123456789ab", CorvalenSeverity::success, true},
      {R"({"shortId":"0123456789ab"})", "Saved snapshot 0123456789ab", CorvalenSeverity::success, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    route("/checkpoint", {200, c.reply});
    auto& window = typed("with an inner project");
    window.buttonClicked(&window.saveSnapshotButton);
    ASSERT_EQ(jobs.size(), 1u);
    jobs.complete();
    EXPECT_EQ(window.flashLine.text(), c.flash);
    EXPECT_EQ(flashSeverity(), c.severity);
    EXPECT_EQ(probe(window).flashDurationMs(), c.timed ? 5000 : 0);
    // A notice turns the flash into a warning, but the save itself succeeded, so the note is
    // cleared as usual.
    EXPECT_EQ(window.snapshotNote, "") << "saved all the same";
    jobs.dropAll();
  }
}

// A save of folder A that completes after the window moved to folder B shows its outcome and
// leaves B's note, list and cloud state alone.
TEST_F(SaveFlowTest, ALateSaveOfAnotherFolderOnlyFlashes) {
  route("/checkpoint", {200, R"({"shortId":"0123456789ab"})"});
  auto& window = typed("for A");
  window.buttonClicked(&window.saveSnapshotButton);
  // The folder changes between the click and its answer, so the queued save still belongs to the
  // first folder when it completes.
  probe(window).useProjectFolder("/Songs/Other", CorvalenProjectFolder::confirmed);
  window.snapshotNote = "typed for B";
  pelmo_testing::answerCloudStatus(window, CloudState::synced, pelmo_testing::remoteProject("p2"));
  const auto generation = window.projectGeneration;
  // Changing the folder may queue jobs of its own, so only a lower bound is checked. The save was
  // queued first and is answered by index 0.
  ASSERT_GE(jobs.size(), 1u);
  jobs.complete(0);
  EXPECT_EQ(window.flashLine.text(), "Saved snapshot 0123456789ab");
  EXPECT_EQ(window.snapshotNote, "typed for B");
  // Had the late result been applied, the subtitle would name the saved id, the list would count
  // as loaded and synced would have become local_ahead.
  EXPECT_EQ(probe(window).statusSubtitle(), "since last snapshot");
  EXPECT_FALSE(window.projectStatus.loaded);
  EXPECT_EQ(probe(window).cloudLink().stateName, "synced");
  EXPECT_EQ(window.projectGeneration, generation);
}

// Drives the mapping through the window, so it checks the resulting state as well as what goes
// with it: the warning message and the time of the last confirmed upload are cleared only when the
// project counts as linked.
TEST_F(SaveFlowTest, CloudStateAfterALocalSnapshot) {
  struct Case {
    const char* remoteId;
    const char* before;
    const char* after;
    bool warningCleared;
  };
  // The diverged row shows that an unchanged state is not the same as no result: the mapping
  // returns diverged again, so the warning is still cleared. The two remote_ rows have an id but
  // count as unlinked, so everything stays.
  const Case cases[] = {
      {"p1", "synced", "local_ahead", true},       {"p1", "linked", "first_push", true},
      {"p1", "remote_newer", "diverged", true},    {"p1", "diverged", "diverged", true},
      {"p1", "safe", "local_ahead", true},         {"", "safe", "safe", false},
      {"", "unlinked", "unlinked", false},         {"", "empty", "first_push", true},
      {"p1", "remote_missing", "remote_missing", false}, {"p1", "remote_unavailable", "remote_unavailable", false},
  };
  auto& window = openOnline("/Songs/Demo");
  for (const auto& c : cases) {
    scheduler->advance(8000);  // past the guard of the previous case's confirmed upload
    const auto before = corvalenStateDetail::parseState(cloudStateNames, c.before);
    pelmo_testing::answerCloudStatus(window, before, pelmo_testing::remoteProject(c.remoteId), "warning");
    // An upload confirmed the state just now, as the sync flow tells the link.
    CorvalenHelperResult synced;
    synced.ok = true;
    synced.cloudState = CloudState::synced;
    synced.cloudStateName = "synced";
    probe(window).rememberConfirmedSync(synced);
    // The time must be set beforehand, or finding it at zero afterwards would prove nothing.
    ASSERT_NE(probe(window).cloudLink().confirmedAtMs, 0u);
    probe(window).markCloudAfterLocalSnapshot();
    EXPECT_EQ(probe(window).cloudLink().stateName, c.after) << c.remoteId << " " << c.before;
    EXPECT_EQ(probe(window).cloudLink().state, corvalenStateDetail::parseState(cloudStateNames, c.after)) << c.before;
    EXPECT_EQ(probe(window).cloudLink().message.isEmpty(), c.warningCleared) << c.remoteId << " " << c.before;
    EXPECT_EQ(probe(window).cloudLink().confirmedAtMs == 0, c.warningCleared) << c.remoteId << " " << c.before;
  }
}

// Checks the save that comes before an idea action in the real window. The action may go on only
// after a successful save; a missing note or a failed save must end it through the stopped
// callback.
TEST_F(SaveFlowTest, SavingBeforeAnotherActionRunsItOnlyAfterASuccessfulSave) {
  struct Case {
    const char* note;
    StubReply reply;
    bool sends, continues;
    const char* flash;
  };
  // The blank note sends nothing. The successful case keeps the progress text as its last flash,
  // because the continuing action is expected to speak next. The failed case shows the helper's
  // error.
  const Case cases[] = {
      {"   ", {}, false, false, "Add a snapshot note before switching."},
      {"before switching", {200, R"({"shortId":"0123456789ab"})"}, true, true, "Saving snapshot..."},
      {"before switching", {500, R"({"error":"disk full"})"}, true, false, "disk full"},
  };
  auto& window = openOnline("/Songs/Demo");
  probe(window).hasProjectFolder() = true;  // an idea action starts only in a project folder
  for (const auto& c : cases) {
    route("/checkpoint", c.reply);
    window.snapshotNote = c.note;
    window.ideaFlow.pickCreate();  // the idea action runs while its name prompt waits
    ASSERT_TRUE(window.ideaFlow.running) << c.note;
    bool continued = false, cleanWhenContinued = false;
    window.saveFlow.saveThen(
        [&] {
          continued = true;
          // Read inside the continuation, since a check after the queue has run could not tell
          // whether the cleaning came before or after it.
          cleanWhenContinued = !window.projectStatus.hasChanges && window.snapshotNote.isEmpty();
        },
        [&] { window.ideaFlow.end(); }, "Add a snapshot note before switching.");
    ASSERT_EQ(jobs.size(), c.sends ? 1u : 0u) << c.note;
    // Also answers the cloud status poll that a successful save requests, so that no job from this
    // case is counted in the next.
    jobs.completeAll();
    jobs.dropAll();
    EXPECT_EQ(continued, c.continues) << c.note;
    if (c.continues) {
      EXPECT_TRUE(cleanWhenContinued) << "the status was cleaned before the continuation";
    }
    EXPECT_EQ(window.flashLine.text(), c.flash) << c.note;
    // The test's continuation does not end the action, so it is still running after success; in
    // the other cases the stopped callback has ended it.
    EXPECT_EQ(window.ideaFlow.running, c.continues) << "a refused or failed save ends the idea action";
    answerOverlay(0);  // the name prompt, cancelled: the next case starts its own idea action
    EXPECT_FALSE(window.ideaFlow.running) << c.note;
    // The successful case cleaned the list, so the changes are put back for the case that follows
    // it.
    window.projectStatus.hasChanges = true;
  }
}

// A save as the window starts one on a click; its job waits in the fake's `jobs` for an answer.
void startSave(CorvalenSaveFlow& flow) {
  // A refused click returns no request, and then nothing is queued.
  if (auto save = flow.click()) flow.save(save->folder, save->note);
}

// The flow alone, against a host without a window.
class SaveFlowAloneTest : public ::testing::Test {
 protected:
  // Sets up a host that passes the click's guards and has a note, so that each case can break one
  // condition and see its effect alone. The spaces around the folder and note show which of the
  // two gets trimmed.
  void SetUp() override {
    host.folder = " /Songs/Demo ";
    host.typedNote = " swapped the pad ";
    host.windowFacts.helperOnline = true;
    host.windowFacts.hasProjectFolder = true;
    host.windowFacts.statusLoaded = true;
    host.windowFacts.projectHasChanges = true;
  }
  // Fills both fields a saved result is used for: the message is flashed, while the short id is
  // passed to the host. Notices stay empty, so the flash is the timed success one.
  static CorvalenHelperResult saved(const char* shortId) {
    CorvalenHelperResult result;
    result.ok = true;
    result.shortId = shortId;
    result.message = juce::String("Saved snapshot ") + shortId;
    return result;
  }
  // Leaves ok untouched, so the default of the result has to mean failure.
  static CorvalenHelperResult failed(const char* message) {
    CorvalenHelperResult result;
    result.message = message;
    return result;
  }

  pelmo_testing::FakeFlowHost host;
  CorvalenSaveFlow flow{host};
};

// Breaks the click's guards one at a time, then lets a click through on the untouched host. A
// refusal must leave the flow as it was: no state change is announced and the running flag keeps
// its value.
TEST_F(SaveFlowAloneTest, AClickSavesOnlyWhenEveryGuardHoldsAndSaysWhyOtherwise) {
  struct Case {
    const char* name;
    std::function<void(pelmo_testing::FakeFlowHost&, CorvalenSaveFlow&)> change;
    juce::String flash;  // empty: nothing is shown
  };
  // The folder cases expect the shared text in full: the rule drops its final period and the
  // refusal adds one back. The two status cases differ only in whether a request is still under
  // way.
  const Case refused[] = {
      {"already saving",
       [](auto& h, auto& f) {
         startSave(f);
         h.flashes.clear();  // what the first click showed
         h.stateChanges = 0;
       },
       {}},
      {"helper offline", [](auto& h, auto&) { h.windowFacts.helperOnline = false; },
       "Not saved: Helper is not connected."},
      {"no folder", [](auto& h, auto&) { h.windowFacts.hasProjectFolder = false; },
       "Not saved: " + corvalenSaveProjectFirstText({})},
      {"status not loaded", [](auto& h, auto&) { h.windowFacts.statusLoaded = false; },
       "Not saved: Could not load project status."},
      {"status loading", [](auto& h, auto&) {
         h.windowFacts.statusLoaded = false;
         h.windowFacts.statusRequestInFlight = true;
       },
       "Not saved: Checking project status."},
      {"no changes", [](auto& h, auto&) { h.windowFacts.projectHasChanges = false; },
       "Not saved: No project changes to snapshot."},
      {"blank folder", [](auto& h, auto&) { h.folder = "  "; }, "Not saved: " + corvalenSaveProjectFirstText({})},
  };
  for (const auto& c : refused) {
    auto refusing = host;  // the ready window, changed by the case
    // The flow keeps a reference to its host, so each copied host needs a flow of its own; the
    // fixture's flow would still act on the original.
    CorvalenSaveFlow refusingFlow{refusing};
    c.change(refusing, refusingFlow);
    // Remembered because one case starts with a save already running, where the flag must stay
    // true rather than false.
    const bool wasInFlight = refusingFlow.inFlight;
    EXPECT_FALSE(refusingFlow.click().has_value()) << c.name;
    if (c.flash.isEmpty()) {
      EXPECT_TRUE(refusing.flashes.empty()) << c.name;
    } else {
      ASSERT_EQ(refusing.flashes.size(), 1u) << c.name;
      EXPECT_EQ(refusing.flashes[0].text, c.flash) << c.name;
      EXPECT_EQ(refusing.flashes[0].severity, CorvalenSeverity::warning) << c.name;
      EXPECT_TRUE(refusing.flashes[0].timed) << c.name;
    }
    EXPECT_EQ(refusing.stateChanges, 0) << c.name;
    EXPECT_EQ(refusingFlow.inFlight, wasInFlight) << c.name;
  }

  const auto save = flow.click();
  ASSERT_TRUE(save.has_value());
  // The click passes the folder on as the host gives it, so the trimming happens in the host's
  // answer. The note is not trimmed on this route, unlike in the save before an idea action.
  EXPECT_EQ(save->folder, "/Songs/Demo") << "the folder trimmed";
  EXPECT_EQ(save->note, " swapped the pad ") << "the note as typed";
  EXPECT_TRUE(flow.inFlight);
  ASSERT_EQ(host.flashes.size(), 1u);
  EXPECT_EQ(host.flashes[0].text, "Saving snapshot...");
  EXPECT_EQ(host.flashes[0].severity, CorvalenSeverity::warning);
  EXPECT_FALSE(host.flashes[0].timed);
  EXPECT_GE(host.stateChanges, 1) << "the controls show the save running";
  EXPECT_FALSE(flow.click().has_value()) << "a second click while saving";
  EXPECT_FALSE(flow.control().enabled);
}

TEST_F(SaveFlowAloneTest, ASavedSnapshotCleansThisFolderAndAsksThePollsAgain) {
  // Both rounds share one host and one flow, so the second also shows that a finished save leaves
  // the flow ready for another.
  for (const bool history : {false, true}) {
    SCOPED_TRACE(history);
    host.windowFacts.historyShown = history;
    host.refreshes.clear();
    host.savedSnapshots.clear();
    // The returned request is not used; the click is needed here only to set the running flag,
    // which the save call does not set itself.
    ASSERT_TRUE(flow.click().has_value());  // the click marks the save running
    flow.save("/Songs/Demo", "mix");
    ASSERT_EQ(host.jobs.size(), 1u);
    EXPECT_FALSE(host.jobs[0].urgent) << "the user-action lane";
    EXPECT_TRUE(flow.inFlight);
    host.answer(saved("0123456789ab"));
    EXPECT_FALSE(flow.inFlight);
    EXPECT_EQ(host.lastFlash(), "Saved snapshot 0123456789ab");
    EXPECT_EQ(host.flashes.back().severity, CorvalenSeverity::success);
    EXPECT_TRUE(host.flashes.back().timed);
    EXPECT_EQ(host.savedSnapshots, std::vector<juce::String>{"0123456789ab"});
    // The polls are combined as bits into a single refresh call, and the history bit is added only
    // in the round that shows history.
    const int polls = corvalenPoll::ideas | corvalenPoll::cloudStatus | corvalenPoll::status |
                      (history ? corvalenPoll::history : 0);
    EXPECT_EQ(host.refreshes, std::vector<int>{polls});
  }
}

// Covers the two outcomes that must leave the note, list and polls alone: a failure, and a success
// that arrives after the folder has changed. Both call the save directly, since the result
// handling does not depend on a click.
TEST_F(SaveFlowAloneTest, AFailedOrLateSaveOnlyFlashes) {
  flow.save("/Songs/Demo", "mix");
  host.answer(failed("Reselect the project folder."));
  EXPECT_EQ(host.lastFlash(), "Reselect the project folder.");
  EXPECT_EQ(host.flashes.back().severity, CorvalenSeverity::error);
  EXPECT_EQ(host.flashes.back().summary, "Could not save snapshot.");
  EXPECT_TRUE(host.savedSnapshots.empty());
  EXPECT_TRUE(host.refreshes.empty());

  flow.save("/Songs/Demo", "mix");
  host.folder = "/Songs/Other";
  // The host's generation moves on while the save is queued, so its result counts as belonging to
  // another project.
  ++host.projectGeneration;
  host.answer(saved("0123456789ab"));
  EXPECT_EQ(host.lastFlash(), "Saved snapshot 0123456789ab") << "the outcome is shown";
  EXPECT_TRUE(host.savedSnapshots.empty()) << "the other folder's note and list stay";
  EXPECT_TRUE(host.refreshes.empty());
}

// Checks the same rule as the window test, without a window, and adds the case that needs a change
// of folder: a save that succeeds for a folder since left must stop the action, which would
// otherwise act on the wrong project.
TEST_F(SaveFlowAloneTest, SavingBeforeAnIdeaActionRunsItOnlyAfterASaveOfThisFolder) {
  struct Case {
    const char* name;
    const char* note;
    bool sends;
    std::optional<CorvalenHelperResult> reply;
    bool leaveFolder;
    bool continues;
  };
  // The blank note has no reply because no job is queued to answer. In the last case the reply is
  // a success and only the change of folder stops the action.
  const Case cases[] = {
      {"blank note", "   ", false, std::nullopt, false, false},
      {"saved", " mix ", true, saved("0123456789ab"), false, true},
      {"failed", "mix", true, failed("disk full"), false, false},
      {"saved for a folder left since", "mix", true, saved("0123456789ab"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pelmo_testing::FakeFlowHost ideaHost;
    ideaHost.folder = "/Songs/Demo";
    ideaHost.typedNote = c.note;
    CorvalenSaveFlow ideaFlow{ideaHost};
    bool continued = false;
    // A counter rather than a flag, so a callback that ran twice would be noticed.
    int stopped = 0;
    size_t savedWhenContinued = 0;
    ideaFlow.saveThen(
        [&] {
          continued = true;
          // The number of saved snapshots at this moment shows the order: 1 means the host had
          // been told before the continuation ran, 0 would mean after.
          savedWhenContinued = ideaHost.savedSnapshots.size();
        },
        [&] { ++stopped; }, "Add a snapshot note before switching.");
    ASSERT_EQ(ideaHost.jobs.size(), c.sends ? 1u : 0u);
    if (c.reply) {
      EXPECT_TRUE(ideaFlow.inFlight);
      // Done after the job is queued and before it is answered, which is the only window in which
      // a result can become late.
      if (c.leaveFolder) ++ideaHost.projectGeneration;
      ideaHost.answer(*c.reply);
    }
    // Holds for the blank note too, where the flag was never raised.
    EXPECT_FALSE(ideaFlow.inFlight);
    EXPECT_EQ(continued, c.continues);
    EXPECT_EQ(stopped, c.continues ? 0 : 1) << "a save that does not lead on ends the action";
    if (c.continues) {
      EXPECT_EQ(savedWhenContinued, 1u) << "the note and list were cleaned before the continuation";
      // This route asks only for the cloud status, whereas a clicked save also asks for ideas and
      // project status.
      EXPECT_EQ(ideaHost.refreshes, std::vector<int>{corvalenPoll::cloudStatus});
      EXPECT_EQ(ideaHost.lastFlash(), "Saving snapshot...") << "no success flash";
    }
    if (!c.sends) {
      EXPECT_EQ(ideaHost.lastFlash(), "Add a snapshot note before switching.");
    }
  }
}

// Starts each case from the ready window and changes what the case names, then checks both the
// enabled flag and the text. Since the reasons are tried in a fixed order, the text shows which
// one was reached first.
TEST_F(SaveFlowAloneTest, TheSaveControlNamesTheFirstConditionThatFails) {
  struct Case {
    const char* name;
    std::function<void(pelmo_testing::FakeFlowHost&, CorvalenSaveFlow&)> change;
    bool enabled;
    const char* tooltip;
  };
  // The folder cases blank the path but leave the folder fact true, so the path check alone has to
  // catch them. The second also names the music program, which changes the wording of the text.
  const Case cases[] = {
      {"ready", [](auto&, auto&) {}, true, "Save a snapshot of the project"},
      {"offline", [](auto& h, auto&) { h.windowFacts.helperOnline = false; }, false, "Helper is not connected"},
      {"no folder", [](auto& h, auto&) { h.folder = " "; }, false, "Save this Ableton project first"},
      {"no folder, FL Studio project",
       [](auto& h, auto&) {
         h.folder = " ";
         h.windowFacts.projectDAW = "fl-studio";
       },
       false, "Save this FL Studio project first"},
      {"checking",
       [](auto& h, auto&) {
         h.windowFacts.statusLoaded = false;
         h.windowFacts.statusRequestInFlight = true;
       },
       false, "Checking project status"},
      {"status failed", [](auto& h, auto&) { h.windowFacts.statusLoaded = false; }, false,
       "Could not load project status"},
      {"transfer", [](auto& h, auto&) { h.windowFacts.transferRunning = true; }, false,
       "Finish the cloud transfer first"},
      {"no note", [](auto& h, auto&) { h.typedNote = "  "; }, false, "Add a note describing what changed"},
      {"no changes", [](auto& h, auto&) { h.windowFacts.projectHasChanges = false; }, false,
       "No project changes to snapshot"},
      {"saving", [](auto&, auto& f) { startSave(f); }, false, "Add a note describing what changed"},
      {"idea action", [](auto& h, auto&) { h.windowFacts.ideaActionRunning = true; }, false,
       "Add a note describing what changed"},
  };
  for (const auto& c : cases) {
    // Works on a copy, so a case that starts a save or clears a fact cannot affect the ones after
    // it.
    auto ruleHost = host;  // the ready window, changed by the case
    CorvalenSaveFlow ruleFlow{ruleHost};
    c.change(ruleHost, ruleFlow);
    const auto rule = ruleFlow.control();
    EXPECT_EQ(rule.enabled, c.enabled) << c.name;
    EXPECT_EQ(rule.tooltip, c.tooltip) << c.name;
  }
}


}  // namespace
