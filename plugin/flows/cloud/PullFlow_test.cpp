// Pull flows: guards by state, the request body, the reply's flashes, the review prompt for
// unsaved changes, and the question asked before a pull here replaces diverged snapshots; in the
// window, and the pull flow alone against a host without a window.
#include "plugin/flows/cloud/PullFlow.h"

#include <gtest/gtest.h>

#include <functional>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/testing/CloudFlowFixture.h"
#include "plugin/testing/CloudHostFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::probe;

namespace {


// Runs the pull flow inside a real editor. `sent` collects the requests in order and `answer(i,
// ...)` completes the i-th of them, so a test decides when, and whether, the helper replies. Each
// test begins in `remote_newer`, a state in which a pull here is sent without a guard or question
// stopping it; tests that need another state set it themselves.
class PullFlowTest : public pelmo_testing::CloudFlowFixture {
 protected:
  void SetUp() override {
    CloudFlowFixture::SetUp();
    setState(CloudState::remote_newer);
  }
};

// The state guards apply only to a linked project: `synced` refuses the pull with a flash when
// there is a project id, and lets the same pull through when there is none. A refusal is neutral
// in severity, and only the up-to-date sentence expires by itself.
TEST_F(PullFlowTest, GuardsByState) {
  struct Case {
    CloudState state;
    bool linked;
    const char* text;  // null: the pull is sent
    bool timed;
  };
  const Case cases[] = {
      {CloudState::synced, true, "Everything up to date.", true},
      {CloudState::first_push, true, "No cloud snapshots yet.", false},
      {CloudState::sync_incomplete, true, "Finish sync first.", false},
      {CloudState::synced, false, nullptr, false},
      {CloudState::remote_newer, true, nullptr, false},
  };
  for (const auto& c : cases) {
    editor->syncFlow.reset();
    // The fourth case sends a pull and nobody answers it, so the download is still in progress
    // when the fifth case begins. A start during a running download is dropped without a word, and
    // the fifth case would then find `sent` empty.
    editor->pullFlow.reset();
    sent.clear();
    // An empty project id is how these tests express a project without a link.
    linkedRemote.projectId = c.linked ? "p1" : "";
    setState(c.state);
    editor->pullFlow.start();
    if (c.text == nullptr) {
      EXPECT_EQ(sent.size(), 1u) << stateName(c.state);
      EXPECT_TRUE(editor->pullFlow.inProgress);
      EXPECT_EQ(flashText(), "Preparing download");
    } else {
      EXPECT_TRUE(sent.empty()) << stateName(c.state);
      EXPECT_EQ(flashText(), c.text);
      EXPECT_EQ(flashSeverity(), CorvalenSeverity::neutral);
      // An expiry of 0 marks a flash that stays until another replaces it; any other value means
      // it is timed.
      EXPECT_EQ(probe(*editor).flashExpiresAtMs() != 0, c.timed) << c.text;
    }
  }
  // While the state is being checked, a start is refused silently. The flash is emptied first
  // because the case before left its own text, and only an empty text after the start shows that
  // nothing was said.
  setState(CloudState::checking);
  sent.clear();
  editor->pullFlow.reset();
  probe(*editor).setFlashMessage({}, CorvalenSeverity::neutral, false, {});
  editor->pullFlow.start();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(flashText(), "");
}

// Optional fields appear in the body only when they carry something. A destination of three spaces
// trims to nothing, so the pull counts as one here and the field is left out; " /Songs/Elsewhere "
// is sent without its outer spaces; the overwrite flag is written only when true.
TEST_F(PullFlowTest, TheBodyNamesOnlyWhatThePullUses) {
  editor->pullFlow.start("   ", false);
  // Each start leaves a download in progress, which would make the next start a no-op. Resetting
  // between them is what lets three requests be collected from three starts.
  editor->pullFlow.reset();
  editor->pullFlow.start(" /Songs/Elsewhere ", false);
  editor->pullFlow.reset();
  editor->pullFlow.start({}, true);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].request.path, "/cloud/pull");
  EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo","openAfterPull":true})");
  EXPECT_EQ(sent[1].request.body,
            R"({"projectRoot":"/Songs/Demo","openAfterPull":true,"destination":"/Songs/Elsewhere"})");
  EXPECT_EQ(sent[2].request.body,
            R"({"projectRoot":"/Songs/Demo","openAfterPull":true,"allowUncheckpointedChanges":true})");
  EXPECT_EQ(sent[2].request.timeoutMs, 300000);
}

// A target in the reply decides the sentence before the object count does: 5 objects with a target
// read "Opening pulled cloud project.", not "Pulled 5 cloud objects.". Without a target the count
// chooses between the singular, the plural and, for 0, the sentence that nothing new came.
TEST_F(PullFlowTest, TheReplyFlashesWhatArrived) {
  struct Case {
    int objects;
    const char* target;
    const char* text;
  };
  const Case cases[] = {
      {1, "", "Pulled 1 cloud object."},
      {2, "", "Pulled 2 cloud objects."},
      {0, "", "Cloud snapshots are current."},
      {5, "/Songs/Elsewhere", "Opening pulled cloud project."},
  };
  for (const auto& c : cases) {
    setState(CloudState::remote_newer);
    sent.clear();
    // No reset is needed between the rounds, because the successful reply ends the download that
    // this line starts.
    editor->pullFlow.start();
    auto done = reply(true, CloudState::pulled);
    done.downloadedObjects = c.objects;
    done.projectRoot = c.target;
    answer(0, done);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashSeverity(), CorvalenSeverity::success);
    EXPECT_FALSE(editor->pullFlow.inProgress);
    // The link's state is checked only for a pull that stayed here. For the case with a target the
    // test makes no statement about it.
    if (*c.target == 0) {
      EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::pulled);
    }
  }
}

