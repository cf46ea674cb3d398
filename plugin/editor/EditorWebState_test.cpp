// The web state the page draws, and when it goes to the page: its keys and their order, the
// parts built from the editor's flags (ideas, transfer progress, avatar), and the publication
// rules (ready page, browser showing, changed text only).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/CompactJSON.h"
#include "plugin/testing/CloudStatusAnswer.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::button;
using pelmo_testing::probe;

namespace {

// The names come in the order the object holds them, so a joined list checks order as well as
// presence. A value that holds no object gives an empty list, which fails a comparison with a key
// list instead of crashing.
juce::StringArray keysOf(const juce::var& object) {
  juce::StringArray keys;
  if (auto* dynamic = object.getDynamicObject())
    for (const auto& property : dynamic->getProperties()) keys.add(property.name.toString());
  return keys;
}

// The project folder is set on the processor before the editor opens, so every test here starts
// from an editor with a folder.
class EditorWebStateTest : public pelmo_testing::EditorFixture {
 protected:
  void SetUp() override {
    processor.setProjectFolder("/Songs/Demo Project");
    open();
  }
  // Each call builds a fresh state, so comparing two calls compares two builds and not one cached
  // text.
  juce::String text() { return toCompactJSON(editor->webState()); }
};

TEST_F(EditorWebStateTest, TheStateHasItsKeysInOrderAndRepeatsItselfWhenNothingChanged) {
  const auto state = editor->webState();
  // Comparing one joined string makes a key that is added, dropped, renamed or moved fail the
  // test.
  EXPECT_EQ(keysOf(state).joinIntoString(","),
            "tabOrder,editMenu,flashRevision,flashSummary,flashDurationMs,flashExpiresAt,flashPaused,"
            "flashPausedRemainingMs,controls,width,height,list,note,viewMode,showingCheckpointChanges,ideaSelector,"
            "account,daw,helperOnline,cloudState,cloudProgress,overlay");
  EXPECT_EQ(keysOf(state["controls"]).joinIntoString(","),
            "idea-selector,project-daw-logo,project-label,remote-project,project-correction,restore,history,account,"
            "project-notice,hide-project-notice,note-caption,snapshot-note,save-hint,hide-save-hint,save-snapshot,"
            "version,update,sync,sync-menu,pull,pull-menu,flash,flash-copy,status-list");
  EXPECT_EQ(keysOf(state["controls"]["status-list"]).joinIntoString(","),
            "bounds,visible,enabled,wantsKeyboardFocus,properties");
  // The overlay key is present even with nothing shown, as the list above requires; only its value
  // is void.
  EXPECT_TRUE(state["overlay"].isVoid());
  EXPECT_EQ(static_cast<int>(state["width"]), 936);
  EXPECT_EQ(static_cast<int>(state["height"]), 460);

  const auto* items = state["editMenu"]["items"].getArray();
  ASSERT_NE(items, nullptr);
  juce::StringArray texts;
  for (const auto& item : *items) texts.add(item["text"].toString());
  // The two empty texts are items of their own that split the menu into groups, so nine items are
  // expected and their heights count below.
  EXPECT_EQ(texts.joinIntoString("|"), "Cut|Copy|Paste|Delete||Select All||Undo|Redo");
  // The border counts twice, for top and bottom, and each item adds its ideal height, the ones
  // without text included.
  int heights = 2 * static_cast<int>(state["editMenu"]["borderSize"]);
  for (const auto& item : *items) heights += static_cast<int>(item["idealHeight"]);
  EXPECT_EQ(static_cast<int>(state["editMenu"]["height"]), heights);

  // Every id in the tab order is a control; the header card (at the top) comes first.
  const auto* tabOrder = state["tabOrder"].getArray();
  // These two are assertions because the loop and getFirst() below need a real array with
  // something in it.
  ASSERT_NE(tabOrder, nullptr);
  ASSERT_FALSE(tabOrder->isEmpty());
  for (const auto& id : *tabOrder) EXPECT_TRUE(state["controls"].hasProperty(id.toString())) << id.toString();
  EXPECT_EQ(
      probe(*editor).headerCard()->getIndexOfChildComponent(editor->findChildWithID(tabOrder->getFirst().toString())),
      -1)
      << "controls are children of their cards, not of the editor";

  // The note mixes a two-byte and a four-byte UTF-8 character, so both lengths must pass through
  // the JSON writer unchanged.
  editor->snapshotNote = juce::String::fromUTF8("Caf\xc3\xa9 \xf0\x9f\x8e\xb9 mix");
  const auto first = text();
  EXPECT_EQ(first, text()) << "a second build with nothing changed writes the same text";
  const auto again = editor->webState();
  // The note stands in the state twice, at the top level and as the text of its control; the two
  // must agree.
  EXPECT_EQ(again["note"].toString(), again["controls"]["snapshot-note"]["text"].toString());
  EXPECT_TRUE(first.contains(juce::String::fromUTF8("Caf\xc3\xa9 \xf0\x9f\x8e\xb9"))) << "UTF-8 kept, not escaped";
}

TEST_F(EditorWebStateTest, TheBrowserIsTheOnlyChildAndServesThePage) {
  ASSERT_NE(editor->webPage.browser, nullptr);
  // The controls the page draws are not children of the editor, yet they remain usable as objects:
  // their ids and bounds are still read below.
  EXPECT_EQ(editor->getNumChildComponents(), 1);
  EXPECT_EQ(editor->getChildComponent(0), editor->webPage.browser.get());
  EXPECT_EQ(editor->webPage.browser->getComponentID(), "pelmo-web-ui");
  EXPECT_EQ(editor->webPage.browser->getBounds(), editor->getLocalBounds());
  // Only the start of the address is compared, up to the colon, so the port that follows may be
  // any.
  EXPECT_TRUE(editor->webPage.browser->getResourceProviderRoot().startsWith("http://127.0.0.1:"));
  EXPECT_EQ(button(*editor, "flash-copy").getComponentID(), "flash-copy");
  // Controls inside a card report editor coordinates: the card's position plus their own.
  const auto bounds = editor->webState()["controls"]["save-snapshot"]["bounds"];
  EXPECT_EQ(static_cast<int>(bounds["x"]), probe(*editor).composerCard()->getX() + editor->saveSnapshotButton.getX());
  EXPECT_EQ(static_cast<int>(bounds["y"]), probe(*editor).composerCard()->getY() + editor->saveSnapshotButton.getY());
}

TEST_F(EditorWebStateTest, IdeaItemsCarryTheIdeaIdOnlyForIdeas) {
  bringOnline();
  probe(*editor).hasProjectFolder() = true;
  // The last field is true for Main alone, and Main is the idea the selector shows as selected
  // below.
  editor->ideas.add({"idea-main", "Main", "/Songs/Demo Project", true});
  editor->ideas.add({"idea-dark", "Darker drop", "/Songs/Demo Project Darker", false});
  probe(*editor).updateIdeaSelector();
  const auto selector = editor->webState()["ideaSelector"];
  EXPECT_EQ(keysOf(selector).joinIntoString(","), "items,text,enabled,selectedId");
  const auto* items = selector["items"].getArray();
  ASSERT_NE(items, nullptr);
  // Two ideas, one separator and one entry with id 10000 make four items; the indexes below rely
  // on this count.
  ASSERT_EQ(items->size(), 4);
  EXPECT_EQ((*items)[0]["ideaId"].toString(), "idea-main");
  EXPECT_EQ((*items)[1]["ideaId"].toString(), "idea-dark");
  EXPECT_TRUE(static_cast<bool>((*items)[2]["separator"]));
  // The key itself must be absent, not just empty, on items that are not ideas.
  EXPECT_FALSE((*items)[2].hasProperty("ideaId"));
  EXPECT_EQ(static_cast<int>((*items)[3]["id"]), 10000);
  EXPECT_FALSE((*items)[3].hasProperty("ideaId"));
  EXPECT_EQ(keysOf((*items)[0]).joinIntoString(","), "id,text,enabled,ideaId,separator,header,idealWidth,idealHeight");
  EXPECT_GE(static_cast<int>((*items)[0]["idealWidth"]), 180);
  // The selected id is the number of a menu item, here the first, and not the idea's own text id.
  EXPECT_EQ(static_cast<int>(selector["selectedId"]), 1);
  EXPECT_EQ(selector["text"].toString(), "Main");
}

// The test goes through three situations in one editor: no transfer, a download, then an upload
// that is cancelled. Each one sets only the fields it needs on top of what the earlier ones left.
TEST_F(EditorWebStateTest, CloudProgressShowsTransfersAndTheUploadsRemainingTime) {
  probe(*editor).transferDisplay().progress.record.stage = "planning";
  probe(*editor).transferDisplay().progress.record.direction = "upload";
  auto progress = editor->webState()["cloudProgress"];
  // No flow has begun, so transfer is false and the fraction is -1.0, but the stage and direction
  // of the record are passed on all the same.
  EXPECT_EQ(toCompactJSON(progress),
            R"({"transfer":false,"fraction":-1.0,"indeterminate":false,"stage":"planning","direction":"upload","remainingTime":""})");

  // A download whose first progress from the helper has no total yet.
  editor->pullFlow.beginDownload("Preparing download");
  // The answer carries a stage and a direction but no byte counts, which is what makes the
  // progress indeterminate.
  pelmo_testing::answerCloudStatus(
      *editor, R"({"ok":true,"state":"pulling","journal":{"stage":"downloading","direction":"download"}})");
  progress = editor->webState()["cloudProgress"];
  EXPECT_TRUE(static_cast<bool>(progress["transfer"]));
  EXPECT_TRUE(static_cast<bool>(progress["indeterminate"])) << "no total yet";
  EXPECT_EQ(progress["remainingTime"].toString(), "") << "only uploads are estimated";
  // Ends the download, so that the upload below is the one transfer running.
  editor->pullFlow.reset();

  // An upload that moved 1 MB in 3 s with 40 MB to go, its Cancel button showing.
  const double now = static_cast<double>(clock.now);
  editor->syncFlow.begin();
  probe(*editor).transferDisplay().progress.fraction = 0.2;
  probe(*editor).flashAction() = 2;
  probe(*editor).transferDisplay().progress.record.totalBytes = 42'000'000;
  // Two samples give the speed: 1,000,000 bytes in 3,000 ms. With 42,000,000 in total and
  // 2,000,000 done, 40,000,000 are left, which takes 40 times 3 s, or 120 s, written as 2m 0s.
  probe(*editor).transferDisplay().progress.estimate.samples = {{now - 3000, 1'000'000}, {now, 2'000'000}};
  // The estimate keeps a total of its own, set here to the record's so that both describe the same
  // transfer.
  probe(*editor).transferDisplay().progress.estimate.totalBytes =
      probe(*editor).transferDisplay().progress.record.totalBytes;
  // The last progress lies 10 ms back on the fixture's clock, so the estimate is fresh.
  probe(*editor).transferDisplay().progress.estimate.lastProgressTime = now - 10;
  progress = editor->webState()["cloudProgress"];
  EXPECT_DOUBLE_EQ(static_cast<double>(progress["fraction"]), 0.2);
  EXPECT_EQ(progress["remainingTime"].toString(), "2m 0s remaining") << "3 s for 1 MB, 40 MB to go";
  probe(*editor).cancelFlow().click();
  ASSERT_TRUE(editor->syncFlow.cancelRequested);
  // The samples and totals are still those that gave two minutes, so the empty text comes from the
  // cancel request alone.
  EXPECT_EQ(editor->webState()["cloudProgress"]["remainingTime"].toString(), "") << "a cancelled upload";
}

TEST_F(EditorWebStateTest, TheAvatarIsEncodedOncePerImageObject) {
  EXPECT_EQ(editor->webState()["account"]["avatar"].toString(), "");
  juce::Image picture(juce::Image::ARGB, 4, 4, true);
  picture.setPixelAt(1, 1, juce::Colours::red);
  editor->accountFlow.avatar = picture;
  probe(*editor).updateWebAvatar();
  const auto url = probe(*editor).webAvatarDataUrl();
  EXPECT_TRUE(url.startsWith("data:image/png;base64,iVBORw0KGgo")) << url;
  // A marker in place of the real URL: another encoding would overwrite it, so its survival shows
  // that none took place.
  probe(*editor).webAvatarDataUrl() = "kept";
  probe(*editor).updateWebAvatar();
  EXPECT_EQ(probe(*editor).webAvatarDataUrl(), "kept") << "the same image object is not encoded again";
  // The copy has the same pixels in a separate image object. The marker is replaced although the
  // picture looks the same, so objects are compared and not pixels.
  editor->accountFlow.avatar = picture.createCopy();
  probe(*editor).updateWebAvatar();
  EXPECT_EQ(probe(*editor).webAvatarDataUrl(), url) << "an equal new image is encoded again";
  // A null image must clear the URL, or the page would go on showing the previous picture.
  editor->accountFlow.avatar = {};
  probe(*editor).updateWebAvatar();
  EXPECT_EQ(editor->webState()["account"]["avatar"].toString(), "");
}

// At rest the 100 ms loop builds nothing; it builds once after something may have changed the
// state (a publication it could not send, a timer tick, a note typed in the page), and the rows of
// a long list are built again only when they change.
TEST_F(EditorWebStateTest, TheLoopBuildsTheStateOnlyAfterAChange) {
  auto& window = *editor;
  probe(window).webBrowserShowingForTests() = true;
  // The ready message itself publishes the first state, so the counts below start from one state
  // sent and nothing due.
  window.webPage.dispatch(juce::JSON::parse(R"({"action":"ready"})"));
  ASSERT_EQ(probe(window).webStatesSent(), 1);
  const auto built = probe(window).webStatesBuilt();
  for (int tick = 0; tick < 20; ++tick) probe(window).publishWebStateIfChanged();
  EXPECT_EQ(probe(window).webStatesBuilt(), built) << "nothing changed: nothing built";

  // The timer callback only makes a state due. The first publish then builds it and the second
  // finds nothing to do, hence one build for two calls.
  window.timerCallback();
  probe(window).publishWebStateIfChanged();
  probe(window).publishWebStateIfChanged();
  EXPECT_EQ(probe(window).webStatesBuilt(), built + 1) << "one build after a tick";

  const auto sent = probe(window).webStatesSent();
  for (int key = 1; key <= 50; ++key) {
    auto action = std::make_unique<juce::DynamicObject>();
    action->setProperty("action", "note");
    // Each message carries the whole note so far, as a page would send it, so the last of the
    // fifty holds 50 letters.
    action->setProperty("text", juce::String::repeatedString("n", key));
    // The object is reference counted: release() hands it to the var, which then keeps it alive
    // and frees it.
    window.webPage.dispatch(juce::var(action.release()));
  }
  EXPECT_EQ(probe(window).webStatesBuilt(), built + 1) << "no state per keystroke";
  probe(window).publishWebStateIfChanged();
  // Two ticks are run because the first may hold the note back as still being typed; whichever one
  // sends it, there is one send in all.
  probe(window).publishWebStateIfChanged();
  EXPECT_EQ(probe(window).webStatesSent(), sent + 1) << "the loop sends the typed note once";
  EXPECT_EQ(probe(window).lastWebStateNote(), juce::String::repeatedString("n", 50));

  probe(window).webBrowserShowingForTests() = false;
  // With the browser hidden this cannot send, but it has to leave the state due, so that the first
  // tick after showing builds it.
  window.publishWebState();
  probe(window).webBrowserShowingForTests() = true;
  const auto beforeShown = probe(window).webStatesBuilt();
  probe(window).publishWebStateIfChanged();
  EXPECT_EQ(probe(window).webStatesBuilt(), beforeShown + 1) << "a publication the hidden window missed is due";

  std::vector<CorvalenListRow> rows(2000);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].identifier = "row-" + juce::String(static_cast<int>(i));
  window.listModel.setRows(rows);
  const auto first = window.listModel.webState()["rows"];
  // Array addresses are compared, not contents: the same address means that the rows were handed
  // out again without being rebuilt.
  EXPECT_EQ(window.listModel.webState()["rows"].getArray(), first.getArray()) << "unchanged rows are kept";
  rows[5].primary = "changed";
  window.listModel.setRows(rows);
  const auto changed = window.listModel.webState()["rows"];
  // The variable first still holds the old array, so its address cannot be reused and a different
  // address proves a new build.
  EXPECT_NE(changed.getArray(), first.getArray());
  EXPECT_EQ(changed[5]["primary"].toString(), "changed");
}

