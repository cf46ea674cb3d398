// Remote projects from the window: the menu (guards, the load, its entries and the choice),
// creating one (the prompt, the request, what follows), linking (the mismatch dialog and its
// answers) and opening one on this computer (the parent folder chooser, the known folder).
#include <gtest/gtest.h>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/testing/CloudFlowFixture.h"

namespace {

using pelmo_testing::amberColour;
using pelmo_testing::greyColour;
using pelmo_testing::redColour;
using pelmo_testing::tealColour;

CorvalenCloudProject project(const char* id, const char* owner, const char* slug, const char* name,
                             const char* localRoot = "") {
  CorvalenCloudProject p;
  p.projectId = id;
  p.ownerUsername = owner;
  p.projectSlug = slug;
  p.projectName = name;
  p.localProjectRoot = localRoot;
  p.visibility = "private";
  return p;
}

class RemoteProjectFlowTest : public pelmo_testing::CloudFlowFixture {
 protected:
  // Also a fresh window for each case of a table.
  void SetUp() override {
    sent.clear();
    CloudFlowFixture::SetUp();
    setState(CloudState::synced);
  }

  // Opens the menu and answers its load with these projects.
  void openMenuWith(const juce::Array<CorvalenCloudProject>& projects, const juce::String& suggested = {}) {
    sent.clear();
    editor->showRemoteProjectMenu();
    ASSERT_EQ(sent.size(), 1u);
    auto listed = reply(true, CloudState::linked);
    listed.cloudStateName = {};
    listed.projects = projects;
    listed.suggestedParent = suggested;
    answer(0, listed);
    sent.clear();
  }

  juce::String itemProperty(int index, const char* key) const {
    return overlay()["items"][index].getProperty(key, {}).toString();
  }
};

TEST_F(RemoteProjectFlowTest, TheMenuLoadsOnlyOnlineConnectedAndIdle) {
  struct Case {
    const char* name;
    std::function<void(CorvalenAudioProcessorEditor&)> arrange;
    const char* flash;  // null: the flash is left alone
  };
  const Case cases[] = {
      {"offline", [](auto& e) { e.helperOnline = false; }, "Pelmo is offline."},
      {"signed out", [](auto& e) { e.accountFlow.state = AccountState::signed_out; }, "Preparing Pelmo sign-in..."},
      {"remote action", [](auto& e) { e.cloudProjectRequestInFlight = true; }, nullptr},
      {"upload", [](auto& e) { e.syncFlow.inProgress = true; }, nullptr},
      {"download", [](auto& e) { e.pullFlow.inProgress = true; }, nullptr},
      {"idea action", [](auto& e) { e.ideaFlow.running = true; }, nullptr},
  };
  for (const auto& c : cases) {
    SetUp();
    sent.clear();
    editor->setFlashMessage("Before", greyColour, false, {});
    c.arrange(*editor);
    editor->showRemoteProjectMenu();
    EXPECT_TRUE(sent.empty()) << c.name;
    EXPECT_EQ(flashText(), c.flash != nullptr ? c.flash : "Before") << c.name;
    EXPECT_FALSE(editor->webOverlays.isActive()) << c.name;
  }
}

TEST_F(RemoteProjectFlowTest, TheLoadIsAGetAndAFailureKeepsTheLastList) {
  editor->cloudProjects.add(project("old", "sam", "old", "Old"));
  editor->suggestedCloudParent = "/Music";
  editor->showRemoteProjectMenu();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.method, "GET");
  EXPECT_EQ(sent[0].request.path, "/cloud/projects");
  EXPECT_EQ(sent[0].request.body, "");
  EXPECT_EQ(sent[0].request.timeoutMs, 10000);
  EXPECT_EQ(flashText(), "Loading remote projects...");
  EXPECT_EQ(flashColour(), amberColour);
  EXPECT_TRUE(editor->cloudProjectRequestInFlight);
  editor->showRemoteProjectMenu();
  EXPECT_EQ(sent.size(), 1u) << "a second click while loading";