// Where the pull kept local snapshots, or that the DAW could not be asked to open the project,
// stays on screen; a project that was not opened is never announced as opening.
TEST_F(PullFlowTest, TheReplysWarningsAreShown) {
  const juce::String kept = "Your local snapshots that were not in the cloud are kept in the idea \"Main (local before pull)\".";
  const juce::String notOpened = "Pulled cloud snapshots, but Pelmo could not open the pulled project: no opener.";
  struct Case {
    const char* message;
    juce::String warning;
    juce::String text;
  };
  // A warning changes how the sentence is built. Normally the helper's message comes first and the
  // warning follows after a space. In the second case the warning already opens with "Pulled cloud
  // snapshots", so it stands alone and the sentence is not said twice; in the third the
  // kept-snapshots part leads the warning, so the message is put in front again.
  const Case cases[] = {
      {"Opening pulled cloud project.", kept, "Opening pulled cloud project. " + kept},
      {"Pulled cloud snapshots.", notOpened, notOpened},
      {"Pulled cloud snapshots.", kept + " " + notOpened, "Pulled cloud snapshots. " + kept + " " + notOpened},
  };
  for (const auto& c : cases) {
    setState(CloudState::diverged);
    sent.clear();
    // The third argument says the overwrite is already confirmed. In the `diverged` state a start
    // without it would only ask its question and send nothing, and there would be no request 0 to
    // answer below.
    editor->pullFlow.start({}, false, true);
    auto done = reply(true, CloudState::pulled);
    done.message = c.message;
    done.warning = c.warning;
    // Three objects and a project root would otherwise select a count or an opening sentence. With
    // a warning present neither is used: the text comes from the message and the warning alone.
    done.downloadedObjects = 3;
    done.projectRoot = "/Songs/Demo";
    answer(0, done);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashSeverity(), CorvalenSeverity::warning);
    EXPECT_EQ(probe(*editor).flashExpiresAtMs(), 0) << "kept until replaced";
    EXPECT_FALSE(editor->pullFlow.inProgress);
  }
}

// A pull that outlives the window's 300 s wait goes on in the helper: the window does not call it
// failed but follows it through status polls, as it follows a lost upload.
TEST_F(PullFlowTest, ALostPullIsFollowedThroughPollsUntilTheyAnswerOrTheDeadline) {
  using Origin = CorvalenCloudReplyOrigin;
  editor->pullFlow.start();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.timeoutMs, 300000);
  // A reply counts as lost when nothing came back from the helper: here it has no state name and
  // an HTTP status of 0. Such a reply says nothing about the pull itself, which may still be
  // running, so the download stays in progress and a warning is flashed in place of an error.
  auto lost = reply(false, CloudState::notSet);
  lost.cloudStateName = {};
  lost.httpStatus = 0;
  lost.message = "Timed out waiting for the helper.";
  answer(0, lost);
  EXPECT_EQ(flashText(), "Checking download status...");
  EXPECT_EQ(flashSeverity(), CorvalenSeverity::warning);
  EXPECT_TRUE(editor->pullFlow.inProgress);
  probe(*editor).applyCloudReply(reply(true, CloudState::pulling), Origin::statusPoll);
  // The poll's own success and the pull's outcome are separate matters. A poll that failed only
  // means that this one question went unanswered, so the flow keeps waiting for the next.
  probe(*editor).applyCloudReply(reply(false, CloudState::error), Origin::statusPoll);
  EXPECT_TRUE(editor->pullFlow.inProgress) << "a failed poll is not the pull's end";
  probe(*editor).applyCloudReply(reply(true, CloudState::synced), Origin::statusPoll);
  EXPECT_FALSE(editor->pullFlow.inProgress);
  EXPECT_EQ(flashText(), "Cloud pull complete.");
  EXPECT_EQ(flashSeverity(), CorvalenSeverity::success);
  EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::synced);

  // A poll that finds the pull interrupted ends it as a failure.
  setState(CloudState::remote_newer);
  // Clearing the list makes index 0 mean the request sent next; otherwise the answer below would
  // go to the pull of the part before.
  sent.clear();
  editor->pullFlow.start();
  answer(0, lost);
  // The poll itself succeeded, so `ok` is true, and it is the state `pull_incomplete` that turns
  // the end into a failure. The helper's message becomes the summary beneath the general sentence,
  // not the flash text itself.
  auto interrupted = reply(true, CloudState::pull_incomplete);
  interrupted.message = "A previous pull was interrupted. Try pulling again.";
  probe(*editor).applyCloudReply(interrupted, Origin::statusPoll);
  EXPECT_FALSE(editor->pullFlow.inProgress);
  EXPECT_EQ(flashText(), "Could not get cloud updates.");
  EXPECT_EQ(probe(*editor).flashSummary(), "A previous pull was interrupted. Try pulling again.");

  // Without a poll saying it still runs for 60 s, the window stops following; "pulling" moves
  // the deadline.
  setState(CloudState::remote_newer);
  sent.clear();
  editor->pullFlow.start();
  answer(0, lost);
  // Counting from the lost reply, the first deadline is at 60 s. The poll at 40 s moves it to 100
  // s, so at 80 s the pull is still followed although the first deadline has passed. The last step
  // reaches 101 s, just beyond the new deadline, and the window gives up.
  scheduler->advance(40000);
  probe(*editor).applyCloudReply(reply(true, CloudState::pulling), Origin::statusPoll);
  scheduler->advance(40000);
  EXPECT_TRUE(editor->pullFlow.inProgress);
  scheduler->advance(21000);
  EXPECT_FALSE(editor->pullFlow.inProgress);
  // Giving up is not reported as a failed pull: the link shows that its refresh failed, and the
  // flash says that the pull may still be running.
  EXPECT_EQ(probe(*editor).cloudLink().stateName, "linked_refresh_failed");
  EXPECT_EQ(flashText(),
            "Couldn't check download status. The pull may still be running. Reconnect to Pelmo to check again.");
  EXPECT_EQ(flashSeverity(), CorvalenSeverity::warning);

  // A refusal that did come back is still shown as one.
  setState(CloudState::remote_newer);
  sent.clear();
  editor->pullFlow.start();
  // Unlike the lost reply, this one keeps the HTTP status the fixture gives it, so the helper did
  // answer. The pull is over and has failed, and there is nothing left to follow.
  auto failed = reply(false, CloudState::notSet);
  failed.cloudStateName = {};
  failed.message = "cloud download failed";
  answer(0, failed);
  EXPECT_FALSE(editor->pullFlow.inProgress);
  EXPECT_EQ(flashText(), "Could not get cloud updates.");
}