// A state is compared with the last one sent by all but a long list's rows, which the list's
// revision stands for: an unchanged list of 2,000 rows is not written out every tick.
TEST_F(EditorWebStateTest, ALongListIsComparedByItsRevisionNotItsRows) {
  auto& window = *editor;
  probe(window).webBrowserShowingForTests() = true;
  window.webPage.dispatch(juce::JSON::parse(R"({"action":"ready"})"));
  std::vector<CorvalenListRow> rows(2000);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].identifier = "row-" + juce::String(static_cast<int>(i));
    rows[i].primary = "Samples/Recorded/take " + juce::String(static_cast<int>(i)) + ".wav";
  }
  window.listModel.setRows(rows);
  window.publishWebState();
  const auto sent = probe(window).webStatesSent();
  // Each primary text has at least 27 characters, as in "Samples/Recorded/take 0.wav", so 2,000
  // rows would add 54,000 or more. A text below 40,000 therefore cannot contain them.
  EXPECT_LT(probe(window).lastWebStateJson().length(), 40000) << "the rows are not part of the text compared";
  window.timerCallback();
  probe(window).publishWebStateIfChanged();
  EXPECT_EQ(probe(window).webStatesSent(), sent) << "nothing changed";
  // Only the last row differs and no row is in the compared text, so the send below depends on the
  // list's revision having moved.
  rows[1999].primary = "changed";
  window.listModel.setRows(rows);
  window.publishWebState();
  EXPECT_EQ(probe(window).webStatesSent(), sent + 1) << "a changed row is sent";
  const auto state = window.webState();
  // Called for its effect on the state, not its result: leaving the rows out of the text must not
  // take them out of the state or change their place, since that same state goes to the page.
  pelmo_testing::EditorProbe::webStateComparisonText(state);
  EXPECT_EQ(keysOf(state["list"]).strings.getLast(), "rows") << "the state sent keeps its rows, last";
  EXPECT_EQ(state["list"]["rows"][1999]["primary"].toString(), "changed");
}

