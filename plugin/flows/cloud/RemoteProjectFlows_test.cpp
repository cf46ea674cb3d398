// Remote projects: the flow alone against a host without a window (the menu's guards, load and
// choice, creating one and what follows, linking and the mismatch question, opening one on this
// computer), and through the window what it draws of them (the menu's entries, the prompt, the
// mismatch dialog, the parent folder chooser, the cloud state an open leaves).
#include <gtest/gtest.h>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/flows/cloud/PublishAlternateFlow.h"
#include "plugin/flows/cloud/RemoteProjectFlow.h"
#include "plugin/testing/CloudFlowFixture.h"
#include "plugin/testing/CloudHostFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::probe;

namespace {


// Builds a project as the helper would list it. A blank localRoot stands for one the helper knows
// no folder for, which decides whether a choice opens that folder or asks for a parent. Owner,
// slug and name may be blank too, and several tables use that to reach the label fallbacks.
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

// Drives the flow through a real editor window. Requests collect in `sent` and wait until a test
// answers them by index, so the running state between request and reply can be checked too.
class RemoteProjectFlowTest : public pelmo_testing::CloudFlowFixture {
 protected:
  // Also a fresh window for each case of a table.
  void SetUp() override {
    // Table tests call SetUp() again inside one test, and requests of the previous case would
    // otherwise still be counted by the checks that expect exactly one in `sent`.
    sent.clear();
    CloudFlowFixture::SetUp();
    // The link starts out synced, so a test can tell whether a reply changed it. The table of
    // opened projects checks that this state is still there afterwards.
    setState(CloudState::synced);
  }

  // Opens the menu and answers its load with these projects.
  void openMenuWith(const juce::Array<CorvalenCloudProject>& projects, const juce::String& suggested = {}) {
    // With nothing left in `sent`, the list request is at index 0, which is the index answered
    // below.
    sent.clear();
    probe(*editor).showRemoteProjectMenu();
    ASSERT_EQ(sent.size(), 1u);
    auto listed = reply(true, CloudState::linked);
    listed.cloudStateName = {};
    listed.projects = projects;
    listed.suggestedParent = suggested;
    answer(0, listed);
    // Forgets the list request once it is answered, so the next request a test causes is sent[0]
    // and an empty `sent` means the choice itself asked nothing.
    sent.clear();
  }

  // Reads a property of a drawn menu entry as text, so a flag compares as "1" or "0" and a missing
  // property as an empty string. The index counts the separator and the header as well, which puts
  // the first project at 3.
  juce::String itemProperty(int index, const char* key) const {
    return overlay()["items"][index].getProperty(key, {}).toString();
  }
};

// The four projects walk through the label fallbacks. The text is the name, else the slug, else
// "Remote project". The description is owner/slug, keeps the slash when the owner is blank
// ("/beats"), and is the owner alone when the slug is blank.
TEST_F(RemoteProjectFlowTest, TheMenuListsProjectsWithTheirOwnerAndTicksTheLinkedOne) {
  openMenuWith({project("p1", "sam", "demo", "Demo"), project("p2", "", "beats", ""), project("p3", "ana", "", ""),
                project("p4", "", "", "")},
               "/Users/sam/Music");
  EXPECT_EQ(editor->remoteProjectFlow.suggestedParent, "/Users/sam/Music");
  EXPECT_EQ(flashText(), "") << "the loading flash is cleared";
  EXPECT_EQ(overlay()["kind"].toString(), "menu");
  EXPECT_EQ(overlayEntries().joinIntoString("|"),
            "Create new remote project...|-|Remote projects|Demo|beats|Remote project|Remote project");
  const char* descriptions[] = {"sam/demo", "/beats", "ana", ""};
  // Index 3 is the first project, after the create entry, the separator and the header. Ids count
  // from 1000 in list order, so "p3" sits at index 5 with id 1002. choose() turns the id back into
  // a list position, so both sides must keep the same base.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(itemProperty(3 + i, "id"), juce::String(1000 + i));
    EXPECT_EQ(itemProperty(3 + i, "description"), descriptions[i]) << i;
    EXPECT_EQ(itemProperty(3 + i, "ticked"), i == 0 ? "1" : "0") << i;
  }
  EXPECT_EQ(itemProperty(2, "header"), "1");

  // Dismisses the first menu before the second one is loaded.
  answerOverlay(0);
  openMenuWith({});
  EXPECT_EQ(overlayEntries().joinIntoString("|"), "Create new remote project...|-|No remote projects yet");
  // The placeholder for an empty list is disabled and so can't be picked. It carries id 1000, the
  // id the first project would have had, so the id alone does not prove that a project exists.
  EXPECT_EQ(itemProperty(2, "enabled"), "0");
  EXPECT_EQ(itemProperty(2, "id"), "1000");
}

// The name goes out with the spaces the producer typed, while the folder path is sent even when
// the window has not confirmed it. The prompt's message and default name depend on different
// facts, which the three cases separate.
TEST_F(RemoteProjectFlowTest, CreatingAsksForANameAndSendsItAsTyped) {
  struct Case {
    const char* name;
    const char* folder;
    bool hasFolder;
    const char* message;
    const char* defaultName;
  };
  // The default name comes from the path's last part, so "/Songs/Demo" gives "Demo" even while the
  // folder is unconfirmed. The promise to link the project right away needs the confirmed folder,
  // so the second case shares its message with the case that has no path.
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
    probe(*editor).hasProjectFolder() = c.hasFolder;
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
    // The body is compared as one string, so the order of its keys counts as well. The claim token
    // is read back from the flow because the test does not choose it, and it is sent even when the
    // folder is known.
    EXPECT_EQ(sent[0].request.body, juce::String(R"({"projectRoot":")") + c.folder +
                                        R"(","name":"  Night Drive ","visibility":"private","claimToken":")" +
                                        editor->remoteProjectFlow.claimToken + "\"}")
        << c.name;
    EXPECT_EQ(flashText(), "Creating remote project...");
    // The flag is set as soon as the request is sent. No reply is given here, so it stays set
    // until SetUp() brings a fresh window for the next case.
    EXPECT_TRUE(editor->remoteProjectFlow.requestRunning);
  }

  // The first answer picks the create entry and the second dismisses the prompt. That must leave
  // nothing sent, and the flash is neutral because the producer's own cancel is not a failure.
  SetUp();
  openMenuWith({});
  answerOverlay(1);
  answerOverlay(0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(flashText(), "Cloud project creation cancelled.");
  EXPECT_EQ(flashSeverity(), CorvalenSeverity::neutral);
}

