// Pull flows: guards by state, the request body, the reply's flashes, the review prompt for
// unsaved changes, and the question asked before a pull here replaces diverged snapshots.
#include <gtest/gtest.h>

#include "plugin/cloud/CloudFlows.h"
#include "plugin/testing/CloudFlowFixture.h"

namespace {

using pelmo_testing::amberColour;
using pelmo_testing::greyColour;
using pelmo_testing::redColour;
using pelmo_testing::tealColour;

// Every test here starts from remote_newer, a state in which a linked pull is sent at once with no
// question first. A test about another state sets it before calling startCloudPull.
class PullFlowTest : public pelmo_testing::CloudFlowFixture {
 protected:
  void SetUp() override {
    CloudFlowFixture::SetUp();
    setState(CloudState::remote_newer);
  }
};

// The rows share one editor, so each must undo what the row before left behind. The two synced
// rows differ only in the link: with a project id there is nothing to fetch, while with an empty
// id the pull is still sent.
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
    editor->resetCloudSyncTracking();
    // A row that sends gets no reply, so its flag would still be set when the next row starts.
    // Clearing the sent list as well makes the size check count this row's requests alone.
    editor->cloudPullInProgress = false;
    sent.clear();
    setState(c.state);
    editor->cloudRemote.projectId = c.linked ? "p1" : "";
    editor->startCloudPull();
    if (c.text == nullptr) {
      EXPECT_EQ(sent.size(), 1u) << stateName(c.state);
      // The flag and the "Preparing download" flash are both in place before any reply has come.
      EXPECT_TRUE(editor->cloudPullInProgress);
      EXPECT_EQ(flashText(), "Preparing download");
    } else {
      EXPECT_TRUE(sent.empty()) << stateName(c.state);
      EXPECT_EQ(flashText(), c.text);
      EXPECT_EQ(flashColour(), greyColour);
      // A zero expiry means the flash has no end time. Of the refusals only "Everything up to
      // date." gets one; the other two stay, as they ask the user to act or explain an empty
      // cloud.
      EXPECT_EQ(editor->flashExpiresAtMs != 0, c.timed) << c.text;
    }
  }
  // While the state is still being checked, a pull does nothing and says nothing. The last row
  // left "Preparing download" showing, so the flash is emptied first; otherwise the empty text at
  // the end could not show that the call was silent.
  setState(CloudState::checking);
  sent.clear();
  editor->cloudPullInProgress = false;
  editor->setFlashMessage({}, greyColour, false, {});
  editor->startCloudPull();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(flashText(), "");
}

// No request is answered here, so the progress flag is cleared by hand between calls and each
// starts as if no pull were running. The destination is trimmed: three spaces leave nothing and
// the key is omitted, while " /Songs/Elsewhere " is sent without its outer spaces. Passing false
// likewise leaves out allowUncheckpointedChanges rather than sending it as false.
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
  // 300000 ms gives the download five minutes.
  EXPECT_EQ(sent[2].request.timeoutMs, 300000);
}

// The object count picks the wording: 1 is singular, 2 plural, and 0 says the snapshots are
// current. A project root in the reply outranks the count, so 5 objects with a target announce the
// opening and give no number.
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
    // Emptying the list puts this round's request at index 0, the one answer(0, done) replies to.
    sent.clear();
    editor->startCloudPull();
    auto done = reply(true, CloudState::pulled);
    done.downloadedObjects = c.objects;
    done.projectRoot = c.target;
    answer(0, done);
    EXPECT_EQ(flashText(), c.text);
    EXPECT_EQ(flashColour(), tealColour);
    EXPECT_FALSE(editor->cloudPullInProgress);
    // An empty target means the pull landed in the current project, whose state then becomes
    // pulled. With a target the state is not checked.
    if (*c.target == 0) {
      EXPECT_EQ(editor->cloudState, CloudState::pulled);
    }
  }
}

