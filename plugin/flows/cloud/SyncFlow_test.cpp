// The upload flows from the window: sync guards and replies, the lost reply followed through
// status polls, publication as alternate, and cancel, each against a helper answered by hand.
#include <gtest/gtest.h>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/testing/CloudFlowFixture.h"

namespace {

using Origin = CorvalenAudioProcessorEditor::CloudResultOrigin;
using pelmo_testing::amberColour;
using pelmo_testing::greyColour;
using pelmo_testing::redColour;
using pelmo_testing::tealColour;

class SyncFlowTest : public pelmo_testing::CloudFlowFixture {};

TEST_F(SyncFlowTest, GuardsStopTheSyncWithTheirSentence) {
  struct Case {
    const char* name;
    CloudState state;
    bool unsaved;
    bool linked;
    const char* text;  // null: the upload starts
    juce::Colour colour;
  };
  const Case cases[] = {
      {"unsaved ahead", CloudState::local_ahead, true, true, "Save a snapshot to sync.", amberColour},
      {"unsaved incomplete", CloudState::sync_incomplete, true, true, nullptr, amberColour},
      {"synced", CloudState::synced, false, true, "Everything up to date.", greyColour},
      {"remote newer", CloudState::remote_newer, false, true, "Get cloud snapshots first.", greyColour},
      {"diverged", CloudState::diverged, false, true, "Get cloud snapshots first.", greyColour},
      {"empty", CloudState::empty, false, true, "Save a snapshot first.", greyColour},
      {"first push without link", CloudState::first_push, false, false, nullptr, amberColour},
      {"ahead", CloudState::local_ahead, false, true, nullptr, amberColour},
  };
  for (const auto& c : cases) {
    editor->resetCloudSyncTracking();
    sent.clear();
    setState(c.state);
    editor->projectHasChanges = c.unsaved;
    editor->cloudRemote.projectId = c.linked ? "p1" : "";
    editor->showCloudProjectOptions();
    if (c.text == nullptr) {
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_TRUE(editor->cloudSyncInProgress) << c.name;
      EXPECT_EQ(editor->flashAction, 2) << c.name;
      EXPECT_EQ(editor->flashActionButton.getButtonText(), "Cancel") << c.name;
    } else {
      EXPECT_TRUE(sent.empty()) << c.name;
      EXPECT_EQ(flashText(), c.text) << c.name;
    }
    EXPECT_EQ(flashColour(), c.colour) << c.name;
  }
}

TEST_F(SyncFlowTest, WithoutALinkAndNothingToSyncTheButtonOpensTheRemoteProjectMenu) {
  editor->cloudRemote.projectId = {};
  for (auto state : {CloudState::safe, CloudState::unlinked, CloudState::error}) {
    sent.clear();
    editor->cloudProjectRequestInFlight = false;
    setState(state);
    editor->showCloudProjectOptions();
    ASSERT_EQ(sent.size(), 1u) << stateName(state);
    EXPECT_EQ(sent[0].request.path, "/cloud/projects") << stateName(state);
  }
}

TEST_F(SyncFlowTest, TheRequestPostsTheProjectRootOnTheActionLane) {
  editor->showCloudProjectOptions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.path, "/cloud/sync");
  EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo"})");
  EXPECT_EQ(sent[0].request.timeoutMs, 300000);
  EXPECT_FALSE(sent[0].request.urgent);
}

TEST_F(SyncFlowTest, TheReplyFlashesTheSyncedCountAndOffersANewProjectsLink) {
  struct Case {
    int count;
    const char* text;
  };
  for (const auto& c : {Case{1, "Synced 1 checkpoint."}, Case{3, "Synced 3 checkpoints."},
                        Case{0, "Cloud sync complete."}}) {
    setState(CloudState::local_ahead);
    sent.clear();
    editor->startCloudSync();
    auto done = reply(true, CloudState::synced);
    done.syncedCheckpoints = c.count;
    done.showProjectUrl = c.count == 3;
    done.projectUrl = " https://pelmo.test/sam/demo ";
    answer(0, done);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashColour(), tealColour);
    EXPECT_FALSE(editor->cloudSyncInProgress);
    EXPECT_EQ(editor->cloudState, CloudState::synced);
    EXPECT_NE(editor->cloudStateConfirmedAtMs, 0u);
    if (c.count == 3) {
      EXPECT_EQ(editor->pendingProjectUrl, "https://pelmo.test/sam/demo");
      EXPECT_EQ(editor->projectUrlFlashCountdown, 2);
    }
  }
}

