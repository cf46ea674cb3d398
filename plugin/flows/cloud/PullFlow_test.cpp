// Pull flows: guards by state, the request body, the reply's flashes, the review prompt for
// unsaved changes, and the question asked before a pull here replaces diverged snapshots.
#include <gtest/gtest.h>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/testing/CloudFlowFixture.h"

namespace {

using pelmo_testing::amberColour;
using pelmo_testing::greyColour;
using pelmo_testing::redColour;
using pelmo_testing::tealColour;

class PullFlowTest : public pelmo_testing::CloudFlowFixture {
 protected:
  void SetUp() override {
    CloudFlowFixture::SetUp();
    setState(CloudState::remote_newer);
  }
};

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
    editor->cloudPullInProgress = false;
    sent.clear();
    setState(c.state);
    editor->cloudRemote.projectId = c.linked ? "p1" : "";
    editor->startCloudPull();
    if (c.text == nullptr) {
      EXPECT_EQ(sent.size(), 1u) << stateName(c.state);
      EXPECT_TRUE(editor->cloudPullInProgress);
      EXPECT_EQ(flashText(), "Preparing download");
    } else {
      EXPECT_TRUE(sent.empty()) << stateName(c.state);
      EXPECT_EQ(flashText(), c.text);
      EXPECT_EQ(flashColour(), greyColour);
      EXPECT_EQ(editor->flashExpiresAtMs != 0, c.timed) << c.text;
    }
  }
  setState(CloudState::checking);
  sent.clear();
  editor->cloudPullInProgress = false;
  editor->setFlashMessage({}, greyColour, false, {});
  editor->startCloudPull();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(flashText(), "");
}

TEST_F(PullFlowTest, TheBodyNamesOnlyWhatThePullUses) {
  editor->startCloudPullWithOptions("   ", false);
  editor->cloudPullInProgress = false;
  editor->startCloudPullWithOptions(" /Songs/Elsewhere ", false);
  editor->cloudPullInProgress = false;
  editor->startCloudPullWithOptions({}, true);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].request.path, "/cloud/pull");
  EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo","openAfterPull":true})");
  EXPECT_EQ(sent[1].request.body,
            R"({"projectRoot":"/Songs/Demo","openAfterPull":true,"destination":"/Songs/Elsewhere"})");
  EXPECT_EQ(sent[2].request.body,
            R"({"projectRoot":"/Songs/Demo","openAfterPull":true,"allowUncheckpointedChanges":true})");
  EXPECT_EQ(sent[2].request.timeoutMs, 300000);
}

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
    editor->startCloudPull();
    auto done = reply(true, CloudState::pulled);
    done.downloadedObjects = c.objects;
    done.projectRoot = c.target;
    answer(0, done);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashColour(), tealColour);
    EXPECT_FALSE(editor->cloudPullInProgress);
    if (*c.target == 0) {
      EXPECT_EQ(editor->cloudState, CloudState::pulled);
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
  const Case cases[] = {
      {"Opening pulled cloud project.", kept, "Opening pulled cloud project. " + kept},
      {"Pulled cloud snapshots.", notOpened, notOpened},
      {"Pulled cloud snapshots.", kept + " " + notOpened, "Pulled cloud snapshots. " + kept + " " + notOpened},
  };
  for (const auto& c : cases) {
    setState(CloudState::diverged);
    sent.clear();
    editor->startCloudPullWithOptions({}, false, true);
    auto done = reply(true, CloudState::pulled);
    done.message = c.message;
    done.warning = c.warning;
    done.downloadedObjects = 3;
    done.projectRoot = "/Songs/Demo";
    answer(0, done);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashColour(), amberColour);
    EXPECT_EQ(editor->flashExpiresAtMs, 0) << "kept until replaced";
    EXPECT_FALSE(editor->cloudPullInProgress);
  }
}

