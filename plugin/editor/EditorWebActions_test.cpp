// The page's actions against the editor: each reaches the hidden controls under the same rules as
// a native click, and an action meant for a state that has changed (overlay, flash, row, idea,
// project) is dropped.
#include <gtest/gtest.h>

#include <functional>

#include "plugin/editor/EditorDump.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/CompactJSON.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FlowFixture.h"

using pelmo_testing::button;
using pelmo_testing::probe;

namespace {

juce::var action(const juce::String& json) { return juce::JSON::parse(json); }

class EditorWebActionsTest : public pelmo_testing::FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    processor.setProjectFolder("/Songs/Demo");
    open();
    jobs.dropAll();  // the requests of the window's construction
    bringOnline();
    probe(*editor).hasProjectFolder() = true;
    editor->snapshotNote = "swapped the pad";
    probe(*editor).updateSaveButton();
  }
  void send(const juce::String& json) { editor->webPage.dispatch(action(json)); }
  // A menu overlay with an enabled item 1 and a disabled item 2; answers are logged.
  void presentMenu() {
    juce::PopupMenu menu;
    menu.addItem(1, "Sync now");
    menu.addItem(2, "Publish idea...", false);
    probe(*editor).showWebMenu(menu, juce::PopupMenu::Options(),
                               [this](int result) { answers.add(juce::String(result)); });
  }
  int activeId() const { return static_cast<int>(editor->webPage.overlays.activeSpec()["id"]); }

  juce::StringArray answers;
};