TEST_F(SyncFlowTest, RefusalsAndFailuresOfTheReply) {
  struct Case {
    CloudState state;
    const char* warning;
    const char* text;
    juce::Colour colour;
  };
  const Case cases[] = {
      {CloudState::sync_cancelled, "", "Sync canceled. Nothing was published.", tealColour},
      {CloudState::incompatible, "Different project.", "Project mismatch detected.", amberColour},
      {CloudState::remote_newer, "",
       "The cloud has snapshots this computer doesn't have yet. Get the cloud updates before uploading. Your local "
       "project and saved snapshots are safe.",
       redColour},
  };
  for (const auto& c : cases) {
    setState(CloudState::local_ahead);
    sent.clear();
    editor->startCloudSync();
    auto refused = reply(c.state == CloudState::sync_cancelled, c.state);
    refused.warning = c.warning;
    answer(0, refused);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashColour(), c.colour);
    EXPECT_FALSE(editor->cloudSyncInProgress);
  }
}

TEST_F(SyncFlowTest, ALostReplyIsFollowedThroughPollsUntilTheyAnswerOrTheDeadline) {
  editor->startCloudSync();
  auto lost = reply(false, CloudState::notSet);
  lost.cloudStateName = {};
  lost.httpStatus = 0;
  answer(0, lost);
  EXPECT_EQ(flashText(), "Checking upload status...");
  EXPECT_EQ(editor->flashAction, 2);
  EXPECT_TRUE(editor->flashActionButton.isEnabled());
  EXPECT_TRUE(editor->cloudSyncReplyLost);
  EXPECT_FALSE(editor->cloudSyncAwaitingReply);

  // A poll saying synced ends it.
  editor->applyCloudResult(reply(true, CloudState::synced), Origin::statusPoll, false);
  EXPECT_EQ(flashText(), "Cloud sync complete.");
  EXPECT_FALSE(editor->cloudSyncInProgress);

  // Without an answer for 60 s the window gives up; a poll saying syncing moves the deadline.
  setState(CloudState::local_ahead);
  editor->cloudStateConfirmedAtMs = 0;
  sent.clear();
  editor->startCloudSync();
  answer(0, lost);
  scheduler->advance(40000);
  editor->applyCloudResult(reply(true, CloudState::syncing), Origin::statusPoll, false);
  scheduler->advance(40000);
  EXPECT_TRUE(editor->cloudSyncInProgress);
  scheduler->advance(21000);
  EXPECT_FALSE(editor->cloudSyncInProgress);
  EXPECT_EQ(editor->cloudStateName, "linked_refresh_failed");
  EXPECT_EQ(flashText(),
            "Couldn't check upload status. The upload may still be running. Reconnect to Pelmo to check again.");
  EXPECT_EQ(flashColour(), amberColour);
  EXPECT_EQ(editor->flashExpiresAtMs, 0);
}

TEST_F(SyncFlowTest, AReplyForAFolderSinceReplacedIsIgnored) {
  editor->startCloudSync();
  processor.setProjectFolder("/Songs/Other");
  answer(0, reply(true, CloudState::synced));
  EXPECT_EQ(editor->cloudState, CloudState::local_ahead);
  EXPECT_NE(flashText(), "Cloud sync complete.");
}

// Publication as alternate.

TEST_F(SyncFlowTest, ThePromptsNameStartsFromTheNewestNote) {
  EXPECT_EQ(corvalenPublishCloudAlternatePrompt(*editor).fieldValue, "Alternate idea");
  CorvalenHistoryEntry entry;
  entry.message = "  " + juce::String::repeatedString("abcdef", 10) + " ";
  editor->historyEntries.add(entry);
  const auto spec = corvalenPublishCloudAlternatePrompt(*editor);
  EXPECT_EQ(spec.fieldValue, juce::String::repeatedString("abcdef", 8));
  EXPECT_EQ(spec.fieldName, "alternateName");
  EXPECT_EQ(spec.confirmText, "Publish");
  editor->historyEntries.getReference(0).message = "   ";
  EXPECT_EQ(corvalenPublishCloudAlternatePrompt(*editor).fieldValue, "Alternate idea");
}