// A pull that outlives the window's 300 s wait goes on in the helper: the window does not call it
// failed but follows it through status polls, as it follows a lost upload.
TEST_F(PullFlowTest, ALostPullIsFollowedThroughPollsUntilTheyAnswerOrTheDeadline) {
  using Origin = CorvalenAudioProcessorEditor::CloudResultOrigin;
  editor->startCloudPull();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.timeoutMs, 300000);
  auto lost = reply(false, CloudState::notSet);
  lost.cloudStateName = {};
  lost.httpStatus = 0;
  lost.message = "Timed out waiting for the helper.";
  answer(0, lost);
  EXPECT_EQ(flashText(), "Checking download status...");
  EXPECT_EQ(flashColour(), amberColour);
  EXPECT_TRUE(editor->cloudPullInProgress);
  editor->applyCloudResult(reply(true, CloudState::pulling), Origin::statusPoll, false);
  editor->applyCloudResult(reply(false, CloudState::error), Origin::statusPoll, false);
  EXPECT_TRUE(editor->cloudPullInProgress) << "a failed poll is not the pull's end";
  editor->applyCloudResult(reply(true, CloudState::synced), Origin::statusPoll, false);
  EXPECT_FALSE(editor->cloudPullInProgress);
  EXPECT_EQ(flashText(), "Cloud pull complete.");
  EXPECT_EQ(flashColour(), tealColour);
  EXPECT_EQ(editor->cloudState, CloudState::synced);

  // A poll that finds the pull interrupted ends it as a failure.
  setState(CloudState::remote_newer);
  sent.clear();
  editor->startCloudPull();
  answer(0, lost);
  auto interrupted = reply(true, CloudState::pull_incomplete);
  interrupted.message = "A previous pull was interrupted. Try pulling again.";
  editor->applyCloudResult(interrupted, Origin::statusPoll, false);
  EXPECT_FALSE(editor->cloudPullInProgress);
  EXPECT_EQ(flashText(), "Could not get cloud updates.");
  EXPECT_EQ(editor->flashSummary, "A previous pull was interrupted. Try pulling again.");

  // Without a poll saying it still runs for 60 s, the window stops following; "pulling" moves
  // the deadline.
  setState(CloudState::remote_newer);
  sent.clear();
  editor->startCloudPull();
  answer(0, lost);
  scheduler->advance(40000);
  editor->applyCloudResult(reply(true, CloudState::pulling), Origin::statusPoll, false);
  scheduler->advance(40000);
  EXPECT_TRUE(editor->cloudPullInProgress);
  scheduler->advance(21000);
  EXPECT_FALSE(editor->cloudPullInProgress);
  EXPECT_EQ(editor->cloudStateName, "linked_refresh_failed");
  EXPECT_EQ(flashText(),
            "Couldn't check download status. The pull may still be running. Reconnect to Pelmo to check again.");
  EXPECT_EQ(flashColour(), amberColour);

  // A refusal that did come back is still shown as one.
  setState(CloudState::remote_newer);
  sent.clear();
  editor->startCloudPull();
  auto failed = reply(false, CloudState::notSet);
  failed.cloudStateName = {};
  failed.message = "cloud download failed";
  answer(0, failed);
  EXPECT_FALSE(editor->cloudPullInProgress);
  EXPECT_EQ(flashText(), "Could not get cloud updates.");
}

// A pull the window did not start (opened during one, or after its wait ran out) is adopted.
TEST_F(PullFlowTest, APollThatFindsAPullRunningFollowsIt) {
  using Origin = CorvalenAudioProcessorEditor::CloudResultOrigin;
  editor->applyCloudResult(reply(true, CloudState::pulling), Origin::statusPoll, false);
  EXPECT_TRUE(editor->cloudPullInProgress);
  EXPECT_EQ(editor->cloudProgress.direction, "download");
  EXPECT_TRUE(editor->cloudProgressPollActive);
  EXPECT_EQ(editor->cloudState, CloudState::pulling);
  editor->applyCloudResult(reply(true, CloudState::pulled), Origin::statusPoll, false);
  EXPECT_FALSE(editor->cloudPullInProgress);
  EXPECT_EQ(flashText(), "Cloud pull complete.");
}