// A pull the window did not start (opened during one, or after its wait ran out) is adopted.
TEST_F(PullFlowTest, APollThatFindsAPullRunningFollowsIt) {
  using Origin = CorvalenCloudReplyOrigin;
  // No start comes before this poll, so the poll alone has to set up all that a started pull would
  // have: the download in progress, its direction in the progress record and the running poll.
  // Without the poll running, nothing would notice the end.
  probe(*editor).applyCloudReply(reply(true, CloudState::pulling), Origin::statusPoll);
  EXPECT_TRUE(editor->pullFlow.inProgress);
  EXPECT_EQ(probe(*editor).transferDisplay().progress.record.direction, "download");
  EXPECT_TRUE(probe(*editor).transferDisplay().pollActive);
  EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::pulling);
  probe(*editor).applyCloudReply(reply(true, CloudState::pulled), Origin::statusPoll);
  EXPECT_FALSE(editor->pullFlow.inProgress);
  EXPECT_EQ(flashText(), "Cloud pull complete.");
}

TEST_F(PullFlowTest, UnsavedChangesAskHowToPullAndOverwriteAllowsThem) {
  editor->pullFlow.start();
  answer(0, reply(false, CloudState::uncheckpointed_changes));
  EXPECT_EQ(flashText(), "Review pull options.");
  ASSERT_EQ(overlaysPresented(), 1);
  EXPECT_EQ(overlayTitle(), "Review pull");
  EXPECT_EQ(overlayEntries().joinIntoString("|"), "Open new project|Overwrite here|Cancel");
  // Answers are numbered from 1 in the order of the buttons, so 2 is "Overwrite here". Cancel is
  // answered with 0, not with its position.
  answerOverlay(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.body,
            R"({"projectRoot":"/Songs/Demo","openAfterPull":true,"allowUncheckpointedChanges":true})");
  // The same refusal of an overwrite is a failure, not a second question.
  answer(1, reply(false, CloudState::uncheckpointed_changes));
  EXPECT_EQ(flashText(), "Could not get cloud updates.");
  EXPECT_EQ(flashSeverity(), CorvalenSeverity::error);
  EXPECT_EQ(overlaysPresented(), 1);

  // Puts the link back into a state from which a start is sent at once. `sent` is not cleared in
  // this test, so the new pull is the third request and is answered as index 2.
  setState(CloudState::remote_newer);
  editor->pullFlow.start();
  answer(2, reply(false, CloudState::uncheckpointed_changes));
  answerOverlay(1);
  EXPECT_TRUE(chooser->isOpen());
  // An empty file is what the chooser returns when it is closed without a choice.
  chooser->answer(juce::File());
  EXPECT_EQ(flashText(), "Pull cancelled.");
}

// In the `diverged` state the window asks before it contacts the helper, unlike the question about
// unsaved changes, which follows the helper's refusal. Only "Overwrite here" leads straight to a
// request; opening in another folder still waits for the chooser, so the question's flash remains
// on screen meanwhile.
TEST_F(PullFlowTest, ADivergedPullHereAsksBeforeSendingAnything) {
  struct Case {
    int choice;
    size_t requests;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "Pull cancelled."},
      {3, 1, "Preparing download"},
      {2, 0, "Local and cloud both changed."},
  };
  for (const auto& c : cases) {
    // The case that overwrites leaves its download running, and the next case could not raise the
    // question while it does.
    editor->pullFlow.reset();
    setState(CloudState::diverged);
    sent.clear();
    editor->pullFlow.start();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(overlayTitle(), "Local and cloud both changed");
    EXPECT_EQ(overlayEntries().joinIntoString("|"),
              "Publish local as alternate|Open in another folder|Overwrite here|Cancel");
    answerOverlay(c.choice);
    EXPECT_EQ(sent.size(), c.requests) << c.choice;
    EXPECT_EQ(flashText(), c.text) << c.choice;
    if (c.choice == 3) {
      // The confirmation is settled in the window and is not passed on: the body is that of an
      // ordinary pull here, without a field for it. It must not turn into
      // `allowUncheckpointedChanges` either, since agreeing to replace snapshots says nothing
      // about unsaved changes, and the helper can still refuse because of those.
      EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo","openAfterPull":true})");
    }
    if (c.choice == 2) {
      EXPECT_TRUE(chooser->isOpen());
    }
  }
}

// Choosing to publish leaves the pull altogether. The first answer picks the button, the second
// confirms the name prompt that follows, and the single request sent is the publication, with no
// pull before or after it.
TEST_F(PullFlowTest, PublishingFromTheDivergedQuestionSendsThePublication) {
  setState(CloudState::diverged);
  editor->pullFlow.start();
  answerOverlay(1);
  EXPECT_EQ(overlayTitle(), "Publish as alternate");
  answerOverlay(1, fields("alternateName", "Verse idea"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.path, "/cloud/publish-alternate");
}

// Here the window still believes the cloud is merely newer, so the pull is sent and the helper is
// the one to discover the conflict. The reply's state then selects both the flash and the box, so
// a divergence found late is shown as well as one known beforehand.
TEST_F(PullFlowTest, RefusalsShowTheirWarning) {
  struct Case {
    CloudState state;
    const char* text;
    const char* title;
  };
  const Case cases[] = {
      {CloudState::incompatible, "Project mismatch detected.", "Project mismatch detected"},
      {CloudState::diverged, "Local and cloud both changed.", "Local and cloud both changed"},
  };
  for (const auto& c : cases) {
    setState(CloudState::remote_newer);
    sent.clear();
    editor->pullFlow.start();
    auto refused = reply(false, c.state);
    refused.warning = "Choose first.";
    answer(0, refused);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashSeverity(), CorvalenSeverity::warning);
    EXPECT_EQ(overlayTitle(), c.title);
    // Closes the box, so that the title read in the next round belongs to that round's refusal.
    answerOverlay(0);
  }
}

TEST_F(PullFlowTest, AStaleCompletionIsIgnored) {
  editor->pullFlow.start();
  editor->pullFlow.reset();  // the download ends: its replies so far are stale
  answer(0, reply(true, CloudState::pulled));
  // The reply carried `pulled`. The state the test began with is still there, which shows that the
  // reply was dropped whole and not only left without a flash.
  EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::remote_newer);
}

}  // namespace