TEST_F(SyncFlowTest, ThePromptsAnswerChecksItsGuards) {
  struct Case {
    const char* name;
    int result;
    const char* field;
    CloudState state;
    bool unsaved;
    const char* text;
  };
  const Case cases[] = {
      {"cancelled", 0, "x", CloudState::local_ahead, false, "Publish cancelled."},
      {"blank", 1, "  ", CloudState::local_ahead, false, "Name the alternate idea first."},
      {"synced", 1, "B", CloudState::synced, false, "No local snapshots to publish as an alternate."},
      {"unsaved", 1, "B", CloudState::synced, true, "Save a snapshot before publishing an alternate."},
  };
  for (const auto& c : cases) {
    setState(c.state);
    editor->projectHasChanges = c.unsaved;
    corvalenAnswerPublishCloudAlternatePrompt(*editor, c.result, c.field);
    EXPECT_EQ(flashText(), c.text) << c.name;
    EXPECT_TRUE(sent.empty()) << c.name;
  }
}

// A transfer asked for without a connected account starts the browser sign-in, whatever the
// account chip would offer for that state (a remembered or offline account would get the menu
// whose only entry signs out).
TEST_F(SyncFlowTest, TransfersWithoutAConnectedAccountStartTheSignIn) {
  const std::pair<const char*, std::function<void(CorvalenAudioProcessorEditor&)>> starts[] = {
      {"sync", [](auto& e) { e.startCloudSync(); }},
      {"pull", [](auto& e) { e.startCloudPullWithOptions({}, false); }},
      {"publish", [](auto& e) { corvalenAnswerPublishCloudAlternatePrompt(e, 1, "B", false); }},
  };
  for (auto account : {AccountState::remembered, AccountState::offline, AccountState::signed_out}) {
    for (const auto& [name, start] : starts) {
      session = std::make_shared<CorvalenAccountSession>(juce::File());  // one that has not begun a sign-in
      SetUp();
      sent.clear();
      setState(CloudState::local_ahead);
      editor->accountState = account;
      editor->accountDisplayName = "Ada";
      start(*editor);
      const auto label = juce::String(name) + " " + juce::String(static_cast<int>(account));
      EXPECT_TRUE(sent.empty()) << label;
      EXPECT_EQ(flashText(), "Preparing Pelmo sign-in...") << label;
      EXPECT_FALSE(editor->webOverlays.isActive()) << label;
    }
  }
}

TEST_F(SyncFlowTest, APublicationSendsNameAfterRootAndFlashesTheRepliedName) {
  for (const char* replied : {"Chorus B", ""}) {
    setState(CloudState::local_ahead);
    sent.clear();
    corvalenAnswerPublishCloudAlternatePrompt(*editor, 1, " chorus b ");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.path, "/cloud/publish-alternate");
    EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo","name":"chorus b"})");
    EXPECT_EQ(sent[0].request.timeoutMs, 300000);
    EXPECT_TRUE(editor->cloudSyncInProgress);
    auto done = reply(true, CloudState::synced);
    done.idea.name = replied;
    answer(0, done);
    EXPECT_EQ(flashText(), "Published " + isolatedUserText(*replied ? replied : "chorus b") + ".");
    EXPECT_EQ(flashColour(), tealColour);
    EXPECT_EQ(editor->cloudStateConfirmedAtMs, 0u);  // no fresh-success guard for a publication
  }
}

// Cancel.

TEST_F(SyncFlowTest, CancelSendsOneRequestOnTheControlLaneAndDisablesTheButton) {
  editor->startCloudSync();
  editor->cancelCloudSync();
  editor->cancelCloudSync();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.path, "/cloud/sync/cancel");
  EXPECT_EQ(sent[1].request.body, R"({"projectRoot":"/Songs/Demo"})");
  EXPECT_TRUE(sent[1].request.urgent);
  EXPECT_EQ(sent[1].request.timeoutMs, 45000);  // longer than the helper's whole cancel budget
  EXPECT_EQ(flashText(), "Canceling cloud sync...");
  EXPECT_FALSE(editor->flashActionButton.isEnabled());
  EXPECT_EQ(editor->flashActionButton.getTooltip(), "Canceling cloud sync.");
  EXPECT_TRUE(editor->cloudRemainingTimeText().isEmpty());
}