  auto failed = reply(false, CloudState::error);
  failed.message = "Connect your Pelmo account before syncing.";
  answer(0, failed);
  EXPECT_FALSE(editor->cloudProjectRequestInFlight);
  EXPECT_EQ(flashText(), "Connect your Pelmo account before syncing.");
  EXPECT_EQ(flashColour(), redColour);
  EXPECT_EQ(editor->flashSummary, "Could not load remote projects.");
  EXPECT_FALSE(editor->webOverlays.isActive());
  ASSERT_EQ(editor->cloudProjects.size(), 1);
  EXPECT_EQ(editor->cloudProjects[0].projectId, "old");
  EXPECT_EQ(editor->suggestedCloudParent, "/Music");
}

TEST_F(RemoteProjectFlowTest, TheMenuListsProjectsWithTheirOwnerAndTicksTheLinkedOne) {
  openMenuWith({project("p1", "sam", "demo", "Demo"), project("p2", "", "beats", ""), project("p3", "ana", "", ""),
                project("p4", "", "", "")},
               "/Users/sam/Music");
  EXPECT_EQ(editor->suggestedCloudParent, "/Users/sam/Music");
  EXPECT_EQ(flashText(), "") << "the loading flash is cleared";
  EXPECT_EQ(overlay()["kind"].toString(), "menu");
  EXPECT_EQ(overlayEntries().joinIntoString("|"),
            "Create new remote project...|-|Remote projects|Demo|beats|Remote project|Remote project");
  const char* descriptions[] = {"sam/demo", "/beats", "ana", ""};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(itemProperty(3 + i, "id"), juce::String(1000 + i));
    EXPECT_EQ(itemProperty(3 + i, "description"), descriptions[i]) << i;
    EXPECT_EQ(itemProperty(3 + i, "ticked"), i == 0 ? "1" : "0") << i;
  }
  EXPECT_EQ(itemProperty(2, "header"), "1");

  answerOverlay(0);
  openMenuWith({});
  EXPECT_EQ(overlayEntries().joinIntoString("|"), "Create new remote project...|-|No remote projects yet");
  EXPECT_EQ(itemProperty(2, "enabled"), "0");
  EXPECT_EQ(itemProperty(2, "id"), "1000");
}

TEST_F(RemoteProjectFlowTest, AFlashThatReplacedTheLoadingOneStays) {
  editor->showRemoteProjectMenu();
  editor->setFlashMessage("Saved snapshot abc123", tealColour, false, {});
  answer(0, reply(true, CloudState::linked));
  EXPECT_EQ(flashText(), "Saved snapshot abc123");
  EXPECT_TRUE(editor->webOverlays.isActive());
}

TEST_F(RemoteProjectFlowTest, SameProjectByIdElseByOwnerAndSlug) {
  struct Case {
    const char* remoteId;
    const char* remoteOwner;
    const char* remoteSlug;
    CorvalenCloudProject listed;
    bool same;
  };
  const Case cases[] = {
      {"p1", "sam", "demo", project("p1", "x", "y", ""), true},
      {"p1", "sam", "demo", project("p2", "sam", "demo", ""), false},
      {"", "sam", "demo", project("p2", "sam", "demo", ""), false},
      {"", "sam", "demo", project("", "sam", "demo", ""), true},
      {"", "sam", "demo", project("", "sam", "Demo", ""), false},
      {"", "sam", "demo", project("", "ana", "demo", ""), false},
  };
  for (const auto& c : cases) {
    CorvalenCloudRemote remote;
    remote.projectId = c.remoteId;
    remote.ownerUsername = c.remoteOwner;
    remote.projectSlug = c.remoteSlug;
    EXPECT_EQ(corvalenIsLinkedCloudProject(remote, c.listed), c.same) << c.listed.projectId << c.listed.projectSlug;
  }
}