// The question shows the reply's warning, else its message, else a built-in sentence, and the
// three cases remove one source at a time. Any refusal but an incompatible one is flashed without
// a question.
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
    editor->remoteProjectFlow.link(project("p2", "sam", "beats", "Beats"));
    auto refused = reply(false, CloudState::incompatible);
    refused.warning = c.warning;
    refused.message = c.message;
    answer(0, refused);
    EXPECT_EQ(flashText(), "Checking remote project...");
    EXPECT_EQ(overlayTitle(), "Project mismatch detected");
    EXPECT_EQ(overlay()["message"].toString(), c.shown);
    EXPECT_EQ(overlayEntries().joinIntoString("|"), "Create new remote project|Connect anyway|Cancel");
    // The link's message follows the same order but without the built-in sentence. In the last
    // case, where warning and message are both blank, the dialog still explains itself while the
    // link's message stays empty.
    EXPECT_EQ(probe(*editor).cloudLink().message, juce::String(c.warning).isNotEmpty() ? c.warning : c.message);
  }

  // Answers the dialog the last case left open. That case's SetUp() cleared `sent`, so sent[0] is
  // the first link request and sent[1] the confirmed one.
  answerOverlay(2);
  EXPECT_EQ(flashText(), "Connecting remote project...");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.body,
            R"({"projectRoot":"/Songs/Demo","projectId":"p2","ownerUsername":"sam","projectSlug":"beats","confirmIncompatible":true})");
  // A refusal of the confirmed link is a failure, never a second question.
  auto again = reply(false, CloudState::incompatible);
  again.message = "Still different.";
  answer(1, again);
  // The second refusal has the same incompatible state as the first, so what differs is that the
  // request was already confirmed. Asking again would send the producer round the same question
  // without end.
  EXPECT_FALSE(editor->webPage.overlays.isActive());
  EXPECT_EQ(flashText(), "Still different.");
  EXPECT_EQ(flashSeverity(), CorvalenSeverity::error);
  // Here the reply's own words are the flash and the general sentence is its summary. A refused
  // open does it the other way round, so the two can't share one failure path unchanged.
  EXPECT_EQ(probe(*editor).flashSummary(), "Could not connect the remote project.");
}

// A suggestion counts only if it names an existing folder once its surrounding spaces are gone.
// Otherwise the chooser starts in Music if that exists, else on the desktop.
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
  // The second case points at an existing plain file, so testing for existence alone would wrongly
  // accept it. The last two have no suggestion and differ only in whether Music exists.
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
    // The field is set directly here. In use it is filled by the project list's reply.
    editor->remoteProjectFlow.suggestedParent = c.suggestion;
    editor->remoteProjectFlow.chooseOpenParent(project("p2", "sam", "beats", "Beats"));
    EXPECT_EQ(chooser->title, "Choose where to open the remote project");
    EXPECT_EQ(chooser->initial, c.expected) << c.suggestion;
    EXPECT_TRUE(chooser->flags & juce::FileBrowserComponent::canSelectDirectories);
  }
  // An empty file is the chooser's answer for a cancel. It must not be taken for a parent folder,
  // so nothing is sent.
  chooser->answer(juce::File());
  EXPECT_EQ(flashText(), "Open cancelled.");
  EXPECT_FALSE(chooser->isOpen());
  EXPECT_TRUE(sent.empty());
}

// The download lands in another folder, so its reply describes a project that is not this
// window's. Applying that reply to the window would relink the current project to "p2", and its
// next upload would then go to the wrong remote project.
TEST_F(RemoteProjectFlowTest, OpeningIntoANewFolderLeavesTheWindowOnItsOwnProject) {
  struct Case {
    const char* name;
    bool ok;
    CloudState state;
    const char* openedRoot;
    const char* flash;
    CorvalenSeverity severity;
    const char* warning = "";
  };
  // One text serves as both the reply's warning and the expected flash, because a warning replaces
  // the "Opening" sentence and turns the severity from success to warning although the reply
  // itself is ok.
  const char* const notOpened = "Pulled cloud snapshots, but Pelmo could not open the pulled project: no opener.";
  const Case cases[] = {
      {"opened", true, CloudState::pulled, "/Music/Beats", "Opening remote project.", CorvalenSeverity::success},
      // The folder is there, the DAW was never asked: not "Opening".
      {"not opened", true, CloudState::pulled, "/Music/Beats", notOpened, CorvalenSeverity::warning, notOpened},
      {"no folder named", true, CloudState::pulled, "", "Remote project opened.", CorvalenSeverity::success},
      {"empty", true, CloudState::cloud_empty, "/Music/Beats", "Remote project is empty.", CorvalenSeverity::neutral},
      {"refused", false, CloudState::error, "", "Could not open the remote project.", CorvalenSeverity::error},
  };
  for (const auto& c : cases) {
    SetUp();
    // Read after SetUp(), so it is the remote of this case's own window, to be compared once the
    // reply has arrived.
    const auto remoteBefore = probe(*editor).cloudLink().remote.projectId;
    editor->remoteProjectFlow.chooseOpenParent(project("p2", "", "beats", ""));
    chooser->answer(juce::File("/Music"));
    EXPECT_FALSE(chooser->isOpen());
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].request.path, "/cloud/projects/open");
    EXPECT_EQ(sent[0].request.timeoutMs, 300000);
    EXPECT_EQ(sent[0].request.body,
              R"({"projectId":"p2","ownerUsername":"","projectSlug":"beats","parentFolder":"/Music"})");
    EXPECT_TRUE(editor->pullFlow.inProgress);
    EXPECT_EQ(flashText(), "Opening remote project...");
    // The first open has no reply yet, so the pull flow still counts as busy and this one is
    // dropped without being queued. Two downloads would otherwise share a single progress state.
    editor->remoteProjectFlow.openInParent(project("p3", "", "x", ""), "/Music");
    EXPECT_EQ(sent.size(), 1u) << "one download at a time";

    auto opened = reply(c.ok, c.state);
    opened.projectRoot = c.openedRoot;
    opened.message = *c.warning != 0 ? "Pulled cloud snapshots." : "Folder exists.";
    opened.warning = c.warning;
    // The reply carries a remote on purpose. If it were applied to the window, the link's id would
    // become "p2" and the comparison with remoteBefore would fail.
    opened.hasRemote = true;
    opened.remote.projectId = "p2";
    answer(0, opened);
    EXPECT_FALSE(editor->pullFlow.inProgress) << c.name;
    EXPECT_EQ(flashText(), c.flash) << c.name;
    EXPECT_EQ(flashSeverity(), c.severity) << c.name;
    EXPECT_EQ(processor.projectFolder, "/Songs/Demo") << c.name;
    // The link is compared where the reply names the opened folder, including the empty project,
    // whose state would otherwise replace the synced one.
    if (juce::String(c.openedRoot).isNotEmpty()) {
      EXPECT_EQ(probe(*editor).cloudLink().remote.projectId, remoteBefore) << c.name;
      EXPECT_EQ(probe(*editor).cloudLink().state, CloudState::synced) << c.name;
    }
    // A refused open flashes a general sentence and keeps the helper's reason, here "Folder
    // exists.", in the summary.
    if (!c.ok) {
      EXPECT_EQ(probe(*editor).flashSummary(), "Folder exists.");
    }
  }
}