TEST_F(SyncFlowTest, TheCancelReplyEndsTheUploadByItsState) {
  struct Case {
    bool ok;
    CloudState state;
    const char* text;
    juce::Colour colour;
    bool stillTracked;
  };
  const Case cases[] = {
      {true, CloudState::sync_cancelled, "Sync canceled. Nothing was published.", tealColour, false},
      {true, CloudState::synced, "Cloud sync already finished.", tealColour, false},
      {false, CloudState::notSet, "cancel timed out", redColour, true},
  };
  for (const auto& c : cases) {
    editor->resetCloudSyncTracking();
    setState(CloudState::local_ahead);
    editor->cloudStateConfirmedAtMs = 0;
    sent.clear();
    editor->startCloudSync();
    editor->cancelCloudSync();
    auto answered = reply(c.ok, c.state);
    answered.message = "cancel timed out";
    answer(1, answered);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashColour(), c.colour);
    EXPECT_EQ(editor->cloudSyncInProgress, c.stillTracked) << c.text;
    EXPECT_FALSE(editor->cloudCancelRequested);
    if (c.state == CloudState::synced) {
      EXPECT_NE(editor->cloudStateConfirmedAtMs, 0u);
      EXPECT_EQ(editor->cloudState, CloudState::synced);
    }
    if (!c.ok) {
      EXPECT_EQ(editor->flashSummary, "Could not cancel sync.");
      EXPECT_TRUE(editor->flashActionButton.isEnabled());
    }
  }
}

TEST_F(SyncFlowTest, ACancelReplyAfterTheUploadEndedChangesNothing) {
  editor->startCloudSync();
  editor->cancelCloudSync();
  answer(0, reply(true, CloudState::sync_cancelled));
  ASSERT_FALSE(editor->cloudSyncInProgress);
  editor->applyCloudResult(reply(true, CloudState::linked), Origin::statusPoll, false);
  answer(1, reply(true, CloudState::synced));
  EXPECT_EQ(editor->cloudState, CloudState::linked);
  EXPECT_EQ(flashText(), "Sync canceled. Nothing was published.");
}

}  // namespace

namespace {

class SyncMenuTest : public pelmo_testing::CloudFlowFixture {
 protected:
  juce::String itemEnabled(int index) const { return overlay()["items"][index]["enabled"].toString(); }
};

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
    editor->projectHasChanges = c.unsaved;
    editor->ideaActionInFlight = c.busy;
    editor->showCloudSyncMenu();
    ASSERT_TRUE(editor->webOverlays.isActive()) << c.name;
    EXPECT_EQ(overlayEntries().joinIntoString("|"), "Sync snapshots|Publish local snapshots as alternate...");
    EXPECT_EQ(itemEnabled(0), c.syncEnabled) << c.name;
    EXPECT_EQ(itemEnabled(1), c.publishEnabled) << c.name;
    answerOverlay(0);
    EXPECT_TRUE(sent.empty()) << c.name;
  }

  editor->ideaActionInFlight = false;
  editor->hasProjectFolder = false;
  editor->showCloudSyncMenu();
  EXPECT_EQ(flashText(), "Save this Ableton project first.");
  EXPECT_FALSE(editor->webOverlays.isActive());

  // Nothing to sync to: the remote project menu instead.
  editor->hasProjectFolder = true;
  editor->cloudRemote.projectId = {};
  setState(CloudState::unlinked);
  editor->showCloudSyncMenu();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.path, "/cloud/projects");
}

TEST_F(SyncMenuTest, ItsEntriesSyncOrAskForTheAlternatesName) {
  setState(CloudState::local_ahead);
  editor->showCloudSyncMenu();
  answerOverlay(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.path, "/cloud/sync");

  editor->resetCloudSyncTracking();
  setState(CloudState::local_ahead);
  editor->showCloudSyncMenu();
  answerOverlay(2);
  EXPECT_EQ(overlayTitle(), "Publish as alternate");
  answerOverlay(1, fields("alternateName", "Night"));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.body, R"({"projectRoot":"/Songs/Demo","name":"Night"})");
}

TEST_F(SyncMenuTest, AMismatchedUploadOffersANewCloudProject) {
  for (int choice : {1, 0}) {
    sent.clear();
    editor->resetCloudSyncTracking();
    setState(CloudState::local_ahead);
    editor->startCloudSync();
    auto refused = reply(false, CloudState::incompatible);
    refused.warning = "This set belongs to another project.";
    answer(0, refused);
    EXPECT_EQ(flashText(), "Project mismatch detected.");
    EXPECT_EQ(overlayTitle(), "Project mismatch detected");
    EXPECT_EQ(overlay()["message"].toString(), "This set belongs to another project.");
    EXPECT_EQ(overlayEntries().joinIntoString("|"), "Create new cloud project|OK");
    answerOverlay(choice);
    EXPECT_EQ(editor->webOverlays.isActive(), choice == 1);
    if (choice == 1) {
      EXPECT_EQ(overlayTitle(), "Create remote project");
      answerOverlay(0);
    }
  }
}

}  // namespace