TEST_F(RemoteProjectFlowTest, TheChoiceLinksOpensOrSaysItIsConnected) {
  struct Case {
    const char* name;
    int item;
    bool hasFolder;
    const char* path;  // null: nothing is sent
    const char* body;
    const char* flash;
    bool chooser;
  };
  const Case cases[] = {
      {"linked one", 1000, true, nullptr, nullptr, "Already connected to that remote project.", false},
      {"another, with a folder", 1001, true, "/cloud/projects/link",
       R"({"projectRoot":"/Songs/Demo","projectId":"p2","ownerUsername":"sam","projectSlug":"beats","confirmIncompatible":false})",
       "Checking remote project...", false},
      {"no folder, known locally", 1002, false, "/ableton/open-project",
       R"({"currentProjectRoot":"","targetProjectRoot":"/Music/Sketch","idea":""})", "Opening \xe2\x81\xa8Sketch\xe2\x81\xa9...", false},
      {"no folder, not known locally", 1001, false, nullptr, nullptr, "", true},
      {"stale item", 1003, true, nullptr, nullptr, "", false},
      {"dismissed", 0, true, nullptr, nullptr, "", false},
  };
  for (const auto& c : cases) {
    SetUp();
    openMenuWith({project("p1", "sam", "demo", "Demo"), project("p2", "sam", "beats", "Beats"),
                  project("p3", "sam", "sketch", "Sketch", " /Music/Sketch ")});
    editor->hasProjectFolder = c.hasFolder;
    const int openedBefore = chooser->opened;
    if (c.item == 1003) {
      editor->cloudProjects.clear();  // the folder changed while the menu was open
      answerOverlay(1000);
    } else {
      answerOverlay(c.item);
    }
    if (c.path == nullptr) {
      EXPECT_TRUE(sent.empty()) << c.name;
    } else {
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0].request.path, c.path) << c.name;
      EXPECT_EQ(sent[0].request.body, c.body) << c.name;
    }
    EXPECT_EQ(flashText(), juce::String::fromUTF8(c.flash)) << c.name;
    EXPECT_EQ(chooser->opened > openedBefore, c.chooser) << c.name;
  }
}

TEST_F(RemoteProjectFlowTest, CreatingAsksForANameAndSendsItAsTyped) {
  struct Case {
    const char* name;
    const char* folder;
    bool hasFolder;
    const char* message;
    const char* defaultName;
  };
  const Case cases[] = {
      {"known folder", "/Songs/Demo", true,
       "Pelmo will create a private remote project and link this DAW project to it.", "Demo"},
      {"unconfirmed folder", "/Songs/Demo", false,
       "Pelmo will create a private remote project. Save this Ableton project to start syncing.", "Demo"},
      {"no folder", "", false,
       "Pelmo will create a private remote project. Save this Ableton project to start syncing.", ""},
  };
  for (const auto& c : cases) {
    SetUp();
    processor.setProjectFolder(c.folder);
    editor->hasProjectFolder = c.hasFolder;
    openMenuWith({});
    answerOverlay(1);
    EXPECT_EQ(overlayTitle(), "Create remote project") << c.name;
    EXPECT_EQ(overlay()["message"].toString(), c.message) << c.name;
    EXPECT_EQ(overlay()["presentation"].toString(), "create-remote") << c.name;
    EXPECT_EQ(overlay()["fields"][0]["value"].toString(), c.defaultName) << c.name;
    answerOverlay(1, fields("projectName", "  Night Drive "));
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].request.path, "/cloud/projects/create");
    EXPECT_EQ(sent[0].request.timeoutMs, 30000);
    EXPECT_EQ(sent[0].request.body, juce::String(R"({"projectRoot":")") + c.folder +
                                        R"(","name":"  Night Drive ","visibility":"private","claimToken":")" +
                                        editor->cloudClaimToken + "\"}")
        << c.name;
    EXPECT_EQ(flashText(), "Creating remote project...");
    EXPECT_TRUE(editor->cloudProjectRequestInFlight);
  }

  SetUp();
  openMenuWith({});
  answerOverlay(1);
  answerOverlay(0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(flashText(), "Cloud project creation cancelled.");
  EXPECT_EQ(flashColour(), greyColour);
}