namespace {

// Tests the menu through the editor. It has no starting state of its own, since each case sets the
// link and the state it needs.
class PullMenuTest : public pelmo_testing::CloudFlowFixture {};

// Only a missing link replaces the menu by a flash. In a state that cannot be pulled, or while a
// transfer runs, the menu still opens, but with both entries disabled, so the user sees what
// exists and that it is not available now.
TEST_F(PullMenuTest, TheMenuGuardsAndItsEntries) {
  struct Case {
    const char* name;
    CloudState state;
    bool linked;
    bool busy;
    const char* flash;    // a flash instead of the menu
    const char* enabled;  // both entries
  };
  const Case cases[] = {
      {"newer", CloudState::remote_newer, true, false, nullptr, "1"},
      {"synced", CloudState::synced, true, false, nullptr, "0"},
      {"newer, busy", CloudState::remote_newer, true, true, nullptr, "0"},
      {"unlinked", CloudState::unlinked, false, false, "Create or connect a remote project first.", nullptr},
  };
  for (const auto& c : cases) {
    linkedRemote.projectId = c.linked ? "p1" : "";
    setState(c.state);
    editor->syncFlow.reset();
    // An upload is enough to make the menu busy: the entries wait for any running transfer, not
    // just for a download.
    if (c.busy) editor->syncFlow.begin();
    probe(*editor).setFlashMessage({}, CorvalenSeverity::neutral, false, {});
    probe(*editor).showCloudPullMenu();
    if (c.flash != nullptr) {
      EXPECT_EQ(flashText(), c.flash) << c.name;
      EXPECT_FALSE(editor->webPage.overlays.isActive()) << c.name;
      continue;
    }
    ASSERT_TRUE(editor->webPage.overlays.isActive()) << c.name;
    EXPECT_EQ(overlayEntries().joinIntoString("|"), "Get latest here|Open latest in another folder...");
    EXPECT_EQ(overlay()["items"][0]["enabled"].toString(), c.enabled) << c.name;
    EXPECT_EQ(overlay()["items"][1]["enabled"].toString(), c.enabled) << c.name;
    answerOverlay(0);
  }
  editor->syncFlow.reset();
  // The last case of the table removed the link, and without one the menu would not open.
  linkedRemote.projectId = "p1";
  setState(CloudState::remote_newer);
  probe(*editor).showCloudPullMenu();
  answerOverlay(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo","openAfterPull":true})");
  editor->syncFlow.reset();
  // The first entry has started a pull that nobody answered. It has to be cleared, because a
  // running download disables both entries and the second could not be chosen.
  editor->pullFlow.reset();
  probe(*editor).showCloudPullMenu();
  answerOverlay(2);
  EXPECT_TRUE(chooser->isOpen());
  EXPECT_EQ(chooser->title, "Choose where to open the cloud project");
}

}  // namespace

namespace {

using Host = pelmo_testing::FakeFlowHost;

// The pull flow alone, against a host without a window: a linked project behind the cloud, a
// connected account and an online helper.
class PullFlowAloneTest : public pelmo_testing::CloudHostFixture {
 protected:
  // The base fixture takes the cloud state to begin with, so a pull is possible as soon as a test
  // starts.
  PullFlowAloneTest() : CloudHostFixture(CloudState::remote_newer) {}
  // Starts a pull here and forgets what starting it asked of the window.
  void startPull() {
    pull.start();
    // Exactly one job may be queued, so a pull started earlier must have been answered before this
    // is called again. A fatal assertion returns only from this helper; the calling test goes on
    // after it.
    ASSERT_EQ(host.jobs.size(), 1u);
    ASSERT_TRUE(pull.inProgress);
    host.flashes.clear();
    host.refreshes.clear();
    host.stateChanges = 0;
  }
  // Returns an empty flash when there is none, because `back()` on an empty vector is undefined.
  // Unlike `host.lastFlash()`, which is compared with a text, it gives access to the severity, the
  // summary and the timing too.
  Host::Flash lastFlash() const { return host.flashes.empty() ? Host::Flash() : host.flashes.back(); }