TEST_F(EditorWebActionsTest, ClicksReachOnlyEnabledVisibleButtonsAndWaitForTheOverlay) {
  ASSERT_TRUE(editor->saveSnapshotButton.isEnabled());
  struct Case {
    const char* name;
    std::function<void(CorvalenAudioProcessorEditor&)> change;
    const char* json;
    bool saves;
  };
  const Case cases[] = {
      {"a plain click", [](auto&) {}, R"({"action":"click","id":"save-snapshot"})", true},
      {"another case of the id", [](auto&) {}, R"({"action":"click","id":"Save-Snapshot"})", false},
      {"the button disabled", [](auto& e) { e.saveSnapshotButton.setEnabled(false); },
       R"({"action":"click","id":"save-snapshot"})", false},
      {"its card disabled", [](auto& e) { probe(e).composerCard()->setEnabled(false); },
       R"({"action":"click","id":"save-snapshot"})", false},
      {"the button hidden", [](auto& e) { e.saveSnapshotButton.setVisible(false); },
       R"({"action":"click","id":"save-snapshot"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(*editor);
    const auto before = probe(*editor).webStatePublications();
    const auto clicks = editor->webPage.clicksReceived();
    send(c.json);
    EXPECT_EQ(editor->saveFlow.inFlight, c.saves);
    EXPECT_EQ(probe(*editor).webStatePublications(), before + 1) << "published in every case";
    EXPECT_EQ(editor->webPage.clicksReceived(), clicks + 1) << "counted, taken or refused";
    editor->saveSnapshotButton.setVisible(true);
    probe(*editor).composerCard()->setEnabled(true);
    jobs.completeAll();  // the stand-in's answer (no such route) ends a save the click started
    ASSERT_FALSE(editor->saveFlow.inFlight);
    probe(*editor).updateSaveButton();
  }

  presentMenu();
  const auto before = probe(*editor).webStatePublications();
  const auto clicks = editor->webPage.clicksReceived();
  send(R"({"action":"click","id":"save-snapshot"})");
  EXPECT_FALSE(editor->saveFlow.inFlight) << "ignored while an overlay is shown";
  EXPECT_EQ(editor->webPage.clicksReceived(), clicks + 1) << "and counted";
  EXPECT_EQ(probe(*editor).webStatePublications(), before) << "and nothing published";
  send(R"({"action":"overlay","id":)" + juce::String(activeId()) + R"(,"result":1})");
  EXPECT_EQ(answers.joinIntoString(","), "1");
  send(R"({"action":"click","id":"save-snapshot"})");
  EXPECT_TRUE(editor->saveFlow.inFlight) << "the same click after the answer goes through";
}

TEST_F(EditorWebActionsTest, OverlayAnswersMustNameTheActiveOverlayAnEnabledItemAndTheSameProject) {
  presentMenu();
  const auto id = juce::String(activeId());
  send(R"({"action":"overlay","id":)" + juce::String(activeId() + 1) + R"(,"result":1})");
  send(R"({"action":"overlay","id":)" + id + R"(,"result":2})");
  send(R"({"action":"overlay","id":)" + id + R"(,"result":7})");
  EXPECT_TRUE(answers.isEmpty()) << "wrong id, disabled item, unknown item";
  EXPECT_TRUE(editor->webState()["overlay"].isObject()) << "the menu stays";
  send(R"({"action":"overlay","id":)" + id + R"(,"result":0})");
  EXPECT_EQ(answers.joinIntoString(","), "0") << "0 is accepted for any overlay";
  EXPECT_TRUE(editor->webState()["overlay"].isVoid());

  // An answer that arrives after the project folder changed gives the caller 0, not the choice.
  presentMenu();
  const auto second = juce::String(activeId());
  processor.setProjectFolder("/Songs/Other");
  ++editor->projectGeneration;
  send(R"({"action":"overlay","id":)" + second + R"(,"result":1})");
  EXPECT_EQ(answers.joinIntoString(","), "0,0");
  EXPECT_TRUE(editor->webState()["overlay"].isVoid());
}

TEST_F(EditorWebActionsTest, FlashActionsNeedTheCurrentRevision) {
  probe(*editor).setFlashMessage("Saved snapshot 3", CorvalenSeverity::success, true, "Saved");
  const auto revision = juce::String(static_cast<juce::int64>(editor->flashLine.revision()));
  clock.now += 1200;
  send(R"({"action":"flash-pause","flashRevision":)" + revision + R"(,"paused":"true"})");
  EXPECT_FALSE(probe(*editor).flashPaused()) << "paused must be a boolean";
  send(R"({"action":"flash-pause","paused":true})");
  EXPECT_FALSE(probe(*editor).flashPaused()) << "no revision";
  send(R"({"action":"flash-pause","flashRevision":)" + revision + R"(,"paused":true})");
  EXPECT_TRUE(probe(*editor).flashPaused());
  EXPECT_EQ(probe(*editor).flashPausedRemainingMs(), 3800);
  clock.now += 10000;
  send(R"({"action":"flash-pause","flashRevision":)" + revision + R"(,"paused":false})");
  EXPECT_FALSE(probe(*editor).flashPaused());
  EXPECT_EQ(probe(*editor).flashExpiresAtMs(), clock.now + 3800);

  // A copy click meant for an earlier flash is dropped.
  probe(*editor).flashAction() = 1;
  probe(*editor).flashCopyText() = "https://example.invalid/p/demo";
  button(*editor, "flash-copy").setVisible(true);
  send(R"({"action":"click","id":"flash-copy","flashRevision":)" + juce::String(editor->flashLine.revision() - 1) + "}");
  send(R"({"action":"click","id":"flash-copy"})");
  EXPECT_EQ(clipboard->copied, "");
  send(R"({"action":"click","id":"flash-copy","flashRevision":)" + revision + "}");
  EXPECT_EQ(clipboard->copied, "https://example.invalid/p/demo");
}

// Typing sends the whole note for every key: only the last note of a burst goes into the note
// editor (laying out a long note for each key kept the message thread busy), and it is in before
// anything reads it: the web state, the next page action (in the page's order), the window closing.
TEST_F(EditorWebActionsTest, TheLastNoteOfABurstIsPutInBeforeAnythingReadsIt) {
  struct Case {
    const char* name;
    std::function<juce::String()> read;
    juce::String expected;
  };
  const Case cases[] = {
      {"the web state", [&] { return editor->webState()["note"].toString(); }, "@"},
      {"a click on save", [&] {
         jobs.dropAll();
         send(R"({"action":"click","id":"save-snapshot"})");
         if (jobs.size() != 1) return juce::String("no save");
         jobs.complete();
         const auto saves = sent("/checkpoint");
         return saves.empty() ? juce::String("no request")
                              : juce::JSON::parse(juce::String(saves.back().body))["message"].toString();
       }, "@"},
      {"the window closing", [&] {
         editor.reset();
         return processor.pendingSnapshotNote;
       }, "@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    editor->snapshotNote = "swapped the pad";
    juce::String typed;
    for (int key = 0; key < 300; ++key) {
      typed << "n";
      send(R"({"action":"note","text":")" + typed + "\"}");
    }
    EXPECT_EQ(editor->snapshotNote, "swapped the pad") << "not put in for every key";
    EXPECT_EQ(c.read(), c.expected.replace("@", typed));
  }
}

TEST_F(EditorWebActionsTest, NoteIdeaRowAndBackActionsCheckTheStateTheyWereMeantFor) {
  send(R"({"action":"note","text":"tightened the drop"})");
  EXPECT_EQ(editor->webState()["note"].toString(), "tightened the drop");
  EXPECT_EQ(editor->snapshotNote, "tightened the drop");
  EXPECT_EQ(processor.pendingSnapshotNote, "tightened the drop");
  // The note is the window's data: the field the page draws holds only its place, and the dump
  // and the state's field record read the note.
  EXPECT_EQ(editor->snapshotNoteEditor.getText(), "");
  EXPECT_EQ(editor->webState()["controls"]["snapshot-note"]["text"].toString(), "tightened the drop");
  juce::String dumped;
  const auto dump = corvalenEditorDump(*editor);
  for (const auto& control : *dump["controls"].getArray()) {
    if (control["componentID"] == "snapshot-note") dumped = control["text"].toString();
  }
  EXPECT_EQ(dumped, "tightened the drop");

  editor->ideas.add({"idea-main", "Main", "/Songs/Demo", true});
  editor->ideas.add({"idea-dark", "Darker drop", "/Songs/Demo Darker", false});
  probe(*editor).updateIdeaSelector();
  send(R"({"action":"idea","id":2,"ideaId":"idea-main"})");
  send(R"({"action":"idea","id":5,"ideaId":"idea-dark"})");
  EXPECT_FALSE(editor->ideaFlow.running) << "another idea's id, an id with no item";
  EXPECT_FALSE(editor->webPage.overlays.isActive());
  // The idea flow takes both picks: a new idea asks for its name, another idea checks the
  // folder's changes first.
  send(R"({"action":"idea","id":10000,"ideaId":"anything"})");
  EXPECT_EQ(editor->webPage.overlays.activeSpec()["title"].toString(), "Create alternate idea");
  send(R"({"action":"overlay","id":)" + juce::String(activeId()) + R"(,"result":0})");
  EXPECT_FALSE(editor->ideaFlow.running);
  send(R"({"action":"idea","id":2,"ideaId":"idea-dark"})");
  EXPECT_TRUE(editor->ideaFlow.running);
  EXPECT_EQ(editor->flashLine.text(), "Checking current changes...");
  jobs.dropAll();

  CorvalenListRow row;
  row.primary = "Bass: filter cutoff changed";
  row.identifier = "bass-cutoff";
  row.detailContext = juce::String::fromUTF8("Bass \xc2\xb7 Auto Filter");
  probe(*editor).configureStatusList("No changes", {row});
  const auto revision = juce::String(editor->listModel.revision);
  for (const auto* stale : {R"({"action":"row","index":0,"identifier":"bass-cutoff","revision":-5})",
                            R"({"action":"row","index":0,"identifier":"pad","revision":REV})",
                            R"({"action":"row","index":1,"identifier":"bass-cutoff","revision":REV})",
                            R"({"action":"row","index":-1,"identifier":"bass-cutoff","revision":REV})"}) {
    send(juce::String(stale).replace("REV", revision));
    EXPECT_TRUE(editor->webState()["overlay"].isVoid()) << stale;
  }
  send(R"({"action":"row","index":0,"identifier":"bass-cutoff","revision":)" + revision + "}");
  const auto details = editor->webState()["overlay"];
  EXPECT_EQ(details["presentation"].toString(), "details");
  EXPECT_EQ(details["context"].toString(), juce::String::fromUTF8("Bass \xc2\xb7 Auto Filter"));

  // Only the answer counts while the details show; a back action then changes nothing.
  send(R"({"action":"overlay","id":)" + juce::String(activeId()) + R"(,"result":1})");
  editor->viewMode = CorvalenAudioProcessorEditor::history;
  editor->snapshotHistory.changesShown = true;
  send(R"({"action":"back"})");
  EXPECT_FALSE(editor->snapshotHistory.changesShown);
  EXPECT_EQ(editor->listModel.mode, CorvalenListModel::Mode::history);
}

TEST_F(EditorWebActionsTest, ReadyAndTheClipboardAreExactAboutTheirNames) {
  send(R"({"action":"Ready"})");
  EXPECT_FALSE(editor->webPage.pageReady) << "another case is no ready action";
  send(R"({"action":"clipboard-write","text":"copied early"})");
  EXPECT_EQ(clipboard->copied, "") << "the page is not ready yet";
  probe(*editor).webBrowserShowingForTests() = true;
  send(R"({"action":"ready"})");
  EXPECT_TRUE(editor->webPage.pageReady);
  send(R"({"action":"clipboard-write","text":"tightened the drop"})");
  EXPECT_EQ(clipboard->copied, "tightened the drop");
  const auto before = probe(*editor).webStatePublications();
  send("[1,2]");
  send(R"({"no":"action"})");
  EXPECT_EQ(probe(*editor).webStatePublications(), before + 2) << "anything else only republishes";
}

// The page says which state it drew. Only a sequence the window sent, and no earlier than the last
// one drawn, counts; saying it publishes nothing and leaves a typed note waiting, whatever overlay
// is shown.
TEST_F(EditorWebActionsTest, TheDrawnSequenceIsNotedOnlyWithinWhatWasSent) {
  probe(*editor).webStatesSent() = 4;
  send(R"({"action":"note","text":"typed"})");
  const auto before = probe(*editor).webStatePublications();
  const struct {
    const char* json;
    int drawn;
  } steps[] = {
      {R"({"action":"drawn","sequence":3})", 3},
      {R"({"action":"drawn","sequence":5})", 3},    // never sent
      {R"({"action":"drawn","sequence":2})", 3},    // older than one drawn
      {R"({"action":"drawn","sequence":"4"})", 3},  // not a number
      {R"({"action":"drawn"})", 3},
  };
  for (const auto& step : steps) {
    send(step.json);
    EXPECT_EQ(probe(*editor).webStatesDrawn(), step.drawn) << step.json;
  }
  EXPECT_EQ(probe(*editor).webStatePublications(), before) << "nothing published";
  EXPECT_EQ(editor->snapshotNote, "swapped the pad") << "the typed note still waits";

  presentMenu();
  send(R"({"action":"drawn","sequence":4})");
  EXPECT_EQ(probe(*editor).webStatesDrawn(), 4) << "noted while a menu is shown";
  EXPECT_TRUE(editor->webState()["overlay"].isObject()) << "and the menu stays";
}

}  // namespace