using Host = pelmo_testing::FakeFlowHost;

// One entry of a menu: its text ("-" for a separator), id, description and marks.
struct MenuEntry {
  juce::String text;
  int id = 0;
  // Filled from the menu item's shortcut text, which is where the menu carries the owner/slug
  // line.
  juce::String description;
  bool enabled = false;
  bool ticked = false;
  bool header = false;
};

// Flattens a menu into plain values in display order, so tests can index it. The iterator is not
// asked to search recursively, so entries of a submenu would not appear.
std::vector<MenuEntry> entries(const juce::PopupMenu& menu) {
  std::vector<MenuEntry> out;
  juce::PopupMenu::MenuItemIterator it(menu);
  while (it.next()) {
    const auto& item = it.getItem();
    // A separator has no text of its own, so it gets "-" here. Each entry is copied before the
    // iterator moves on, because getItem() returns a reference to the current item.
    out.push_back({item.isSeparator ? juce::String("-") : item.text, item.itemID, item.shortcutKeyDescription,
                   item.isEnabled, item.isTicked, item.isSectionHeader});
  }
  return out;
}

// A fresh set of cloud flows on a host of its own that shows what `like` shows (a case of a table).
struct FreshFlows {
  // Copies the folder and the window facts, while flashes, jobs and requests start empty, so a
  // case can count them from zero. The link is the caller's own and is shared by all cases of a
  // table, so what one case writes there is still there for the next.
  FreshFlows(const Host& like, CorvalenCloudLink& link) : link(link) {
    host.folder = like.folder;
    host.windowFacts = like.windowFacts;
  }
  // Must stay the first of the flows' dependencies, since members are initialised in the order
  // they are declared and the flows below are built from this host. The remote flow holds
  // references to its neighbours, so a copied set would still point into the old one.
  Host host;
  CorvalenCloudLink& link;
  // The order follows the dependencies: publish needs sync, pull needs publish, and remote needs
  // sync and pull. Moving a member up would hand an unbuilt object to a constructor.
  CorvalenSyncFlow sync{host, host.cloud, host.transfer, host.clock(), host.newProjectOffer()};
  CorvalenPublishAlternateFlow publish{host, host.cloud, sync};
  CorvalenPullFlow pull{host, host.cloud, publish, host.transfer, host.clock()};
  CorvalenRemoteProjectFlow remote{host, host.cloud, link, sync, pull};
};

// The remote-project flow alone: a linked project ("p1", sam/demo) in a synced state, a connected
// account and an online helper, with the sync and pull flows it starts and waits for.
class RemoteProjectFlowAloneTest : public pelmo_testing::CloudHostFixture {
 protected:
  RemoteProjectFlowAloneTest() : CloudHostFixture(CloudState::synced) {}

  void SetUp() override {
    CloudHostFixture::SetUp();
    // Makes "p1" the linked project, so it is the entry that gets ticked and the choice that
    // answers with "Already connected".
    link.remote.projectId = "p1";
    link.remote.ownerUsername = "sam";
    link.remote.projectSlug = "demo";
  }

  // The button's click: the menus handed over are kept.
  void open() {
    // Returns before any menu exists, since the list has to load first. The callback runs when the
    // test answers that request, and each menu is copied because the reference it gets is good
    // only for the call.
    flow.open([this](const juce::PopupMenu& menu) { shownMenus.push_back(menu); });
  }
  // Opens the menu, answers its load with these projects and forgets what that asked.
  void openWith(const juce::Array<CorvalenCloudProject>& projects) {
    open();
    ASSERT_EQ(host.jobs.size(), 1u);
    auto listed = reply(true, CloudState::linked);
    listed.projects = projects;
    host.answer(listed);
    ASSERT_EQ(shownMenus.size(), 1u);
    host.flashes.clear();
    host.cloudRequests.clear();
  }
  // Gives a blank flash when nothing was said, so a test can compare its text without first
  // checking for an empty list. It returns a copy, which outlives a later clear of the host's
  // list.
  Host::Flash lastFlash() const { return host.flashes.empty() ? Host::Flash() : host.flashes.back(); }

  // Built in the order of their dependencies, as in FreshFlows: the link takes sync and pull, and
  // the flow under test takes the link. The host comes from the base class and so exists before
  // them.
  CorvalenSyncFlow sync{host, host.cloud, host.transfer, host.clock(), host.newProjectOffer()};
  CorvalenPublishAlternateFlow publish{host, host.cloud, sync};
  CorvalenPullFlow pull{host, host.cloud, publish, host.transfer, host.clock()};
  CorvalenCloudLink link{host, host.clock(), sync, pull, host.transfer};
  CorvalenRemoteProjectFlow flow{host, host.cloud, link, sync, pull};
  std::vector<juce::PopupMenu> shownMenus;
};

