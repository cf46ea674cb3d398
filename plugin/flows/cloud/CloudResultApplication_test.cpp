// Cloud replies applied to the editor by origin and result: replies of another project, the
// fresh-success guard, failed polls as noise, adopting and ending an upload followed through
// polls, link changes, and the upload failure flash.
#include <gtest/gtest.h>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/testing/CloudFlowFixture.h"

namespace {

using Origin = CorvalenAudioProcessorEditor::CloudResultOrigin;
using pelmo_testing::amberColour;
using pelmo_testing::redColour;
using pelmo_testing::tealColour;

// The tests count on the fixture starting in local_ahead: several expect that state without
// setting it first.
class CloudResultApplicationTest : public pelmo_testing::CloudFlowFixture {};

// Each reply carries synced, which would replace local_ahead if it were applied. The unchanged
// state therefore proves the drop, while the cleared flag proves that the action ended all the
// same.
TEST_F(CloudResultApplicationTest, RepliesOfAnotherProjectOnlyEndTheAction) {
  struct Case {
    const char* name;
    std::function<void(CorvalenHelperResult&)> stamp;
  };
  const Case cases[] = {
      {"older generation", [&](auto& r) { r.requestGeneration = editor->projectGeneration + 1; }},
      {"other request folder",
       [&](auto& r) {
         // The generation matches on purpose, so that the folder alone makes the reply foreign.
         r.requestGeneration = editor->projectGeneration;
         r.requestProjectRoot = "/Songs/Other";
       }},
      {"other project root", [](auto& r) { r.projectRoot = "/Songs/Other"; }},
  };
  for (const auto& c : cases) {
    // Set again for each case, since the previous reply has cleared it.
    editor->cloudProjectRequestInFlight = true;
    auto result = reply(true, CloudState::synced);
    c.stamp(result);
    editor->applyCloudResult(result, Origin::userAction, true);
    EXPECT_FALSE(editor->cloudProjectRequestInFlight) << c.name;
    EXPECT_EQ(editor->cloudState, CloudState::local_ahead) << c.name;
  }
}

// The clock moves 2000 ms before each poll, so the three stale ones arrive 2000, 4000 and 6000 ms
// after the confirmation, inside the window.
TEST_F(CloudResultApplicationTest, StalePollsAreIgnoredForEightSecondsAfterAConfirmedSync) {
  editor->applyCloudResult(reply(true, CloudState::synced), Origin::sync, true);
  ASSERT_EQ(editor->cloudState, CloudState::synced);
  for (auto stale : {CloudState::local_ahead, CloudState::syncing, CloudState::error}) {
    clock.now += 2000;
    editor->applyCloudResult(reply(stale != CloudState::error, stale), Origin::statusPoll, false);
    EXPECT_EQ(editor->cloudState, CloudState::synced) << stateName(stale);
  }
  clock.now += 2000;  // 8000 ms after the sync
  editor->applyCloudResult(reply(true, CloudState::local_ahead), Origin::statusPoll, false);
  EXPECT_EQ(editor->cloudState, CloudState::local_ahead);
  // Zero means that no confirmation is pending, so later polls skip the window check altogether.
  EXPECT_EQ(editor->cloudStateConfirmedAtMs, 0u);
}

// The clock does not move between the two replies. The poll gets through because a userAction
// reply leaves no confirmation stamp, not because the window has passed.
TEST_F(CloudResultApplicationTest, APublicationDoesNotStartTheGuardButASyncDoes) {
  editor->applyCloudResult(reply(true, CloudState::synced), Origin::userAction, true);
  editor->applyCloudResult(reply(true, CloudState::local_ahead), Origin::statusPoll, false);
  EXPECT_EQ(editor->cloudState, CloudState::local_ahead);
}

TEST_F(CloudResultApplicationTest, TwoFailedPollsAreNoiseAndTheThirdIsApplied) {
  auto failed = reply(false, CloudState::notSet);
  // With the name empty, the state comes from the failed outcome and becomes error; notSet itself
  // is not used.
  failed.cloudStateName = {};
  failed.message = "Pelmo is unavailable";
  editor->applyCloudResult(failed, Origin::statusPoll, false);
  editor->applyCloudResult(failed, Origin::statusPoll, false);
  EXPECT_EQ(editor->cloudState, CloudState::local_ahead);
  editor->applyCloudResult(failed, Origin::statusPoll, false);
  EXPECT_EQ(editor->cloudState, CloudState::error);
  EXPECT_EQ(editor->cloudStateName, "error");
  EXPECT_EQ(editor->cloudStateMessage, "Pelmo is unavailable");
  // Any success resets the count.
  editor->applyCloudResult(reply(true, CloudState::linked), Origin::statusPoll, false);
  // The third failure had left the count at 3, since it is raised even when the failure is
  // applied.
  EXPECT_EQ(editor->cloudStatusFailureCount, 0);
}

TEST_F(CloudResultApplicationTest, SomeFailedPollsAreAppliedAtOnce) {
  struct Case {
    const char* name;
    CloudState before;
    CloudState state;
    // When null, the failed reply carries no remote, so the state before or the state reported
    // must be what gets it applied.
    const char* otherProjectId;
  };
  const Case cases[] = {
      {"remote missing", CloudState::linked, CloudState::remote_missing, nullptr},
      {"remote unavailable", CloudState::linked, CloudState::remote_unavailable, nullptr},
      {"another remote", CloudState::linked, CloudState::linked_refresh_failed, "p2"},
      {"already failing", CloudState::error, CloudState::linked_refresh_failed, nullptr},
  };
  for (const auto& c : cases) {
    // Reset for each case, so that a failure is applied on its own merits and not because earlier
    // cases used up the two tolerated ones.
    setState(c.before);
    editor->cloudRemote.projectId = "p1";
    editor->cloudStatusFailureCount = 0;
    auto failed = reply(false, c.state);
    if (c.otherProjectId != nullptr) {
      // The ids are compared only when the reply says it has a remote. Here p2 against the
      // editor's p1 lets linked_refresh_failed through on the first poll.
      failed.hasRemote = true;
      failed.remote.projectId = c.otherProjectId;
    }
    editor->applyCloudResult(failed, Origin::statusPoll, false);
    EXPECT_EQ(editor->cloudState, c.state) << c.name;
  }
}

// Each round runs the full path: a syncing poll adopts an upload this editor never started, a
// failed poll leaves it alone, and the next successful poll ends it. That last poll succeeds in
// all three cases, so the flash depends on its state: local_ahead means that snapshots are still
// unsent, which counts as a failed upload.
TEST_F(CloudResultApplicationTest, APollSayingSyncingAdoptsTheUploadAndItsEndIsFlashed) {
  struct Case {
    CloudState end;
    const char* text;
    juce::Colour colour;
  };
  const Case cases[] = {
      {CloudState::synced, "Cloud sync complete.", tealColour},
      {CloudState::sync_cancelled, "Sync canceled. Nothing was published.", tealColour},
      {CloudState::local_ahead, "Couldn't upload your snapshots. Your snapshots are safe. Try again.", redColour},
  };
  for (const auto& c : cases) {
    editor->syncFlow.reset();
    setState(CloudState::linked);
    // The synced round stamps a confirmation when its upload ends; clearing it lets the next round
    // start without the guard.
    editor->cloudStateConfirmedAtMs = 0;
    editor->applyCloudResult(reply(true, CloudState::syncing), Origin::statusPoll, false);
    EXPECT_TRUE(editor->syncFlow.inProgress);
    // No request went out from here, so there is no reply to wait for; the flag marks the upload
    // as one whose end must come from polls.
    EXPECT_TRUE(editor->syncFlow.replyLost);
    EXPECT_TRUE(editor->transferDisplay.pollActive);
    EXPECT_EQ(editor->transferDisplay.progress.record.stage, "planning");
    EXPECT_EQ(editor->transferDisplay.progress.record.direction, "upload");
    // The syncing poll grants 60 seconds from the moment it is applied, on the fixture's clock.
    EXPECT_DOUBLE_EQ(editor->syncFlow.followDeadlineMs, static_cast<double>(clock.now) + 60000);

    // A failed poll while following through polls changes nothing.
    editor->applyCloudResult(reply(false, CloudState::error), Origin::statusPoll, false);
    EXPECT_TRUE(editor->syncFlow.inProgress);
    // Still the state set by the syncing poll, because the failed one returned before reaching the
    // assignment.
    EXPECT_EQ(editor->cloudState, CloudState::syncing);

    editor->applyCloudResult(reply(true, c.end), Origin::statusPoll, false);
    EXPECT_FALSE(editor->syncFlow.inProgress) << c.text;
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashColour(), c.colour) << c.text;
    EXPECT_EQ(editor->cloudState, c.end);
  }
  // Read after the loop, so this describes the last round, the upload that ended in local_ahead.
  EXPECT_EQ(editor->flashSummary, "Pelmo upload: helper_response_unavailable\nHTTP status: 0");
  EXPECT_EQ(editor->flashExpiresAtMs, 0);  // the upload failure stays
}

