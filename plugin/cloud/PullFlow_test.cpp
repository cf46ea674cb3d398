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

class FakeCloudDialogs final : public CorvalenCloudDialogs {
 public:
  void showMessage(const juce::String& title, const juce::String&, const juce::StringArray& buttons,
                   std::function<void(int)> result) override {
    titles.add(title);
    lastButtons = buttons;
    answer = std::move(result);
  }
  void showPrompt(const pelmo::ConfirmDialogSpec& spec, std::function<void(int, juce::String)> result) override {
    titles.add(spec.title);
    promptAnswer = std::move(result);
  }
  juce::StringArray titles;
  juce::StringArray lastButtons;
  std::function<void(int)> answer;
  std::function<void(int, juce::String)> promptAnswer;
};

class PullFlowTest : public pelmo_testing::CloudFlowFixture {
 protected:
  void SetUp() override {
    CloudFlowFixture::SetUp();
    editor->cloudDialogs = dialogs;
    setState(CloudState::remote_newer);
  }
  std::shared_ptr<FakeCloudDialogs> dialogs = std::make_shared<FakeCloudDialogs>();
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
    editor->resetCloudSyncTracking();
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

TEST_F(PullFlowTest, UnsavedChangesAskHowToPullAndOverwriteAllowsThem) {
  editor->startCloudPull();
  answer(0, reply(false, CloudState::uncheckpointed_changes));
  EXPECT_EQ(flashText(), "Review pull options.");
  ASSERT_EQ(dialogs->titles.size(), 1);
  EXPECT_EQ(dialogs->titles[0], "Review pull");
  dialogs->answer(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.body,
            R"({"projectRoot":"/Songs/Demo","openAfterPull":true,"allowUncheckpointedChanges":true})");
  // The same refusal of an overwrite is a failure, not a second question.
  answer(1, reply(false, CloudState::uncheckpointed_changes));
  EXPECT_EQ(flashText(), "Could not get cloud updates.");
  EXPECT_EQ(flashColour(), redColour);
  EXPECT_EQ(dialogs->titles.size(), 1);

  setState(CloudState::remote_newer);
  editor->startCloudPull();
  answer(2, reply(false, CloudState::uncheckpointed_changes));
  dialogs->answer(1);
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
      {4, 0, "Pull cancelled."},
      {3, 1, "Preparing download"},
      {2, 0, "Local and cloud both changed."},
  };
  for (const auto& c : cases) {
    editor->cloudPullInProgress = false;
    setState(CloudState::diverged);
    sent.clear();
    editor->startCloudPull();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(dialogs->titles[dialogs->titles.size() - 1], "Local and cloud both changed");
    EXPECT_EQ(dialogs->lastButtons.size(), 4);
    dialogs->answer(c.choice);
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
  dialogs->answer(1);
  ASSERT_TRUE(dialogs->promptAnswer != nullptr);
  EXPECT_EQ(dialogs->titles[dialogs->titles.size() - 1], "Publish as alternate");
  dialogs->promptAnswer(1, "Verse idea");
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
    EXPECT_EQ(dialogs->titles[dialogs->titles.size() - 1], c.title);
  }
}

TEST_F(PullFlowTest, AStaleCompletionIsIgnored) {
  editor->startCloudPull();
  editor->resetCloudSyncTracking();  // bumps the transfer generation
  editor->cloudPullInProgress = false;
  answer(0, reply(true, CloudState::pulled));
  EXPECT_EQ(editor->cloudState, CloudState::remote_newer);
}

}  // namespace
