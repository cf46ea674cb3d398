// The upload flows from the window: sync guards and replies, the lost reply followed through
// status polls, publication as alternate, and cancel, each against a helper answered by hand.
#include "plugin/flows/cloud/SyncFlow.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "plugin/flows/cloud/CancelFlow.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/flows/cloud/PublishAlternateFlow.h"
#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/testing/CloudFlowFixture.h"
#include "plugin/testing/CloudHostFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::button;
using pelmo_testing::probe;

namespace {

using Origin = CorvalenCloudReplyOrigin;

// These tests drive a whole editor. Requests meant for the helper collect in `sent` in the order
// they were made, and a test replies to one by its index with `answer`, so a reply can come late,
// out of order or not at all.
class SyncFlowTest : public pelmo_testing::CloudFlowFixture {};

// Clicks the sync button once per cloud state. A refusal must send nothing and say why, and a
// start must send one request and turn the flash's button into Cancel. Two rows pin exceptions:
// unsaved changes don't stop an incomplete sync from being finished, and a first push goes through
// without a link.
TEST_F(SyncFlowTest, GuardsStopTheSyncWithTheirSentence) {
  struct Case {
    const char* name;
    CloudState state;
    bool unsaved;
    bool linked;
    const char* text;  // null: the upload starts
    // Checked for the rows that upload as well. There it is the severity of the progress flash,
    // which is warning, so a null text doesn't mean the severity is unused.
    CorvalenSeverity severity;
  };
  const Case cases[] = {
      {"unsaved ahead", CloudState::local_ahead, true, true, "Save a snapshot to sync.", CorvalenSeverity::warning},
      {"unsaved incomplete", CloudState::sync_incomplete, true, true, nullptr, CorvalenSeverity::warning},
      {"synced", CloudState::synced, false, true, "Everything up to date.", CorvalenSeverity::neutral},
      {"remote newer", CloudState::remote_newer, false, true, "Get cloud snapshots first.", CorvalenSeverity::neutral},
      {"diverged", CloudState::diverged, false, true, "Get cloud snapshots first.", CorvalenSeverity::neutral},
      {"empty", CloudState::empty, false, true, "Save a snapshot first.", CorvalenSeverity::neutral},
      {"first push without link", CloudState::first_push, false, false, nullptr, CorvalenSeverity::warning},
      {"ahead", CloudState::local_ahead, false, true, nullptr, CorvalenSeverity::warning},
  };
  for (const auto& c : cases) {
    // Rows that upload are left unanswered, and a running upload makes the next click do nothing.
    // Without this reset, the row after such an upload would see neither a request nor its
    // sentence.
    editor->syncFlow.reset();
    sent.clear();
    // An empty project id stands for having no link. It is set before the state and the click so
    // that the guards read both together.
    linkedRemote.projectId = c.linked ? "p1" : "";
    setState(c.state);
    editor->projectStatus.hasChanges = c.unsaved;
    probe(*editor).showCloudProjectOptions();
    if (c.text == nullptr) {
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_TRUE(editor->syncFlow.inProgress) << c.name;
      EXPECT_EQ(probe(*editor).flashAction(), 2) << c.name;
      EXPECT_EQ(button(*editor, "flash-copy").getButtonText(), "Cancel") << c.name;
    } else {
      EXPECT_TRUE(sent.empty()) << c.name;
      EXPECT_EQ(flashText(), c.text) << c.name;
    }
    EXPECT_EQ(flashSeverity(), c.severity) << c.name;
  }
}

// The same button has a second job: with no link in these states it asks for the list of remote
// projects instead of uploading. The request path tells the two apart, since both send exactly one
// request.
TEST_F(SyncFlowTest, WithoutALinkAndNothingToSyncTheButtonOpensTheRemoteProjectMenu) {
  linkedRemote = {};
  for (auto state : {CloudState::safe, CloudState::unlinked, CloudState::error}) {
    sent.clear();
    // The list request of the state before is never answered, so its flow would still count as
    // running. Clearing the flag by hand lets the next click send its own request.
    editor->remoteProjectFlow.requestRunning = false;
    setState(state);
    probe(*editor).showCloudProjectOptions();
    ASSERT_EQ(sent.size(), 1u) << stateName(state);
    EXPECT_EQ(sent[0].request.path, "/cloud/projects") << stateName(state);
  }
}

// The body is compared as exact text, so a renamed or added field fails here. The timeout of
// 300000 ms gives an upload five minutes, and the request is not urgent, unlike the cancel
// request, which has to get through while an upload is still running.
TEST_F(SyncFlowTest, TheRequestPostsTheProjectRootOnTheActionLane) {
  probe(*editor).showCloudProjectOptions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.path, "/cloud/sync");
  EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo"})");
  EXPECT_EQ(sent[0].request.timeoutMs, 300000);
  EXPECT_FALSE(sent[0].request.urgent);
}

// One upload per count, on the same editor. The count chooses the wording: 1 takes the singular, 3
// the plural, and 0 falls back to a sentence without a number.
TEST_F(SyncFlowTest, TheReplyFlashesTheSyncedCountAndOffersANewProjectsLink) {
  struct Case {
    int count;
    const char* text;
  };
  for (const auto& c : {Case{1, "Synced 1 checkpoint."}, Case{3, "Synced 3 checkpoints."},
                        Case{0, "Cloud sync complete."}}) {
    scheduler->advance(8000);  // past the guard of the sync the previous case confirmed
    setState(CloudState::local_ahead);
    sent.clear();
    editor->syncFlow.start();
    auto done = reply(true, CloudState::synced);
    done.syncedCheckpoints = c.count;
    // True just for the count of 3, so the link checks below apply to that case alone. The other
    // replies carry the same address without asking for it to be shown.
    done.showProjectUrl = c.count == 3;
    // The spaces around the address are deliberate: the link kept by the flow is expected without
    // them.
    done.projectUrl = " https://pelmo.test/sam/demo ";
    answer(0, done);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashSeverity(), CorvalenSeverity::success);
    EXPECT_FALSE(editor->syncFlow.inProgress);
    EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::synced);
    // A completed sync records when it was confirmed. That time starts the guard which the 8000 ms
    // advance at the top of the loop has to get past, as a later state could otherwise be held
    // back.
    EXPECT_NE(probe(*editor).cloudLink().confirmedAtMs, 0u);
    if (c.count == 3) {
      EXPECT_EQ(editor->syncFlow.projectLink, "https://pelmo.test/sam/demo");
      // The link is stored at once but waits two of the window's timer ticks, which leaves the
      // flash with the synced count on show first.
      EXPECT_EQ(editor->syncFlow.projectLinkTicks, 2);
    }
  }
}