  // The order of these three members matters: members are constructed as declared, the publication
  // flow is given the sync flow and the pull flow is given the publication flow. Both transfer
  // flows share the host's one transfer display, with which the pull flow registers itself in its
  // constructor.
  CorvalenSyncFlow sync{host, host.cloud, host.transfer, host.clock(), host.newProjectOffer()};
  CorvalenPublishAlternateFlow publish{host, host.cloud, sync};
  CorvalenPullFlow pull{host, host.cloud, publish, host.transfer, host.clock()};
};

TEST_F(PullFlowAloneTest, GuardsStopThePullWithTheirSentence) {
  struct Case {
    const char* name;
    // Gets the flow as well as the host, because one case brings its condition about by starting a
    // pull.
    std::function<void(Host&, CorvalenPullFlow&)> change;
    const char* flash;  // null: nothing is said
    bool timed;
  };
  // The host's facts hold the state both as a value and as a name, so the two are set together to
  // keep them from contradicting each other.
  const auto state = [](CloudState s) {
    return [s](Host& h, CorvalenPullFlow&) {
      h.windowFacts.cloudState = s;
      h.windowFacts.cloudStateName = corvalenStateDetail::stateName(cloudStateNames, s);
    };
  };
  // Some conditions are refused in silence, others with a sentence. `synced` and `sync_cancelled`
  // share their text but not its timing: the first expires, the second stays.
  const Case cases[] = {
      {"checking", state(CloudState::checking), nullptr, false},
      {"pulling", [](auto&, auto& f) { f.start(); }, nullptr, false},
      {"another transfer", [](auto& h, auto&) { h.windowFacts.transferRunning = true; }, nullptr, false},
      {"no folder", [](auto& h, auto&) { h.folder = "  "; }, nullptr, false},
      {"synced", state(CloudState::synced), "Everything up to date.", true},
      {"sync cancelled", state(CloudState::sync_cancelled), "Everything up to date.", false},
      {"empty", state(CloudState::empty), "No cloud snapshots yet.", false},
      {"first push", state(CloudState::first_push), "No cloud snapshots yet.", false},
      {"halfway", state(CloudState::sync_incomplete), "Finish sync first.", false},
  };
  for (const auto& c : cases) {
    // Every case gets its own host and flows, so a pull or flash of one case cannot reach the
    // next. The folder and the facts are copied from the fixture's host, which makes the case's
    // change the only difference from a setup that could pull.
    Host fresh;
    fresh.folder = host.folder;
    fresh.windowFacts = host.windowFacts;
    CorvalenSyncFlow upload{fresh, fresh.cloud, fresh.transfer, fresh.clock(), fresh.newProjectOffer()};
    CorvalenPublishAlternateFlow alternate{fresh, fresh.cloud, upload};
    CorvalenPullFlow flow{fresh, fresh.cloud, alternate, fresh.transfer, fresh.clock()};
    c.change(fresh, flow);
    const bool wasRunning = flow.inProgress;
    // What a pull the case started queued and showed stays; the refused start adds nothing.
    const auto queued = fresh.jobs.size();
    const bool polling = fresh.transfer.pollActive;
    // Checks the case itself before the refused start: only the one named "pulling" may have
    // queued a job by now. The flashes are then cleared, so that the "Preparing download" of that
    // first pull is not counted against the second start.
    EXPECT_EQ(queued != 0, wasRunning) << c.name;
    fresh.flashes.clear();
    flow.start();
    EXPECT_EQ(fresh.jobs.size(), queued) << c.name;
    EXPECT_EQ(fresh.transfer.pollActive, polling) << c.name;
    EXPECT_EQ(flow.inProgress, wasRunning) << c.name;
    if (c.flash == nullptr) {
      EXPECT_TRUE(fresh.flashes.empty()) << c.name;
    } else {
      ASSERT_EQ(fresh.flashes.size(), 1u) << c.name;
      EXPECT_EQ(fresh.flashes[0].text, c.flash) << c.name;
      EXPECT_EQ(fresh.flashes[0].severity, CorvalenSeverity::neutral) << c.name;
      EXPECT_EQ(fresh.flashes[0].timed, c.timed) << c.name;
    }
  }
  // Without an account the sign-in starts instead.
  host.windowFacts.accountConnected = false;
  pull.start();
  EXPECT_EQ(host.accountConnections, 1);
  EXPECT_TRUE(host.jobs.empty());
  // Without a link there is nothing to refuse by state: the helper decides.
  host.windowFacts.accountConnected = true;
  host.windowFacts.hasRemoteProjectId = false;
  setState(CloudState::synced);
  pull.start();
  EXPECT_EQ(host.jobs.size(), 1u);
}

// One pull is followed from its request to its end, then the table repeats the end with other
// replies. Each reply has to stop the progress and the poll, be applied as the result of a user
// action, and refresh the lists before the cloud status.
TEST_F(PullFlowAloneTest, APullHereEndsWithItsOutcome) {
  pull.start();
  ASSERT_EQ(host.cloudRequests.size(), 1u);
  EXPECT_EQ(host.cloudRequests[0].path, "/cloud/pull");
  EXPECT_EQ(host.cloudRequests[0].body, R"({"projectRoot":"/Songs/Demo","openAfterPull":true})");
  EXPECT_EQ(host.cloudRequests[0].timeoutMs, corvalenCloudTransferTimeoutMs);
  // Its progress and poll start, and the flash says so.
  EXPECT_TRUE(host.transfer.pollActive);
  EXPECT_EQ(host.transfer.progress.record.direction, "download");
  EXPECT_EQ(host.lastFlash(), "Preparing download");
  EXPECT_EQ(host.flashes.back().severity, CorvalenSeverity::warning);
  EXPECT_TRUE(pull.inProgress);
  EXPECT_FALSE(pull.menuEntriesEnabled()) << "a running pull disables the menu";

  struct Case {
    const char* name;
    CloudState state;
    int objects;
    juce::String warning;
    bool historyShown;
    const char* flash;
    CorvalenSeverity severity;
    bool timed;
    // The expected first refresh, as bits: the ideas in each case, joined by the history when it
    // is shown and by the status when it is not.
    int lists;
  };
  // Three rules choose the flash. A warning wins in whatever state: message and warning together,
  // not timed. Otherwise `pulled` gives the count. The other states show the helper's message in
  // neutral, so `local_ahead` with 2 objects reads "Pulled." and not "Pulled 2 cloud objects.",
  // because local snapshots still wait to be synced.
  const Case cases[] = {
      {"two objects", CloudState::pulled, 2, {}, false, "Pulled 2 cloud objects.", CorvalenSeverity::success, true,
       corvalenPoll::ideas | corvalenPoll::status},
      {"one object", CloudState::pulled, 1, {}, true, "Pulled 1 cloud object.", CorvalenSeverity::success, true,
       corvalenPoll::ideas | corvalenPoll::history},
      {"current", CloudState::pulled, 0, {}, false, "Cloud snapshots are current.", CorvalenSeverity::success, true,
       corvalenPoll::ideas | corvalenPoll::status},
      {"kept as idea", CloudState::pulled, 3, "Local snapshots kept as idea Before pull.", false,
       "Pulled. Local snapshots kept as idea Before pull.", CorvalenSeverity::warning, false,
       corvalenPoll::ideas | corvalenPoll::status},
      {"cloud empty", CloudState::cloud_empty, 0, {}, false, "Nothing in the cloud.", CorvalenSeverity::neutral, true,
       corvalenPoll::ideas | corvalenPoll::status},
      // The state status gives after the pull: the helper's sentence says what is left to sync.
      {"cloud empty, local snapshots to sync", CloudState::first_push, 0, {}, false, "Nothing in the cloud.",
       CorvalenSeverity::neutral, true, corvalenPoll::ideas | corvalenPoll::status},
      {"pulled, local snapshots to sync", CloudState::local_ahead, 2, {}, false, "Pulled.", CorvalenSeverity::neutral,
       true, corvalenPoll::ideas | corvalenPoll::status},
      {"kept as idea, now to sync", CloudState::local_ahead, 3, "Local snapshots kept as idea Before pull.", false,
       "Pulled. Local snapshots kept as idea Before pull.", CorvalenSeverity::warning, false,
       corvalenPoll::ideas | corvalenPoll::status},
  };
  bool first = true;
  for (const auto& c : cases) {
    // The first case answers the pull started at the top of the test; a second start there would
    // be dropped and its job count would still be that of the first.
    if (!first) startPull();
    first = false;
    host.flashes.clear();
    host.refreshes.clear();
    host.windowFacts.historyShown = c.historyShown;
    auto answer = reply(true, c.state);
    answer.downloadedObjects = c.objects;
    answer.warning = c.warning;
    answer.message = c.state == CloudState::cloud_empty || c.state == CloudState::first_push ? "Nothing in the cloud."
                                                                                               : "Pulled.";
    host.answer(answer);
    EXPECT_FALSE(pull.inProgress) << c.name;
    EXPECT_FALSE(host.transfer.pollActive) << c.name;
    EXPECT_TRUE(host.transfer.progress.record.direction.isEmpty()) << c.name;
    ASSERT_FALSE(host.appliedReplies.empty()) << c.name;
    EXPECT_EQ(host.appliedReplies.back().origin, CorvalenCloudReplyOrigin::userAction) << c.name;
    EXPECT_EQ(lastFlash().text, c.flash) << c.name;
    EXPECT_EQ(lastFlash().severity, c.severity) << c.name;
    EXPECT_EQ(lastFlash().timed, c.timed) << c.name;
    // Comparing the whole vector fixes the order and the number of refreshes: the lists in one
    // combined request, then the cloud status in its own.
    EXPECT_EQ(host.refreshes, (std::vector<int>{c.lists, corvalenPoll::cloudStatus})) << c.name;
    setState(CloudState::remote_newer);
  }
}

// A refusal always ends the download, and its flash stays until replaced. No list is refreshed,
// since nothing arrived. Where the user has a decision to make or a conflict to learn about, one
// question follows; a plain failure puts the helper's message in the summary instead.
TEST_F(PullFlowAloneTest, ARefusedPullSaysWhyAndAsksWhereItMust) {
  struct Case {
    const char* name;
    CloudState state;
    const char* flash;
    CorvalenSeverity severity;
    const char* question;  // null: none
  };
  const Case cases[] = {
      {"mismatch", CloudState::incompatible, "Project mismatch detected.", CorvalenSeverity::warning,
       "Project mismatch detected"},
      {"diverged", CloudState::diverged, "Local and cloud both changed.", CorvalenSeverity::warning,
       "Local and cloud both changed"},
      {"unsaved", CloudState::uncheckpointed_changes, "Review pull options.", CorvalenSeverity::warning, "Review pull"},
      {"failed", CloudState::error, "Could not get cloud updates.", CorvalenSeverity::error, nullptr},
  };
  for (const auto& c : cases) {
    startPull();
    host.questions.clear();
    auto refused = reply(false, c.state);
    refused.message = "Refused by the helper.";
    refused.warning = c.state == CloudState::error ? "" : "The reason.";
    host.answer(refused);
    EXPECT_FALSE(pull.inProgress) << c.name;
    EXPECT_FALSE(host.transfer.pollActive) << c.name;
    EXPECT_TRUE(host.transfer.progress.record.direction.isEmpty()) << c.name;
    EXPECT_EQ(lastFlash().text, c.flash) << c.name;
    EXPECT_EQ(lastFlash().severity, c.severity) << c.name;
    EXPECT_FALSE(lastFlash().timed) << c.name;
    EXPECT_TRUE(host.refreshes.empty()) << c.name;
    if (c.question == nullptr) {
      EXPECT_TRUE(host.questions.empty()) << c.name;
      EXPECT_EQ(lastFlash().summary, "Refused by the helper.") << c.name;
    } else {
      ASSERT_EQ(host.questions.size(), 1u) << c.name;
      EXPECT_EQ(host.questions[0].title, c.question) << c.name;
    }
    setState(CloudState::remote_newer);
  }
  // The warnings show the helper's reason with one way out.
  startPull();
  host.questions.clear();
  auto mismatch = reply(false, CloudState::incompatible);
  mismatch.warning = "Another project's history.";
  host.answer(mismatch);
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.questions[0].message, "Another project's history.");
  EXPECT_EQ(host.questions[0].buttons, juce::StringArray("OK"));