// Each case sets one obstacle and expects no request and no menu. Being offline is the one
// obstacle that is put into words. A missing account starts the sign-in instead, and the busy
// cases stay silent.
TEST_F(RemoteProjectFlowAloneTest, TheMenuLoadsOnlyOnlineConnectedAndIdle) {
  struct Case {
    const char* name;
    std::function<void(Host&, CorvalenRemoteProjectFlow&, CorvalenSyncFlow&, CorvalenPullFlow&)> arrange;
    const char* flash;  // null: nothing is said
    int signIns;
  };
  const Case cases[] = {
      {"offline", [](auto& h, auto&, auto&, auto&) { h.windowFacts.helperOnline = false; }, "Pelmo is offline.", 0},
      {"signed out", [](auto& h, auto&, auto&, auto&) { h.windowFacts.accountConnected = false; }, nullptr, 1},
      {"remote request", [](auto&, auto& f, auto&, auto&) { f.requestRunning = true; }, nullptr, 0},
      {"upload",
       [](auto& h, auto&, auto& s, auto&) {
         s.begin();
         h.flashes.clear();  // the upload's own
       },
       nullptr, 0},
      {"download",
       [](auto& h, auto&, auto&, auto& p) {
         p.beginDownload("Preparing download");
         h.flashes.clear();  // the download's own
       },
       nullptr, 0},
      {"idea action", [](auto& h, auto&, auto&, auto&) { h.windowFacts.ideaActionRunning = true; }, nullptr, 0},
  };
  for (const auto& c : cases) {
    // Each case leaves its obstacle behind, such as a running upload, so a shared set of flows
    // would let an earlier guard answer for a later one.
    FreshFlows flows(host, link);
    auto& fresh = flows.host;
    auto& remote = flows.remote;
    auto& upload = flows.sync;
    auto& download = flows.pull;
    c.arrange(fresh, remote, upload, download);
    int menus = 0;
    remote.open([&menus](const juce::PopupMenu&) { ++menus; });
    EXPECT_TRUE(fresh.jobs.empty()) << c.name;
    EXPECT_EQ(menus, 0) << c.name;
    EXPECT_EQ(fresh.accountConnections, c.signIns) << c.name;
    if (c.flash == nullptr) {
      EXPECT_TRUE(fresh.flashes.empty()) << c.name;
    } else {
      ASSERT_EQ(fresh.flashes.size(), 1u) << c.name;
      EXPECT_EQ(fresh.flashes[0].text, c.flash) << c.name;
      EXPECT_EQ(fresh.flashes[0].severity, CorvalenSeverity::neutral) << c.name;
    }
  }
}

// A list that could not be loaded is no reason to forget the one already known. Projects and
// suggested parent are replaced by a successful reply, so a failed load leaves both as they were
// and shows no menu.
TEST_F(RemoteProjectFlowAloneTest, TheLoadIsAGetAndAFailureKeepsTheLastList) {
  flow.projects.add(project("old", "sam", "old", "Old"));
  flow.suggestedParent = "/Music";
  open();
  ASSERT_EQ(host.cloudRequests.size(), 1u);
  EXPECT_EQ(host.cloudRequests[0].method, "GET");
  EXPECT_EQ(host.cloudRequests[0].path, "/cloud/projects");
  EXPECT_EQ(host.cloudRequests[0].body, "");
  EXPECT_EQ(host.cloudRequests[0].timeoutMs, 10000);
  EXPECT_EQ(lastFlash().text, "Loading remote projects...");
  EXPECT_EQ(lastFlash().severity, CorvalenSeverity::warning);
  EXPECT_TRUE(flow.requestRunning);
  // The flag set by the first click stops this one, so the request count stays at one and a single
  // reply leads to a single menu.
  open();
  EXPECT_EQ(host.cloudRequests.size(), 1u) << "a second click while loading";

  auto failed = reply(false, CloudState::error);
  failed.message = "Connect your Pelmo account before syncing.";
  host.answer(failed);
  // The flag has to be cleared on failure as well, otherwise the button would stay dead after one
  // failed load.
  EXPECT_FALSE(flow.requestRunning);
  EXPECT_EQ(lastFlash().text, "Connect your Pelmo account before syncing.");
  EXPECT_EQ(lastFlash().severity, CorvalenSeverity::error);
  EXPECT_EQ(lastFlash().summary, "Could not load remote projects.");
  EXPECT_TRUE(shownMenus.empty());
  ASSERT_EQ(flow.projects.size(), 1);
  EXPECT_EQ(flow.projects[0].projectId, "old");
  EXPECT_EQ(flow.suggestedParent, "/Music");
}

// The loading flash goes away when the menu appears, but only if it is still the one on show. The
// second pass puts another message in its place while the request runs, and that message must
// survive the reply.
TEST_F(RemoteProjectFlowAloneTest, TheLoadedMenuTicksTheLinkedProjectAndClearsOnlyItsOwnFlash) {
  for (bool replaced : {false, true}) {
    shownMenus.clear();
    host.flashes.clear();
    open();
    if (replaced) host.flash("Saved snapshot abc123", CorvalenSeverity::success, false, {});
    auto listed = reply(true, CloudState::linked);
    listed.projects = {project("p1", "sam", "demo", "Demo"), project("p2", "", "beats", ""),
                       project("p3", "ana", "", "")};
    listed.suggestedParent = "/Users/sam/Music";
    host.answer(listed);
    EXPECT_EQ(flow.suggestedParent, "/Users/sam/Music");
    EXPECT_EQ(host.windowFacts.flashText, replaced ? "Saved snapshot abc123" : "") << replaced;
    ASSERT_EQ(shownMenus.size(), 1u);
    const auto shown = entries(shownMenus[0]);
    // Six entries: the create entry, the separator, the header and three projects. The first
    // project is therefore at index 3.
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0].text, "Create new remote project...");
    EXPECT_EQ(shown[0].id, 1);
    EXPECT_EQ(shown[1].text, "-");
    EXPECT_TRUE(shown[2].header);
    const char* descriptions[] = {"sam/demo", "/beats", "ana"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(shown[3 + i].id, 1000 + i);
      EXPECT_EQ(shown[3 + i].description, descriptions[i]) << i;
      EXPECT_EQ(shown[3 + i].ticked, i == 0) << i;
    }
  }
  // menu() builds from the current list on each call, so emptying `projects` is enough to get the
  // placeholder without a new request.
  flow.projects.clear();
  const auto empty = entries(flow.menu());
  ASSERT_EQ(empty.size(), 3u);
  EXPECT_EQ(empty[2].text, "No remote projects yet");
  EXPECT_FALSE(empty[2].enabled);
}