TEST_F(PullFlowTest, UnsavedChangesAskHowToPullAndOverwriteAllowsThem) {
  editor->startCloudPull();
  answer(0, reply(false, CloudState::uncheckpointed_changes));
  EXPECT_EQ(flashText(), "Review pull options.");
  ASSERT_EQ(overlaysPresented(), 1);
  EXPECT_EQ(overlayTitle(), "Review pull");
  EXPECT_EQ(overlayEntries().joinIntoString("|"), "Open new project|Overwrite here|Cancel");
  answerOverlay(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.body,
            R"({"projectRoot":"/Songs/Demo","openAfterPull":true,"allowUncheckpointedChanges":true})");
  // The same refusal of an overwrite is a failure, not a second question.
  answer(1, reply(false, CloudState::uncheckpointed_changes));
  EXPECT_EQ(flashText(), "Could not get cloud updates.");
  EXPECT_EQ(flashColour(), redColour);
  EXPECT_EQ(overlaysPresented(), 1);

  setState(CloudState::remote_newer);
  editor->startCloudPull();
  answer(2, reply(false, CloudState::uncheckpointed_changes));
  answerOverlay(1);
  EXPECT_TRUE(chooser->isOpen());
  chooser->answer(juce::File());
  EXPECT_EQ(flashText(), "Pull cancelled.");
}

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
    editor->cloudPullInProgress = false;
    setState(CloudState::diverged);
    sent.clear();
    editor->startCloudPull();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(overlayTitle(), "Local and cloud both changed");
    EXPECT_EQ(overlayEntries().joinIntoString("|"),
              "Publish local as alternate|Open in another folder|Overwrite here|Cancel");
    answerOverlay(c.choice);
    EXPECT_EQ(sent.size(), c.requests) << c.choice;
    EXPECT_EQ(flashText(), c.text) << c.choice;
    if (c.choice == 3) {
      EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo","openAfterPull":true})");
    }
    if (c.choice == 2) {
      EXPECT_TRUE(chooser->isOpen());
    }
  }
}

TEST_F(PullFlowTest, PublishingFromTheDivergedQuestionSendsThePublication) {
  setState(CloudState::diverged);
  editor->startCloudPull();
  answerOverlay(1);
  EXPECT_EQ(overlayTitle(), "Publish as alternate");
  answerOverlay(1, fields("alternateName", "Verse idea"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.path, "/cloud/publish-alternate");
}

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
    editor->startCloudPull();
    auto refused = reply(false, c.state);
    refused.warning = "Choose first.";
    answer(0, refused);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashColour(), amberColour);
    EXPECT_EQ(overlayTitle(), c.title);
    answerOverlay(0);
  }
}

TEST_F(PullFlowTest, AStaleCompletionIsIgnored) {
  editor->startCloudPull();
  editor->syncFlow.reset();  // bumps the transfer generation
  editor->cloudPullInProgress = false;
  answer(0, reply(true, CloudState::pulled));
  EXPECT_EQ(editor->cloudState, CloudState::remote_newer);
}

}  // namespace

namespace {

class PullMenuTest : public pelmo_testing::CloudFlowFixture {};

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
    setState(c.state);
    editor->cloudRemote.projectId = c.linked ? "p1" : "";
    editor->syncFlow.inProgress = c.busy;
    editor->setFlashMessage({}, greyColour, false, {});
    editor->showCloudPullMenu();
    if (c.flash != nullptr) {
      EXPECT_EQ(flashText(), c.flash) << c.name;
      EXPECT_FALSE(editor->webOverlays.isActive()) << c.name;
      continue;
    }
    ASSERT_TRUE(editor->webOverlays.isActive()) << c.name;
    EXPECT_EQ(overlayEntries().joinIntoString("|"), "Get latest here|Open latest in another folder...");
    EXPECT_EQ(overlay()["items"][0]["enabled"].toString(), c.enabled) << c.name;
    EXPECT_EQ(overlay()["items"][1]["enabled"].toString(), c.enabled) << c.name;
    answerOverlay(0);
  }
  editor->syncFlow.inProgress = false;
  editor->cloudRemote.projectId = "p1";
  setState(CloudState::remote_newer);
  editor->showCloudPullMenu();
  answerOverlay(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo","openAfterPull":true})");
  editor->syncFlow.reset();
  editor->cloudPullInProgress = false;
  editor->showCloudPullMenu();
  answerOverlay(2);
  EXPECT_TRUE(chooser->isOpen());
  EXPECT_EQ(chooser->title, "Choose where to open the cloud project");
}

}  // namespace