// Three replies that publish nothing, each worded from its state. A cancellation is what the user
// asked for, so it shows as success; a mismatch is a warning, and a cloud that is ahead is an
// error. In all three the upload is over afterwards.
TEST_F(SyncFlowTest, RefusalsAndFailuresOfTheReply) {
  struct Case {
    CloudState state;
    const char* warning;
    const char* text;
    CorvalenSeverity severity;
  };
  const Case cases[] = {
      {CloudState::sync_cancelled, "", "Sync canceled. Nothing was published.", CorvalenSeverity::success},
      {CloudState::incompatible, "Different project.", "Project mismatch detected.", CorvalenSeverity::warning},
      {CloudState::remote_newer, "",
       "The cloud has snapshots this computer doesn't have yet. Get the cloud updates before uploading. Your local "
       "project and saved snapshots are safe.",
       CorvalenSeverity::error},
  };
  for (const auto& c : cases) {
    setState(CloudState::local_ahead);
    sent.clear();
    editor->syncFlow.start();
    // The cancelled state comes in a successful reply while the other two come as failures. The
    // flow therefore can't take a successful reply to mean that snapshots were uploaded.
    auto refused = reply(c.state == CloudState::sync_cancelled, c.state);
    refused.warning = c.warning;
    answer(0, refused);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashSeverity(), c.severity);
    EXPECT_FALSE(editor->syncFlow.inProgress);
  }
  // A failure the helper mapped keeps its own sentence, whatever state it names.
  setState(CloudState::local_ahead);
  sent.clear();
  editor->syncFlow.start();
  // The same state as the last row of the table, which there gave the sentence about getting cloud
  // updates. With a message and error details of its own, the reply must show that message,
  // because the state's advice would not help with a name that is taken.
  auto named = reply(false, CloudState::remote_newer);
  named.message = "An alternate idea already uses that name. Your snapshots are safe. Choose another name.";
  named.errorDetails = "Pelmo upload: alternate_name_taken";
  answer(0, named);
  EXPECT_EQ(flashText(), named.message);
}

// Losing the reply says nothing about the upload itself, so the window keeps it as running and
// lets status polls decide. The first half ends it by a poll that says synced; the second lets the
// deadline run out.
TEST_F(SyncFlowTest, ALostReplyIsFollowedThroughPollsUntilTheyAnswerOrTheDeadline) {
  editor->syncFlow.start();
  // A lost reply is built as a failure with no state, no state name and an HTTP status of 0,
  // meaning that no answer arrived. A failure that names a state is a real answer and ends the
  // upload.
  auto lost = reply(false, CloudState::notSet);
  lost.cloudStateName = {};
  lost.httpStatus = 0;
  answer(0, lost);
  EXPECT_EQ(flashText(), "Checking upload status...");
  // Cancel stays offered and enabled while the upload is followed, since it may still be running
  // in the helper.
  EXPECT_EQ(probe(*editor).flashAction(), 2);
  EXPECT_TRUE(button(*editor, "flash-copy").isEnabled());
  EXPECT_TRUE(editor->syncFlow.replyLost);
  EXPECT_FALSE(editor->syncFlow.awaitingReply);

  // A poll saying synced ends it.
  probe(*editor).applyCloudReply(reply(true, CloudState::synced), Origin::statusPoll);
  EXPECT_EQ(flashText(), "Cloud sync complete.");
  EXPECT_FALSE(editor->syncFlow.inProgress);

  // Without an answer for 60 s the window gives up; a poll saying syncing moves the deadline.
  scheduler->advance(8000);  // past the guard of the confirmed sync, so the poll below is applied
  setState(CloudState::local_ahead);
  sent.clear();
  editor->syncFlow.start();
  answer(0, lost);
  // Counting from the lost reply, the deadline is at 60 s. The syncing poll at 40 s moves it to
  // 100 s, so the upload is still followed at 80 s and given up at 101 s. Had the poll not moved
  // it, the check at 80 s would already find the upload ended.
  scheduler->advance(40000);
  probe(*editor).applyCloudReply(reply(true, CloudState::syncing), Origin::statusPoll);
  scheduler->advance(40000);
  EXPECT_TRUE(editor->syncFlow.inProgress);
  scheduler->advance(21000);
  EXPECT_FALSE(editor->syncFlow.inProgress);
  // Giving up also changes the cloud link's state, so the window doesn't go on showing the state
  // from before the upload as if it had been checked.
  EXPECT_EQ(probe(*editor).cloudLink().stateName, "linked_refresh_failed");
  EXPECT_EQ(flashText(),
            "Couldn't check upload status. The upload may still be running. Reconnect to Pelmo to check again.");
  EXPECT_EQ(flashSeverity(), CorvalenSeverity::warning);
  EXPECT_EQ(probe(*editor).flashExpiresAtMs(), 0);
}

// The folder changes while the upload waits for its reply. Applying that reply would mark the new
// folder's project as synced although nothing of it was uploaded, so the link must keep its state
// and no success may be flashed.
TEST_F(SyncFlowTest, AReplyForAFolderSinceReplacedIsIgnored) {
  editor->syncFlow.start();
  processor.setProjectFolder("/Songs/Other");
  answer(0, reply(true, CloudState::synced));
  EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::local_ahead);
  EXPECT_NE(flashText(), "Cloud sync complete.");
}

// Publication as alternate.

TEST_F(SyncFlowTest, ThePromptsNameStartsFromTheNewestNote) {
  // With no history there is no note to start from, and the prompt offers a fixed name.
  EXPECT_EQ(probe(*editor).publishFlow().prompt().fieldValue, "Alternate idea");
  CorvalenHistoryEntry entry;
  // The note is 60 letters with spaces around it, and the prompt keeps 48 of them, which is 8
  // times the 6 letters of the pattern. Trimming comes before cutting: cut first, the two leading
  // spaces would use up part of the 48 and leave 46 letters.
  entry.message = "  " + juce::String::repeatedString("abcdef", 10) + " ";
  editor->snapshotHistory.entries.add(entry);
  const auto spec = probe(*editor).publishFlow().prompt();
  EXPECT_EQ(spec.fieldValue, juce::String::repeatedString("abcdef", 8));
  EXPECT_EQ(spec.fieldName, "alternateName");
  EXPECT_EQ(spec.confirmText, "Publish");
  // A note of spaces alone is empty once trimmed, so it must give the fixed name and not an empty
  // field.
  editor->snapshotHistory.entries.getReference(0).message = "   ";
  EXPECT_EQ(probe(*editor).publishFlow().prompt().fieldValue, "Alternate idea");
}

// The prompt's answer is checked again when it arrives, and a refusal sends nothing. A result of 0
// is a cancelled prompt and 1 a confirmed one.
TEST_F(SyncFlowTest, ThePromptsAnswerChecksItsGuards) {
  struct Case {
    const char* name;
    int result;
    const char* field;
    CloudState state;
    bool unsaved;
    const char* text;
  };
  // The rows also fix the order of the guards. Cancelling wins although the name "x" would do, and
  // in the last row the state is synced, which alone gives the sentence about having no local
  // snapshots, yet the unsaved changes are named first.
  const Case cases[] = {
      {"cancelled", 0, "x", CloudState::local_ahead, false, "Publish cancelled."},
      {"blank", 1, "  ", CloudState::local_ahead, false, "Name the alternate idea first."},
      {"synced", 1, "B", CloudState::synced, false, "No local snapshots to publish as an alternate."},
      {"unsaved", 1, "B", CloudState::synced, true, "Save a snapshot before publishing an alternate."},
  };
  for (const auto& c : cases) {
    setState(c.state);
    editor->projectStatus.hasChanges = c.unsaved;
    probe(*editor).publishFlow().answer(c.result, c.field);
    EXPECT_EQ(flashText(), c.text) << c.name;
    EXPECT_TRUE(sent.empty()) << c.name;
  }
}