// An id on either side settles the question. With a blank id on the linked remote and "p2" on the
// listed project, equal owner and slug still do not match, while two blank ids fall back to owner
// and slug. That comparison is exact, so "demo" and "Demo" differ.
TEST(RemoteProjectLabels, SameProjectByIdElseByOwnerAndSlug) {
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

// An item id is 1000 plus the list position, so 1001 is "p2". What follows depends on whether it
// is the linked project, whether the window has a confirmed folder, and whether the helper knows a
// local folder for it.
TEST_F(RemoteProjectFlowAloneTest, TheChoiceLinksOpensOrSaysItIsConnected) {
  struct Case {
    const char* name;
    int item;
    bool hasFolder;
    const char* path;  // null: nothing is sent
    const char* body;
    const char* flash;  // null: nothing is said
    bool chooser;
  };
  // Id 1003 would be position 3 in a list of three, so it must be ignored and not read past the
  // end. In the case known locally the current root goes out blank, because the window's path is
  // not confirmed there.
  const Case cases[] = {
      {"linked one", 1000, true, nullptr, nullptr, "Already connected to that remote project.", false},
      {"another, with a folder", 1001, true, "/cloud/projects/link",
       R"({"projectRoot":"/Songs/Demo","projectId":"p2","ownerUsername":"sam","projectSlug":"beats","confirmIncompatible":false})",
       "Checking remote project...", false},
      {"no folder, known locally", 1002, false, "/ableton/open-project",
       R"({"currentProjectRoot":"","targetProjectRoot":"/Music/Sketch","idea":""})",
       "Opening \xe2\x81\xa8Sketch\xe2\x81\xa9...", false},
      {"no folder, not known locally", 1001, false, nullptr, nullptr, nullptr, true},
      {"stale item", 1003, true, nullptr, nullptr, nullptr, false},
      {"dismissed", 0, true, nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    FreshFlows flows(host, link);
    auto& fresh = flows.host;
    auto& remote = flows.remote;
    fresh.windowFacts.hasProjectFolder = c.hasFolder;
    // The third project's local path has spaces around it, and the expected body shows that they
    // are removed before the path is sent.
    remote.projects = {project("p1", "sam", "demo", "Demo"), project("p2", "sam", "beats", "Beats"),
                       project("p3", "sam", "sketch", "Sketch", " /Music/Sketch ")};
    remote.choose(c.item);
    if (c.path == nullptr) {
      EXPECT_TRUE(fresh.cloudRequests.empty()) << c.name;
    } else {
      ASSERT_EQ(fresh.cloudRequests.size(), 1u) << c.name;
      EXPECT_EQ(fresh.cloudRequests[0].path, c.path) << c.name;
      EXPECT_EQ(fresh.cloudRequests[0].body, c.body) << c.name;
    }
    // The project name is wrapped in Unicode isolate marks, which keep a right-to-left name from
    // reordering the words around it. They are not ASCII, hence the explicit UTF-8 conversion.
    EXPECT_EQ(fresh.lastFlash(), juce::String::fromUTF8(c.flash != nullptr ? c.flash : "")) << c.name;
    EXPECT_EQ(fresh.choosers.size(), c.chooser ? 1u : 0u) << c.name;
  }
}

// The folder can become known, or stop being known, while the create request runs. The choice
// between syncing now and waiting for a folder therefore belongs to the reply, not to the moment
// of sending.
TEST_F(RemoteProjectFlowAloneTest, ACreatedProjectSyncsOnlyWhenTheFolderIsKnownWhenTheReplyArrives) {
  struct Case {
    const char* name;
    bool ok;
    bool folderKnownAtReply;
    const char* flash;
    bool syncs;
    bool awaitsFolder;
  };
  const Case cases[] = {
      {"folder", true, true, "Remote project created. Syncing...", true, false},
      {"no folder yet", true, false, "Remote project created. Save this Ableton project to start syncing.", false,
       true},
      {"refused", false, true, "Could not reach the cloud.", false, false},
  };
  for (const auto& c : cases) {
    FreshFlows flows(host, link);
    auto& fresh = flows.host;
    auto& remote = flows.remote;
    auto& upload = flows.sync;
    fresh.windowFacts.hasRemoteProjectId = false;
    fresh.windowFacts.cloudState = CloudState::unlinked;
    fresh.windowFacts.cloudStateName = "unlinked";
    // Answers the name prompt from inside promptCreate(), so the request is already out when that
    // call returns.
    fresh.scriptedAnswers.push_back({1, "Demo"});
    remote.promptCreate();
    ASSERT_EQ(fresh.cloudRequests.size(), 1u) << c.name;
    EXPECT_TRUE(remote.requestRunning) << c.name;
    // Changed between request and reply on purpose. A flow that remembered the value from the time
    // of sending would pick the wrong branch in one of the cases.
    fresh.windowFacts.hasProjectFolder = c.folderKnownAtReply;
    auto created = reply(c.ok, c.ok ? CloudState::first_push : CloudState::error);
    if (c.ok) {
      created.hasRemote = true;
      created.remote.projectId = "new";
    } else {
      created.message = "Could not reach the cloud.";
    }
    fresh.answer(created);
    EXPECT_FALSE(remote.requestRunning) << c.name;
    EXPECT_EQ(remote.createdAwaitingFolder, c.awaitsFolder) << c.name;
    // The create reply reaches the cloud state even when it is a refusal. A link that fails for an
    // ordinary reason and a refused claim do not.
    ASSERT_EQ(fresh.appliedReplies.size(), 1u) << c.name;
    EXPECT_EQ(fresh.appliedReplies[0].origin, CorvalenCloudReplyOrigin::userAction) << c.name;
    // At least two, because a started sync may add flashes of its own. That is also why the create
    // reply's words are read at index 1 and not from the end.
    ASSERT_GE(fresh.flashes.size(), 2u) << c.name;
    EXPECT_EQ(fresh.flashes[0].text, "Creating remote project...");
    const auto& said = fresh.flashes[1];
    EXPECT_EQ(said.text, c.flash) << c.name;
    // A sync that has just begun is flashed with warning severity, as the other running steps here
    // are. Success is kept for the case where nothing more is under way.
    const auto severity = c.syncs ? CorvalenSeverity::warning : c.ok ? CorvalenSeverity::success : CorvalenSeverity::error;
    EXPECT_EQ(said.severity, severity) << c.name;
    EXPECT_EQ(said.summary, c.ok ? "" : "Could not create a remote project.") << c.name;
    EXPECT_EQ(upload.inProgress, c.syncs) << c.name;
    EXPECT_EQ(fresh.cloudRequests.size(), c.syncs ? 2u : 1u) << c.name;
    if (c.syncs) {
      EXPECT_EQ(fresh.cloudRequests[1].path, "/cloud/sync");
    }
  }
}

TEST_F(RemoteProjectFlowAloneTest, TheCreatePromptNamesTheFolderAndItsCancelSendsNothing) {
  host.folder = " /Songs/Night Drive ";
  flow.promptCreate();
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.questions[0].slot, CorvalenPromptSlot::cloud);
  EXPECT_EQ(host.questions[0].title, "Create remote project");
  EXPECT_EQ(host.questions[0].fieldName, "projectName");
  // The typed name comes along with the dismissal, and the answer's number must decide: a filled
  // field is no consent.
  host.answerQuestion(0, "Night Drive");
  EXPECT_TRUE(host.cloudRequests.empty());
  EXPECT_FALSE(flow.requestRunning);
  EXPECT_EQ(lastFlash().text, "Cloud project creation cancelled.");
  EXPECT_EQ(lastFlash().severity, CorvalenSeverity::neutral);
}

// A reply's own message is normally what is flashed, with a stock sentence if it is blank. A
// remote that already has history is the exception, because the producer must be told to pull, so
// "Linked." is not shown there.
TEST_F(RemoteProjectFlowAloneTest, LinkRepliesAndTheirFlashes) {
  struct Case {
    const char* name;
    bool ok;
    CloudState state;
    const char* message;
    const char* flash;  // null: the message's first 80 characters
    CorvalenSeverity severity;
    bool applied;
  };
  // Kept in a named variable because the table stores a bare pointer into its text. A temporary
  // would be gone before the loop reads it.
  const juce::String longText(juce::String::repeatedString("x", 100));
  const Case cases[] = {
      {"history", true, CloudState::remote_has_history, "Linked.", "Remote project connected. Pull to open its snapshots.",
       CorvalenSeverity::success, true},
      {"own words", true, CloudState::linked, "Linked to Beats.", "Linked to Beats.", CorvalenSeverity::success, true},
      {"no words", true, CloudState::linked, "", "Remote project connected.", CorvalenSeverity::success, true},
      {"missing", false, CloudState::remote_missing, longText.toRawUTF8(), nullptr, CorvalenSeverity::warning, true},
      {"other failure", false, CloudState::error, "The cloud did not answer.", "The cloud did not answer.",
       CorvalenSeverity::error,
       false},
  };
  for (const auto& c : cases) {
    // All cases run on the same flow, so these lists are emptied to count one reply at a time.
    // That each link goes out also shows that the previous reply released the request flag.
    host.appliedReplies.clear();
    host.questions.clear();
    flow.link(project("p2", "sam", "beats", "Beats"));
    EXPECT_TRUE(flow.requestRunning) << c.name;
    EXPECT_EQ(lastFlash().text, "Checking remote project...") << c.name;
    auto linked = reply(c.ok, c.state);
    linked.message = c.message;
    host.answer(linked);
    EXPECT_FALSE(flow.requestRunning) << c.name;
    EXPECT_EQ(lastFlash().text, c.flash != nullptr ? juce::String(c.flash) : longText.substring(0, 80)) << c.name;
    EXPECT_EQ(lastFlash().severity, c.severity) << c.name;
    // A missing remote is a failure and is still applied, since it says something lasting about
    // the link. An ordinary error says nothing about it and leaves the cloud state alone.
    EXPECT_EQ(host.appliedReplies.size(), c.applied ? 1u : 0u) << c.name;
    EXPECT_TRUE(host.questions.empty()) << c.name;
  }
}

TEST_F(RemoteProjectFlowAloneTest, AMismatchAsksAndItsAnswerCreatesLinksAnywayOrCancels) {
  struct Case {
    int answer;
    const char* flash;
    const char* path;  // the request sent after the answer, if any
  };
  const Case cases[] = {
      {1, nullptr, nullptr},
      {2, "Connecting remote project...", "/cloud/projects/link"},
      {0, "Cloud connection cancelled.", nullptr},
  };
  for (const auto& c : cases) {
    host.questions.clear();
    host.cloudRequests.clear();
    host.jobs.clear();
    // The link is shared by the three cases, so without this an earlier "Refused." would satisfy
    // the check below even if the flow no longer set it.
    link.message = {};
    flow.link(project("p2", "sam", "beats", "Beats"));
    auto refused = reply(false, CloudState::incompatible);
    refused.message = "Refused.";
    host.answer(refused);
    EXPECT_EQ(link.message, "Refused.") << "the remote label's tooltip shows why";
    EXPECT_EQ(lastFlash().text, "Checking remote project...") << "kept until the producer answers";
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0].title, "Project mismatch detected");
    EXPECT_EQ(host.questions[0].message, "Refused.");
    EXPECT_EQ(host.questions[0].buttons.joinIntoString("|"), "Create new remote project|Connect anyway|Cancel");
    host.answerQuestion(c.answer);
    // Creating opens the name prompt as a second question and sends nothing yet. The request count
    // after this answer therefore stays at one, the refused link itself.
    if (c.answer == 1) {
      ASSERT_EQ(host.questions.size(), 2u);
      EXPECT_EQ(host.questions[1].title, "Create remote project");
    } else {
      EXPECT_EQ(lastFlash().text, c.flash) << c.answer;
    }
    EXPECT_EQ(host.cloudRequests.size(), c.path != nullptr ? 2u : 1u) << c.answer;
    if (c.path != nullptr) {
      // The answer carries no project, so "p2" must come from the target remembered when the link
      // was first asked for.
      EXPECT_TRUE(host.cloudRequests[1].body.contains(R"("projectId":"p2")"));
      EXPECT_TRUE(host.cloudRequests[1].body.contains(R"("confirmIncompatible":true)"));
      // A refusal of the confirmed link is a failure, never a second question.
      auto again = reply(false, CloudState::incompatible);
      again.message = "Still different.";
      host.answer(again);
      EXPECT_EQ(host.questions.size(), 1u);
      EXPECT_EQ(lastFlash().text, "Still different.");
      EXPECT_EQ(lastFlash().severity, CorvalenSeverity::error);
      EXPECT_EQ(lastFlash().summary, "Could not connect the remote project.");
      EXPECT_FALSE(flow.requestRunning);
    }
  }
}