// The generation moves when the link changes, not on every user action: connecting p2 and a
// successful unlink each add one.
TEST_F(CloudResultApplicationTest, AUserActionThatChangesTheLinkStartsANewProjectGeneration) {
  processor.savedCloudConnectionFolder = "/Songs/Demo";
  const auto generation = editor->projectGeneration;
  auto linked = reply(true, CloudState::first_push);
  linked.hasRemote = true;
  linked.remote.projectId = "p2";
  linked.remote.projectSlug = "second";
  editor->applyCloudResult(linked, Origin::userAction, true);
  EXPECT_EQ(editor->projectGeneration, generation + 1);
  EXPECT_EQ(editor->cloudRemote.projectId, "p2");
  EXPECT_EQ(processor.savedCloudConnection.remote.projectId, "p2");

  // A failed "unlinked" keeps the link; a successful one clears it.
  editor->applyCloudResult(reply(false, CloudState::unlinked), Origin::userAction, true);
  EXPECT_EQ(editor->cloudRemote.projectId, "p2");
  editor->applyCloudResult(reply(true, CloudState::unlinked), Origin::userAction, true);
  EXPECT_TRUE(editor->cloudRemote.projectId.isEmpty());
  // One step for p2 and one for the unlink; the failed unlinked between them added none.
  EXPECT_EQ(editor->projectGeneration, generation + 2);
}