TEST_F(RemoteProjectFlowTest, ACreatedProjectSyncsOnlyWhenTheFolderIsKnownWhenTheReplyArrives) {
  struct Case {
    const char* name;
    bool ok;
    bool folderKnownAtReply;
    const char* flash;  // after the reply (a sync replaces it with its own)
    bool syncs;
    bool awaitsFolder;
  };
  const Case cases[] = {
      {"folder", true, true, nullptr, true, false},
      {"no folder yet", true, false, "Remote project created. Save this Ableton project to start syncing.", false,
       true},
      {"refused", false, true, "Could not reach the cloud.", false, false},
  };
  for (const auto& c : cases) {
    SetUp();
    editor->cloudRemote = {};
    setState(CloudState::unlinked);
    editor->promptCreateCloudProject();
    answerOverlay(1, fields("projectName", "Demo"));
    ASSERT_EQ(sent.size(), 1u);
    editor->hasProjectFolder = c.folderKnownAtReply;
    auto created = reply(c.ok, c.ok ? CloudState::first_push : CloudState::error);
    if (c.ok) {
      created.hasRemote = true;
      created.remote.projectId = "new";
    } else {
      created.message = "Could not reach the cloud.";
    }
    answer(0, created);
    EXPECT_FALSE(editor->cloudProjectRequestInFlight) << c.name;
    EXPECT_EQ(editor->remoteCreatedAwaitingFolder, c.awaitsFolder) << c.name;
    if (c.syncs) {
      ASSERT_EQ(sent.size(), 2u) << c.name;
      EXPECT_EQ(sent[1].request.path, "/cloud/sync");
      EXPECT_TRUE(editor->syncFlow.inProgress);
    } else {
      EXPECT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(flashText(), c.flash) << c.name;
      EXPECT_EQ(flashColour(), c.ok ? tealColour : redColour) << c.name;
    }
    if (!c.ok) {
      EXPECT_EQ(editor->flashSummary, "Could not create a remote project.");
    }
  }
}

TEST_F(RemoteProjectFlowTest, LinkRepliesAndTheirFlashes) {
  struct Case {
    const char* name;
    bool ok;
    CloudState state;
    const char* message;
    const char* flash;
    juce::Colour colour;
    bool applied;
  };
  const juce::String longText(juce::String::repeatedString("x", 100));
  const Case cases[] = {
      {"history", true, CloudState::remote_has_history, "Linked.", "Remote project connected. Pull to open its snapshots.",
       tealColour, true},
      {"own words", true, CloudState::linked, "Linked to Beats.", "Linked to Beats.", tealColour, true},
      {"no words", true, CloudState::linked, "", "Remote project connected.", tealColour, true},
      {"missing", false, CloudState::remote_missing, longText.toRawUTF8(), nullptr, amberColour, true},
      {"other failure", false, CloudState::error, "The cloud did not answer.", "The cloud did not answer.", redColour,
       false},
  };
  for (const auto& c : cases) {
    SetUp();
    editor->cloudRemote = {};
    setState(CloudState::unlinked);
    editor->beginLinkCloudProject(project("p2", "sam", "beats", "Beats"), false);
    EXPECT_TRUE(editor->cloudProjectRequestInFlight);
    auto linked = reply(c.ok, c.state);
    linked.message = c.message;
    linked.hasRemote = true;
    linked.remote.projectId = "p2";
    answer(0, linked);
    EXPECT_FALSE(editor->cloudProjectRequestInFlight) << c.name;
    EXPECT_EQ(flashText(), c.flash != nullptr ? juce::String(c.flash) : longText.substring(0, 80)) << c.name;
    EXPECT_EQ(flashColour(), c.colour) << c.name;
    EXPECT_EQ(editor->cloudRemote.projectId == "p2", c.applied) << c.name;
    EXPECT_FALSE(editor->webOverlays.isActive()) << c.name;
  }
}