// The reason is stored on the link before the producer answers, so it stays readable there
// whichever button is chosen. Button 1 leads on to the name prompt, and button 2 closes the
// question.
TEST_F(RemoteProjectFlowAloneTest, ARefusedUploadOffersANewRemoteProject) {
  flow.offerNewProject("This folder belongs to another project.");
  EXPECT_EQ(link.message, "This folder belongs to another project.");
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.questions[0].buttons.joinIntoString("|"), "Create new cloud project|OK");
  host.answerQuestion(1);
  ASSERT_EQ(host.questions.size(), 2u);
  EXPECT_EQ(host.questions[1].title, "Create remote project");
  flow.offerNewProject("Again.");
  host.answerQuestion(2);
  // Counts the first offer, its name prompt and the second offer. A fourth question would mean
  // that OK had been treated as a wish to create.
  EXPECT_EQ(host.questions.size(), 3u) << "OK asks nothing more";
}

// Opening borrows the pull flow's progress state, so it blocks other downloads and is blocked by
// them. The reply is used only if that download is still the current one and the window is still
// on the same project.
TEST_F(RemoteProjectFlowAloneTest, AnOpenIsTheOneDownloadAndAStaleReplyChangesNothing) {
  flow.openInParent(project("p2", "sam", "beats", "Beats"), " /Music ");
  ASSERT_EQ(host.cloudRequests.size(), 1u);
  EXPECT_EQ(host.cloudRequests[0].path, "/cloud/projects/open");
  EXPECT_EQ(host.cloudRequests[0].timeoutMs, corvalenCloudTransferTimeoutMs);
  EXPECT_EQ(host.cloudRequests[0].body,
            R"({"projectId":"p2","ownerUsername":"sam","projectSlug":"beats","parentFolder":"/Music"})");
  EXPECT_TRUE(pull.inProgress);
  EXPECT_TRUE(host.transfer.pollActive);
  EXPECT_EQ(host.lastFlash(), "Opening remote project...");
  flow.openInParent(project("p3", "", "x", ""), "/Music");
  EXPECT_EQ(host.cloudRequests.size(), 1u) << "one download at a time";

  pull.reset();  // the download ended meanwhile (its deadline passed)
  host.flashes.clear();
  // The reply is a success, but the download it belongs to is no longer running. It must be
  // dropped without a flash, or it would announce the end of something already reported as over.
  host.answer(reply(true, CloudState::pulled));
  EXPECT_TRUE(host.flashes.empty());
  EXPECT_TRUE(host.appliedReplies.empty());

  // The reset released the download, so this second open is accepted although the first one's
  // reply was discarded.
  flow.openInParent(project("p2", "sam", "beats", "Beats"), "/Music");
  host.projectGeneration = 2;  // the window moved on to another project
  host.answer(reply(true, CloudState::pulled));
  EXPECT_TRUE(host.appliedReplies.empty());
  EXPECT_TRUE(pull.inProgress) << "its own end comes with the project's change";
}