  // Unsaved changes: overwrite here pulls again allowing them; a pull into another folder never asks.
  setState(CloudState::remote_newer);
  startPull();
  host.questions.clear();
  host.answer(reply(false, CloudState::uncheckpointed_changes));
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.questions[0].buttons, juce::StringArray({"Open new project", "Overwrite here", "Cancel"}));
  // Requests accumulate over the whole test, so the new one is counted against the number so far.
  const auto before = host.cloudRequests.size();
  host.answerQuestion(2);
  ASSERT_EQ(host.cloudRequests.size(), before + 1);
  EXPECT_EQ(host.cloudRequests.back().body,
            R"({"projectRoot":"/Songs/Demo","openAfterPull":true,"allowUncheckpointedChanges":true})");
  host.answer(reply(false, CloudState::uncheckpointed_changes));
  // Answered questions stay in the host's list, so a count that remains 1 means that no new one
  // was asked. Asking again would send the user in a circle, since the overwrite had already been
  // allowed.
  EXPECT_EQ(host.questions.size(), 1u) << "an allowed pull is not asked about again";
  EXPECT_EQ(lastFlash().text, "Could not get cloud updates.");

  // The failure just answered ended the download, so this start goes through without a reset.
  pull.start(" /Songs/Elsewhere ");
  EXPECT_EQ(host.cloudRequests.back().body,
            R"({"projectRoot":"/Songs/Demo","openAfterPull":true,"destination":"/Songs/Elsewhere"})");
  host.answer(reply(false, CloudState::uncheckpointed_changes));
  EXPECT_EQ(host.questions.size(), 1u);
}

// A reply is accepted only if the folder, the project generation and the download's operation are
// still those of its start. Each part of the test breaks one of them, and nothing may then be
// applied, flashed or refreshed, or one project's outcome would show up in another.
TEST_F(PullFlowAloneTest, AReplyOfAnotherFolderOrAnEndedPullChangesNothing) {
  startPull();
  host.folder = "/Songs/Other";  // the window moved to another project before the reply came
  host.answer(reply(true, CloudState::pulled));
  EXPECT_TRUE(host.appliedReplies.empty());
  EXPECT_TRUE(host.flashes.empty());
  EXPECT_TRUE(host.transfer.pollActive) << "the reply was dropped";
  EXPECT_TRUE(host.refreshes.empty());

  host.folder = " /Songs/Demo ";
  // A dropped reply does not end the download, so `inProgress` is still set. Abandoning it is what
  // allows the next start.
  pull.abandon();
  startPull();
  // The folder alone cannot tell a project from the same one closed and opened again. The
  // generation can, and the reply from before the reopening is refused because of it.
  ++host.projectGeneration;  // the same folder, opened anew
  host.answer(reply(true, CloudState::pulled));
  EXPECT_TRUE(host.appliedReplies.empty());
  EXPECT_TRUE(host.flashes.empty());

  // Both ways out of a download must make its pending reply stale: `reset()` when it is over and
  // `abandon()` when the window moves on.
  for (const bool abandoned : {false, true}) {
    pull.abandon();
    startPull();
    if (abandoned) {
      pull.abandon();
    } else {
      pull.reset();
    }
    host.flashes.clear();
    host.answer(reply(true, CloudState::pulled));
    EXPECT_TRUE(host.appliedReplies.empty()) << abandoned;
    EXPECT_TRUE(host.flashes.empty()) << abandoned;
    EXPECT_FALSE(pull.inProgress) << abandoned;
  }
}