TEST_F(RemoteProjectFlowTest, AMismatchAsksAndConnectAnywaySendsTheSameProjectConfirmed) {
  struct Case {
    const char* warning;
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {"Different set.", "Refused.", "Different set."},
      {"", "Refused.", "Refused."},
      {"", "", "This local DAW project does not appear to match that cloud project."},
  };
  for (const auto& c : cases) {
    SetUp();
    editor->beginLinkCloudProject(project("p2", "sam", "beats", "Beats"), false);
    auto refused = reply(false, CloudState::incompatible);
    refused.warning = c.warning;
    refused.message = c.message;
    answer(0, refused);
    EXPECT_EQ(flashText(), "Checking remote project...");
    EXPECT_EQ(overlayTitle(), "Project mismatch detected");
    EXPECT_EQ(overlay()["message"].toString(), c.shown);
    EXPECT_EQ(overlayEntries().joinIntoString("|"), "Create new remote project|Connect anyway|Cancel");
    EXPECT_EQ(editor->cloudStateMessage, juce::String(c.warning).isNotEmpty() ? c.warning : c.message);
  }

  answerOverlay(2);
  EXPECT_EQ(flashText(), "Connecting remote project...");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.body,
            R"({"projectRoot":"/Songs/Demo","projectId":"p2","ownerUsername":"sam","projectSlug":"beats","confirmIncompatible":true})");
  // A refusal of the confirmed link is a failure, never a second question.
  auto again = reply(false, CloudState::incompatible);
  again.message = "Still different.";
  answer(1, again);
  EXPECT_FALSE(editor->webOverlays.isActive());
  EXPECT_EQ(flashText(), "Still different.");
  EXPECT_EQ(flashColour(), redColour);
  EXPECT_EQ(editor->flashSummary, "Could not connect the remote project.");
}

TEST_F(RemoteProjectFlowTest, TheMismatchDialogCanCreateOrCancel) {
  for (int answerGiven : {1, 0}) {
    SetUp();
    editor->beginLinkCloudProject(project("p2", "sam", "beats", "Beats"), false);
    answer(0, reply(false, CloudState::incompatible));
    answerOverlay(answerGiven);
    if (answerGiven == 1) {
      EXPECT_EQ(overlayTitle(), "Create remote project");
    } else {
      EXPECT_FALSE(editor->webOverlays.isActive());
      EXPECT_EQ(flashText(), "Cloud connection cancelled.");
      EXPECT_EQ(flashColour(), greyColour);
    }
    EXPECT_EQ(sent.size(), 1u);
  }
}

TEST_F(RemoteProjectFlowTest, TheParentChooserStartsAtTheSuggestionElseMusicElseTheDesktop) {
  const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
  const auto suggested = root.getChildFile("Suggested");
  ASSERT_TRUE(suggested.createDirectory());
  const auto aFile = root.getChildFile("file.txt");
  ASSERT_TRUE(aFile.replaceWithText("x"));
  struct Case {
    juce::String suggestion;
    bool music;
    juce::File expected;
  };
  const Case cases[] = {
      {" " + suggested.getFullPathName() + " ", true, suggested},
      {aFile.getFullPathName(), true, home.getChildFile("Music")},
      {{}, true, home.getChildFile("Music")},
      {{}, false, juce::File::getSpecialLocation(juce::File::userDesktopDirectory)},
  };
  for (const auto& c : cases) {
    if (c.music) {
      ASSERT_TRUE(home.getChildFile("Music").createDirectory());
    } else {
      ASSERT_TRUE(home.getChildFile("Music").deleteRecursively());
    }
    editor->suggestedCloudParent = c.suggestion;
    editor->chooseCloudOpenParentFolder(project("p2", "sam", "beats", "Beats"));
    EXPECT_EQ(chooser->title, "Choose where to open the remote project");
    EXPECT_EQ(chooser->initial, c.expected) << c.suggestion;
    EXPECT_TRUE(chooser->flags & juce::FileBrowserComponent::canSelectDirectories);
  }
  chooser->answer(juce::File());
  EXPECT_EQ(flashText(), "Open cancelled.");
  EXPECT_FALSE(chooser->isOpen());
  EXPECT_TRUE(sent.empty());
}