// Diverged and remote_newer get a fixed text and summary whatever message the reply has, as the
// "x" shows. For sync_incomplete the helper's message is shown when details come with it; without
// details the general text replaces it.
TEST_F(CloudResultApplicationTest, UploadFailuresNameTheCloudHistoryOrKeepTheHelpersDetails) {
  struct Case {
    CloudState state;
    const char* message;
    const char* details;
    const char* text;
    const char* detail;
  };
  const Case cases[] = {
      {CloudState::diverged, "x", "",
       "Your local project and the cloud both have new snapshots. Review the cloud updates before uploading. Your "
       "local project and saved snapshots are safe.",
       "Pelmo upload: cloud_history_changed\nHTTP status: 502"},
      {CloudState::remote_newer, "", "",
       "The cloud has snapshots this computer doesn't have yet. Get the cloud updates before uploading. Your local "
       "project and saved snapshots are safe.",
       "Pelmo upload: cloud_history_changed\nHTTP status: 502"},
      {CloudState::sync_incomplete, "Upload stopped.", "Pelmo upload: upload_failed", "Upload stopped.",
       "Pelmo upload: upload_failed"},
      {CloudState::sync_incomplete, "Upload stopped.", "",
       "Couldn't upload your snapshots. Your snapshots are safe. Try again.",
       "Pelmo upload: helper_response_unavailable\nHTTP status: 502"},
  };
  for (const auto& c : cases) {
    auto failed = reply(false, c.state);
    failed.message = c.message;
    failed.errorDetails = c.details;
    // Handed straight to the flow with no upload started, so the text is chosen from the reply
    // alone.
    editor->syncFlow.showFailure(failed);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(editor->flashSummary, c.detail);
    EXPECT_EQ(flashColour(), redColour);
    // Zero means no expiry, so the failure stays on screen.
    EXPECT_EQ(editor->flashExpiresAtMs, 0);
  }
}

}  // namespace