// A transfer asked for without a connected account starts the browser sign-in, whatever the
// account chip would offer for that state (a remembered or offline account would get the menu
// whose only entry signs out).
TEST_F(SyncFlowTest, TransfersWithoutAConnectedAccountStartTheSignIn) {
  // Three entry points that need the account: upload, download and publication. They are called
  // directly on the editor so that no menu or button rule can stop them before they reach their
  // account guard.
  const std::pair<const char*, std::function<void(CorvalenAudioProcessorEditor&)>> starts[] = {
      {"sync", [](auto& e) { e.syncFlow.start(); }},
      {"pull", [](auto& e) { e.pullFlow.start({}, false); }},
      {"publish", [](auto& e) { probe(e).publishFlow().answer(1, "B", false); }},
  };
  for (auto account : {AccountState::remembered, AccountState::offline, AccountState::signed_out}) {
    for (const auto& [name, start] : starts) {
      // A session that has begun a sign-in would carry over into the next start and could change
      // its flash, so each combination gets its own.
      session = std::make_shared<CorvalenAccountSession>(juce::File());  // one that has not begun a sign-in
      // Called again by hand, beyond the framework's own call, to set the window up afresh around
      // the new session. The cloud and account states are set after it so that the setup doesn't
      // overwrite them.
      SetUp();
      sent.clear();
      setState(CloudState::local_ahead);
      editor->accountFlow.state = account;
      editor->accountFlow.displayName = "Ada";
      start(*editor);
      // Nine combinations share these checks. The label joins the start's name with the account
      // state's number so that a failure tells which one broke.
      const auto label = juce::String(name) + " " + juce::String(static_cast<int>(account));
      EXPECT_TRUE(sent.empty()) << label;
      EXPECT_EQ(flashText(), "Preparing Pelmo sign-in...") << label;
      EXPECT_FALSE(editor->webPage.overlays.isActive()) << label;
    }
  }
}

// The project root comes before the name in the body, and the text is compared exactly. The name
// typed as " chorus b " is sent trimmed.
TEST_F(SyncFlowTest, APublicationSendsNameAfterRootAndFlashesTheRepliedName) {
  // The name in the reply wins: "Chorus B" is flashed with its capitals although "chorus b" was
  // sent. An empty name in the reply falls back to the trimmed name that was asked for, so the
  // flash never has a gap where the name belongs.
  for (const char* replied : {"Chorus B", ""}) {
    setState(CloudState::local_ahead);
    sent.clear();
    probe(*editor).publishFlow().answer(1, " chorus b ");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.path, "/cloud/publish-alternate");
    EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo","name":"chorus b"})");
    EXPECT_EQ(sent[0].request.timeoutMs, 300000);
    EXPECT_TRUE(editor->syncFlow.inProgress);
    auto done = reply(true, CloudState::synced);
    done.idea.name = replied;
    answer(0, done);
    EXPECT_EQ(flashText(), "Published " + isolatedUserText(*replied ? replied : "chorus b") + ".");
    EXPECT_EQ(flashSeverity(), CorvalenSeverity::success);
    EXPECT_EQ(probe(*editor).cloudLink().confirmedAtMs, 0u);  // no fresh-success guard for a publication
  }
}

// Cancel.

TEST_F(SyncFlowTest, CancelSendsOneRequestOnTheControlLaneAndDisablesTheButton) {
  // The upload stays unanswered throughout, which makes it `sent[0]` and the cancel `sent[1]`.
  editor->syncFlow.start();
  probe(*editor).cancelFlow().click();
  // The second click comes before the first cancel is answered and must add nothing, so two
  // requests in total means one upload and one cancel.
  probe(*editor).cancelFlow().click();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.path, "/cloud/sync/cancel");
  EXPECT_EQ(sent[1].request.body, R"({"projectRoot":"/Songs/Demo"})");
  EXPECT_TRUE(sent[1].request.urgent);
  EXPECT_EQ(sent[1].request.timeoutMs, 45000);  // longer than the helper's whole cancel budget
  EXPECT_EQ(flashText(), "Canceling cloud sync...");
  EXPECT_FALSE(button(*editor, "flash-copy").isEnabled());
  EXPECT_EQ(button(*editor, "flash-copy").getTooltip(), "Canceling cloud sync.");
  // Once cancelling is asked for, an estimate of the time left would describe an upload that is
  // meant to stop, so it is empty.
  EXPECT_TRUE(probe(*editor).cloudRemainingTimeText().isEmpty());
}

// The cancel's reply can end the upload without waiting for the upload's own reply. If the helper
// says the upload had already finished, that is reported as a success. If the cancel itself
// failed, the upload is still tracked because it may go on running.
TEST_F(SyncFlowTest, TheCancelReplyEndsTheUploadByItsState) {
  struct Case {
    bool ok;
    CloudState state;
    const char* text;
    CorvalenSeverity severity;
    bool stillTracked;
  };
  const Case cases[] = {
      {true, CloudState::sync_cancelled, "Sync canceled. Nothing was published.", CorvalenSeverity::success, false},
      {true, CloudState::synced, "Cloud sync already finished.", CorvalenSeverity::success, false},
      {false, CloudState::notSet, "cancel timed out", CorvalenSeverity::error, true},
  };
  for (const auto& c : cases) {
    editor->syncFlow.reset();
    scheduler->advance(8000);  // past the guard of the sync the previous case confirmed
    setState(CloudState::local_ahead);
    sent.clear();
    editor->syncFlow.start();
    probe(*editor).cancelFlow().click();
    auto answered = reply(c.ok, c.state);
    // Set in all three cases but expected in the flash just for the failed one. The successful
    // replies are worded from their state, whatever message they carry.
    answered.message = "cancel timed out";
    // Index 1 is the cancel. The upload at index 0 is left waiting, so what ends it here can be
    // nothing but the cancel's reply.
    answer(1, answered);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashSeverity(), c.severity);
    EXPECT_EQ(editor->syncFlow.inProgress, c.stillTracked) << c.text;
    // Cleared after a failure too. If it stayed set, Cancel would remain disabled for an upload
    // that is still running.
    EXPECT_FALSE(editor->syncFlow.cancelRequested);
    // A cancel that came too late still learned that the sync succeeded, so the link is marked and
    // its confirmation time set just as the upload's own reply would have done.
    if (c.state == CloudState::synced) {
      EXPECT_NE(probe(*editor).cloudLink().confirmedAtMs, 0u);
      EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::synced);
    }
    if (!c.ok) {
      EXPECT_EQ(probe(*editor).flashSummary(), "Could not cancel sync.");
      EXPECT_TRUE(button(*editor, "flash-copy").isEnabled());
    }
  }
}