TEST_F(PullFlowAloneTest, ADivergedPullHereAsksFirst) {
  setState(CloudState::diverged);
  struct Case {
    int button;
    const char* flash;   // the flash after the answer
    const char* body;    // the pull sent, if any
    bool chooser;        // the folder chooser opened
    bool publishPrompt;  // the alternate's name is asked for
  };
  // Buttons are numbered from 1 in the order shown, and 0 is Cancel. Only 3 sends a pull; 2 opens
  // a chooser and 1 asks a second question, for the alternate's name, and in both the flash of the
  // first question remains.
  const Case cases[] = {
      {3, "Preparing download", R"({"projectRoot":"/Songs/Demo","openAfterPull":true})", false, false},
      {2, "Local and cloud both changed.", nullptr, true, false},
      {1, "Local and cloud both changed.", nullptr, false, true},
      {0, "Pull cancelled.", nullptr, false, false},
  };
  for (const auto& c : cases) {
    host.questions.clear();
    host.choosers.clear();
    host.cloudRequests.clear();
    host.jobs.clear();
    // The case that overwrites leaves a pull running, which would keep the following start from
    // asking.
    pull.abandon();
    pull.start();
    EXPECT_TRUE(host.cloudRequests.empty()) << c.button;
    EXPECT_EQ(host.lastFlash(), "Local and cloud both changed.") << c.button;
    ASSERT_EQ(host.questions.size(), 1u) << c.button;
    EXPECT_EQ(host.questions[0].title, "Local and cloud both changed");
    EXPECT_EQ(host.questions[0].buttons, juce::StringArray({"Publish local as alternate", "Open in another folder",
                                                            "Overwrite here", "Cancel"}));
    EXPECT_FALSE(host.questions[0].slot.has_value()) << "a message box, not a prompt";
    host.answerQuestion(c.button);
    EXPECT_EQ(host.lastFlash(), c.flash) << c.button;
    if (c.body != nullptr) {
      ASSERT_EQ(host.cloudRequests.size(), 1u) << c.button;
      EXPECT_EQ(host.cloudRequests[0].body, c.body) << c.button;
    } else {
      EXPECT_TRUE(host.cloudRequests.empty()) << c.button;
    }
    EXPECT_EQ(host.choosers.size(), c.chooser ? 1u : 0u) << c.button;
    ASSERT_EQ(host.questions.size(), c.publishPrompt ? 2u : 1u) << c.button;
    if (c.publishPrompt) {
      EXPECT_EQ(host.questions[1].slot, CorvalenPromptSlot::cloud);
    }
  }

  // Another folder: the chooser's folder is where the cloud latest opens; a cancelled chooser says so.
  host.choosers.clear();
  pull.abandon();
  // The state is still `diverged`, yet choosing a folder leads straight to the request: a pull
  // into another folder replaces no local snapshots here, so there is nothing to confirm.
  pull.chooseDestination();
  ASSERT_EQ(host.choosers.size(), 1u);
  EXPECT_EQ(host.choosers[0].slot, CorvalenChooserSlot::cloud);
  EXPECT_EQ(host.choosers[0].title, "Choose where to open the cloud project");
  host.answerChooser(juce::File("/Songs/Copy"));
  ASSERT_FALSE(host.cloudRequests.empty());
  EXPECT_EQ(host.cloudRequests.back().body,
            R"({"projectRoot":"/Songs/Demo","openAfterPull":true,"destination":"/Songs/Copy"})");
  // The pull into the chosen folder is still unanswered and has to be dropped before another can
  // be tried.
  pull.abandon();
  const auto sent = host.cloudRequests.size();
  pull.chooseDestination();
  host.answerChooser(juce::File());
  EXPECT_EQ(host.cloudRequests.size(), sent);
  EXPECT_EQ(host.lastFlash(), "Pull cancelled.");
}

TEST_F(PullFlowAloneTest, ALostReplyIsFollowedThroughPollsUntilOneSaysItEnded) {
  startPull();
  host.answer(lost());
  EXPECT_TRUE(pull.inProgress);
  EXPECT_TRUE(pull.followedThroughPolls());
  EXPECT_EQ(pull.followDeadlineMs, host.now + 60000);
  EXPECT_TRUE(host.transfer.pollActive);
  EXPECT_EQ(host.lastFlash(), "Checking download status...");
  // A status poll is requested at once, because polls are now the only source of news about this
  // pull. The lost reply itself is not applied, so the link keeps its state.
  EXPECT_EQ(host.refreshes, std::vector{corvalenPoll::cloudStatus});
  EXPECT_TRUE(host.appliedReplies.empty());

  // With the reply lost at time t, the deadline was t + 60000. The poll arrives at t + 30000 and
  // moves it to t + 90000: the full wait counts from the latest poll that saw the pull running.
  host.now += 30000;
  pull.pollSaysPulling(false);
  EXPECT_EQ(pull.followDeadlineMs, host.now + 60000) << "a poll that says it runs extends the wait";

  host.refreshes.clear();
  host.windowFacts.historyShown = true;
  pull.endFollowed(reply(true, CloudState::pulled));
  EXPECT_FALSE(pull.inProgress);
  EXPECT_FALSE(pull.followedThroughPolls());
  EXPECT_FALSE(host.transfer.pollActive);
  EXPECT_EQ(lastFlash().text, "Cloud pull complete.");
  EXPECT_EQ(lastFlash().severity, CorvalenSeverity::success);
  // Only the lists are refreshed here. A pull that ends with its own reply asks for the cloud
  // status too, but this one was ended by a status poll, which has just delivered it.
  EXPECT_EQ(host.refreshes, std::vector{corvalenPoll::ideas | corvalenPoll::history});

  // A pull the window did not start is followed too, unless an upload is what runs.
  pull.pollSaysPulling(true);
  EXPECT_FALSE(pull.inProgress);
  pull.pollSaysPulling(false);
  EXPECT_TRUE(pull.followedThroughPolls());
  EXPECT_EQ(pull.followDeadlineMs, host.now + 60000);
  auto failed = reply(true, CloudState::pull_incomplete);
  failed.message = "The pull stopped.";
  pull.endFollowed(failed);
  EXPECT_EQ(lastFlash().text, "Could not get cloud updates.");
  EXPECT_EQ(lastFlash().severity, CorvalenSeverity::error);
  EXPECT_EQ(lastFlash().summary, "The pull stopped.");

  // A running pull whose reply is awaited is not followed: no deadline applies to it (the one of
  // the followed pull before stays as it was).
  startPull();
  // The field keeps its old value while a reply is awaited, and it has a meaning only when the
  // pull is followed. Any change to it here would show that the poll had wrongly turned an
  // ordinary pull into a followed one.
  const double earlierDeadline = pull.followDeadlineMs;
  host.now += 30000;
  pull.pollSaysPulling(false);
  EXPECT_FALSE(pull.followedThroughPolls());
  EXPECT_EQ(pull.followDeadlineMs, earlierDeadline);
}

