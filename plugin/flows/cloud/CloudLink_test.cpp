// Cloud replies applied to the editor by origin and result: replies of another project, the
// fresh-success guard, failed polls as noise, adopting and ending an upload followed through
// polls, link changes, and the upload failure flash.
#include <gtest/gtest.h>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/testing/CloudFlowFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::probe;

namespace {

using Origin = CorvalenCloudReplyOrigin;

// The tests count on the fixture starting in `local_ahead`: where they expect that state after a
// reply, it means the reply changed nothing.
class CloudLinkTest : public pelmo_testing::CloudFlowFixture {};

// Each case trips a different test in corvalenCloudResultIsForAnotherProject, and each must still
// end the running remote-project request.
TEST_F(CloudLinkTest, RepliesOfAnotherProjectOnlyEndTheAction) {
  struct Case {
    const char* name;
    std::function<void(CorvalenHelperResult&)> stamp;
  };
  // The generation test is plain inequality, so a number one above the editor's is as foreign as
  // one below it.
  const Case cases[] = {
      {"older generation", [&](auto& r) { r.requestGeneration = editor->projectGeneration + 1; }},
      {"other request folder",
       [&](auto& r) {
         // The generation matches here so that the folder alone rejects the reply; with generation
         // 0 the request folder would not be looked at.
         r.requestGeneration = editor->projectGeneration;
         r.requestProjectRoot = "/Songs/Other";
       }},
      {"other project root", [](auto& r) { r.projectRoot = "/Songs/Other"; }},
  };
  for (const auto& c : cases) {
    // Set again for each case, because the previous reply has cleared it.
    editor->remoteProjectFlow.requestRunning = true;
    auto result = reply(true, CloudState::synced);
    c.stamp(result);
    probe(*editor).applyCloudReply(result, Origin::userAction);
    EXPECT_FALSE(editor->remoteProjectFlow.requestRunning) << c.name;
    EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::local_ahead) << c.name;
  }
}

// The three polls in the loop arrive 2000, 4000 and 6000 ms after the sync, inside the window. The
// one at 8000 ms is applied, because the window's end is exclusive.
TEST_F(CloudLinkTest, StalePollsAreIgnoredForEightSecondsAfterAConfirmedSync) {
  probe(*editor).applyCloudReply(reply(true, CloudState::synced), Origin::sync);
  ASSERT_EQ(probe(*editor).cloudLink().state, CloudState::synced);
  for (auto stale : {CloudState::local_ahead, CloudState::syncing, CloudState::error}) {
    clock.now += 2000;
    // Only the `error` case is sent as a failed reply; the other two are successful polls with an
    // outdated state.
    probe(*editor).applyCloudReply(reply(stale != CloudState::error, stale), Origin::statusPoll);
    EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::synced) << stateName(stale);
  }
  clock.now += 2000;  // 8000 ms after the sync
  probe(*editor).applyCloudReply(reply(true, CloudState::local_ahead), Origin::statusPoll);
  EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::local_ahead);
  // The first poll to find the window over also clears the confirmation time, so later polls skip
  // the guard.
  EXPECT_EQ(probe(*editor).cloudLink().confirmedAtMs, 0u);
}

// The clock is not moved between the two replies, so a running guard would drop the poll as stale.
// That it is applied shows that a `userAction` reply sets no confirmation time.
TEST_F(CloudLinkTest, APublicationDoesNotStartTheGuardButASyncDoes) {
  probe(*editor).applyCloudReply(reply(true, CloudState::synced), Origin::userAction);
  probe(*editor).applyCloudReply(reply(true, CloudState::local_ahead), Origin::statusPoll);
  EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::local_ahead);
}

// Starts from `local_ahead`, which is not among the states that let a failed poll through at once,
// so the count alone decides.
TEST_F(CloudLinkTest, TwoFailedPollsAreNoiseAndTheThirdIsApplied) {
  auto failed = reply(false, CloudState::notSet);
  // With the name empty the enum value is ignored, and the failed reply is read as `error`.
  failed.cloudStateName = {};
  failed.message = "Pelmo is unavailable";
  probe(*editor).applyCloudReply(failed, Origin::statusPoll);
  probe(*editor).applyCloudReply(failed, Origin::statusPoll);
  EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::local_ahead);
  // The first two polls raised the count from 0 to 2; this one finds 2 and is applied, with its
  // message.
  probe(*editor).applyCloudReply(failed, Origin::statusPoll);
  EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::error);
  EXPECT_EQ(probe(*editor).cloudLink().stateName, "error");
  EXPECT_EQ(probe(*editor).cloudLink().message, "Pelmo is unavailable");
  // Any success resets the count.
  probe(*editor).applyCloudReply(reply(true, CloudState::linked), Origin::statusPoll);
  EXPECT_EQ(probe(*editor).cloudLink().pollFailures, 0);
}

// Every case sends a single failed poll and meets one of the conditions that skip the count of
// failures: an unavailable remote, a different remote id, or a state that was already failing.
TEST_F(CloudLinkTest, SomeFailedPollsAreAppliedAtOnce) {
  struct Case {
    const char* name;
    CloudState before;
    CloudState state;
    const char* otherProjectId;
  };
  const Case cases[] = {
      {"remote missing", CloudState::linked, CloudState::remote_missing, nullptr},
      {"remote unavailable", CloudState::linked, CloudState::remote_unavailable, nullptr},
      {"another remote", CloudState::linked, CloudState::linked_refresh_failed, "p2"},
      {"already failing", CloudState::error, CloudState::linked_refresh_failed, nullptr},
  };
  for (const auto& c : cases) {
    setState(c.before);  // a successful poll: no failed polls in a row
    auto failed = reply(false, c.state);
    // Without another id the reply gets no remote here, so those cases must be applied because of
    // their state alone.
    if (c.otherProjectId != nullptr) {
      failed.hasRemote = true;
      failed.remote.projectId = c.otherProjectId;
    }
    probe(*editor).applyCloudReply(failed, Origin::statusPoll);
    EXPECT_EQ(probe(*editor).cloudLink().state, c.state) << c.name;
  }
}