// The sent list is not cleared in this test, so the indexes run on: 0 is the first pull, 1 the
// overwrite and 2 the second pull. Overlay answers count the entries from 1, which makes 2
// "Overwrite here" and 1 "Open new project".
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
  // The count covers the whole test, so 1 means that the failed overwrite opened nothing new.
  EXPECT_EQ(overlaysPresented(), 1);

  setState(CloudState::remote_newer);
  editor->startCloudPull();
  answer(2, reply(false, CloudState::uncheckpointed_changes));
  answerOverlay(1);
  EXPECT_TRUE(chooser->isOpen());
  // An empty file is how the chooser reports that no folder was picked; the flow ends there and no
  // destination is sent.
  chooser->answer(juce::File());
  EXPECT_EQ(flashText(), "Pull cancelled.");
}

// The question comes before the request, unlike the one for unsaved changes, which follows a
// refusal. Choice 0 dismisses it, 3 overwrites and sends one request, and 2 opens the folder
// chooser with nothing sent yet, so the notice about both sides having changed is still the flash.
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
    // The overwrite row leaves its request unanswered, so the flag must be cleared before the next
    // row can ask again.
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
      // Agreeing to replace diverged snapshots does not agree to lose unsaved changes: the body
      // carries no allowUncheckpointedChanges.
      EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo","openAfterPull":true})");
    }
    if (c.choice == 2) {
      EXPECT_TRUE(chooser->isOpen());
    }
  }
}

// Two overlays follow each other: choice 1 of the question opens the name form, and confirming
// that form sends the request. A single entry in the sent list shows that no pull went out beside
// it.
TEST_F(PullFlowTest, PublishingFromTheDivergedQuestionSendsThePublication) {
  setState(CloudState::diverged);
  editor->startCloudPull();
  answerOverlay(1);
  EXPECT_EQ(overlayTitle(), "Publish as alternate");
  answerOverlay(1, fields("alternateName", "Verse idea"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.path, "/cloud/publish-alternate");
}

// Here the pull is sent from remote_newer and the refusal's own state picks both texts. The flash
// is amber, as the user has a choice to make, where a plain failure is red.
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
    // The warning is dismissed so that the next row's title is read from its own overlay.
    answerOverlay(0);
  }
}

// The reset falls between the request and its reply, so the reply belongs to an older generation.
// Although it reports success, the state must stay remote_newer and not become pulled.
TEST_F(PullFlowTest, AStaleCompletionIsIgnored) {
  editor->startCloudPull();
  editor->resetCloudSyncTracking();  // bumps the transfer generation
  editor->cloudPullInProgress = false;
  answer(0, reply(true, CloudState::pulled));
  EXPECT_EQ(editor->cloudState, CloudState::remote_newer);
}

}  // namespace

namespace {

class PullMenuTest : public pelmo_testing::CloudFlowFixture {};

// A missing link replaces the menu with a flash. A synced project or a running sync still opens
// the menu, but with both entries disabled, so the user sees what exists.
TEST_F(PullMenuTest, TheMenuGuardsAndItsEntries) {
  struct Case {
    const char* name;
    CloudState state;
    bool linked;
    bool busy;
    const char* flash;    // a flash instead of the menu
    // A boolean juce::var turns into the text "1" or "0", which is what the rows compare.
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
    editor->cloudSyncInProgress = c.busy;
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
  // The last row left the project unlinked, which would give the flash instead of the menu, so the
  // link and state are put back.
  editor->cloudSyncInProgress = false;
  editor->cloudRemote.projectId = "p1";
  setState(CloudState::remote_newer);
  editor->showCloudPullMenu();
  answerOverlay(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.body, R"({"projectRoot":"/Songs/Demo","openAfterPull":true})");
  // The pull just sent has no reply; it is dropped here so that the menu opens again as if nothing
  // were running.
  editor->resetCloudSyncTracking();
  editor->cloudPullInProgress = false;
  editor->showCloudPullMenu();
  answerOverlay(2);
  EXPECT_TRUE(chooser->isOpen());
  EXPECT_EQ(chooser->title, "Choose where to open the cloud project");
}

}  // namespace