// An idle window wakes nothing: the loop's timer runs while a state is due, and a change wakes it.
TEST_F(EditorWebStateTest, TheLoopsTimerRunsOnlyWhileAStateIsDue) {
  auto& window = *editor;
  probe(window).webStateTicker().start();
  probe(window).webBrowserShowingForTests() = true;
  window.webPage.dispatch(juce::JSON::parse(R"({"action":"ready"})"));
  // The ready message has already sent the state, so this tick finds nothing due and lets the
  // timer stop.
  probe(window).publishWebStateIfChanged();
  EXPECT_FALSE(probe(window).webStateTicker().isTimerRunning()) << "nothing due";
  window.timerCallback();
  EXPECT_TRUE(probe(window).webStateTicker().isTimerRunning()) << "a tick may have changed the state";
  probe(window).publishWebStateIfChanged();
  probe(window).publishWebStateIfChanged();
  EXPECT_FALSE(probe(window).webStateTicker().isTimerRunning());

  probe(window).webBrowserShowingForTests() = false;
  // The tick after this cannot send either, and the timer must keep running, or the state would
  // wait for some later change to wake it.
  window.publishWebState();
  probe(window).publishWebStateIfChanged();
  EXPECT_TRUE(probe(window).webStateTicker().isTimerRunning()) << "a state the hidden window missed stays due";

  probe(window).webStateTicker().stop();
  // A change wakes a timer that went idle by itself, but not one that was stopped explicitly.
  probe(window).markWebStateChanged();
  EXPECT_FALSE(probe(window).webStateTicker().isTimerRunning()) << "a stopped loop stays stopped";
}