// Follows an upload for which the window sent no request: a poll adopts it, a failed poll leaves
// it alone, and the next successful poll ends it with a flash chosen by the reported state.
TEST_F(CloudLinkTest, APollSayingSyncingAdoptsTheUploadAndItsEndIsFlashed) {
  struct Case {
    CloudState end;
    const char* text;
    CorvalenSeverity severity;
  };
  // The last case ends with a successful poll, yet it is flashed as an error: `local_ahead` means
  // that the snapshots are still waiting to be uploaded.
  const Case cases[] = {
      {CloudState::synced, "Cloud sync complete.", CorvalenSeverity::success},
      {CloudState::sync_cancelled, "Sync canceled. Nothing was published.", CorvalenSeverity::success},
      {CloudState::local_ahead, "Couldn't upload your snapshots. Your snapshots are safe. Try again.",
       CorvalenSeverity::error},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left in the flow, so the poll below has to adopt an upload
    // anew.
    editor->syncFlow.reset();
    scheduler->advance(8000);  // past the guard of the sync the previous case confirmed
    setState(CloudState::linked);
    probe(*editor).applyCloudReply(reply(true, CloudState::syncing), Origin::statusPoll);
    EXPECT_TRUE(editor->syncFlow.inProgress);
    // No reply to a request of the window's own will come, so the upload's end has to be read from
    // the polls.
    EXPECT_TRUE(editor->syncFlow.replyLost);
    EXPECT_TRUE(probe(*editor).transferDisplay().pollActive);
    EXPECT_EQ(probe(*editor).transferDisplay().progress.record.stage, "planning");
    EXPECT_EQ(probe(*editor).transferDisplay().progress.record.direction, "upload");
    // The deadline counts from the poll that adopted the upload: adopted at 8000 ms, it would be
    // 68000.
    EXPECT_DOUBLE_EQ(editor->syncFlow.followDeadlineMs, static_cast<double>(clock.now) + 60000);

    // A failed poll while following through polls changes nothing.
    probe(*editor).applyCloudReply(reply(false, CloudState::error), Origin::statusPoll);
    EXPECT_TRUE(editor->syncFlow.inProgress);
    EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::syncing);

    probe(*editor).applyCloudReply(reply(true, c.end), Origin::statusPoll);
    EXPECT_FALSE(editor->syncFlow.inProgress) << c.text;
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashSeverity(), c.severity) << c.text;
    EXPECT_EQ(probe(*editor).cloudLink().state, c.end);
  }
  // Checked after the loop, so this is the flash of the last case, the failed one.
  EXPECT_EQ(probe(*editor).flashSummary(), "Pelmo upload: helper_response_unavailable\nHTTP status: 0");
  EXPECT_EQ(probe(*editor).flashExpiresAtMs(), 0);  // the upload failure stays
}

// Replies from a flow start a new generation when they name another remote or succeed with
// `unlinked`, since what the window holds then belongs to the old link.
TEST_F(CloudLinkTest, AUserActionThatChangesTheLinkStartsANewProjectGeneration) {
  processor.savedCloudConnectionFolder = "/Songs/Demo";
  const auto generation = editor->projectGeneration;
  // The reply names remote `p2`, which differs from the one held, so the link, the saved
  // connection and the generation all change in one call.
  auto linked = reply(true, CloudState::first_push);
  linked.hasRemote = true;
  linked.remote.projectId = "p2";
  linked.remote.projectSlug = "second";
  probe(*editor).applyCloudReply(linked, Origin::userAction);
  EXPECT_EQ(editor->projectGeneration, generation + 1);
  EXPECT_EQ(probe(*editor).cloudLink().remote.projectId, "p2");
  EXPECT_EQ(processor.savedCloudConnection.remote.projectId, "p2");

  // A failed "unlinked" keeps the link; a successful one clears it.
  probe(*editor).applyCloudReply(reply(false, CloudState::unlinked), Origin::userAction);
  // The failed reply carries no new remote, so neither the link nor the generation moves.
  EXPECT_EQ(probe(*editor).cloudLink().remote.projectId, "p2");
  probe(*editor).applyCloudReply(reply(true, CloudState::unlinked), Origin::userAction);
  EXPECT_TRUE(probe(*editor).cloudLink().remote.projectId.isEmpty());
  // Two steps in all, one for the new link and one for the successful unlink; the failed reply in
  // between added none.
  EXPECT_EQ(editor->projectGeneration, generation + 2);
}

// Calls showFailure directly, so the choice of text and details is tested without a running upload
// or a poll.
TEST_F(CloudLinkTest, UploadFailuresNameTheCloudHistoryOrKeepTheHelpersDetails) {
  struct Case {
    CloudState state;
    const char* message;
    const char* details;
    const char* text;
    const char* detail;
  };
  // In the first two cases the state picks the text, and the helper's "x" does not appear. The
  // last two share state and message and differ only in the details: with details the helper's own
  // sentence is shown, without them the general one.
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
    editor->syncFlow.showFailure(failed);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(probe(*editor).flashSummary(), c.detail);
    EXPECT_EQ(flashSeverity(), CorvalenSeverity::error);
    // An expiry of 0 keeps the failure on screen, and it must hold for each kind of failure, not
    // only the general one.
    EXPECT_EQ(probe(*editor).flashExpiresAtMs(), 0);
  }
}

}  // namespace