// Both replies are on their way when the upload's own one ends it. The cancel's reply then belongs
// to nothing that runs and must be dropped.
TEST_F(SyncFlowTest, ACancelReplyAfterTheUploadEndedChangesNothing) {
  editor->syncFlow.start();
  probe(*editor).cancelFlow().click();
  answer(0, reply(true, CloudState::sync_cancelled));
  ASSERT_FALSE(editor->syncFlow.inProgress);
  // Moves the link to a state that neither reply names. If the late cancel reply were applied, the
  // link would become synced and the flash would say that the sync had already finished, so both
  // checks below would notice.
  probe(*editor).applyCloudReply(reply(true, CloudState::linked), Origin::statusPoll);
  answer(1, reply(true, CloudState::synced));
  EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::linked);
  EXPECT_EQ(flashText(), "Sync canceled. Nothing was published.");
}

}  // namespace

namespace {

// The menus and questions here are overlays on the editor's page. The tests read the overlay's
// data and answer it by number: 0 dismisses it, and a menu's entries count from 1.
class SyncMenuTest : public pelmo_testing::CloudFlowFixture {
 protected:
  // The flag is a boolean in the overlay's data, and JUCE turns a boolean into the text "1" or
  // "0". That is why the table below holds texts.
  juce::String itemEnabled(int index) const { return overlay()["items"][index]["enabled"].toString(); }
};

// The menu opens even when neither entry can be used, and shows them disabled. The rows keep the
// entries apart: an incomplete sync with unsaved changes can be finished but not published, and a
// first push can be uploaded but has nothing ahead of a cloud copy to publish as an alternate.
TEST_F(SyncMenuTest, TheMenuGuardsAndItsEntries) {
  struct Case {
    const char* name;
    CloudState state;
    bool unsaved;
    bool busy;
    const char* syncEnabled;     // null: no menu
    const char* publishEnabled;  // "1" or "0"
  };
  const Case cases[] = {
      {"ahead, saved", CloudState::local_ahead, false, false, "1", "1"},
      {"ahead, unsaved", CloudState::local_ahead, true, false, "0", "0"},
      {"incomplete, unsaved", CloudState::sync_incomplete, true, false, "1", "0"},
      {"first push", CloudState::first_push, false, false, "1", "0"},
      {"synced", CloudState::synced, false, false, "0", "0"},
      {"busy", CloudState::local_ahead, false, true, "0", "0"},
  };
  for (const auto& c : cases) {
    sent.clear();
    setState(c.state);
    editor->projectStatus.hasChanges = c.unsaved;
    // The idea action is started and not ended within the loop, so the busy row has to stay last.
    // A row after it would find both entries disabled too.
    if (c.busy) pelmo_testing::startIdeaAction(*editor);
    probe(*editor).showCloudSyncMenu();
    ASSERT_TRUE(editor->webPage.overlays.isActive()) << c.name;
    EXPECT_EQ(overlayEntries().joinIntoString("|"), "Sync snapshots|Publish local snapshots as alternate...");
    EXPECT_EQ(itemEnabled(0), c.syncEnabled) << c.name;
    EXPECT_EQ(itemEnabled(1), c.publishEnabled) << c.name;
    // Closes the menu without choosing. The next row needs to open its own menu, and dismissing
    // one must send nothing.
    answerOverlay(0);
    EXPECT_TRUE(sent.empty()) << c.name;
  }

  // Ends the action left running by the busy row, so that the missing folder is the one thing that
  // stops the menu.
  editor->ideaFlow.end();
  probe(*editor).hasProjectFolder() = false;
  probe(*editor).showCloudSyncMenu();
  EXPECT_EQ(flashText(), "Save this Ableton project first.");
  EXPECT_FALSE(editor->webPage.overlays.isActive());

  // Nothing to sync to: the remote project menu instead.
  probe(*editor).hasProjectFolder() = true;
  linkedRemote = {};
  setState(CloudState::unlinked);
  probe(*editor).showCloudSyncMenu();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.path, "/cloud/projects");
}

// Follows both entries to the request they lead to. Choosing the first uploads at once, while the
// second asks for a name before anything is sent.
TEST_F(SyncMenuTest, ItsEntriesSyncOrAskForTheAlternatesName) {
  setState(CloudState::local_ahead);
  probe(*editor).showCloudSyncMenu();
  answerOverlay(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.path, "/cloud/sync");

  // The upload from the first half is unanswered and would keep the flow busy, which disables the
  // publish entry. Its request stays in `sent`, so the publication is found at index 1.
  editor->syncFlow.reset();
  setState(CloudState::local_ahead);
  probe(*editor).showCloudSyncMenu();
  answerOverlay(2);
  EXPECT_EQ(overlayTitle(), "Publish as alternate");
  answerOverlay(1, fields("alternateName", "Night"));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.body, R"({"projectRoot":"/Songs/Demo","name":"Night"})");
}

// A mismatch speaks twice: a short sentence in the flash, and a question whose message is the
// warning from the reply. The pass with choice 1 goes on to create a project, and the pass with 0
// closes the question.
TEST_F(SyncMenuTest, AMismatchedUploadOffersANewCloudProject) {
  for (int choice : {1, 0}) {
    sent.clear();
    editor->syncFlow.reset();
    setState(CloudState::local_ahead);
    editor->syncFlow.start();
    auto refused = reply(false, CloudState::incompatible);
    refused.warning = "This set belongs to another project.";
    answer(0, refused);
    EXPECT_EQ(flashText(), "Project mismatch detected.");
    EXPECT_EQ(overlayTitle(), "Project mismatch detected");
    EXPECT_EQ(overlay()["message"].toString(), "This set belongs to another project.");
    EXPECT_EQ(overlayEntries().joinIntoString("|"), "Create new cloud project|OK");
    answerOverlay(choice);
    // After choice 1 an overlay is still active, but it is a different one, which the title check
    // below confirms. After choice 0 none is left.
    EXPECT_EQ(editor->webPage.overlays.isActive(), choice == 1);
    if (choice == 1) {
      EXPECT_EQ(overlayTitle(), "Create remote project");
      // Dismisses the creation prompt so that the second pass starts with no overlay open.
      answerOverlay(0);
    }
  }
}

}  // namespace

namespace {

using ReplyOrigin = CorvalenCloudReplyOrigin;

// The sync and cancel flows alone, against a host without a window: a linked project with
// saved snapshots ahead of the cloud, a connected account and an online helper.
class SyncFlowAloneTest : public pelmo_testing::CloudHostFixture {
 protected:
  // The fixture's host starts with local snapshots ahead of the cloud, the state in which an
  // upload may go ahead, so a test changes just the fact it is about.
  SyncFlowAloneTest() : CloudHostFixture(CloudState::local_ahead) {}
  // Starts an upload and forgets what starting it asked of the window.
  void startUpload() {
    // Expects an empty job queue and no upload before the call. A failed assertion in this helper
    // leaves the helper but not the test that called it, so later checks of that test may fail as
    // a consequence.
    sync.start();
    ASSERT_EQ(host.jobs.size(), 1u);
    ASSERT_TRUE(sync.inProgress);
    // Dropping the start's own flashes, stages and refreshes lets a test count what the reply
    // alone brings about.
    host.flashes.clear();
    host.stages.clear();
    host.refreshes.clear();
  }

