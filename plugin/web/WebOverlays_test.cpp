/*
 * Exercises the overlay queue together with the menus, message boxes, row details and prompts that
 * feed it. The fixture plays the editor: tests change its folder or generation, call publish, and
 * read back what the page would have been sent. Answers are given by overlay id, which counts up
 * from 1 in each test, so literal ids stand for the order of the present calls. Callbacks write to
 * a log, whose order and content the tests then compare.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/helper/CompactJSON.h"
#include "plugin/testing/HeadlessDisplay.h"
#include "plugin/web/RowDetailsDialog.h"
#include "plugin/web/WebDialog.h"
#include "plugin/web/WebMenuOverlay.h"
#include "plugin/web/WebMessageDialog.h"
#include "plugin/web/WebOverlayQueue.h"

namespace {

using pelmo::WebOverlayQueue;

juce::var object(const char* json) { return juce::JSON::parse(json); }

// The editor's side of the queue: its project, and a publication that drops stale overlays first
// and records what the page would be shown.
class WebOverlaysTest : public ::testing::Test {
 protected:
  // The target's offsets add up to (30, 400) in the editor: 20 + 10 across and 300 + 100 down. The
  // menu test relies on this, and on only 36 pixels being left below the target.
  WebOverlaysTest() {
    pelmo_testing::ensureScreen();
    editor.setSize(936, 460);
    editor.addAndMakeVisible(card);
    card.setBounds(20, 300, 400, 150);
    card.addAndMakeVisible(target);
    target.setBounds(10, 100, 80, 24);
    card.addAndMakeVisible(statusList);
    statusList.setBounds(0, 0, 200, 100);
  }

  // Stale overlays must go first, as the queue requires of its publisher; otherwise the record
  // would show an overlay of a project that is no longer open.
  void publish() {
    overlays.invalidateStale();
    published.push_back(toCompactJSON(overlays.activeSpec()).toStdString());
  }
  int activeId() const { return static_cast<int>(overlays.activeSpec().getProperty("id", 0)); }

  // Declared first so that JUCE is up before the components are built and shuts down only after
  // they are destroyed.
  juce::ScopedJuceInitialiser_GUI gui;
  // The spaces around the path are there to show that the stamp is trimmed.
  juce::String folder = " /Songs/Demo Project ";
  std::int64_t generation = 3;
  std::vector<std::string> published;
  // The queue calls back into the fixture through `this`, so `published`, `folder` and
  // `generation` are declared before it and outlive it.
  WebOverlayQueue overlays{{[this] { return folder; }, [this] { return generation; }, [this] { publish(); }}};
  juce::Component editor, card, target, statusList;
  std::vector<std::string> log;
};

// Covers trailing separators, surrounding spaces, dot segments and letter case. An empty path
// matches nothing, not even another empty path.
TEST_F(WebOverlaysTest, SameFolderComparesAbsolutePathsAsText) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/Songs/Demo", "/Songs/Demo/", true},
      {" /Songs/Demo ", "/Songs/Demo", true},
      {"/Songs/Demo", "/Songs/demo", false},
      {"/Songs/./Demo", "/Songs/x/../Demo", true},
      {"", "", false},
      {"", "/Songs/Demo", false},
      {"   ", "/Songs/Demo", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pelmo::sameFolder(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST_F(WebOverlaysTest, OneOverlayIsShownAtATimeAndAnswersReachTheirOwnCallbacks) {
  overlays.present(object(R"({"kind":"dialog","buttons":[{"text":"OK","result":1}]})"),
                   [&](int result, const juce::var& fields) { log.push_back("first " + std::to_string(result) + " " + toCompactJSON(fields).toStdString()); });
  ASSERT_EQ(published.size(), 1u);
  // The stamps are appended after the caller's own keys, and the folder appears without its outer
  // spaces.
  EXPECT_EQ(published[0], R"({"kind":"dialog","buttons":[{"text":"OK","result":1}],"id":1,"projectRoot":"/Songs/Demo Project","projectGeneration":3})");
  overlays.present(object(R"({"kind":"menu","items":[{"id":4,"enabled":false},{"id":5,"enabled":true}]})"),
                   [&](int result, const juce::var&) { log.push_back("second " + std::to_string(result)); });
  EXPECT_EQ(published.size(), 1u) << "a waiting overlay is not published";
  EXPECT_EQ(activeId(), 1);

  overlays.answer(2, 1, {});  // not the active one
  overlays.answer(1, 7, {});  // no such button
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(published.size(), 1u) << "refused answers publish nothing";

  overlays.answer(1, 1, object(R"({"name":"x"})"));
  EXPECT_EQ(log, (std::vector<std::string>{R"(first 1 {"name":"x"})"}));
  // Answering the first overlay promotes the second without another present call.
  EXPECT_EQ(activeId(), 2);
  overlays.answer(2, 4, {});  // a disabled item
  EXPECT_EQ(activeId(), 2);
  overlays.answer(2, 5, {});
  EXPECT_EQ(log.back(), "second 5");
  EXPECT_FALSE(overlays.isActive());
  // With nothing active the spec is void, which is written as null.
  EXPECT_EQ(published.back(), "null");
}

TEST_F(WebOverlaysTest, AProjectChangeAnswersStaleOverlaysWithZeroInQueueOrder) {
  // The buttons are empty on purpose: only 0 can settle these overlays, and that is what a project
  // change delivers.
  for (int i = 1; i <= 3; ++i)
    overlays.present(object(R"({"kind":"dialog","buttons":[]})"),
                     [&, i](int result, const juce::var& fields) {
                       log.push_back(std::to_string(i) + ":" + std::to_string(result) + (fields.isVoid() ? " void" : ""));
                     });
  folder = "/Songs/Demo Project/";  // the same folder written otherwise
  // The trailing slash makes the texts differ, so this passes through sameFolder rather than plain
  // equality.
  publish();
  EXPECT_TRUE(log.empty());
  generation = 4;
  // One publication settles all three, because invalidateStale goes on with each overlay it
  // promotes until none is stale.
  publish();
  EXPECT_EQ(log, (std::vector<std::string>{"1:0 void", "2:0 void", "3:0 void"}));
  EXPECT_FALSE(overlays.isActive());

  // An answer that arrives after the folder changed is not delivered: the overlay is dropped.
  overlays.present(object(R"({"kind":"dialog","buttons":[{"result":1}]})"), [&](int result, const juce::var&) {
    log.push_back("late " + std::to_string(result));
  });
  folder = "/Songs/Other";
  const auto before = published.size();
  // Ids 1 to 3 are used up, so this overlay is 4. Its button 1 would be accepted if the folder had
  // not changed.
  overlays.answer(4, 1, {});
  EXPECT_EQ(log.back(), "late 0");
  // Exactly one more entry: answer publishes once after dropping the stale overlay, and
  // invalidateStale itself publishes nothing.
  EXPECT_EQ(published.size(), before + 1);
}

// The callback runs when the active slot is already empty but nothing has been promoted yet. Its
// overlay, id 3, therefore takes the slot at once, and id 2 keeps waiting.
TEST_F(WebOverlaysTest, ACallbackThatPresentsGetsItsOverlayShownNext) {
  overlays.present(object(R"({"kind":"menu","items":[{"id":1}]})"), [&](int, const juce::var&) {
    overlays.present(object(R"({"kind":"dialog","buttons":[]})"), [&](int, const juce::var&) { log.push_back("follow-up"); });
  });
  overlays.present(object(R"({"kind":"dialog","buttons":[]})"), [&](int, const juce::var&) { log.push_back("older"); });
  overlays.answer(1, 1, {});
  EXPECT_EQ(activeId(), 3) << "the follow-up goes ahead of the overlay already waiting";
  overlays.answer(3, 0, {});
  overlays.answer(2, 0, {});
  EXPECT_EQ(log, (std::vector<std::string>{"follow-up", "older"}));
}

TEST_F(WebOverlaysTest, ForgottenCallbacksNeverRun) {
  overlays.present(object(R"({"kind":"dialog","buttons":[]})"), [&](int, const juce::var&) { log.push_back("active"); });
  overlays.present(object(R"({"kind":"dialog","buttons":[]})"), [&](int, const juce::var&) { log.push_back("waiting"); });
  overlays.forgetCallbacks();
  // The new generation makes both overlays stale, which would answer each with 0 if the callbacks
  // were still there.
  generation = 9;
  publish();
  EXPECT_TRUE(log.empty());
}

TEST_F(WebOverlaysTest, MenusStandWhereJucesOwnMenuWould) {
  juce::PopupMenu menu;
  menu.addItem(1, "Sync now");
  menu.addItem(2, "Disabled", false);
  menu.addSeparator();
  juce::PopupMenu sub;
  sub.addItem(9, "inside");
  menu.addSubMenu("More", sub);
  const auto spec = pelmo::webMenuOverlay(menu, juce::PopupMenu::Options().withTargetComponent(&target), editor);
  // The border depends on the look-and-feel, so it is read from the result and the expected values
  // are built from it.
  const auto border = static_cast<int>(spec["borderSize"]);
  EXPECT_EQ(toCompactJSON(spec["anchor"]), R"({"x":30,"y":400,"width":80,"height":24})");
  EXPECT_EQ(toCompactJSON(spec["parentBounds"]).toStdString(),
            "{\"x\":" + std::to_string(border) + ",\"y\":" + std::to_string(border) + ",\"width\":" +
                std::to_string(936 - 2 * border) + ",\"height\":" + std::to_string(460 - 2 * border) + "}");
  ASSERT_EQ(spec["items"].size(), 4);
  // The list has four entries, counting the separator and "More"; "inside" does not appear.
  EXPECT_EQ(static_cast<int>(spec["items"][3]["id"]), 0) << "a submenu is listed by its own entry";
  EXPECT_FALSE(static_cast<bool>(spec["items"][1]["enabled"]));
  EXPECT_TRUE(static_cast<bool>(spec["items"][2]["separator"]));
  int content = 2 * border;
  for (const auto& item : *spec["items"].getArray()) content += static_cast<int>(item["idealHeight"]);
  EXPECT_EQ(static_cast<int>(spec["contentHeight"]), content);
  // The target sits near the bottom: the menu opens above it.
  EXPECT_EQ(static_cast<int>(spec["bounds"]["y"]), 400 - static_cast<int>(spec["height"]));

  // Without a target the anchor is an empty rectangle at the origin, and without items only the
  // two borders remain as size. The x of 0 is pushed to border + 1.
  const auto empty = pelmo::webMenuOverlay(juce::PopupMenu(), juce::PopupMenu::Options(), editor);
  EXPECT_EQ(toCompactJSON(empty["anchor"]), R"({"x":0,"y":0,"width":0,"height":0})");
  EXPECT_EQ(static_cast<int>(empty["height"]), 2 * border);
  EXPECT_EQ(static_cast<int>(empty["width"]), 2 * border);
  EXPECT_EQ(static_cast<int>(empty["bounds"]["x"]), border + 1);

  std::vector<int> picked;
  pelmo::showWebMenu(overlays, editor, menu, {}, [&](int id) { picked.push_back(id); });
  // Item 2 is disabled, so the first answer is refused and the menu stays active for the second.
  overlays.answer(1, 2, {});
  overlays.answer(1, 1, {});
  EXPECT_EQ(picked, std::vector<int>{1});
}

TEST_F(WebOverlaysTest, MessageBoxesCarryJucesButtonsAndKeys) {
  // The status list is passed, but the options name no associated component, so it is not used for
  // centring.
  const auto three = pelmo::webMessageOverlay(
      juce::MessageBoxOptions().withTitle("Pull").withMessage("Unsaved changes.").withButton("Save").withButton("Skip").withButton("Cancel"),
      editor, &statusList);
  const auto& buttons = three["buttons"];
  ASSERT_EQ(buttons.size(), 3);
  // JUCE numbers three buttons 1, 2 and 0: the last one is the way out and takes Escape.
  EXPECT_EQ(static_cast<int>(buttons[0]["result"]), 1);
  EXPECT_EQ(static_cast<int>(buttons[1]["result"]), 2);
  EXPECT_EQ(static_cast<int>(buttons[2]["result"]), 0);
  EXPECT_EQ(toCompactJSON(buttons[0]["shortcuts"]), R"(["s"])");
  EXPECT_EQ(toCompactJSON(buttons[1]["shortcuts"]), "[]") << "the same first letter goes to the first button only";
  EXPECT_TRUE(static_cast<bool>(buttons[2]["escapeKey"]));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(static_cast<bool>(buttons[i]["returnKey"]));
  EXPECT_EQ(toCompactJSON(three["fields"]), "[]");
  EXPECT_EQ(three["theme"].toString(), "default");

  pelmo::showWarning(overlays, editor, "Careful", "Something is off.");
  // This copy refers to the same object as the queue's spec, so it can still be read after the
  // overlay is gone.
  const auto warning = overlays.activeSpec();
  // 2 is the value of WarningIcon in MessageBoxIconType.
  EXPECT_EQ(static_cast<int>(warning["icon"]), 2);
  EXPECT_EQ(toCompactJSON(warning["buttons"][0]["shortcuts"]), "[]");
  // A lone button answers 0 and takes Return, and it gets no letter shortcut.
  EXPECT_EQ(static_cast<int>(warning["buttons"][0]["result"]), 0);
  EXPECT_TRUE(static_cast<bool>(warning["buttons"][0]["returnKey"]));
  const int width = warning["width"], height = warning["height"];
  // 468 and 230 are the centre of the 936 by 460 editor.
  EXPECT_EQ(toCompactJSON(warning["bounds"]).toStdString(),
            "{\"x\":" + std::to_string(468 - width / 2) + ",\"y\":" + std::to_string(230 - height / 2) +
                ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
  overlays.answer(1, 0, {});
  EXPECT_FALSE(overlays.isActive());
}

TEST_F(WebOverlaysTest, ABoxWithoutButtonsStaysOpenUntilAnsweredWithZero) {
  std::vector<int> results;
  pelmo::showWebMessage(overlays, editor, nullptr, juce::MessageBoxOptions().withTitle("No buttons"),
                        [&](int result) { results.push_back(result); });
  EXPECT_EQ(overlays.activeSpec()["buttons"].size(), 0);
  overlays.answer(1, 1, {});  // a fallback "OK" answering 1 is refused ...
  EXPECT_TRUE(overlays.isActive()) << "... and the page may answer again";
  overlays.answer(1, 0, {});
  EXPECT_EQ(results, std::vector<int>{0});
}

TEST_F(WebOverlaysTest, RowDetailsWaitBehindEachOther) {
  overlays.present(pelmo::rowDetailsOverlay("Change details", "Bass: volume", "", {}), nullptr);
  overlays.present(pelmo::rowDetailsOverlay("Snapshot details", "v2", "Track 1", object(R"([{"t":0,"v":1}])")), nullptr);
  // The second overlay is waiting and has not been published, so the last record is still the
  // first one. Its automation argument was void and shows as null.
  EXPECT_EQ(published.back(),
            R"({"kind":"dialog","presentation":"details","context":"","automation":null,"title":"Change details","message":"Bass: volume","icon":"none","buttons":[{"text":"Done","result":1,"returnKey":true,"escapeKey":true}],"id":1,"projectRoot":"/Songs/Demo Project","projectGeneration":3})");
  // "Done" has the result 1, so this is accepted although no callback was given, and the second
  // overlay moves up.
  overlays.answer(1, 1, {});
  EXPECT_EQ(toCompactJSON(overlays.activeSpec()["automation"]), R"([{"t":0,"v":1}])");
}

// Prompts: the answer comes back into the alert window's field and out to the caller, trimmed.
class ConfirmPromptTest : public WebOverlaysTest {
 protected:
  // Leaves the spec's other members at their defaults: Return confirms and the field's text is
  // trimmed.
  pelmo::ConfirmDialogSpec nameSpec(const char* value) {
    pelmo::ConfirmDialogSpec spec;
    spec.title = "New idea";
    spec.message = "Name it.";
    spec.cancelText = "Cancel";
    spec.confirmText = "Create";
    spec.fieldName = "name";
    spec.fieldValue = value;
    spec.fieldLabel = "Name";
    return spec;
  }
  // The quotes around the text make any space left by trimming visible in the log. `who` is kept
  // as a bare pointer, so callers must pass a string literal or something that lives as long.
  std::function<void(int, juce::String)> record(const char* who) {
    return [this, who](int result, juce::String text) {
      log.push_back(std::string(who) + " " + std::to_string(result) + " '" + text.toStdString() + "'");
    };
  }
  // As members of the derived fixture the dialogs are destroyed before the queue and the JUCE
  // initialiser in the base, both of which they need.
  std::unique_ptr<pelmo::WebDialog> ideaDialog, cloudDialog;
};

TEST_F(ConfirmPromptTest, SendsCancelThenConfirmAndReturnsTheTrimmedField) {
  auto spec = nameSpec("Verse");
  spec.presentation = "create-remote";
  spec.confirmOnReturn = false;
  pelmo::showConfirmDialog(editor, overlays, ideaDialog, spec, record("idea"));
  const auto dialog = overlays.activeSpec();
  EXPECT_EQ(dialog["theme"].toString(), "pelmo");
  EXPECT_EQ(dialog["presentation"].toString(), "create-remote");
  EXPECT_EQ(static_cast<int>(dialog["icon"]), 1);
  // Result, Return and Escape for each button, Cancel first. Cancel answers 0 and takes Escape;
  // Create answers 1 and has no Return key because confirmOnReturn is off.
  EXPECT_EQ(toCompactJSON(juce::Array<juce::var>{dialog["buttons"][0]["result"], dialog["buttons"][0]["returnKey"],
                                                 dialog["buttons"][0]["escapeKey"], dialog["buttons"][1]["result"],
                                                 dialog["buttons"][1]["returnKey"], dialog["buttons"][1]["escapeKey"]}),
            "[0,false,true,1,false,false]");
  EXPECT_EQ(dialog["buttons"][0]["text"].toString(), "Cancel");
  EXPECT_EQ(dialog["fields"][0]["value"].toString(), "Verse");
  // The name comes back with its outer spaces removed, and "other", which matches no field of the
  // prompt, has no effect.
  overlays.answer(1, 1, object(R"({"name":"  Chorus idea  ","other":1})"));
  EXPECT_EQ(log, (std::vector<std::string>{"idea 1 'Chorus idea'"}));
  EXPECT_EQ(ideaDialog, nullptr) << "the slot is empty before the caller hears";

  pelmo::showConfirmDialog(editor, overlays, ideaDialog, nameSpec(" Bridge "), record("idea"));
  generation = 5;  // dropped: the caller gets 0 and the field as it was
  publish();
  EXPECT_EQ(log.back(), "idea 0 'Bridge'");
}

TEST_F(ConfirmPromptTest, APromptReplacedInItsSlotIsResolvedOnceWhicheverAnswerComesFirst) {
  // Both orders run in the same fixture, with a late answer to the replaced prompt arriving after
  // or before the answer to the newer one.
  for (const bool newerFirst : {false, true}) {
    log.clear();
    // Something else holds the page, so both prompts wait in the queue.
    overlays.present(object(R"({"kind":"dialog","buttons":[]})"), nullptr);
    // Ids keep counting across the two rounds, so they are read from the queue here instead of
    // being written as numbers.
    const int blocker = activeId();
    pelmo::showConfirmDialog(editor, overlays, ideaDialog, nameSpec("first"), record("earlier"));
    const int earlierId = overlays.lastId();
    // Taking over the slot settles the first prompt inside this call: its caller hears 0 and the
    // untouched text "first".
    pelmo::showConfirmDialog(editor, overlays, ideaDialog, nameSpec("second"), record("newer"));
    const int newerId = overlays.lastId();
    EXPECT_EQ(log, (std::vector<std::string>{"earlier 0 'first'"})) << "resolved as it was replaced";
    EXPECT_EQ(overlays.waitingCount(), 1u) << "its overlay left the queue";
    overlays.answer(blocker, 0, {});
    EXPECT_EQ(activeId(), newerId);
    if (newerFirst) {
      overlays.answer(newerId, 1, object(R"({"name":"second!"})"));
      // Nothing is active any more, so the late answer is ignored. In the other branch it is
      // ignored because its id is not the active one.
      overlays.answer(earlierId, 1, object(R"({"name":"stale"})"));
    } else {
      overlays.answer(earlierId, 1, object(R"({"name":"stale"})"));
      overlays.answer(newerId, 1, object(R"({"name":"second!"})"));
    }
    // The log still has one entry per prompt, so the late answer reached neither caller.
    EXPECT_EQ(log, (std::vector<std::string>{"earlier 0 'first'", "newer 1 'second!'"}));
    EXPECT_EQ(ideaDialog, nullptr);
    EXPECT_FALSE(overlays.isActive());
  }
}

TEST_F(ConfirmPromptTest, ACallbackMayAskAgainInItsOwnSlotAndTheOtherSlotWaits) {
  // The slot is free again when the callback runs, which lets it open "two" there without settling
  // "one" a second time.
  pelmo::showConfirmDialog(editor, overlays, ideaDialog, nameSpec("one"), [this](int result, juce::String text) {
    log.push_back("one " + std::to_string(result) + " " + text.toStdString());
    pelmo::showConfirmDialog(editor, overlays, ideaDialog, nameSpec("two"), record("two"));
  });
  // A prompt in another slot replaces nothing; it only waits in the queue as id 2.
  pelmo::showConfirmDialog(editor, overlays, cloudDialog, nameSpec("cloud"), record("cloud"));
  overlays.answer(1, 1, {});
  EXPECT_EQ(activeId(), 3) << "the follow-up prompt is shown at once";
  overlays.answer(3, 0, {});
  overlays.answer(2, 1, {});
  // Answers without fields leave the text as the prompt was given it, even for the confirmed ones.
  EXPECT_EQ(log, (std::vector<std::string>{"one 1 one", "two 0 'two'", "cloud 1 'cloud'"}));
}

// The queue belongs to the fixture and outlives this owner, so the answer still arrives and finds
// its overlay, but the prompt's callback must stay silent.
TEST_F(ConfirmPromptTest, NoPromptCallbackRunsOnceTheEditorIsGone) {
  auto owner = std::make_unique<juce::Component>();
  owner->setSize(936, 460);
  pelmo::showConfirmDialog(*owner, overlays, ideaDialog, nameSpec("x"), record("gone"));
  owner.reset();
  overlays.answer(1, 1, {});
  EXPECT_TRUE(log.empty());
  ideaDialog.reset();
}

}  // namespace