// Starts from a setup in which the entries are enabled, then breaks one condition at a time, so
// each is shown to be enough on its own to disable them.
TEST_F(PullFlowAloneTest, TheMenuIsEnabledOnlyWherePullingCanGo) {
  EXPECT_TRUE(pull.menuEntriesEnabled());
  struct Case {
    const char* name;
    std::function<void(Host&)> change;
  };
  const Case cases[] = {
      {"helper offline", [](Host& h) { h.windowFacts.helperOnline = false; }},
      {"no folder", [](Host& h) { h.folder = {}; }},
      {"transfer", [](Host& h) { h.windowFacts.transferRunning = true; }},
      {"idea action", [](Host& h) { h.windowFacts.ideaActionRunning = true; }},
      {"synced", [](Host& h) { h.windowFacts.cloudState = CloudState::synced; }},
      {"empty", [](Host& h) { h.windowFacts.cloudState = CloudState::empty; }},
  };
  for (const auto& c : cases) {
    // Both the facts and the folder are restored after the check; otherwise the first broken
    // condition would go on disabling the menu and hide whether the later ones do.
    const auto saved = host.windowFacts;
    const auto folder = host.folder;
    c.change(host);
    EXPECT_FALSE(pull.menuEntriesEnabled()) << c.name;
    host.windowFacts = saved;
    host.folder = folder;
  }
  // States in which a pull would first ask something, such as `diverged`, count as pullable too.
  // The menu has to stay usable there, since its entries are the way to reach those questions.
  for (const auto state : {CloudState::linked, CloudState::remote_has_history, CloudState::local_ahead,
                           CloudState::diverged, CloudState::incompatible, CloudState::uncheckpointed_changes,
                           CloudState::pull_incomplete}) {
    setState(state);
    EXPECT_TRUE(pull.menuEntriesEnabled()) << static_cast<int>(state);
  }
}

// The pull button's rule over the flow's own download and what else the window runs: the first
// condition that fails names the tooltip; remote_newer accents a ready button, diverged does not.
TEST_F(PullFlowAloneTest, TheButtonsRuleFollowsTheDownloadAndTheWindow) {
  struct Case {
    const char* name;
    std::function<void(Host&, CorvalenPullFlow&)> change;
    // `enabled` means the button can be clicked, `ready` that a pull can go ahead. They differ on
    // purpose: a button that is enabled but not ready still answers a click with the reason, as in
    // the `first_push` case, where the menu stays available as well.
    bool visible, enabled, ready, accent, menuEnabled, busy;
    const char* tooltip;
    const char* menuTooltip;
  };
  const auto state = [this](CloudState s) { return [this, s](auto&, auto&) { setState(s); }; };
  // `busy` follows transfers, remote requests and the checking of the state, but not idea actions:
  // those take away `ready` and the menu while the tooltips stay as they were. The case of the
  // flow's own download sets no fact at all, so its busy look comes from the flow's `inProgress`.
  const Case cases[] = {
      {"ready", [](auto&, auto&) {}, true, true, true, true, true, false, "Get cloud snapshots.",
       "More update options."},
      {"diverged", state(CloudState::diverged), true, true, true, false, true, false, "Review cloud changes.",
       "More update options."},
      {"not pullable", state(CloudState::first_push), true, true, false, false, true, false, "No cloud snapshots yet.",
       "More update options."},
      {"its download runs", [](auto&, auto& f) { f.start(); }, true, true, false, false, false, true,
       "Transfer in progress.", "Transfer in progress."},
      {"an upload runs",
       [](auto& h, auto&) {
         // The facts are independent fields in the fake host, so the case has to set the upload
         // and the running transfer it implies.
         h.windowFacts.uploadRunning = true;
         h.windowFacts.transferRunning = true;
       },
       true, true, false, false, false, true, "Transfer in progress.", "Transfer in progress."},
      {"a remote request runs",
       [](auto& h, auto&) {
         // A remote request also counts as a running transfer, but its tooltip is the more
         // specific one about checking snapshots.
         h.windowFacts.remoteRequestRunning = true;
         h.windowFacts.transferRunning = true;
       },
       true, true, false, false, false, true, "Checking cloud snapshots.", "Checking cloud snapshots."},
      {"idea action", [](auto& h, auto&) { h.windowFacts.ideaActionRunning = true; }, true, true, false, false, false,
       false, "Get cloud snapshots.", "More update options."},
      {"offline",
       [](auto& h, auto&) {
         h.windowFacts.helperOnline = false;
         h.windowFacts.helperStatusKnown = true;
       },
       true, false, false, false, false, false, "Pelmo is offline.", "Pelmo is offline."},
      {"checking, project not saved",
       [this](auto& h, auto&) {
         // Two conditions hold at once. The unsaved project supplies both tooltips and disables
         // the button, while `busy` still reports that the state is being checked.
         setState(CloudState::checking);
         h.windowFacts.hasProjectFolder = false;
         h.windowFacts.projectDetectionSettled = true;
       },
       true, false, false, false, false, true, "Save this Ableton project first.", "Save this Ableton project first."},
      {"no link, safe",
       [this](auto& h, auto&) {
         h.windowFacts.hasRemoteProjectId = false;
         setState(CloudState::safe);
       },
       false, false, false, false, false, false, "Create or connect a remote project first.",
       "Create or connect a remote project first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The facts are cleared and the fixture's setup is run again by hand, because cases change
    // fields such as the link and the folder that would otherwise carry over into the next row.
    host.windowFacts = {};
    SetUp();
    pull.reset();  // the download a case before started
    c.change(host, pull);
    expectSplitRule(pull.control(), c.visible, c.enabled, c.ready, c.accent, c.menuEnabled, c.busy, c.tooltip,
                    c.menuTooltip);
  }
}

}  // namespace