  // Declared before the other two flows because both are built with it, and members are
  // constructed in the order they are declared. The host belongs to the base class, so it exists
  // before any of them.
  CorvalenSyncFlow sync{host, host.cloud, host.transfer, host.clock(), host.newProjectOffer()};
  CorvalenCancelFlow cancel{host, host.cloud, sync};
  CorvalenPublishAlternateFlow publish{host, host.cloud, sync};
};

// The upload's guards without a window around them, in four parts: refusals that must leave the
// host as it was, a missing account, the two exceptions to the refusals, and the request and
// display of an upload that starts.
TEST_F(SyncFlowAloneTest, AClickUploadsOnlyWhenEveryGuardHolds) {
  struct Case {
    const char* name;
    std::function<void(pelmo_testing::FakeFlowHost&, CorvalenSyncFlow&)> change;
    const char* flash;  // null: nothing is said
    CorvalenSeverity severity;
    bool timed;
  };
  // Makes the change for a row from a state alone. It writes to the host it is handed and not
  // through the fixture's `setState`, since the rows work on copies. The state and its name are
  // set together because the flow's link rule also reads the name.
  const auto state = [](CloudState s) {
    return [s](pelmo_testing::FakeFlowHost& h, CorvalenSyncFlow&) {
      h.windowFacts.cloudState = s;
      h.windowFacts.cloudStateName = corvalenStateDetail::stateName(cloudStateNames, s);
    };
  };
  // A null flash means that the click is ignored without a word, as when something already runs.
  // The sentences are for conditions the user can act on, apart from "Everything up to date.",
  // which is plain news and the one timed flash in the table.
  const Case refused[] = {
      {"checking", state(CloudState::checking), nullptr, {}, false},
      {"uploading", [](auto&, auto& f) { f.start(); }, nullptr, {}, false},
      {"remote request", [](auto& h, auto&) { h.windowFacts.remoteRequestRunning = true; }, nullptr, {}, false},
      {"download", [](auto& h, auto&) { h.windowFacts.downloadRunning = true; }, nullptr, {}, false},
      {"idea action", [](auto& h, auto&) { h.windowFacts.ideaActionRunning = true; }, nullptr, {}, false},
      {"saving", [](auto& h, auto&) { h.windowFacts.saveRunning = true; }, nullptr, {}, false},
      {"no folder", [](auto& h, auto&) { h.folder = "  "; }, nullptr, {}, false},
      {"unsaved changes", [](auto& h, auto&) { h.windowFacts.projectHasChanges = true; }, "Save a snapshot to sync.",
       CorvalenSeverity::warning, false},
      {"synced", state(CloudState::synced), "Everything up to date.", CorvalenSeverity::neutral, true},
      {"empty", state(CloudState::empty), "Save a snapshot first.", CorvalenSeverity::neutral, false},
      {"remote newer", state(CloudState::remote_newer), "Get cloud snapshots first.", CorvalenSeverity::neutral, false},
      {"diverged", state(CloudState::diverged), "Get cloud snapshots first.", CorvalenSeverity::neutral, false},
  };
  for (const auto& c : refused) {
    // Copying the fixture's host gives each row the ready state again, with nothing left from the
    // row before, and leaves `host` itself unused for the upload at the end of the test.
    auto refusing = host;  // the ready window, changed by the case
    CorvalenSyncFlow refusingFlow{refusing, refusing.cloud, refusing.transfer, refusing.clock()};
    c.change(refusing, refusingFlow);
    // What an upload the case started queued and showed stays; the refused start adds nothing.
    const auto queued = refusing.jobs.size();
    const bool polling = refusing.transfer.pollActive;
    // Makes sure of the setup: a job is queued exactly when the row's change started an upload. A
    // row whose change failed to take effect in that respect would be found here.
    EXPECT_EQ(queued != 0, refusingFlow.inProgress) << c.name;
    refusing.flashes.clear();
    refusing.stages.clear();
    refusingFlow.start();
    EXPECT_EQ(refusing.jobs.size(), queued) << c.name;
    EXPECT_TRUE(refusing.stages.empty()) << c.name;
    EXPECT_EQ(refusing.transfer.pollActive, polling) << c.name;
    if (c.flash == nullptr) {
      EXPECT_TRUE(refusing.flashes.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(refusing.flashes.size(), 1u) << c.name;
    EXPECT_EQ(refusing.flashes[0].text, c.flash) << c.name;
    EXPECT_EQ(refusing.flashes[0].severity, c.severity) << c.name;
    EXPECT_EQ(refusing.flashes[0].timed, c.timed) << c.name;
  }

  // A missing account is neither silent nor a sentence: the flow asks the host once to connect it
  // and queues no upload.
  auto signedOut = host;
  signedOut.windowFacts.accountConnected = false;
  CorvalenSyncFlow signedOutFlow{signedOut, signedOut.cloud, signedOut.transfer, signedOut.clock()};
  signedOutFlow.start();
  EXPECT_EQ(signedOut.accountConnections, 1);
  EXPECT_TRUE(signedOut.jobs.empty());

  // Unsaved changes do not hold back finishing an upload that stopped halfway, nor does a
  // state the link refuses when there is no link.
  for (const auto& [s, linked] : {std::pair{CloudState::sync_incomplete, true}, {CloudState::remote_newer, false}}) {
    // Two passes, each with a condition that refuses in the table above. Unsaved changes are set
    // just for the incomplete sync. A cloud that is newer refuses only through a link, and the
    // second pass has none.
    auto finishing = host;
    finishing.windowFacts.projectHasChanges = s == CloudState::sync_incomplete;
    finishing.windowFacts.hasRemoteProjectId = linked;
    finishing.windowFacts.cloudState = s;
    CorvalenSyncFlow finishingFlow{finishing, finishing.cloud, finishing.transfer, finishing.clock()};
    finishingFlow.start();
    EXPECT_EQ(finishing.jobs.size(), 1u) << static_cast<int>(s);
  }

  // Back on the fixture's own host, which is still in its ready state because the cases above
  // changed copies.
  sync.start();
  ASSERT_EQ(host.cloudRequests.size(), 1u);
  EXPECT_EQ(host.cloudRequests[0].path, "/cloud/sync");
  EXPECT_EQ(host.cloudRequests[0].body, R"({"projectRoot":"/Songs/Demo"})");
  EXPECT_EQ(host.cloudRequests[0].timeoutMs, 300000);
  EXPECT_FALSE(host.cloudRequests[0].urgent);
  EXPECT_TRUE(sync.inProgress);
  EXPECT_TRUE(sync.awaitingReply);
  // Its progress and poll start, the flash says its planning and offers Cancel.
  EXPECT_TRUE(host.transfer.pollActive);
  EXPECT_EQ(host.transfer.progress.record.stage, "planning");
  EXPECT_TRUE(host.lastFlash().startsWith("Preparing upload")) << host.lastFlash();
  ASSERT_EQ(host.stages.size(), 1u);
  EXPECT_TRUE(host.stages[0].startsUpload);
  EXPECT_TRUE(host.stages[0].offersCancel);
  EXPECT_TRUE(host.stages[0].cancel.enabled);
  EXPECT_GE(host.stateChanges, 1);
  EXPECT_TRUE(sync.busy());
  sync.start();
  EXPECT_EQ(host.jobs.size(), 1u) << "a second click while uploading";
}

// Each row is a full upload on the same flow, so the table also shows that one outcome leaves
// nothing behind that spoils the next.
TEST_F(SyncFlowAloneTest, TheReplyEndsTheUploadWithItsOutcome) {
  struct Case {
    const char* name;
    bool ok;
    CloudState state;
    const char* warning;
    const char* flash;
    CorvalenSeverity severity;
    bool kept;        // a failure stays until replaced
    bool offersNew;   // a new remote project is offered
  };
  const Case cases[] = {
      {"synced", true, CloudState::synced, "", "Synced 2 checkpoints.", CorvalenSeverity::success, false, false},
      {"cancelled", true, CloudState::sync_cancelled, "", "Sync canceled. Nothing was published.",
       CorvalenSeverity::success, false,
       false},
      {"mismatch", false, CloudState::incompatible, "Another project's set.", "Project mismatch detected.",
       CorvalenSeverity::warning, false, true},
      {"cloud ahead", false, CloudState::remote_newer, "",
       "The cloud has snapshots this computer doesn't have yet. Get the cloud updates before uploading. Your local "
       "project and saved snapshots are safe.",
       CorvalenSeverity::error, true, false},
  };
  // Gathers links over all the rows. Each reply carries an address and asks for it to be shown, so
  // the single entry expected at the end proves that refusals offer none.
  std::vector<juce::String> offeredLinks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.appliedReplies.clear();
    setState(CloudState::local_ahead);
    startUpload();
    auto answered = reply(c.ok, c.state);
    answered.warning = c.warning;
    answered.syncedCheckpoints = 2;
    answered.showProjectUrl = true;
    answered.projectUrl = "https://pelmo.test/sam/demo";
    host.answer(answered);
    EXPECT_FALSE(sync.inProgress);
    EXPECT_FALSE(host.transfer.pollActive);
    ASSERT_EQ(host.stages.size(), 1u);
    EXPECT_TRUE(host.stages[0].endsCancel) << "a flash that offers Cancel is cleared";
    // Refusals are applied to the cloud link as well, under the same origin as a success, since
    // they too tell what state the project is in.
    ASSERT_EQ(host.appliedReplies.size(), 1u);
    EXPECT_EQ(host.appliedReplies[0].origin, ReplyOrigin::sync);
    EXPECT_EQ(host.lastFlash(), c.flash);
    EXPECT_EQ(host.flashes.back().severity, c.severity);
    EXPECT_EQ(host.flashes.back().kept, c.kept);
    EXPECT_EQ(host.newRemoteProjectOffers.size(), c.offersNew ? 1u : 0u);
    host.newRemoteProjectOffers.clear();
    if (sync.projectLink.isNotEmpty()) {
      EXPECT_EQ(sync.projectLinkTicks, 2) << "the link waits two ticks after the sync's flash";
      // Takes the link out of the flow while storing it. Left in place, it would still be there in
      // the next row and be counted a second time.
      offeredLinks.push_back(std::exchange(sync.projectLink, {}));
    }
  }
  EXPECT_EQ(offeredLinks, std::vector<juce::String>{"https://pelmo.test/sam/demo"}) << "only a success offers it";
  // Belongs to the last row, the cloud that is ahead. The flash has the readable sentence, and the
  // summary holds the technical details and the HTTP status.
  EXPECT_EQ(host.flashes.back().summary, "Pelmo upload: cloud_history_changed\nHTTP status: 502");
}

// The states of a followed upload seen from the flow itself: the reply is lost, a poll extends the
// wait, a poll ends it, and then one starts that this window never asked for.
TEST_F(SyncFlowAloneTest, ALostReplyIsFollowedThroughPollsUntilOneSaysItEnded) {
  startUpload();
  host.now = 5000;
  host.answer(lost());
  EXPECT_TRUE(sync.inProgress);
  EXPECT_TRUE(sync.followedThroughPolls());
  // The deadline is an absolute time: lost at 5000 ms plus 60000 ms of waiting makes 65000.
  EXPECT_DOUBLE_EQ(sync.followDeadlineMs, 65000);
  EXPECT_EQ(host.stageTexts(), juce::StringArray{"Checking upload status..."}) << "in place";
  EXPECT_TRUE(host.stages.back().offersCancel);
  // The running upload's flash has its text changed through the stage and no new flash is made, so
  // the progress and its Cancel remain where they are.
  EXPECT_TRUE(host.flashes.empty());
  EXPECT_TRUE(host.transfer.pollActive);
  // A status check is asked for right away, because polls are now the one source that can tell how
  // the upload ended.
  EXPECT_EQ(host.refreshes, std::vector<int>{corvalenPoll::cloudStatus});
  EXPECT_TRUE(host.appliedReplies.empty());

  // At 30000 ms the new deadline is 30000 + 60000 = 90000. It is counted from the poll and not
  // added to the old 65000.
  host.now = 30000;
  sync.pollSaysSyncing();
  EXPECT_DOUBLE_EQ(sync.followDeadlineMs, 90000) << "a poll that says it runs moves the deadline";

  // The poll says it failed: the lost reply's status explains it.
  sync.endFollowed(reply(true, CloudState::local_ahead), CloudState::local_ahead);
  EXPECT_FALSE(sync.inProgress);
  EXPECT_FALSE(sync.followedThroughPolls());
  EXPECT_EQ(host.lastFlash(), "Couldn't upload your snapshots. Your snapshots are safe. Try again.");
  EXPECT_EQ(host.flashes.back().summary, "Pelmo upload: helper_response_unavailable\nHTTP status: 0");
  EXPECT_TRUE(host.flashes.back().kept);

  // An upload the window never started, found by a poll, is followed the same way.
  sync.pollSaysSyncing();
  EXPECT_TRUE(sync.inProgress);
  EXPECT_TRUE(sync.followedThroughPolls());
  // No reply with a count exists for an upload found by a poll, so its success uses the sentence
  // without a number.
  sync.endFollowed(reply(true, CloudState::synced), CloudState::synced);
  EXPECT_EQ(host.lastFlash(), "Cloud sync complete.");
  EXPECT_TRUE(host.flashes.back().timed);
}

// Two ways for a reply to arrive too late. In the first the folder has changed; in the second the
// folder is the same, but the upload has been abandoned. Both replies claim success and must
// change nothing.
TEST_F(SyncFlowAloneTest, RepliesOfAnEndedUploadOrAnotherFolderChangeNothing) {
  startUpload();
  host.folder = "/Songs/Other";
  host.answer(reply(true, CloudState::synced));
  EXPECT_TRUE(host.appliedReplies.empty());
  EXPECT_TRUE(host.flashes.empty());
  EXPECT_TRUE(host.stages.empty());

  host.folder = "/Songs/Demo";
  // The second half needs a flow without an upload, or `startUpload` would fail its own checks.
  sync.reset();
  startUpload();
  sync.abandon();  // the window moved to another idea
  EXPECT_FALSE(sync.inProgress);
  // The folder matches this time, so the folder check can't catch the reply. It is the upload's
  // operation, made stale by `abandon`, that has to.
  host.answer(reply(true, CloudState::synced));
  EXPECT_TRUE(host.appliedReplies.empty());
  EXPECT_TRUE(host.flashes.empty());
}

// Asks the flow's rules directly, without clicking. The facts are changed step by step and carry
// over, so the order of the lines matters.
TEST_F(SyncFlowAloneTest, TheMenuEntriesAndWhetherTheButtonNeedsARemoteProject) {
  EXPECT_TRUE(sync.syncEntryEnabled());
  EXPECT_TRUE(sync.publishEntryEnabled());
  host.windowFacts.projectHasChanges = true;
  EXPECT_FALSE(sync.syncEntryEnabled());
  EXPECT_FALSE(sync.publishEntryEnabled());
  setState(CloudState::sync_incomplete);
  // Unsaved changes are still set from above. An incomplete sync may be finished regardless, while
  // a publication would still be refused.
  EXPECT_TRUE(sync.syncEntryEnabled());
  host.windowFacts.projectHasChanges = false;
  setState(CloudState::synced);
  EXPECT_FALSE(sync.syncEntryEnabled());
  EXPECT_FALSE(sync.publishEntryEnabled());

  EXPECT_FALSE(sync.needsRemoteProject());
  // The link goes away while the state is still synced from the lines above. This shows that a
  // missing link alone does not send the button to the remote project menu.
  host.windowFacts.hasRemoteProjectId = false;
  EXPECT_FALSE(sync.needsRemoteProject()) << "synced comes before safe";
  for (auto s : {CloudState::safe, CloudState::unlinked, CloudState::error}) {
    setState(s);
    EXPECT_TRUE(sync.needsRemoteProject()) << static_cast<int>(s);
  }
  // The state is still error, the last of the loop, so the link is all that changes between the
  // loop's answer and this one.
  host.windowFacts.hasRemoteProjectId = true;
  EXPECT_FALSE(sync.needsRemoteProject());
  // The project id is still there, but the state's name says that the project it points to is
  // missing. The rule must read the name and not trust the id alone.
  host.windowFacts.cloudStateName = "remote_missing";
  EXPECT_TRUE(sync.needsRemoteProject()) << "a link to a missing remote project is no link";
}

// The sync button's rule over the flow's own upload and what else the window runs: the first
// condition that fails names the tooltip, and only a ready button is accented.
TEST_F(SyncFlowAloneTest, TheButtonsRuleFollowsTheUploadAndTheWindow) {
  struct Case {
    const char* name;
    std::function<void(pelmo_testing::FakeFlowHost&, CorvalenSyncFlow&)> change;
    // `enabled` and `ready` differ on purpose. While something runs, the button stays enabled but
    // is not ready. It is disabled in the rows with no connected account, no folder or no link.
    // With unsaved changes the menu can still be opened although the button is not ready.
    bool visible, enabled, ready, menuEnabled, busy;
    const char* tooltip;
    const char* menuTooltip;
  };
  // Here the fixture's `setState` is right, because these rows change the fixture's own host and
  // flow and not copies.
  const auto state = [this](CloudState s) { return [this, s](auto&, auto&) { setState(s); }; };
  // Rows with two conditions pin their order: a check in progress with the account not connected
  // shows the account's tooltip while still counting as busy. An upload of this flow and a
  // download elsewhere in the window share one tooltip.
  const Case cases[] = {
      {"ready", [](auto&, auto&) {}, true, true, true, true, false, "Sync new snapshots.", "More sync options."},
      {"its upload runs", [](auto&, auto& f) { f.start(); }, true, true, false, false, true,
       "Transfer in progress.", "Transfer in progress."},
      {"a download runs", [](auto& h, auto&) { h.windowFacts.downloadRunning = true; }, true, true, false, false, true,
       "Transfer in progress.", "Transfer in progress."},
      {"a remote request runs", [](auto& h, auto&) { h.windowFacts.remoteRequestRunning = true; }, true, true, false,
       false, true, "Checking cloud snapshots.", "Checking cloud snapshots."},
      {"saving", [](auto& h, auto&) { h.windowFacts.saveRunning = true; }, true, true, false, false, true,
       "Saving snapshot...", "Saving snapshot..."},
      {"idea action", [](auto& h, auto&) { h.windowFacts.ideaActionRunning = true; }, true, true, false, false, true,
       "Finish changing ideas before syncing.", "Finish changing ideas before syncing."},
      {"unsaved changes", [](auto& h, auto&) { h.windowFacts.projectHasChanges = true; }, true, true, false, true,
       false, "Save a snapshot to sync.", "More sync options."},
      {"unsaved changes, sync incomplete",
       [this](auto& h, auto&) {
         h.windowFacts.projectHasChanges = true;
         setState(CloudState::sync_incomplete);
       },
       true, true, true, true, false, "Finish sync.", "More sync options."},
      {"up to date", state(CloudState::synced), true, true, false, true, false, "Everything up to date.",
       "More sync options."},
      {"checking", state(CloudState::checking), true, true, false, false, true, "Checking sync status...",
       "Checking sync status..."},
      {"checking, signed out",
       [this](auto& h, auto&) {
         setState(CloudState::checking);
         h.windowFacts.accountConnected = false;
         h.windowFacts.accountStateConfirmed = true;
         h.windowFacts.accountSignInPending = true;
       },
       true, false, false, false, true, "Connecting your Pelmo account...", "Connecting your Pelmo account..."},
      {"signed out", [](auto& h, auto&) { h.windowFacts.accountConnected = false; }, true, false, false, false, false,
       "Connect your Pelmo account before syncing.", "Connect your Pelmo account before syncing."},
      {"blank folder", [](auto& h, auto&) { h.folder = "  "; }, true, false, false, false, false,
       "Save this Ableton project first.", "Save this Ableton project first."},
      {"no link, unlinked",
       [this](auto& h, auto&) {
         h.windowFacts.hasRemoteProjectId = false;
         setState(CloudState::unlinked);
       },
       false, false, false, false, false, "Create or connect a remote project.", "More sync options."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears every fact a row before may have set, and the setup after it fills in the ready
    // window again. Without this, one row's running save or missing account would decide the
    // tooltip of the next.
    host.windowFacts = {};
    SetUp();
    sync.reset();  // the upload a case before started
    c.change(host, sync);
    // The table's states (local_ahead, sync_incomplete) accent a ready button: accent is ready.
    expectSplitRule(sync.control(), c.visible, c.enabled, c.ready, c.ready, c.menuEnabled, c.busy, c.tooltip,
                    c.menuTooltip);
  }
}

// The cancel flow acts on the upload through the sync flow's state. Before any upload has started,
// a click must queue nothing.
TEST_F(SyncFlowAloneTest, CancelAsksOnceOnTheControlLaneAndItsReplyEndsTheUpload) {
  cancel.click();
  EXPECT_TRUE(host.jobs.empty()) << "nothing to cancel";

  struct Case {
    bool ok;
    CloudState state;
    const char* flash;
    ReplyOrigin origin;
    bool stillUploading;
  };
  // The origin tells the link how much a reply proves. A sync that had already finished is applied
  // as a sync's own result, and a cancellation as a user action. The origin in the failed row is
  // not compared, because a failed cancel applies nothing.
  const Case cases[] = {
      {true, CloudState::sync_cancelled, "Sync canceled. Nothing was published.", ReplyOrigin::userAction, false},
      {true, CloudState::synced, "Cloud sync already finished.", ReplyOrigin::sync, false},
      {false, CloudState::notSet, "cancel timed out", ReplyOrigin::userAction, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flash);
    sync.reset();
    setState(CloudState::local_ahead);
    // Upload jobs must be gone before `startUpload`, which expects exactly one. The requests are
    // cleared too, so that index 1 below is this row's cancel.
    host.jobs.clear();
    host.cloudRequests.clear();
    host.appliedReplies.clear();
    startUpload();
    EXPECT_TRUE(cancel.control().enabled);
    cancel.click();
    cancel.click();
    ASSERT_EQ(host.cloudRequests.size(), 2u) << "one cancel per upload";
    EXPECT_EQ(host.cloudRequests[1].path, "/cloud/sync/cancel");
    EXPECT_EQ(host.cloudRequests[1].body, R"({"projectRoot":"/Songs/Demo"})");
    EXPECT_TRUE(host.cloudRequests[1].urgent);
    EXPECT_EQ(host.cloudRequests[1].timeoutMs, 45000);
    EXPECT_EQ(host.stageTexts(), juce::StringArray{"Canceling cloud sync..."}) << "in place";
    EXPECT_TRUE(host.stages.back().offersCancel);
    EXPECT_FALSE(host.stages.back().cancel.enabled);
    EXPECT_EQ(host.stages.back().cancel.tooltip, "Canceling cloud sync.");
    EXPECT_FALSE(cancel.control().enabled);
    EXPECT_EQ(cancel.control().tooltip, "Canceling cloud sync.");

    // The host answers the job at the front of its queue. With the upload's job removed, the next
    // answer goes to the cancel.
    host.jobs.pop_front();  // the upload's own reply has not come
    auto answered = reply(c.ok, c.state);
    answered.message = "cancel timed out";
    host.answer(answered);
    EXPECT_FALSE(sync.cancelRequested);
    EXPECT_EQ(sync.inProgress, c.stillUploading);
    EXPECT_EQ(host.lastFlash(), c.flash);
    if (c.ok) {
      ASSERT_EQ(host.appliedReplies.size(), 1u);
      EXPECT_EQ(host.appliedReplies[0].origin, c.origin);
      // The state after a cancel is worth checking with the cloud, so a status refresh follows
      // both successful replies.
      EXPECT_EQ(host.refreshes, std::vector<int>{corvalenPoll::cloudStatus});
    } else {
      EXPECT_TRUE(host.appliedReplies.empty());
      EXPECT_EQ(host.flashes.back().severity, CorvalenSeverity::error);
      EXPECT_EQ(host.flashes.back().summary, "Could not cancel sync.");
      EXPECT_TRUE(cancel.control().enabled) << "a failed cancel may be asked again";
    }
  }

  // A cancel reply after the upload ended, or for a folder the window has left, is dropped.
  for (const bool moved : {false, true}) {
    sync.reset();
    setState(CloudState::local_ahead);
    host.jobs.clear();
    host.folder = "/Songs/Demo";
    startUpload();
    cancel.click();
    host.jobs.pop_front();
    if (moved) {
      host.folder = "/Songs/Other";
    } else {
      sync.reset();
    }
    // Cleared after the cancel's click and the change, so that anything found below came from the
    // late reply.
    host.flashes.clear();
    host.appliedReplies.clear();
    host.answer(reply(true, CloudState::synced));
    EXPECT_TRUE(host.flashes.empty()) << moved;
    EXPECT_TRUE(host.appliedReplies.empty()) << moved;
  }
}

// Takes a publication from its question to its end. It has its own request and closing words but
// starts, shows and loses its reply through the sync flow's upload state.
TEST_F(SyncFlowAloneTest, APublicationAsksForItsNameAndIsTrackedAsAnUpload) {
  EXPECT_EQ(publish.prompt().fieldValue, "Alternate idea");
  host.windowFacts.newestSnapshotNote = "  " + juce::String::repeatedString("abcdef", 10) + " ";
  EXPECT_EQ(publish.prompt().fieldValue, juce::String::repeatedString("abcdef", 8));

  // From the diverged pull's question only, a diverged project may publish.
  setState(CloudState::diverged);
  // The scripted answer is used as soon as the question is asked, so `ask` runs through to the
  // answer's guards before it returns.
  host.scriptedAnswers.push_back({1, " Night "});
  publish.ask();
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.questions[0].slot, CorvalenPromptSlot::cloud);
  EXPECT_EQ(host.questions[0].fieldName, "alternateName");
  // The question was asked and answered, and the refusal came afterwards: a diverged project is
  // not simply ahead of the cloud, so a plain request to publish is turned down.
  EXPECT_TRUE(host.jobs.empty());
  EXPECT_EQ(host.lastFlash(), "No local snapshots to publish as an alternate.");

  host.scriptedAnswers.push_back({1, " Night "});
  // The argument lifts that one guard. State and answer are the same as before, yet now the
  // request is sent, with the name trimmed.
  publish.ask(true);
  ASSERT_EQ(host.cloudRequests.size(), 1u);
  EXPECT_EQ(host.cloudRequests[0].path, "/cloud/publish-alternate");
  EXPECT_EQ(host.cloudRequests[0].body, R"({"projectRoot":"/Songs/Demo","name":"Night"})");
  EXPECT_TRUE(sync.inProgress);
  EXPECT_TRUE(host.transfer.pollActive);
  ASSERT_FALSE(host.stages.empty());
  EXPECT_TRUE(host.stages.back().startsUpload);

  host.stages.clear();
  // The publication succeeds although the project is still diverged: the snapshots went to an
  // alternate, which does not settle the difference. Success must therefore not be judged by a
  // synced state.
  auto done = reply(true, CloudState::diverged);
  done.idea.name = "Night B";
  host.answer(done);
  EXPECT_FALSE(sync.inProgress);
  EXPECT_FALSE(host.transfer.pollActive);
  ASSERT_EQ(host.stages.size(), 1u);
  EXPECT_TRUE(host.stages[0].endsCancel);
  EXPECT_EQ(host.lastFlash(), "Published " + isolatedUserText("Night B") + ".");
  ASSERT_EQ(host.appliedReplies.size(), 1u);
  EXPECT_EQ(host.appliedReplies[0].origin, ReplyOrigin::userAction) << "no fresh-success guard for a publication";
  ASSERT_FALSE(host.refreshes.empty());
  // A publication adds an idea as well as changing the cloud, so three kinds of refresh are joined
  // into one request.
  EXPECT_EQ(host.refreshes.back(), corvalenPoll::ideas | corvalenPoll::status | corvalenPoll::cloudStatus);

  // Its lost reply is followed as an upload's is.
  setState(CloudState::local_ahead);
  publish.answer(1, "Night");
  host.answer(lost());
  EXPECT_TRUE(sync.followedThroughPolls());

  // Ends the followed upload. Left running, it would block the next answers for a reason other
  // than the one being tested.
  sync.reset();
  publish.answer(0, "Night");
  EXPECT_EQ(host.lastFlash(), "Publish cancelled.");
  host.windowFacts.ideaActionRunning = true;
  // The name is valid and the state allows publishing, so the running idea action is what stops
  // this one.
  publish.answer(1, "Night");
  EXPECT_TRUE(host.jobs.empty()) << "nothing while another action holds the cloud";
}

}  // namespace