// While the page is typed in, the loop does not send it back the note it sent itself (the
// whole note, ten times a second): the note goes back at the first tick without typing. A state
// with anything else changed, or a note the editor changed itself, goes at once.
TEST_F(EditorWebStateTest, TheNoteThePageSentGoesBackOnceTheTypingPauses) {
  auto& window = *editor;
  probe(window).webBrowserShowingForTests() = true;
  window.webPage.dispatch(juce::JSON::parse(R"({"action":"ready"})"));
  juce::String typed;
  auto type = [&](int keys) {
    // Every key appends one letter and sends the whole text, so typed always mirrors what the page
    // would show.
    for (int key = 0; key < keys; ++key) {
      typed << "n";
      auto action = std::make_unique<juce::DynamicObject>();
      action->setProperty("action", "note");
      action->setProperty("text", typed);
      window.webPage.dispatch(juce::var(action.release()));
    }
  };
  struct Case {
    const char* name;
    std::function<void()> change;  // while typing, before the tick
    // Sends expected at the tick that directly follows the change, with keys typed since the tick
    // before: 0 when the note may wait, 1 when the state must go at once.
    int sentAtOnce;
  };
  const std::vector<Case> cases{
      {"only the note", [] {}, 0},
      {"the window's width", [&] { window.setSize(window.getWidth() + 10, window.getHeight()); }, 1},
      {"a note the editor changed",
       [&] {
         // The page's pending note is taken over first, so that the editor's own text is written
         // after it and stays.
         probe(window).applyPendingWebNote();
         window.snapshotNote = typed + "!";
       },
       1},
  };
  // The first key may change more than the note (the save button): sent.
  type(1);
  probe(window).publishWebStateIfChanged();
  probe(window).publishWebStateIfChanged();
  for (const auto& c : cases) {
    const auto sent = probe(window).webStatesSent();
    // Ten ticks with five keys before each: fifty keys, and not one send, because each tick finds
    // that typing went on.
    for (int tick = 0; tick < 10; ++tick) {
      type(5);
      probe(window).publishWebStateIfChanged();
    }
    EXPECT_EQ(probe(window).webStatesSent(), sent) << c.name << ": no echo while typing";
    // Five more keys keep the page typing at the next tick, so a send there is due to the change
    // and not to a pause.
    type(5);
    c.change();
    probe(window).publishWebStateIfChanged();
    EXPECT_EQ(probe(window).webStatesSent(), sent + c.sentAtOnce) << c.name;
    probe(window).publishWebStateIfChanged();
    // The total is one in every case: the note alone goes now, at 0 + 1, while the others went a
    // tick earlier and add nothing here.
    EXPECT_EQ(probe(window).webStatesSent(), sent + 1) << c.name << ": sent once the typing paused";
    EXPECT_EQ(probe(window).lastWebStateNote(), window.snapshotNote) << c.name;
    EXPECT_FALSE(window.webPage.stateChanged) << c.name << ": nothing left due";
    probe(window).publishWebStateIfChanged();
    EXPECT_EQ(probe(window).webStatesSent(), sent + 1) << c.name;
    // The editor's note may have gained a character, so the page's text is brought back in step
    // before the next case types on.
    typed = window.snapshotNote;
  }
}