// The helper's known folder may be gone by now, so a refusal leads straight to the parent chooser
// for a new download. The project has neither name nor slug, and the flash then says "Remote
// project" and does not fall back on the folder's name.
TEST_F(RemoteProjectFlowAloneTest, TheKnownFolderOpensInTheDawElseAFreshCopyIsOffered) {
  for (bool ok : {true, false}) {
    host.flashes.clear();
    host.choosers.clear();
    flow.openKnownLocal(project("p2", "", "", "", "/Music/Old Copy"));
    EXPECT_EQ(lastFlash().text, juce::String::fromUTF8("Opening \xe2\x81\xa8Remote project\xe2\x81\xa9..."));
    EXPECT_EQ(lastFlash().severity, CorvalenSeverity::warning);
    ASSERT_EQ(host.cloudRequests.size(), 1u);
    EXPECT_EQ(host.cloudRequests[0].timeoutMs, 5000);
    EXPECT_TRUE(host.cloudRequests[0].call != nullptr);
    auto result = reply(ok, CloudState::linked);
    result.message = "Could not find that folder.";
    host.answer(result);
    // Success repeats the name with a full stop in place of the dots. A failure gives a general
    // sentence and moves the helper's reason to the summary.
    EXPECT_EQ(lastFlash().text,
              ok ? juce::String::fromUTF8("Opening \xe2\x81\xa8Remote project\xe2\x81\xa9.") : "Could not open the project.");
    EXPECT_EQ(lastFlash().severity, ok ? CorvalenSeverity::success : CorvalenSeverity::error);
    EXPECT_EQ(lastFlash().summary, ok ? "" : "Could not find that folder.");
    ASSERT_EQ(host.choosers.size(), ok ? 0u : 1u);
    if (!ok) {
      EXPECT_EQ(host.choosers[0].slot, CorvalenChooserSlot::cloud);
      EXPECT_EQ(host.choosers[0].title, "Choose where to open the remote project");
      host.answerChooser(juce::File());
      EXPECT_EQ(lastFlash().text, "Open cancelled.");
    }
    // Keeps the count of one request true for the second pass, which runs on the same flow.
    host.cloudRequests.clear();
  }
}

