// Creating, switching and opening ideas from the idea selector, against a stub helper whose
// replies the test completes one at a time, including a project folder that changes while a
// request is on its way; then the idea flow alone against a fake host.
#include <gtest/gtest.h>

#include "plugin/flows/FlowRequests.h"
#include "plugin/flows/IdeaFlow.h"
#include "plugin/host/OpenProjectHandoff.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FakeFlowHost.h"
#include "plugin/testing/FlowFixture.h"

using pelmo_testing::probe;

namespace {

using pelmo_testing::StubReply;

// Stands for a snapshot that already exists. A status that carries it can go straight to the idea
// request when nothing has changed.
const char* const latest = "sha256:1111111111111111111111111111111111111111111111111111111111111111";
// The literal is joined from pieces because the id sits inside the JSON. `latest` is a constant
// pointer declared above, so it is ready when these strings are built at start-up.
const std::string cleanStatus = std::string(R"({"latestId":")") + latest + R"(","semanticChanges":[],"fileChanges":[]})";
// Reports the same work twice, as a sentence and as a changed file, the two forms in which a
// status can carry changes.
const std::string changedStatus = std::string(R"({"latestId":")") + latest +
                                  R"(","semanticChanges":["Added track Bass"],"fileChanges":[{"path":"Song.als","change":"modified"}]})";
// Lists no changes, yet creating an idea from it still calls for a save first, because the new
// idea has no snapshot to start from.
const std::string noSnapshotStatus = R"({"latestId":"","semanticChanges":[],"fileChanges":[]})";

// The order of the items matters: the first becomes selector entry 1, the second entry 2, and so
// on, which is how `pick` addresses them.
juce::Array<CorvalenIdea> ideaList(std::initializer_list<CorvalenIdea> items) {
  juce::Array<CorvalenIdea> list;
  for (const auto& item : items) list.add(item);
  return list;
}

// Drives the real window. A pick starts an action, each completed job delivers one helper answer,
// and that answer may queue the next request, so the order of `jobs.complete()` calls follows the
// steps of the flow. Loops close the window with `editor.reset()` at the end of a round so that
// the next `openIdeas` starts afresh.
class IdeaFlowTest : public pelmo_testing::FlowFixture {
 protected:
  // A project with its main idea current, an idea of the same folder and one in its own folder.
  CorvalenAudioProcessorEditor& openIdeas() {
    // The three ideas cover the ways a pick can go: "main" is already current, "idea-2" has no
    // folder of its own and is switched in place, and "idea-3" has its own folder and is offered
    // for opening. The blank name of "idea-3" makes the messages fall back to its id.
    auto& window = openProject();
    elsewhere = makeProject("Song Project Far");
    window.ideas = ideaList({{"main", "Main", project.getFullPathName(), true},
                    {"idea-2", "Bright", {}, false},
                    {"idea-3", " ", elsewhere.getFullPathName(), false}});
    // Assigning `ideas` leaves the selector as it was. Without this rebuild its entries would not
    // match the list, and `pick` would choose something else or nothing.
    probe(window).updateIdeaSelector();
    return window;
  }

  // Sets the entry silently and then calls the handler directly, so the pick takes effect once and
  // before this method returns, with no message loop. Entries are list positions counted from 1,
  // so 2 means `ideas[1]`; 10000 is the "Create alternate idea..." entry.
  void pick(int entry) {
    editor->ideaSelector.setSelectedId(entry, juce::dontSendNotification);
    editor->ideaSelector.selectionChanged();
  }
  void typeNote(const juce::String& note) { editor->snapshotNote = note; }
  // Builds the answer that the name prompt hands back. The property name has to equal the prompt's
  // field name, "ideaName". The `var` shares ownership of the reference-counted object, so the raw
  // `new` needs no delete.
  juce::var nameField(const juce::String& name) {
    auto* object = new juce::DynamicObject();
    object->setProperty("ideaName", name);
    return juce::var(object);
  }
  // What the helper leaves before it answers an open of the idea in `elsewhere`, written now.
  void writeHandoff(const juce::String& createdAt) {
    const auto handoff = perUserFolder().getChildFile("ableton-open-handoff.json");
    // The folder has to exist first, since writing a file does not create its parent.
    perUserFolder().createDirectory();
    // The paths go through the JSON writer because they may hold backslashes or quotes. It adds
    // the surrounding quotes itself, while the instance id and the time are quoted by hand.
    handoff.replaceWithText("{\"currentProjectRoot\": " + juce::JSON::toString(project.getFullPathName()) +
                            ", \"targetProjectRoot\": " + juce::JSON::toString(elsewhere.getFullPathName()) +
                            ", \"pluginInstance\": \"" + processor.instanceId + "\", \"createdAt\": \"" + createdAt +
                            "\"}");
    // Writing stamps the file with the system's time, but the flow and the handoff are judged by
    // the test's clock, so the stamp is moved onto that clock.
    handoff.setLastModificationTime(juce::Time(clock.now));
  }
  // Returns the path escaped and with its quotes, so callers paste it into a JSON body without
  // adding any.
  std::string folderJSON(const juce::File& folder) const {
    return juce::JSON::toString(folder.getFullPathName()).toStdString();
  }

  // Empty until `openIdeas` makes the folder, so `writeHandoff` and the expected messages need
  // that call first.
  juce::File elsewhere;
};