TEST_F(EditorWebStateTest, StatesGoOnlyToAReadyShowingPageAndOnlyWhenChanged) {
  auto& window = *editor;
  auto ready = juce::JSON::parse(R"({"action":"ready"})");
  probe(window).webBrowserShowingForTests() = true;
  window.publishWebState();
  EXPECT_EQ(probe(window).webStatesSent(), 0) << "before the page said ready";

  window.webPage.dispatch(ready);
  EXPECT_EQ(probe(window).webStatesSent(), 1);
  window.publishWebState();
  EXPECT_EQ(probe(window).webStatesSent(), 1) << "nothing changed";
  window.webPage.dispatch(ready);
  // The state is the same as before, so a ready message has to bypass the comparison with the last
  // text sent; a page that starts anew has nothing to draw.
  EXPECT_EQ(probe(window).webStatesSent(), 2) << "a second ready sends the whole state again";

  probe(window).webBrowserShowingForTests() = false;
  window.snapshotNote = "hidden change";
  window.publishWebState();
  EXPECT_EQ(probe(window).webStatesSent(), 2) << "hidden: nothing sent";
  // This is the text last sent, not last built, so the hidden change must still be missing from
  // it. That difference is what makes the publication after showing go out.
  const auto lastText = probe(window).lastWebStateJson();
  EXPECT_FALSE(lastText.contains("hidden change"));
  probe(window).webBrowserShowingForTests() = true;
  window.publishWebState();
  EXPECT_EQ(probe(window).webStatesSent(), 3) << "shown again with a changed state";

  // A page load the browser allows makes the page not ready again; other addresses are refused.
  EXPECT_FALSE(window.webPage.browser->pageAboutToLoad("https://example.com/"));
  // A refused address leaves the current page in place, so it must stay ready.
  EXPECT_TRUE(window.webPage.pageReady);
  EXPECT_TRUE(window.webPage.browser->pageAboutToLoad("about:blank"));
  EXPECT_FALSE(window.webPage.pageReady);
  // The last text is forgotten along with the ready mark, so the next page gets a full state even
  // when nothing changed.
  EXPECT_TRUE(probe(window).lastWebStateJson().isEmpty());
  EXPECT_TRUE(window.webPage.browser->pageAboutToLoad(window.webPage.browser->getResourceProviderRoot() + "index.html"));
}

}  // namespace