// The claim of a remote project created before the folder was known: what each reply says, and
// whether it reaches the cloud link.
TEST_F(RemoteProjectFlowAloneTest, AClaimSaysWhatItsReplyMeansAndAppliesOnlyALink) {
  struct Case {
    const char* name;
    bool announce;
    bool ok;
    CloudState state;
    const char* message;
    const char* flash;  // null: the reply says nothing
    CorvalenSeverity severity;
    bool timed;
    const char* summary;
    bool applied;
  };
  const Case cases[] = {
      {"refused", true, false, CloudState::error, "Linked to another remote project.",
       "Linked to another remote project.", CorvalenSeverity::error, false, "Could not connect this project.", false},
      {"refused, unannounced", false, false, CloudState::error, "Linked to another remote project.",
       "Linked to another remote project.", CorvalenSeverity::error, false, "Could not connect this project.", false},
      {"nothing pending", true, true, CloudState::no_pending_remote, "", "No pending remote project.",
       CorvalenSeverity::neutral,
       true, "", false},
      {"nothing pending, its words", true, true, CloudState::no_pending_remote, "Nothing waits here.",
       "Nothing waits here.", CorvalenSeverity::neutral, true, "", false},
      {"nothing pending, unannounced", false, true, CloudState::no_pending_remote, "", nullptr,
       CorvalenSeverity::neutral, false,
       "", false},
      {"linked", true, true, CloudState::linked, "", "Remote project connected.", CorvalenSeverity::success, true,
       "", true},
      {"linked, its words, unannounced", false, true, CloudState::linked, "Linked to Song.", "Linked to Song.",
       CorvalenSeverity::success, true, "", true},
  };
  for (const auto& c : cases) {
    FreshFlows flows(host, link);
    auto& fresh = flows.host;
    auto& remote = flows.remote;
    fresh.folder = "/Songs/New";
    remote.createdAwaitingFolder = true;
    remote.claimToken = "token-1";
    remote.claimForFolder(" /Songs/New ", c.announce);
    EXPECT_TRUE(remote.requestRunning) << c.name;
    // Cleared when the request is sent and not when it is answered, so a folder change in the
    // meantime does not start a second claim. The refused cases do not set it again.
    EXPECT_FALSE(remote.createdAwaitingFolder) << c.name;
    // The window is told twice, once when the claim starts and once when it ends. Without the
    // second notice, what waits for the claim would have no cue to become available again.
    EXPECT_EQ(fresh.stateChanges, 1) << c.name << ": the sync button waits for the claim";
    ASSERT_EQ(fresh.cloudRequests.size(), 1u) << c.name;
    EXPECT_EQ(fresh.cloudRequests[0].path, "/cloud/projects/claim-pending");
    EXPECT_EQ(fresh.cloudRequests[0].body, R"({"projectRoot":"/Songs/New","claimToken":"token-1"})");
    EXPECT_EQ(fresh.cloudRequests[0].timeoutMs, 30000);
    EXPECT_TRUE(fresh.cloudRequests[0].call != nullptr) << "the claim reads its reply's message itself";
    ASSERT_EQ(fresh.flashes.size(), c.announce ? 1u : 0u) << c.name;
    if (c.announce) {
      EXPECT_EQ(fresh.flashes[0].text, "Connecting remote project...");
      EXPECT_EQ(fresh.flashes[0].severity, CorvalenSeverity::warning);
      // The progress flash is untimed, so it lasts until the reply. Of the replies, a connection
      // and "nothing pending" are timed, while an error stays.
      EXPECT_FALSE(fresh.flashes[0].timed);
    }
    // Removes the progress flash, so the count below covers the reply alone, including the case in
    // which it says nothing.
    fresh.flashes.clear();

    auto answered = reply(c.ok, c.state);
    answered.message = c.message;
    fresh.answer(answered);
    EXPECT_FALSE(remote.requestRunning) << c.name;
    EXPECT_EQ(fresh.stateChanges, 2) << c.name;
    if (c.flash == nullptr) {
      EXPECT_TRUE(fresh.flashes.empty()) << c.name;
    } else {
      ASSERT_EQ(fresh.flashes.size(), 1u) << c.name;
      EXPECT_EQ(fresh.flashes[0].text, c.flash) << c.name;
      EXPECT_EQ(fresh.flashes[0].severity, c.severity) << c.name;
      EXPECT_EQ(fresh.flashes[0].timed, c.timed) << c.name;
      EXPECT_EQ(fresh.flashes[0].summary, c.summary) << c.name;
    }
    // "Nothing pending" is an ok reply but describes no link, so applying every ok reply would put
    // a meaningless state on the window. It takes a real connection to get through.
    ASSERT_EQ(fresh.appliedReplies.size(), c.applied ? 1u : 0u) << c.name;
    if (c.applied) {
      EXPECT_EQ(fresh.appliedReplies[0].origin, CorvalenCloudReplyOrigin::userAction) << c.name;
    }
  }
}

TEST_F(RemoteProjectFlowAloneTest, AClaimWaitsForAFolderAndTheRunningRemoteRequest) {
  struct Case {
    const char* name;
    const char* folder;
    bool requestRunning;
  };
  const Case cases[] = {
      {"blank folder", "  ", false},
      {"remote request running", "/Songs/New", true},
  };
  for (const auto& c : cases) {
    FreshFlows flows(host, link);
    auto& fresh = flows.host;
    auto& remote = flows.remote;
    remote.createdAwaitingFolder = true;
    remote.requestRunning = c.requestRunning;
    // `announce` is set in both cases, so the silence checked below comes from the guards and not
    // from an unannounced claim.
    remote.claimForFolder(c.folder, true);
    EXPECT_TRUE(fresh.cloudRequests.empty()) << c.name;
    EXPECT_TRUE(fresh.flashes.empty()) << c.name;
    EXPECT_EQ(fresh.stateChanges, 0) << c.name;
    // The flag keeps the value it had: a blank folder must not set it, and a claim turned away
    // must not clear the flag of the request that is still running.
    EXPECT_EQ(remote.requestRunning, c.requestRunning) << c.name;
    EXPECT_TRUE(remote.createdAwaitingFolder) << c.name << ": a later folder still claims it";
  }
}

// There are two ways to leave a folder, and each must be enough alone to discard the reply: the
// path differs, or the project generation has moved on although the path is the same, as when a
// project is left and opened again.
TEST_F(RemoteProjectFlowAloneTest, AClaimReplyForAFolderTheWindowLeftChangesNothing) {
  for (bool generationOnly : {false, true}) {
    FreshFlows flows(host, link);
    auto& fresh = flows.host;
    auto& remote = flows.remote;
    fresh.folder = "/Songs/New";
    remote.createdAwaitingFolder = true;
    remote.claimForFolder("/Songs/New", true);
    if (generationOnly) {
      ++fresh.projectGeneration;
    } else {
      fresh.folder = "/Songs/Other";
    }
    fresh.flashes.clear();
    // A reply that would be applied and flashed if it were current, so the empty lists below prove
    // that it was judged stale.
    auto linked = reply(true, CloudState::linked);
    linked.hasRemote = true;
    linked.remote.projectId = "p9";
    fresh.answer(linked);
    EXPECT_TRUE(fresh.appliedReplies.empty()) << generationOnly;
    EXPECT_TRUE(fresh.flashes.empty()) << generationOnly;
    // Being stale concerns the reply's content, not the request's end. If the early exit skipped
    // this flag, no list, create, link or claim could start in this window again.
    EXPECT_FALSE(remote.requestRunning) << generationOnly << ": the next remote request may start";
    EXPECT_FALSE(remote.createdAwaitingFolder) << generationOnly;
  }
}

}  // namespace