TEST_F(RemoteProjectFlowTest, OpeningIntoANewFolderLeavesTheWindowOnItsOwnProject) {
  struct Case {
    const char* name;
    bool ok;
    CloudState state;
    const char* openedRoot;
    const char* flash;
    juce::Colour colour;
    const char* warning = "";
  };
  const char* const notOpened = "Pulled cloud snapshots, but Pelmo could not open the pulled project: no opener.";
  const Case cases[] = {
      {"opened", true, CloudState::pulled, "/Music/Beats", "Opening remote project.", tealColour},
      // The folder is there, the DAW was never asked: not "Opening".
      {"not opened", true, CloudState::pulled, "/Music/Beats", notOpened, amberColour, notOpened},
      {"no folder named", true, CloudState::pulled, "", "Remote project opened.", tealColour},
      {"empty", true, CloudState::cloud_empty, "/Music/Beats", "Remote project is empty.", greyColour},
      {"refused", false, CloudState::error, "", "Could not open the remote project.", redColour},
  };
  for (const auto& c : cases) {
    SetUp();
    const auto remoteBefore = editor->cloudRemote.projectId;
    editor->chooseCloudOpenParentFolder(project("p2", "", "beats", ""));
    chooser->answer(juce::File("/Music"));
    EXPECT_FALSE(chooser->isOpen());
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].request.path, "/cloud/projects/open");
    EXPECT_EQ(sent[0].request.timeoutMs, 300000);
    EXPECT_EQ(sent[0].request.body,
              R"({"projectId":"p2","ownerUsername":"","projectSlug":"beats","parentFolder":"/Music"})");
    EXPECT_TRUE(editor->pullFlow.inProgress);
    EXPECT_EQ(flashText(), "Opening remote project...");
    editor->openCloudProjectInParent(project("p3", "", "x", ""), "/Music");
    EXPECT_EQ(sent.size(), 1u) << "one download at a time";

    auto opened = reply(c.ok, c.state);
    opened.projectRoot = c.openedRoot;
    opened.message = *c.warning != 0 ? "Pulled cloud snapshots." : "Folder exists.";
    opened.warning = c.warning;
    opened.hasRemote = true;
    opened.remote.projectId = "p2";
    answer(0, opened);
    EXPECT_FALSE(editor->pullFlow.inProgress) << c.name;
    EXPECT_EQ(flashText(), c.flash) << c.name;
    EXPECT_EQ(flashColour(), c.colour) << c.name;
    EXPECT_EQ(processor.projectFolder, "/Songs/Demo") << c.name;
    if (juce::String(c.openedRoot).isNotEmpty()) {
      EXPECT_EQ(editor->cloudRemote.projectId, remoteBefore) << c.name;
      EXPECT_EQ(editor->cloudState, CloudState::synced) << c.name;
    }
    if (!c.ok) {
      EXPECT_EQ(editor->flashSummary, "Folder exists.");
    }
  }
}

TEST_F(RemoteProjectFlowTest, AStaleOpenReplyChangesNothing) {
  editor->openCloudProjectInParent(project("p2", "sam", "beats", "Beats"), " /Music ");
  EXPECT_EQ(sent[0].request.body,
            R"({"projectId":"p2","ownerUsername":"sam","projectSlug":"beats","parentFolder":"/Music"})");
  editor->syncFlow.reset();
  editor->setFlashMessage("Later", greyColour, false, {});
  answer(0, reply(true, CloudState::pulled));
  EXPECT_EQ(flashText(), "Later");
}

TEST_F(RemoteProjectFlowTest, TheKnownFolderOpensInTheDawElseAFreshCopyIsOffered) {
  for (bool ok : {true, false}) {
    SetUp();
    const int openedBefore = chooser->opened;
    editor->openKnownLocalCloudProject(project("p2", "", "", "", "/Music/Old Copy"));
    EXPECT_EQ(flashText(), juce::String::fromUTF8("Opening \xe2\x81\xa8Remote project\xe2\x81\xa9..."));
    EXPECT_EQ(flashColour(), amberColour);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.timeoutMs, 5000);
    EXPECT_TRUE(sent[0].request.call != nullptr);
    auto result = reply(ok, CloudState::linked);
    result.message = "Could not find that folder.";
    answer(0, result);
    EXPECT_EQ(flashText(), ok ? juce::String::fromUTF8("Opening \xe2\x81\xa8Remote project\xe2\x81\xa9.") : "Could not open the project.");
    EXPECT_EQ(flashColour(), ok ? tealColour : redColour);
    EXPECT_EQ(chooser->opened > openedBefore, !ok);
    if (!ok) {
      EXPECT_EQ(editor->flashSummary, "Could not find that folder.");
      EXPECT_EQ(chooser->title, "Choose where to open the remote project");
    }
  }
}

}  // namespace