TEST_F(IdeaFlowTest, CreationSavesWhatMustBeSavedThenOffersTheNewFolder) {
  // `status` decides whether something must be saved before the idea is created, and `note`
  // decides whether it can be. `saves` and `creates` are the requests that must follow from the
  // two.
  struct Case {
    const char* name;
    std::string status;
    const char* note;
    bool saves;
    bool creates;
    const char* warning;  // the warning box's message, when one is shown
  };
  // With changes and the note "bass line", the save goes out and then the creation. With the same
  // changes and the note "  ", neither does, because a note of spaces counts as none. Without a
  // snapshot a note leads to a save even though no change is listed.
  const Case cases[] = {
      {"clean with a snapshot", cleanStatus, "", false, true, nullptr},
      {"changes and a note", changedStatus, "bass line", true, true, nullptr},
      {"changes without a note", changedStatus, "  ", false, false,
       "Current changes need a snapshot so the new idea starts from them. Add a note, then create the idea again."},
      {"no snapshot without a note", noSnapshotStatus, "", false, false,
       "Create an initial snapshot so the new idea has a starting point."},
      {"no snapshot with a note", noSnapshotStatus, "first take", true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& window = openIdeas();
    // This only forms a path and creates nothing on disk. That is enough here, because the offer
    // to open the folder is declined at the end of the round.
    const auto ideaFolder = root.getChildFile("Song Project Night Drive");
    route("/status", {200, c.status});
    route("/checkpoint", {200, R"({"ok":true,"shortId":"222222222222"})"});
    route("/ideas/create", {200, R"({"projectRoot":)" + folderJSON(ideaFolder) +
                                     R"(,"idea":{"id":"night-drive","name":"Night Drive","current":false}})"});
    typeNote(c.note);
    // `sent` keeps the requests of earlier rounds, so each round compares against the counts it
    // started with.
    const auto creates = sent("/ideas/create").size();
    const auto saves = sent("/checkpoint").size();

    // The create entry is an action and not an idea, so the selector must return to entry 1 at
    // once, while the prompt is still open.
    pick(10000);
    EXPECT_EQ(window.ideaSelector.getSelectedId(), 1) << "the selector shows the current idea again";
    EXPECT_TRUE(window.ideaFlow.running);
    EXPECT_FALSE(window.ideaSelector.isEnabled());
    EXPECT_EQ(overlayText("title"), "Create alternate idea");
    // The spaces around the name are there to be trimmed: both the pending name and the request
    // body further down must hold "Night Drive".
    answerOverlay(1, nameField("  Night Drive "));
    EXPECT_EQ(window.ideaFlow.pendingIdeaName, "Night Drive");
    EXPECT_EQ(flash(), "Checking current changes...");
    jobs.complete();  // the status
    // The save is a step of its own between the status and the creation. Its answer has to arrive
    // before "Creating idea..." may show, or the idea would start from an older snapshot.
    if (c.saves) {
      EXPECT_EQ(flash(), "Saving snapshot...");
      jobs.complete();
      EXPECT_EQ(window.snapshotNote, "") << "the save takes the note";
    }
    EXPECT_EQ(sent("/checkpoint").size(), saves + (c.saves ? 1 : 0));
    // Refusal comes right after the status: a box explains what is missing, the running mark is
    // cleared and no request is left waiting.
    if (!c.creates) {
      EXPECT_EQ(overlayText("title"), "Add a snapshot note");
      EXPECT_EQ(overlayText("message"), c.warning);
      EXPECT_EQ(flash(), "Add a snapshot note before creating an idea.");
      EXPECT_FALSE(window.ideaFlow.running);
      EXPECT_TRUE(jobs.size() == 0u);
      // Closes the window here as well, since `continue` skips the reset at the end of the loop.
      editor.reset();
      continue;
    }
    EXPECT_EQ(flash(), "Creating idea...");
    jobs.complete();
    const auto requests = sent("/ideas/create");
    ASSERT_EQ(requests.size(), creates + 1);
    EXPECT_EQ(requests.back().body, "{\"projectRoot\":" + folderJSON(project) + ",\"name\":\"Night Drive\"}");
    // The bytes around the name match the marks that `isolatedUserText` puts around text typed by
    // a user. They lie outside ASCII, so the literal has to go through `fromUTF8`; the plain
    // `juce::String` constructor expects ASCII.
    EXPECT_EQ(flash(), juce::String::fromUTF8("Created \xe2\x81\xa8Night Drive\xe2\x81\xa9."));
    EXPECT_EQ(flashSeverity(), CorvalenSeverity::success);
    // The action is over before the offer is answered, so the selector and the other controls are
    // not held up by an open prompt.
    EXPECT_FALSE(window.ideaFlow.running);
    EXPECT_TRUE(window.ideaFlow.pendingIdeaName.isEmpty());
    EXPECT_TRUE(window.ideasPoll.inFlight) << "the selector lists the new idea";
    // The idea record names no folder: the reply's folder is offered.
    EXPECT_EQ(overlayText("title"), "Open idea");
    EXPECT_EQ(overlayText("message"), juce::String::fromUTF8("Close this project and open \"\xe2\x81\xa8Night Drive\xe2\x81\xa9\"?"));
    answerOverlay(0);
    EXPECT_EQ(flash(), "Stayed in current project.");
    editor.reset();
  }
}

// Three ways out of a creation, in one window: the prompt is cancelled, the name is blank, or the
// helper refuses. Each must clear the running mark, otherwise the next `pick(10000)` would be
// turned away. The last part goes offline, where the action does not start at all.
TEST_F(IdeaFlowTest, CreationEndsCleanlyWhenCancelledUnnamedOrRefused) {
  auto& window = openIdeas();
  pick(10000);
  answerOverlay(0);
  EXPECT_EQ(flash(), "Idea creation cancelled.");
  EXPECT_FALSE(window.ideaFlow.running);

  pick(10000);
  // A name of spaces is trimmed to nothing and ends the action before the status is even asked
  // for, hence the empty job queue.
  answerOverlay(1, nameField("   "));
  EXPECT_EQ(flash(), "Idea name is required.");
  EXPECT_FALSE(window.ideaFlow.running);
  EXPECT_TRUE(jobs.size() == 0u);

  route("/status", {200, cleanStatus});
  route("/ideas/create", {400, R"({"error":"an idea named Bright already exists"})"});
  pick(10000);
  answerOverlay(1, nameField("Bright"));
  // Runs the status and then the creation it queues. The helper's own error text becomes the
  // flash, while the general sentence goes into its summary.
  jobs.completeAll();
  EXPECT_EQ(flash(), "an idea named Bright already exists");
  EXPECT_EQ(probe(window).flashSummary(), "Could not create an idea.");
  EXPECT_FALSE(window.ideaFlow.running);
  EXPECT_FALSE(window.webPage.overlays.isActive()) << "nothing is offered for opening";

  // The accessor returns a reference, so this turns the window's own flag off. The pick is then
  // refused before the name prompt, which is why no overlay may be open.
  probe(window).helperOnline() = false;
  pick(10000);
  EXPECT_EQ(flash(), "Save this Ableton project first.");
  EXPECT_FALSE(window.webPage.overlays.isActive());
}

TEST_F(IdeaFlowTest, SwitchingInPlaceStartsANewGenerationOnlyWhenTheHelperSwitched) {
  // `done` is true only for the reply that really made the idea current. The generation, the
  // current marks, the selector and the reloads below all depend on it.
  struct Case {
    const char* name;
    StubReply reply;
    bool done;
    const char* flash;
  };
  // A reply of 200 is not enough: in the second case its idea has `current` false, so the switch
  // counts as failed. A refusal in JSON shows its own error, while a plain-text 404 shows the
  // out-of-sync message. The literals are split before "Bright" because a hex escape takes every
  // hex digit that follows, and B is one.
  const Case cases[] = {
      {"switched", {200, R"({"idea":{"id":"idea-2","name":"Bright","current":true}})"}, true, "Switched to \xe2\x81\xa8" "Bright\xe2\x81\xa9"},
      {"answered but not current", {200, R"({"idea":{"id":"main","name":"Main","current":false}})"}, false,
       "The idea did not become current."},
      {"refused", {400, R"({"error":"idea not found"})"}, false, "idea not found"},
      {"route missing", {404, "404 page not found", "text/plain"}, false,
       "Pelmo helper is out of sync. Reopen Ableton or reinstall Pelmo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& window = openIdeas();
    // With the history shown, a switch also has to reload it, which is checked through
    // `snapshotHistory.inFlight` below.
    window.viewMode = CorvalenAudioProcessorEditor::history;
    route("/status", {200, cleanStatus});
    route("/ideas/switch", c.reply);
    // Read after the window has opened and before the pick, so the difference measured below comes
    // from the switch alone.
    const auto generation = window.projectGeneration;
    pick(2);
    EXPECT_EQ(flash(), "Checking current changes...");
    EXPECT_EQ(window.ideaFlow.pendingIdeaId, "idea-2");
    jobs.complete();
    EXPECT_EQ(flash(), "Switching idea...");
    jobs.complete();
    EXPECT_EQ(sent("/ideas/switch").back().body,
              "{\"projectRoot\":" + folderJSON(project) + ",\"idea\":\"idea-2\"}");
    EXPECT_EQ(flash(), juce::String::fromUTF8(c.flash));
    EXPECT_FALSE(window.ideaFlow.running);
    EXPECT_TRUE(window.ideaFlow.pendingIdeaId.isEmpty());
    // A new generation marks requests sent before the switch as belonging to the old state. A
    // failed switch leaves it alone, since the window still shows the same idea.
    EXPECT_EQ(window.projectGeneration, generation + (c.done ? 1 : 0));
    // The window moves the current mark itself when the switch is answered. The reloaded list
    // cannot have done it, because the ideas request is still waiting at this point.
    EXPECT_EQ(window.ideas[1].current, c.done);
    EXPECT_EQ(window.ideas[0].current, !c.done);
    EXPECT_EQ(window.ideaSelector.getSelectedId(), c.done ? 2 : 1);
    if (c.done) {
      EXPECT_TRUE(window.ideasPoll.inFlight);
      EXPECT_TRUE(window.snapshotHistory.inFlight);
    } else {
      EXPECT_EQ(probe(window).flashSummary(), "Could not switch ideas.");
      EXPECT_TRUE(jobs.size() == 0u) << "nothing is reloaded after a failed switch";
    }
    editor.reset();
  }
}

TEST_F(IdeaFlowTest, ChangesAreSavedOnlyAfterTheUserAgrees) {
  // Answer 0 declines the save and answer 1 agrees to it. Everything up to the prompt is the same
  // in both rounds.
  for (const int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    auto& window = openIdeas();
    route("/status", {200, changedStatus});
    route("/checkpoint", {200, R"({"ok":true,"shortId":"222222222222"})"});
    route("/ideas/switch", {200, R"({"idea":{"id":"idea-2","name":"Bright","current":true}})"});
    // The note is what leads to the question. Without one there is nothing to save with, and the
    // flow warns instead, as the last part of this test shows.
    typeNote("bass line");
    const auto saves = sent("/checkpoint").size();
    pick(2);
    jobs.complete();
    EXPECT_EQ(overlayText("title"), "Save snapshot before switching");
    EXPECT_EQ(overlayText("message"),
              juce::String::fromUTF8("There are current changes in this project. Save a snapshot before opening \xe2\x81\xa8" "Bright\xe2\x81\xa9."));
    EXPECT_TRUE(window.ideaFlow.running) << "the idea action waits for the answer";
    answerOverlay(answer);
    // After answer 1 this runs the save, the switch and the reloads that follow. After answer 0 no
    // save may be among the requests, and the flash must still say that the switch was cancelled.
    jobs.completeAll();
    EXPECT_EQ(sent("/checkpoint").size(), saves + (answer == 1 ? 1u : 0u));
    EXPECT_EQ(flash(), answer == 1 ? juce::String::fromUTF8("Switched to \xe2\x81\xa8" "Bright\xe2\x81\xa9") : "Switch cancelled.");
    EXPECT_FALSE(window.ideaFlow.running);
    editor.reset();
  }

  // Changes without a note: a warning, nothing saved, nothing switched.
  auto& window = openIdeas();
  // A fresh window without a typed note: the same changes now end the action in a warning, and the
  // producer has to add a note and pick again.
  route("/status", {200, changedStatus});
  pick(2);
  jobs.complete();
  EXPECT_EQ(overlayText("title"), "Save a snapshot before switching");
  EXPECT_EQ(flash(), "Add a snapshot note before switching.");
  EXPECT_FALSE(window.ideaFlow.running);
  EXPECT_TRUE(jobs.size() == 0u);
}

TEST_F(IdeaFlowTest, AnIdeaOfAnotherFolderIsOpenedNotSwitched) {
  // `reply` is what the open request gets; the "stayed" case leaves it empty because declining
  // sends no such request. `box` says whether a message box naming the folder must be open at the
  // end.
  struct Case {
    const char* name;
    int answer;
    StubReply reply;
    const char* flash;
    bool box;
  };
  const Case cases[] = {
      {"opened", 1, {202, R"({"ok":true,"message":"Opening project"})"}, "Opening \xe2\x81\xa8idea-3\xe2\x81\xa9.", false},
      {"stayed", 0, {}, "Stayed in current project.", false},
      {"refused", 1, {400, R"({"error":"target holds no project"})"}, "target holds no project", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& window = openIdeas();
    route("/status", {200, cleanStatus});
    route("/ableton/open-project", c.reply);
    const auto opens = sent("/ableton/open-project").size();
    pick(3);
    // The status is read first even for an idea of another folder, since leaving this project with
    // unsaved changes needs the same question as a switch.
    jobs.complete();
    EXPECT_FALSE(window.ideaFlow.running) << "the offer comes after the idea action ended";
    EXPECT_EQ(overlayText("title"), "Open idea");
    EXPECT_EQ(overlayText("message"), juce::String::fromUTF8("Close this project and open \"\xe2\x81\xa8idea-3\xe2\x81\xa9\"?"))
        << "a blank name shows the id";
    answerOverlay(c.answer);
    if (c.answer == 1) {
      // Two flashes differ only in their ending: "..." while the request is on its way and a
      // single "." once the helper has accepted it.
      EXPECT_EQ(flash(), juce::String::fromUTF8("Opening \xe2\x81\xa8idea-3\xe2\x81\xa9..."));
      jobs.complete();
      // The body carries the asking instance's id because the handoff file repeats it, which ties
      // the handoff to the window that asked.
      EXPECT_EQ(sent("/ableton/open-project").back().body,
                "{\"currentProjectRoot\":" + folderJSON(project) + ",\"targetProjectRoot\":" + folderJSON(elsewhere) +
                    ",\"idea\":\"idea-3\",\"pluginInstance\":\"" + processor.instanceId.toStdString() + "\"}");
    }
    EXPECT_EQ(sent("/ableton/open-project").size(), opens + (c.answer == 1 ? 1u : 0u));
    // An idea with its own folder must not be switched in place; that would change the idea of the
    // folder that stays open.
    EXPECT_TRUE(sent("/ideas/switch").empty());
    EXPECT_EQ(flash(), juce::String::fromUTF8(c.flash));
    EXPECT_TRUE(window.ideas[0].current) << "the open folder keeps its idea";
    EXPECT_EQ(window.webPage.overlays.isActive(), c.box);
    if (c.box) {
      EXPECT_EQ(overlayText("title"), "Open idea project");
      EXPECT_EQ(overlayText("message"), juce::String::fromUTF8("\xe2\x81\xa8idea-3\xe2\x81\xa9 lives in a separate project folder:\n\n\xe2\x81\xa8") +
                                            elsewhere.getFullPathName() + juce::String::fromUTF8("\xe2\x81\xa9") +
                                            "\n\nOpen the project in that folder to keep working on this idea.");
      EXPECT_EQ(probe(window).flashSummary(), "Could not open the idea project.");
    }
    editor.reset();
  }
}

// After the helper's answer the "Opening" toast does not stay for ever: the window says that the
// set opened (its window took the handoff), that it did not (the helper withdrew the handoff), or
// that nothing confirms it after a while (and withdraws the handoff), and then names the folder.
TEST_F(IdeaFlowTest, AfterTheAnswerTheWindowSaysWhetherTheIdeaOpened) {
  // `afterMs` counts from the 5000 ms mark at which the outcome is applied. The final flash must
  // appear in the last 500 ms of it and not earlier.
  struct Case {
    const char* name;
    const char* outcome;  // what becomes of the handoff: "taken", "withdrawn", "kept"
    const char* flash;
    bool box;
    int64_t afterMs;
  };
  // The file is missing at the end of all three cases, yet the flashes differ, so absence alone
  // does not tell a taken handoff from a withdrawn one. For the first two cases the answer falls
  // between 5100 and 5600 ms; for "kept" it falls between 14500 and 15000 ms, at the deadline.
  const Case cases[] = {
      {"its window took the handoff", "taken", "Opened \xe2\x81\xa8idea-3\xe2\x81\xa9.", false, 600},
      {"the helper withdrew it", "withdrawn", "Could not open \xe2\x81\xa8idea-3\xe2\x81\xa9.", true, 600},
      {"nothing took it", "kept", "Could not confirm that \xe2\x81\xa8idea-3\xe2\x81\xa9 opened.", true, 10000},
  };
  const auto handoff = perUserFolder().getChildFile("ableton-open-handoff.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& window = openIdeas();
    route("/status", {200, cleanStatus});
    route("/ableton/open-project", {202, R"({"ok":true,"message":"Opening project"})"});
    pick(3);
    jobs.complete();
    answerOverlay(1);
    // Written before the answer is delivered, as the helper does, so that the flow finds the
    // handoff when it starts to follow it. The case name serves as a distinct creation time for
    // each round.
    writeHandoff(c.name);
    jobs.complete();
    EXPECT_EQ(flash(), juce::String::fromUTF8("Opening \xe2\x81\xa8idea-3\xe2\x81\xa9."));
    scheduler->advance(5000);
    EXPECT_EQ(flash(), juce::String::fromUTF8("Opening \xe2\x81\xa8idea-3\xe2\x81\xa9.")) << "still waiting";
    if (juce::String(c.outcome) == "taken") {
      // Plays the instance inside the opened set: its folder is the handoff's target, so it may
      // take the handoff and gets that folder back.
      CorvalenAudioProcessor opened;
      opened.projectFolder = elsewhere.getFullPathName();
      ASSERT_EQ(takeOpenProjectHandoff(handoff, clock.now, opened.instanceId, opened.madeAtMs, {}, opened.projectFolder),
                elsewhere.getFullPathName());
    } else if (juce::String(c.outcome) == "withdrawn") {
      handoff.deleteFile();
    }
    // Stops 500 ms short of the expected end: 600 - 500 = 100 ms for the first two cases and 10000
    // - 500 = 9500 ms for the third.
    scheduler->advance(c.afterMs - 500);
    EXPECT_EQ(flash(), juce::String::fromUTF8("Opening \xe2\x81\xa8idea-3\xe2\x81\xa9.")) << "not yet";
    scheduler->advance(500);
    EXPECT_EQ(flash(), juce::String::fromUTF8(c.flash));
    EXPECT_GT(probe(window).flashExpiresAtMs(), 0) << "the toast goes away by itself";
    EXPECT_FALSE(handoff.existsAsFile()) << "no window opened later takes it";
    EXPECT_EQ(window.webPage.overlays.isActive(), c.box);
    if (c.box) {
      EXPECT_EQ(overlayText("title"), "Open idea project");
    }
    editor.reset();
    // A failed check would leave the file behind, and the next round must not start with it.
    handoff.deleteFile();
  }
}

// The window that asked closes 3 s after the helper's answer, and nothing opens: the handoff is
// still withdrawn at the deadline, so a later instance whose saved state names the folder left
// stays on it rather than taking the handoff and moving to the idea.
TEST_F(IdeaFlowTest, AnOpenWhoseWindowClosedIsStillWithdrawnAtTheDeadline) {
  const auto handoff = perUserFolder().getChildFile("ableton-open-handoff.json");
  openIdeas();
  route("/status", {200, cleanStatus});
  route("/ableton/open-project", {202, R"({"ok":true,"message":"Opening project"})"});
  pick(3);
  jobs.complete();
  answerOverlay(1);
  // The handoff has to be there before the answer, since the flow follows the one it finds then.
  writeHandoff("t-closed");
  jobs.complete();
  ASSERT_EQ(flash(), juce::String::fromUTF8("Opening \xe2\x81\xa8idea-3\xe2\x81\xa9."));
  scheduler->advance(3000);
  // The flow belongs to the window and is destroyed with it, so the withdrawal must not depend on
  // either being alive.
  editor.reset();
  // The deadline runs from the helper's answer and not from the closing: 3000 + 11999 = 14999 ms,
  // and the next millisecond reaches 15000.
  scheduler->advance(11999);
  EXPECT_TRUE(handoff.existsAsFile()) << "kept until the deadline";
  scheduler->advance(1);
  EXPECT_FALSE(handoff.existsAsFile()) << "withdrawn at the deadline with the window closed";

  // Carries the project folder over as a host would when it restores a set: the state of the first
  // instance is loaded into a new one.
  juce::MemoryBlock saved;
  processor.getStateInformation(saved);
  CorvalenAudioProcessor later;
  later.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
  ASSERT_EQ(later.projectFolder, project.getFullPathName());
  // Making the window is the moment at which a handoff still lying there could move the instance
  // to the idea's folder. The folder is therefore checked both before and after.
  editor = std::make_unique<CorvalenAudioProcessorEditor>(later, session, fakeServices());
  EXPECT_EQ(later.projectFolder, project.getFullPathName());
  // A folder that comes from saved state is a claim until something confirms it, so the restored
  // window must not treat it as confirmed.
  EXPECT_NE(editor->windowFolder.trust, CorvalenProjectFolder::confirmed) << "nothing confirmed the folder";
  // `later` is local while `editor` belongs to the fixture, so the window has to go before the
  // processor it was built on.
  editor.reset();
}

// Two windows on one project, as a producer opens Pelmo on two tracks. "Open idea" in the first,
// which nothing confirms: the second window stays on the project, whatever refetches its ideas
// while the handoff is fresh (the helper then answers with the idea folder's ideas) or reopens it.
TEST_F(IdeaFlowTest, AnOpenNothingConfirmedLeavesAnotherWindowOfTheProjectWhereItIs) {
  // The handoff is written (at the clock's time) after both instances were made.
  clock.now = juce::Time::currentTimeMillis() + 600000;
  auto& window = openIdeas();
  // Declared before the windows made on it, so it outlives them when the test returns early from
  // an assertion.
  CorvalenAudioProcessor other;
  other.setProjectFolder(project.getFullPathName());
  // Opens a window on `other` and brings it to rest: its timers are stopped, its first requests
  // are answered and its poll entries removed. After that only the requests the test makes are
  // left, and the helper is marked as known and online by hand.
  const auto openOther = [&] {
    auto made = std::make_unique<CorvalenAudioProcessorEditor>(other, session, fakeServices());
    probe(*made).webStateTicker().stop();
    made->stopTimer();
    helperGoing = true;
    jobs.completeAll();
    helperGoing = false;
    poller.removeAllEntries();
    probe(*made).helperStatusKnown() = true;
    probe(*made).helperOnline() = true;
    return made;
  };
  auto second = openOther();

  route("/status", {200, cleanStatus});
  route("/ableton/open-project", {202, R"({"ok":true,"message":"Opening project"})"});
  pick(3);
  jobs.complete();
  answerOverlay(1);
  writeHandoff("t-two-windows");
  jobs.complete();
  ASSERT_EQ(flash(), juce::String::fromUTF8("Opening \xe2\x81\xa8idea-3\xe2\x81\xa9."));

  // The reply describes the idea's folder instead of the one this window has open, and marks
  // "idea-3" as current. A window that adopted the reply's `projectRoot` or its current mark would
  // move away from its project.
  route("/ideas", {200, R"({"projectRoot":)" + folderJSON(elsewhere) + R"(,"ideas":[{"id":"main","name":"Main","projectRoot":)" +
                            folderJSON(project) + R"(},{"id":"idea-3","name":" ","projectRoot":)" + folderJSON(elsewhere) +
                            R"(,"current":true}]})"});
  probe(*second).requestIdeas();
  jobs.completeAll();
  EXPECT_EQ(other.projectFolder, project.getFullPathName()) << "the other window stays on its project";
  // The list itself is accepted, both ideas included. Only the current mark is worked out anew,
  // from the window's own folder.
  ASSERT_EQ(second->ideas.size(), 2);
  EXPECT_TRUE(second->ideas[0].current) << "it shows its own folder's idea as current";
  EXPECT_FALSE(second->ideas[1].current);

  // The old window is closed first, because assigning directly would build the new one while the
  // old one still exists on the same processor.
  second.reset();
  second = openOther();
  EXPECT_EQ(other.projectFolder, project.getFullPathName()) << "reopened, it stays too";
  EXPECT_TRUE(perUserFolder().getChildFile("ableton-open-handoff.json").existsAsFile())
      << "left for the window of the set being opened";

  // No time has passed on the test's clock since the answer, so this single step reaches the
  // deadline exactly. The flash is that of the first window, which asked for the opening.
  scheduler->advance(15000);
  EXPECT_EQ(flash(), juce::String::fromUTF8("Could not confirm that \xe2\x81\xa8idea-3\xe2\x81\xa9 opened."));
  EXPECT_EQ(other.projectFolder, project.getFullPathName());
  EXPECT_EQ(processor.projectFolder, project.getFullPathName());
  // Both windows are closed before `other` goes out of scope at the end of the test.
  second.reset();
  editor.reset();
  (void)window;
}

TEST_F(IdeaFlowTest, PicksThatCannotStartLeaveTheSelectorOnTheCurrentIdea) {
  auto& window = openIdeas();
  // Picking the current idea asks for nothing, so it adds neither a flash nor a request to what is
  // checked at the end.
  pick(1);  // already current
  window.syncFlow.begin();  // an upload runs
  // Kept for comparison: a refused pick must leave the upload's own message in place.
  const auto uploading = flash();
  pick(2);
  EXPECT_EQ(flash(), uploading) << "a pick refused while uploading says nothing";
  window.syncFlow.reset();
  // Emptied so that the last check for "" can only fail through a flash that a pick produced.
  probe(window).setFlashMessage({}, CorvalenSeverity::neutral, false, {});  // the upload's own flash
  // The list changes without a rebuild of the selector, so entry 3 can still be chosen while only
  // two ideas remain. The position must be checked against the list before it is used.
  window.ideas.removeLast();  // the list shrank before the selector was rebuilt
  pick(3);
  EXPECT_EQ(window.ideaSelector.getSelectedId(), 1);
  EXPECT_EQ(flash(), "");
  EXPECT_TRUE(jobs.size() == 0u);
}

// A result that arrives after the window moved to another folder shows its outcome and leaves the
// new folder's ideas, generation and prompts alone.
TEST_F(IdeaFlowTest, ResultsForAFolderTheWindowLeftTouchOnlyTheFlash) {
  route("/status", {200, cleanStatus});
  route("/ideas/switch", {200, R"({"idea":{"id":"idea-2","name":"Bright","current":true}})"});
  route("/ideas/create", {200, R"({"projectRoot":"/Songs/Night","idea":{"id":"night","name":"Night"}})"});
  const auto other = makeProject("Other Song").getFullPathName();
  // Moves the window to a confirmed other folder and gives that folder an idea with the same id,
  // "idea-2". A late result matched by id alone would then mark the wrong folder's idea as
  // current.
  auto moveAway = [&] {
    probe(*editor).useProjectFolder(other, CorvalenProjectFolder::confirmed);
    editor->ideas = ideaList({{"main", "Main", other, true}, {"idea-2", "Two of the other song", {}, false}});
  };

  // The status arrives after the folder changed: nothing is switched.
  openIdeas();
  pick(2);
  moveAway();
  // Index 0 is the flow's own request, queued before any that the move to the other folder may
  // add.
  jobs.complete(0);
  EXPECT_EQ(flash(), "Project changed. Switch cancelled.");
  EXPECT_FALSE(editor->ideaFlow.running);
  EXPECT_TRUE(sent("/ideas/switch").empty());
  editor.reset();

  // The switch arrives after the folder changed.
  jobs.dropAll();
  auto& window = openIdeas();
  pick(2);
  jobs.complete(0);
  ASSERT_EQ(flash(), "Switching idea...");
  moveAway();
  // Read after the move, which may change the generation itself. The check below therefore shows
  // that the late answer adds nothing.
  const auto generation = window.projectGeneration;
  jobs.complete(0);
  EXPECT_EQ(sent("/ideas/switch").size(), 1u);
  // The helper did switch the idea in the folder that was left, so the outcome is still told,
  // though nothing else in the window may follow from it.
  EXPECT_EQ(flash(), juce::String::fromUTF8("Switched to \xe2\x81\xa8" "Bright\xe2\x81\xa9"));
  EXPECT_EQ(window.projectGeneration, generation);
  EXPECT_TRUE(window.ideas[0].current) << "the other folder's idea flags stay";
  EXPECT_FALSE(window.ideas[1].current);
  EXPECT_FALSE(window.ideaFlow.running);
  editor.reset();

  // A creation that finishes after the folder changed offers nothing for opening.
  jobs.dropAll();
  openIdeas();
  pick(10000);
  answerOverlay(1, nameField("Night"));
  jobs.complete(0);
  ASSERT_EQ(flash(), "Creating idea...");
  moveAway();
  // The reply names a folder that would normally be offered. The window now shows another project,
  // so "Close this project and open" would ask about the wrong one.
  jobs.complete(0);
  EXPECT_EQ(flash(), juce::String::fromUTF8("Created \xe2\x81\xa8Night\xe2\x81\xa9."));
  EXPECT_FALSE(editor->webPage.overlays.isActive());
  EXPECT_FALSE(editor->ideaFlow.running);
}

// The idea flow alone: an online window on its main idea, with an idea of the same folder and one
// in a folder of its own; the note is typed.
class IdeaFlowAloneTest : public ::testing::Test {
 protected:
  // Mirrors the ideas of the window tests, but with a plain name for the idea of the other folder.
  // The typed note means that a save is possible unless a test blanks it.
  IdeaFlowAloneTest() {
    host.showOnline("/Songs/Song Project");
    host.typedNote = "brighter keys";
    host.ideas.add({"main", "Main", host.folder, true});
    host.ideas.add({"idea-2", "Bright", {}, false});
    host.ideas.add({"idea-3", "Far", "/Songs/Song Project Far", false});
  }
  // One changed file with a path is enough to count as a change. The id is filled in by default,
  // so the status has a snapshot to start from and a clean one goes on without a save.
  static CorvalenHelperResult status(bool changes, const char* latest = "sha256:1") {
    CorvalenHelperResult result;
    result.ok = true;
    result.latestId = latest;
    if (changes) result.fileChanges.add({"Song.als", "modified", {}, {}, 0, 0});
    return result;
  }
  // A single shape serves every successful answer: the save reads `shortId`, and the creation and
  // the switch read `idea`.
  static CorvalenHelperResult done(const char* message, CorvalenIdea idea = {}) {
    CorvalenHelperResult result;
    result.ok = true;
    result.message = message;
    result.shortId = "abc";
    result.idea = std::move(idea);
    return result;
  }

  // Passes references to the fixture's clock and scheduler, so a flow made from it must not
  // outlive the fixture.
  CorvalenIdeaFlow::Opening opening() { return {clock, scheduler, handoff, "instance-1"}; }
  // The ideas offered for opening, by the prompts asked.
  std::vector<juce::String> offered() const {
    // Collects the offers of the whole test so far, because `questions` is not emptied between
    // steps. Comparing the full list therefore also catches an offer made twice.
    std::vector<juce::String> titles;
    for (const auto& question : host.questions) {
      if (question.title == "Open idea") titles.push_back(question.message);
    }
    return titles;
  }
  static juce::String offer(const char* name) {
    return "Close this project and open \"" + isolatedUserText(name) + "\"?";
  }

  // The order of these members matters: each is built from those above it, `handoff` from
  // `handoffFile`, the scheduler from the clock, and the flow from the host and the save flow.
  // They are destroyed in reverse, so the flow goes before what it refers to. The temporary file
  // does not exist until a test writes it.
  juce::TemporaryFile handoffFile{".json"};
  juce::File handoff = handoffFile.getFile();
  pelmo_testing::ManualClock clock;
  pelmo_testing::ManualScheduler scheduler{clock};
  pelmo_testing::FakeFlowHost host;
  CorvalenSaveFlow saveFlow{host};
  CorvalenIdeaFlow flow{host, saveFlow, opening()};
};

TEST_F(IdeaFlowAloneTest, APickThatCannotStartShowsTheCurrentIdeaAgain) {
  // `change` brings about the state that makes a pick impossible, then `pick` tries it. An empty
  // `flash` means that the refusal adds no message.
  struct Case {
    const char* name;
    std::function<void(pelmo_testing::FakeFlowHost&, CorvalenIdeaFlow&)> change;
    std::function<void(CorvalenIdeaFlow&)> pick;
    const char* flash;
  };
  // Refusals come in two kinds. A busy window, the current idea and an idea no longer listed are
  // passed over silently. A missing folder or an offline helper is explained, and the message
  // names the project's own program, as in "Save this FL Studio project first."
  const Case cases[] = {
      {"an idea action runs", [](auto&, auto& f) { f.pickIdea("idea-2"); },  // its status read waits
       [](auto& f) { f.pickIdea("idea-2"); }, ""},
      {"a transfer runs", [](auto& h, auto&) { h.windowFacts.transferRunning = true; },
       [](auto& f) { f.pickCreate(); }, ""},
      {"the current idea", [](auto&, auto&) {}, [](auto& f) { f.pickIdea("main"); }, ""},
      {"an idea no longer listed", [](auto&, auto&) {}, [](auto& f) { f.pickIdea("gone"); }, ""},
      {"helper offline, switch", [](auto& h, auto&) { h.windowFacts.helperOnline = false; },
       [](auto& f) { f.pickIdea("idea-2"); }, "Save this Ableton project first."},
      {"no folder, create", [](auto& h, auto&) { h.windowFacts.hasProjectFolder = false; },
       [](auto& f) { f.pickCreate(); }, "Save this Ableton project first."},
      {"no folder in FL Studio, create",
       [](auto& h, auto&) {
         h.windowFacts.hasProjectFolder = false;
         h.windowFacts.projectDAW = "fl-studio";
       },
       [](auto& f) { f.pickCreate(); }, "Save this FL Studio project first."},
      {"helper offline in an FL Studio project, switch",
       [](auto& h, auto&) {
         h.windowFacts.helperOnline = false;
         h.windowFacts.projectDAW = "fl-studio";
       },
       [](auto& f) { f.pickIdea("idea-2"); }, "Save this FL Studio project first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on a copy of the host with flows of its own, so a fact changed for one case
    // does not reach the next.
    pelmo_testing::FakeFlowHost refusing = host;
    CorvalenSaveFlow refusingSave{refusing};
    CorvalenIdeaFlow refusingFlow{refusing, refusingSave, opening()};
    c.change(refusing, refusingFlow);
    // Taken after `change`, because the first case starts an action there, which already sets the
    // running mark, queues a request and shows a flash. Only what the refused pick adds may count.
    const bool wasRunning = refusingFlow.running;
    const auto jobs = refusing.jobs.size();
    const auto flashes = refusing.flashes.size();
    const int stateChanges = refusing.stateChanges;
    c.pick(refusingFlow);
    EXPECT_GT(refusing.stateChanges, stateChanges);  // the selector shows the current idea again
    // The last flash is compared only when a new one was added; otherwise the message of the
    // running action would be mistaken for a refusal.
    EXPECT_EQ(refusing.flashes.size() > flashes ? refusing.lastFlash() : juce::String(), c.flash);
    EXPECT_EQ(refusing.jobs.size(), jobs);
    EXPECT_TRUE(refusing.questions.empty());
    // A refused pick must not clear the mark of the action already under way, nor set one when
    // nothing runs.
    EXPECT_EQ(refusingFlow.running, wasRunning);
  }
}

TEST_F(IdeaFlowAloneTest, CreationAsksANameSavesWhatMustBeSavedAndOffersTheNewFolder) {
  // Cancelled, or no name: the action ends.
  for (const auto& [answer, flash] : {std::pair<int, const char*>{0, "Idea creation cancelled."},
                                      std::pair<int, const char*>{1, "Idea name is required."}}) {
    flow.pickCreate();
    ASSERT_TRUE(flow.running);
    ASSERT_FALSE(host.questions.empty());
    EXPECT_EQ(host.questions.back().title, "Create alternate idea");
    EXPECT_EQ(host.questions.back().slot, CorvalenPromptSlot::idea);
    EXPECT_EQ(host.questions.back().fieldName, "ideaName");
    // The blank text matters only for answer 1, where it counts as no name. With answer 0 the
    // action ends before the field is read.
    host.answerQuestion(answer, "   ");
    EXPECT_EQ(host.lastFlash(), flash);
    EXPECT_FALSE(flow.running);
    EXPECT_TRUE(host.jobs.empty());
  }

  // Changes but no note: the producer is told to add one, and nothing is saved or created.
  host.typedNote = " ";
  // A scripted answer is given as soon as the question is asked, so `pickCreate` returns with the
  // name accepted and the status request waiting.
  host.scriptedAnswers.push_back({1, "Bright"});
  flow.pickCreate();
  EXPECT_EQ(flow.pendingIdeaName, "Bright");
  EXPECT_EQ(host.lastFlash(), "Checking current changes...");
  host.answer(status(true));
  EXPECT_EQ(host.questions.back().title, "Add a snapshot note");
  EXPECT_FALSE(host.questions.back().slot.has_value()) << "a message box";
  EXPECT_EQ(host.lastFlash(), "Add a snapshot note before creating an idea.");
  EXPECT_FALSE(flow.running);
  EXPECT_TRUE(host.jobs.empty());

  // With the note: saved first, then created, then its folder offered.
  host.typedNote = "brighter keys";
  host.scriptedAnswers.push_back({1, "Bright"});
  flow.pickCreate();
  host.answer(status(true));
  EXPECT_TRUE(saveFlow.inFlight);
  // The save's answer is what sets the creation going: its id is recorded and "Creating idea..."
  // follows in the same call.
  host.answer(done("Saved snapshot abc"));
  EXPECT_EQ(host.savedSnapshots.back(), "abc");
  EXPECT_EQ(host.lastFlash(), "Creating idea...");
  // Here the idea record itself names the folder to offer, unlike the window test, where the
  // folder comes from the reply around it.
  host.answer(done("Created", {"idea-4", "Bright", "/Songs/Song Project Bright", false}));
  EXPECT_EQ(host.lastFlash(), "Created " + isolatedUserText("Bright") + ".");
  EXPECT_EQ(host.refreshes.back(), corvalenPoll::ideas);
  EXPECT_EQ(offered(), std::vector<juce::String>{offer("Bright")});
  EXPECT_FALSE(flow.running);
  EXPECT_TRUE(flow.pendingIdeaName.isEmpty());

  // A status of a folder the window has left cancels it.
  host.scriptedAnswers.push_back({1, "Bright"});
  flow.pickCreate();
  // The status request went out under the earlier generation, so its answer now belongs to a state
  // the window has left. The status is clean, so without that check the creation would go ahead in
  // the wrong folder.
  host.projectGeneration = 2;
  host.answer(status(false));
  EXPECT_EQ(host.lastFlash(), "Project changed. Idea creation cancelled.");
  EXPECT_FALSE(flow.running);
  EXPECT_TRUE(host.jobs.empty());
}

TEST_F(IdeaFlowAloneTest, SwitchingSavesOnlyAfterTheProducerAgreesAndOpensAnotherFoldersIdea) {
  // Clean: switched in place; the window starts the new idea's generation and asks again.
  flow.pickIdea("idea-2");
  EXPECT_TRUE(flow.running);
  EXPECT_EQ(flow.pendingIdeaId, "idea-2");
  host.answer(status(false));
  EXPECT_EQ(host.lastFlash(), "Switching idea...");
  // The helper's message is shown as it stands, which is why the expected flash has no marks
  // around the name.
  host.answer(done("Switched to Bright", {"idea-2", "Bright", {}, true}));
  EXPECT_EQ(host.switchedIdeas, std::vector<juce::String>{"idea-2"});
  EXPECT_EQ(host.lastFlash(), "Switched to Bright");
  // The switch changes what the folder holds, so the ideas, the cloud status, the status and the
  // history are asked for together in one call.
  EXPECT_EQ(host.refreshes.back(),
            corvalenPoll::ideas | corvalenPoll::cloudStatus | corvalenPoll::status | corvalenPoll::history);
  EXPECT_FALSE(flow.running);

  // Changes: the producer is asked first; cancelling saves nothing.
  flow.pickIdea("idea-2");
  host.answer(status(true));
  ASSERT_EQ(host.questions.back().title, "Save snapshot before switching");
  EXPECT_TRUE(host.questions.back().message.contains("Bright"));
  host.answerQuestion(0);
  EXPECT_EQ(host.lastFlash(), "Switch cancelled.");
  EXPECT_FALSE(flow.running);
  EXPECT_TRUE(host.jobs.empty());

  // Agreeing saves, then an idea of another folder is offered instead of switched.
  host.windowFacts.historyShown = true;
  // The save and the question come first here too. Only once the save is answered does the idea's
  // folder turn the switch into an offer, and the count of switched ideas stays at one.
  flow.pickIdea("idea-3");
  host.answer(status(true));
  host.answerQuestion(1);
  ASSERT_TRUE(saveFlow.inFlight);
  host.answer(done("Saved snapshot abc"));
  EXPECT_EQ(offered(), std::vector<juce::String>{offer("Far")});
  EXPECT_EQ(host.switchedIdeas.size(), 1u);
  EXPECT_FALSE(flow.running);

  // A failed save ends the action without switching.
  flow.pickIdea("idea-2");
  host.answer(status(true));
  host.answerQuestion(1);
  // Left without `ok`, so it counts as a failure. Going on to switch would leave the changes out
  // of any snapshot, so the action has to stop here with the save's own message.
  CorvalenHelperResult failed;
  failed.message = "disk full";
  host.answer(failed);
  EXPECT_EQ(host.lastFlash(), "disk full");
  EXPECT_FALSE(flow.running);
  EXPECT_TRUE(host.jobs.empty());
  EXPECT_EQ(host.switchedIdeas.size(), 1u);
}

// The offer of another folder's idea: refused, failed, and followed until the handoff says
// whether the set opened; a check that finds another flash shown, or the flow gone, does nothing.
TEST_F(IdeaFlowAloneTest, OpeningAnotherFoldersIdeaFollowsTheHandoff) {
  // Handed straight to `offerOpening`, which needs no running action; the selector and the status
  // are left out of this test.
  const CorvalenIdea far{"idea-3", "Far", "/Songs/Song Project Far", false};
  flow.offerOpening(far);
  host.answerQuestion(0);
  EXPECT_EQ(host.lastFlash(), "Stayed in current project.");
  EXPECT_TRUE(host.jobs.empty());

  flow.offerOpening(far);
  host.answerQuestion(1);
  EXPECT_EQ(host.lastFlash(), "Opening " + isolatedUserText("Far") + "...");
  CorvalenHelperResult refused;
  refused.message = "target holds no project";
  // A refused request leaves nothing to follow, so the box naming the folder comes at once,
  // without any wait on the scheduler.
  host.answer(refused);
  EXPECT_EQ(host.flashes.back().summary, "Could not open the idea project.");
  EXPECT_EQ(host.questions.back().title, "Open idea project");

  // Answered: the handoff the helper wrote is followed until it is withdrawn.
  // Each open's handoff is written at a time of its own (the helper's clock, in nanoseconds).
  int opens = 0;
  // The counter gives each open a `createdAt` of its own, "t1", "t2" and so on. Folder and
  // instance are the same every time, so this value is what sets one open's handoff apart from
  // another's.
  const auto writeHandoff = [this, &opens] {
    handoff.replaceWithText(R"({"targetProjectRoot": "/Songs/Song Project Far", "pluginInstance": "instance-1",)"
                            R"( "createdAt": "t)" + juce::String(++opens) + "\"}");
    handoff.setLastModificationTime(juce::Time(clock.now));
  };
  const auto questions = host.questions.size();
  flow.offerOpening(far);
  host.answerQuestion(1);
  // The file must exist before `host.answer`, because the flow takes note of the handoff at that
  // moment.
  writeHandoff();
  CorvalenHelperResult opened;
  opened.ok = true;
  host.answer(opened);
  EXPECT_EQ(host.lastFlash(), "Opening " + isolatedUserText("Far") + ".");
  scheduler.advance(2000);
  EXPECT_EQ(host.lastFlash(), "Opening " + isolatedUserText("Far") + ".") << "the handoff is still there";
  handoff.deleteFile();
  // The deletion is noticed by a later check and not at once, so the clock has to move on before
  // the flash changes.
  scheduler.advance(500);
  EXPECT_EQ(host.lastFlash(), "Could not open " + isolatedUserText("Far") + ".");
  EXPECT_EQ(host.questions.size(), questions + 2) << "the offer, then the box naming the folder";

  // Kept for 15 s: nothing confirms the open, and the flow withdraws the handoff, so that no
  // window of this folder opened later takes it for its own and moves to the idea.
  flow.offerOpening(far);
  host.answerQuestion(1);
  writeHandoff();
  host.answer(opened);
  // 14500 ms leaves the handoff and the flash untouched; the 500 ms after it reach the limit of
  // 15000.
  scheduler.advance(14500);
  EXPECT_EQ(host.lastFlash(), "Opening " + isolatedUserText("Far") + ".");
  EXPECT_TRUE(handoff.existsAsFile());
  scheduler.advance(500);
  EXPECT_EQ(host.lastFlash(), "Could not confirm that " + isolatedUserText("Far") + " opened.");
  EXPECT_FALSE(handoff.existsAsFile());

  // Another flash replaced "Opening": the flow says nothing more, but still withdraws a handoff
  // nothing took, and leaves alone one that a later open wrote.
  for (const bool laterOpen : {false, true}) {
    SCOPED_TRACE(laterOpen ? "a later open" : "the same open");
    flow.offerOpening(far);
    host.answerQuestion(1);
    writeHandoff();
    host.answer(opened);
    // Takes the place of the "Opening" message. The flow must not write over newer news, but its
    // duty to withdraw the handoff goes on.
    host.flash("Saved snapshot abc", CorvalenSeverity::success, true, {});
    scheduler.advance(1000);
    if (laterOpen) {
      // Same folder and same instance, but another `createdAt`. Deleting by path alone would
      // remove the handoff that the later open still needs.
      handoff.replaceWithText(R"({"targetProjectRoot": "/Songs/Song Project Far", "pluginInstance": "instance-1",)"
                              R"( "createdAt": "later"})");
      handoff.setLastModificationTime(juce::Time(clock.now));
    }
    // Together with the 1000 ms above this makes 16000, past the deadline of the first open. The
    // handoff must be gone by then, or still there if the later open wrote it.
    scheduler.advance(15000);
    EXPECT_EQ(host.lastFlash(), "Saved snapshot abc");
    EXPECT_EQ(handoff.existsAsFile(), laterOpen);
  }
  // The last round leaves the later open's file in place. It is removed so that the next answer
  // finds no handoff at all.
  handoff.deleteFile();
  flow.offerOpening(far);
  host.answerQuestion(1);
  host.answer(opened);
  host.flash("Saved snapshot def", CorvalenSeverity::success, true, {});
  scheduler.advance(1000);
  EXPECT_EQ(host.lastFlash(), "Saved snapshot def") << "a failed open replaced by another flash says nothing";

  // The flow is gone before its check runs.
  {
    // Declared before the flow that refers to it, so the flow is destroyed first when the block
    // ends.
    CorvalenSaveFlow shortSave{host};
    CorvalenIdeaFlow shortLived{host, shortSave, opening()};
    shortLived.offerOpening(far);
    host.answerQuestion(1);
    host.answer(opened);
  }
  // Counted after the flow is destroyed. Its check may still be waiting in the scheduler, but
  // holds just a weak reference, so it must end without touching the flow or the host.
  const auto flashes = host.flashes.size();
  scheduler.advance(1000);
  EXPECT_EQ(host.flashes.size(), flashes);
}

TEST(IdeaStatusChangesTest, OnlyAChangeWithTextOrAFileWithAPathMustBeSaved) {
  // One column for each place a status can report a change: the sentences, the detailed records
  // and the file paths.
  struct Case {
    const char* name;
    juce::StringArray sentences;
    juce::StringArray records;
    juce::StringArray paths;
    bool changes;
  };
  // The blank row fills all three places with white space at once, so it fails if even one of them
  // is tested for being present instead of for having text. A sentence that a record repeats must
  // still count as a change, even if the two are merged.
  const Case cases[] = {
      {"nothing", {}, {}, {}, false},
      {"blank sentence, record and path", {"  "}, {" "}, {"\t"}, false},
      {"a sentence", {"Added track Bass"}, {}, {}, true},
      {"a record", {}, {"Added track Bass"}, {}, true},
      {"a sentence a record repeats", {"Added track Bass"}, {"Added track Bass"}, {}, true},
      {"a changed file", {}, {}, {"Song.als"}, true},
  };
  for (const auto& c : cases) {
    CorvalenHelperResult status;
    status.semanticChanges = c.sentences;
    // Only the text is set, because a record counts by its text alone.
    for (const auto& text : c.records) {
      CorvalenSemanticChange change;
      change.text = text;
      status.semanticChangeDetails.add(change);
    }
    for (const auto& path : c.paths) status.fileChanges.add({path, "modified", {}, {}, 0, 0});
    EXPECT_EQ(statusHasChanges(status), c.changes) << c.name;
  }
}

}  // namespace
