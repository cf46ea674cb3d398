// The window's polls on the manual queue: replies that arrive for a folder or generation the
// window has left are dropped (and the poll asked again for the current one), details replies
// that a later request replaced are ignored, and the ideas reply can move the window; and the
// status, ideas, health and cloud status polls and the history alone on a host without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/flows/HealthPolls.h"
#include "plugin/flows/History.h"
#include "plugin/flows/IdeasPoll.h"
#include "plugin/flows/StatusPoll.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/testing/CloudStatusAnswer.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FakeFlowHost.h"
#include "plugin/testing/FlowFixture.h"

using pelmo_testing::probe;

namespace {

using pelmo_testing::button;
using pelmo_testing::StubReply;

const char* const statusWithChanges =
    R"({"latestId":"sha256:0123456789abcdef","shortLatestId":"0123456789ab","sourceDaw":"ableton",)"
    R"("semanticChanges":["Tempo changed from 120 BPM to 128 BPM."],)"
    R"("semanticChangeDetails":[{"text":"Tempo changed from 120 BPM to 128 BPM."}],)"
    R"("fileChanges":[{"path":"Song.als","change":"modified"},{"path":"Samples/Kick.wav","change":"added"},)"
    R"({"path":"Samples/Kick.wav","change":"added"}]})";

class PollsTest : public pelmo_testing::FlowFixture {};

TEST_F(PollsTest, StatusRowsThenFailuresKeepWhatWasShown) {
  auto& window = openOnline("/Songs/Demo");
  window.projectStatus.loaded = false;
  route("/status", {200, statusWithChanges});
  window.statusPoll.request();
  window.statusPoll.request();
  ASSERT_EQ(jobs.size(), 1u) << "one poll in flight";
  jobs.complete();
  ASSERT_EQ(window.projectStatus.rows.size(), 3u) << "the duplicate sentence and the duplicate file give one row each";
  EXPECT_EQ(window.projectStatus.rows[0].primary, "Tempo changed from 120 BPM to 128 BPM.");
  EXPECT_EQ(window.projectStatus.rows[1].primary, "Project file updated");
  EXPECT_EQ(window.projectStatus.rows[2].primary, "Kick.wav");
  EXPECT_EQ(window.projectStatus.rows[2].secondary, "Samples/Kick.wav");
  EXPECT_EQ(probe(window).statusSubtitle(), "since 0123456789ab");
  EXPECT_TRUE(window.projectStatus.hasChanges);

  route("/status", {500, R"({"error":"boom"})"});
  poller.removeAllEntries();  // no cached answer
  window.statusPoll.request();
  jobs.complete();
  EXPECT_EQ(window.projectStatus.rows.size(), 3u) << "a failed refresh keeps the rows";
  EXPECT_EQ(window.listModel.emptyMessage, "Could not refresh status.\nShowing last loaded status.");

  poller.removeAllEntries();
  route("/status", {500, "{\"error\":\"" + std::string(300, 'x') + "\"}"});
  probe(window).useProjectFolder("/Songs/Fresh", CorvalenProjectFolder::confirmed);  // asks its status
  jobs.completeAll();
  EXPECT_FALSE(window.projectStatus.loaded);
  EXPECT_EQ(window.listModel.emptyMessage, "Could not load status.\n" + juce::String::repeatedString("x", 120));

  // A longer message of sentences is cut after the last sentence that fits, not inside one.
  ASSERT_FALSE(window.statusPoll.inFlight);
  poller.removeAllEntries();
  const std::string sentences = "Pelmo helper could not be verified. \\\"python3\\\" (process 4242) is using Pelmo's port 47831. "
                                "Quit it, or restart the computer. Pelmo will try again in a few minutes.";
  route("/status", {500, "{\"error\":\"" + sentences + "\"}"});
  window.statusPoll.request();
  jobs.complete();
  EXPECT_EQ(window.listModel.emptyMessage,
            "Could not load status.\nPelmo helper could not be verified. \"python3\" (process 4242) is using Pelmo's "
            "port 47831.");
}

// Most polls answer what the last one did: a long list's rows are built again only for other
// changes, or after something cleared them.
// A window whose helper comes online asks for the folder's status, history and ideas.
TEST_F(PollsTest, ComingOnlineAsksForTheProjectOnce) {
  auto& window = openOnline("/Songs/Demo");
  probe(window).helperOnline() = false;  // the helper went away; its next healthy answer brings it back
  CorvalenHelperResult healthy;
  healthy.ok = true;
  healthy.httpStatus = 200;
  probe(window).updateHelperStatus(healthy);
  EXPECT_TRUE(window.statusPoll.inFlight);
  EXPECT_TRUE(window.snapshotHistory.inFlight);
  EXPECT_TRUE(window.ideasPoll.inFlight);
  EXPECT_TRUE(window.historyButton.isEnabled());
  EXPECT_EQ(window.ideaSelector.getTextWhenNothingSelected(), "Ideas");
}

TEST_F(PollsTest, AnUnchangedStatusBuildsNoRowsAgain) {
  auto& window = openOnline("/Songs/Demo");
  route("/status", {200, statusWithChanges});
  const auto poll = [&] {
    poller.removeAllEntries();  // a fresh answer every time
    window.statusPoll.request();
    jobs.complete();
  };
  poll();
  ASSERT_EQ(window.projectStatus.rows.size(), 3u);
  const int built = probe(window).statusRowBuilds();
  for (int i = 0; i < 3; ++i) poll();
  EXPECT_EQ(probe(window).statusRowBuilds(), built) << "the same answer";
  EXPECT_EQ(window.projectStatus.rows.size(), 3u);

  window.projectStatus.rows.clear();
  poll();
  EXPECT_EQ(window.projectStatus.rows.size(), 3u) << "rows cleared since are built again";

  route("/status", {200, juce::String(statusWithChanges).replace("Kick.wav", "Snare.wav").toStdString()});
  poll();
  EXPECT_EQ(window.projectStatus.rows[2].primary, "Snare.wav") << "another answer";
}

// A set that changed without sentences is a changed file row, and Save saves it; a set that does
// not read shows its parse error after the changes, and a notice of what a save leaves out comes
// last; neither is a change by itself.
TEST_F(PollsTest, ChangedSetRowsAndParseErrorsAndTheSaveRule) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<juce::String> rows;  // tag and primary text
    bool canSave;
  };
  // The helper's own sentence for a project folder inside this one.
  const std::string inner =
      "Samples is a Pelmo project of its own, so its history and snapshot library (its .tamsel and pelmo folders) "
      "are not saved in this project's checkpoints; its other files are.";
  const Case cases[] = {
      {"a set changed without sentences", R"({"latestId":"sha256:01","fileChanges":[{"path":"Song.als","change":"modified"}]})",
       {"modified Project file updated"}, true},
      {"a changed set that no longer reads",
       R"({"latestId":"sha256:01","fileChanges":[{"path":"Song.als","change":"modified"}],)"
       R"("parseErrors":["Song.als: parse XML: gzip: unexpected end of data"]})",
       {"modified Project file updated", "parse Song.als: parse XML: gzip: unexpected end of data"}, true},
      {"an unchanged set that does not read", R"({"latestId":"sha256:01","parseErrors":["Old.als: read Ableton XML: EOF"]})",
       {"parse Old.als: read Ableton XML: EOF"}, false},
      {"nothing", R"({"latestId":"sha256:01"})", {}, false},
      {"a project inside the folder alone", R"({"latestId":"sha256:01","shortLatestId":"01","notices":[")" + inner + R"("]})",
       {"notice " + inner}, false},
      {"changes, an unreadable set and a project inside the folder",
       R"({"latestId":"sha256:01","shortLatestId":"01","sourceDaw":"ableton",)"
       R"("fileChanges":[{"path":"Samples/Kick.wav","change":"added","newBlob":"sha256:0a","newSize":12}],)"
       R"("semanticChanges":["Tempo changed from 120 BPM to 128 BPM."],)"
       R"("semanticChangeDetails":[{"text":"Tempo changed from 120 BPM to 128 BPM."}],)"
       R"("parseErrors":["Old.als: read Ableton XML: EOF"],"notices":[")" + inner + R"("]})",
       {"edit Tempo changed from 120 BPM to 128 BPM.", "added Kick.wav", "parse Old.als: read Ableton XML: EOF",
        "notice " + inner},
       true},
  };
  auto& window = openProject();
  window.setSnapshotNote("New take");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    route("/status", {200, c.reply});
    poller.removeAllEntries();  // a fresh answer every time
    window.statusPoll.request();
    jobs.complete();
    std::vector<juce::String> rows;
    for (const auto& row : window.projectStatus.rows) rows.push_back(row.tag + " " + row.primary);
    EXPECT_EQ(rows, c.rows);
    std::vector<juce::String> shown;
    const auto list = window.listModel.webState();
    for (const auto& row : *list["rows"].getArray()) {
      shown.push_back(row["tag"].toString() + " " + row["primary"].toString());
    }
    EXPECT_EQ(shown, c.rows) << "the page gets the status rows";
    EXPECT_EQ(window.projectStatus.hasChanges, c.canSave);
    EXPECT_EQ(window.saveSnapshotButton.isEnabled(), c.canSave) << window.saveSnapshotButton.getTooltip();
  }
}

TEST_F(PollsTest, AStatusReplyForAFolderTheWindowLeftIsDroppedAndAskedAgain) {
  auto& window = openOnline("/Songs/A");
  route("/status", {200, statusWithChanges});
  window.statusPoll.request();
  probe(window).useProjectFolder("/Songs/B", CorvalenProjectFolder::confirmed);
  const auto statusJobs = [this] {
    size_t count = 0;
    for (const auto& job : jobs.jobs) count += job.lane == CorvalenHelperWorkQueue::Lane::polls ? 1 : 0;
    return count;
  };
  ASSERT_EQ(statusJobs(), 1u) << "B waits for A's poll";
  jobs.complete(0);  // A's status
  EXPECT_FALSE(window.projectStatus.loaded) << "A's rows are not shown for B";
  ASSERT_EQ(statusJobs(), 1u) << "B's poll started at once";
  while (jobs.size() > 0) jobs.complete(0);
  EXPECT_TRUE(window.projectStatus.loaded);
  const auto requests = sent("/status");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].target.find("projectRoot=%2FSongs%2FA"), std::string::npos) << requests[0].target;
  EXPECT_NE(requests[1].target.find("projectRoot=%2FSongs%2FB"), std::string::npos) << requests[1].target;
}

TEST_F(PollsTest, OnlyTheLatestSnapshotDetailsAreShownAndTheyOutliveASummary) {
  auto& window = openOnline("/Songs/Demo");
  route("/history", {200, R"({"checkpoints":[{"id":"sha256:b","shortId":"b","message":"two"},)"
                          R"({"id":"sha256:a","shortId":"a","message":"one"}]})"});
  probe(window).switchView(CorvalenAudioProcessorEditor::history);
  jobs.complete();
  ASSERT_EQ(window.snapshotHistory.entries.size(), 2);

  route("/history", {200, R"({"checkpoints":[{"id":"sha256:a","shortId":"a","message":"one",)"
                          R"("fileChanges":[{"path":"Samples/A.wav","change":"added"}]}]})"});
  window.snapshotHistory.selected = "sha256:a";
  window.listViews.showCheckpointChanges("sha256:a");
  window.snapshotHistory.selected = "sha256:b";
  window.listViews.showCheckpointChanges("sha256:b");
  ASSERT_EQ(jobs.size(), 2u);
  jobs.complete(1);  // B's reply (it lacks B) first
  EXPECT_EQ(window.listModel.emptyMessage, "Could not load snapshot details.\nGo back and select the snapshot to retry.");
  jobs.complete(0);  // A's reply, replaced by B's request
  EXPECT_FALSE(window.snapshotHistory.find("sha256:a")->changesLoaded) << "a replaced request is ignored";

  window.snapshotHistory.selected = "sha256:a";
  window.listViews.showCheckpointChanges("sha256:a");
  jobs.complete();
  ASSERT_TRUE(window.snapshotHistory.find("sha256:a")->changesLoaded);
  ASSERT_EQ(window.listModel.rows.size(), 1u);
  EXPECT_EQ(window.listModel.rows[0].primary, "A.wav");

  route("/history", {200, R"({"checkpoints":[{"id":"sha256:a","shortId":"a","message":"one"}]})"});
  window.snapshotHistory.request();
  jobs.complete();
  EXPECT_TRUE(window.snapshotHistory.find("sha256:a")->changesLoaded) << "a summary keeps fetched details";
}

TEST_F(PollsTest, AHistoryReplyOfAnotherProjectIsDroppedAndReloaded) {
  auto& window = openOnline("/Songs/A");
  route("/history", {200, R"({"checkpoints":[{"id":"sha256:a","shortId":"a"}]})"});
  probe(window).switchView(CorvalenAudioProcessorEditor::history);
  probe(window).useProjectFolder("/Songs/B", CorvalenProjectFolder::confirmed);
  jobs.complete(0);  // A's history
  EXPECT_TRUE(window.snapshotHistory.entries.isEmpty());
  jobs.completeAll();
  EXPECT_TRUE(window.snapshotHistory.loaded);
  EXPECT_EQ(window.snapshotHistory.projectRoot, "/Songs/B");
}

// While an open's handoff is fresh the helper answers for the folder being opened; a window
// bound to its project stays there (the open may never be confirmed) and marks as current the
// idea whose folder it shows.
TEST_F(PollsTest, TheIdeasReplyOfAnotherFolderLeavesTheWindowWhereItIs) {
  auto& window = openOnline("/Songs/Demo");
  route("/ideas", {200, R"({"projectRoot":"/Songs/Demo Ideas/B","ideas":[)"
                        R"({"id":"main","name":"Main","projectRoot":"/Songs/Demo"},)"
                        R"({"id":"idea-b","name":"B","projectRoot":"/Songs/Demo Ideas/B","current":true},{"id":"","name":"nameless"}]})"});
  const auto generation = window.projectGeneration;
  window.ideasPoll.request();
  jobs.complete();
  EXPECT_EQ(processor.projectFolder, "/Songs/Demo");
  EXPECT_EQ(window.projectGeneration, generation);
  ASSERT_EQ(window.ideas.size(), 2) << "an idea without an id is not listed";
  EXPECT_TRUE(window.ideas[0].current) << "the idea of the window's folder is current";
  EXPECT_FALSE(window.ideas[1].current);

  // The helper refuses: the store's own files answer (a folder without ideas has the main idea).
  route("/ideas", {400, "{\"error\":\"" + std::string(200, 'e') + "\"}"});
  window.flashLine.label.setText({}, juce::dontSendNotification);
  window.ideasPoll.request();
  jobs.complete();
  ASSERT_EQ(window.ideas.size(), 1);
  EXPECT_EQ(window.ideas[0].id, "main");
  EXPECT_EQ(window.flashLine.text(), "");

  // An idea folder whose store cannot be read has no list at all: the helper's error shows.
  const auto idea = root.getChildFile("B");
  ASSERT_TRUE(idea.getChildFile(".tamsel").createDirectory());
  ASSERT_TRUE(idea.getChildFile(".tamsel/repository.json").replaceWithText(R"({"storeRoot":"/nonexistent/.tamsel"})"));
  probe(window).useProjectFolder(idea.getFullPathName(), CorvalenProjectFolder::confirmed);  // asks its ideas
  jobs.completeAll();
  EXPECT_EQ(window.flashLine.text(), juce::String::repeatedString("e", 80));
  EXPECT_TRUE(window.ideas.isEmpty());
}

// An idea made elsewhere (in another window, from the command line) changes the project's idea
// files: the next status answer carries their new stamp and the open window asks for its list
// again; answers with the same stamp ask for nothing more.
TEST_F(PollsTest, TheIdeaListFollowsIdeasMadeElsewhere) {
  auto& window = openProject();
  const auto ideasFile = project.getChildFile(".tamsel/ideas.json");
  ASSERT_TRUE(ideasFile.getParentDirectory().createDirectory());
  ASSERT_TRUE(ideasFile.replaceWithText(R"({"current":"main","ideas":[{"id":"main","name":"Main"}]})"));
  const std::string one = R"({"ideas":[{"id":"main","name":"Main","current":true}]})";
  const std::string two = R"({"ideas":[{"id":"main","name":"Main","current":true},{"id":"night","name":"Night Drive"}]})";
  route("/status", {200, statusWithChanges});
  route("/ideas", {200, one});
  window.ideasPoll.request();
  jobs.completeAll();
  ASSERT_EQ(window.ideas.size(), 1);
  const auto statusPoll = [&] {
    poller.removeAllEntries();  // no cached answer
    window.statusPoll.request();
    jobs.completeAll();
  };
  statusPoll();
  const auto asked = sent("/ideas").size();
  statusPoll();
  statusPoll();
  EXPECT_EQ(sent("/ideas").size(), asked) << "the same stamp asks for nothing";

  ASSERT_TRUE(ideasFile.replaceWithText(R"({"current":"main","ideas":[{"id":"main","name":"Main"},)"
                                        R"({"id":"night","name":"Night Drive"}]})"));
  ASSERT_TRUE(ideasFile.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(2)));
  route("/ideas", {200, two});
  statusPoll();
  EXPECT_EQ(sent("/ideas").size(), asked + 1);
  ASSERT_EQ(window.ideas.size(), 2);
  EXPECT_EQ(window.ideas[1].name, "Night Drive");
}

TEST_F(PollsTest, TheCloudMenusOfAWindowMovedToAnotherFolderWaitForItsState) {
  auto& window = openOnline("/Songs/Demo");
  probe(window).hasProjectFolder() = true;
  window.accountFlow.state = AccountState::connected;
  pelmo_testing::answerCloudStatus(window, CloudState::local_ahead, pelmo_testing::remoteProject("p1"));
  window.projectStatus.hasChanges = false;
  probe(window).updateSyncButton();
  ASSERT_TRUE(button(window, "sync-menu").isVisible() && button(window, "sync-menu").isEnabled());
  ASSERT_TRUE(button(window, "pull-menu").isVisible() && button(window, "pull-menu").isEnabled());

  probe(window).useProjectFolder("/Songs/Demo Ideas/B", CorvalenProjectFolder::unverified);
  ASSERT_EQ(processor.projectFolder, "/Songs/Demo Ideas/B");
  EXPECT_EQ(probe(window).cloudLink().state, CloudState::checking);
  for (auto* menu : {&button(window, "sync-menu"), &button(window, "pull-menu")}) {
    EXPECT_FALSE(menu->isVisible() && menu->isEnabled())
        << menu->getComponentID() << ": its click does nothing until the folder's cloud state is known";
  }
}

TEST_F(PollsTest, ACloudStatusReplyOfAnOlderGenerationIsIgnored) {
  auto& window = openOnline("/Songs/Demo");
  window.accountFlow.state = AccountState::connected;
  window.accountFlow.username = "ann";
  route("/cloud/status", {200, R"({"ok":true,"state":"synced"})"});
  probe(window).requestCloudStatus(false);
  ASSERT_EQ(jobs.size(), 1u);
  probe(window).restoreSavedCloudConnection();  // the project's cloud tracking starts over
  const auto state = probe(window).cloudLink().stateName;
  jobs.complete();
  EXPECT_EQ(probe(window).cloudLink().stateName, state);
  probe(window).requestCloudStatus(false);
  jobs.complete();
  EXPECT_EQ(probe(window).cloudLink().stateName, "synced");
  EXPECT_FALSE(probe(window).cloudStatusPoll().inFlight);
}

// The status poll alone: one request at a time for the folder shown, and a reply for a folder
// the window has left asks again for the one it shows.
TEST(StatusPollAloneTest, OneRequestAtATimeAndOnlyTheShownFoldersAnswerShows) {
  pelmo_testing::FakeFlowHost host;
  std::vector<CorvalenHelperResult> shown;
  CorvalenStatusPoll poll{host, [&](const CorvalenHelperResult& result) { shown.push_back(result); }};

  host.folder = "  ";
  poll.request();
  EXPECT_TRUE(host.jobs.empty()) << "no folder, no request";

  host.folder = " /Songs/Demo ";
  host.windowFacts.hasProjectFolder = true;
  poll.request();
  poll.request();
  ASSERT_EQ(host.jobs.size(), 1u) << "one request in flight";
  EXPECT_EQ(host.pollKeys, std::vector<juce::String>{"status:/Songs/Demo"});
  EXPECT_TRUE(poll.inFlight);
  CorvalenHelperResult answer;
  answer.ok = true;
  answer.shortLatestId = "0123456789ab";
  host.answer(answer);
  EXPECT_FALSE(poll.inFlight);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].shortLatestId, "0123456789ab");

  // The window moved to another folder before the reply came: dropped, and asked again.
  poll.request();
  host.folder = "/Songs/Other";
  host.answer(answer);
  EXPECT_EQ(shown.size(), 1u);
  ASSERT_EQ(host.jobs.size(), 1u);
  EXPECT_EQ(host.pollKeys.back(), "status:/Songs/Other");
  EXPECT_TRUE(poll.inFlight);

  // ...unless the window has no project folder any more.
  host.folder = "/Songs/Third";
  host.windowFacts.hasProjectFolder = false;
  host.answer(answer);
  EXPECT_TRUE(host.jobs.empty());
  EXPECT_FALSE(poll.inFlight);
  EXPECT_EQ(shown.size(), 1u);
}

// The ideas poll alone: one request at a time; a reply of a project the window has left asks
// again while the helper is online with a folder.
TEST(IdeasPollAloneTest, OneRequestAtATimeAndAnotherProjectsReplyAsksAgain) {
  pelmo_testing::FakeFlowHost host;
  std::vector<CorvalenHelperResult> shown;
  CorvalenIdeasPoll poll{host, [&](const CorvalenHelperResult& result) { shown.push_back(result); }};
  host.windowFacts.helperOnline = true;
  host.windowFacts.hasProjectFolder = true;

  poll.request();
  EXPECT_TRUE(host.jobs.empty()) << "no folder, no request";

  host.folder = "/Songs/Demo";
  poll.request();
  poll.request();
  ASSERT_EQ(host.jobs.size(), 1u) << "one request in flight";
  CorvalenHelperResult answer;
  answer.ok = true;
  host.answer(answer);
  EXPECT_FALSE(poll.inFlight);
  EXPECT_EQ(shown.size(), 1u);

  struct Case {
    const char* name;
    bool helperOnline;
    bool hasProjectFolder;
    bool asksAgain;
  };
  const Case cases[] = {
      {"online with a folder", true, true, true},
      {"helper offline", false, true, false},
      {"no project folder", true, false, false},
  };
  for (const auto& c : cases) {
    host.jobs.clear();
    host.windowFacts.helperOnline = c.helperOnline;
    host.windowFacts.hasProjectFolder = c.hasProjectFolder;
    poll.request();
    ++host.projectGeneration;  // the window moved on before the reply came
    host.answer(answer);
    EXPECT_EQ(shown.size(), 1u) << c.name;
    EXPECT_EQ(host.jobs.size(), c.asksAgain ? 1u : 0u) << c.name;
    EXPECT_EQ(poll.inFlight, c.asksAgain) << c.name;
    if (c.asksAgain) {
      host.answer(answer);
      EXPECT_EQ(shown.size(), 2u) << c.name;
      shown.pop_back();
    }
  }
}

// The health poll alone: one request at a time, none while the helper restarts.
TEST(HealthPollAloneTest, OneRequestAtATimeAndNoneWhileTheHelperRestarts) {
  pelmo_testing::FakeFlowHost host;
  CorvalenHelperRestartFlow restart{host};
  std::vector<CorvalenHelperResult> shown;
  CorvalenHealthPoll poll{host, restart, [] { return juce::File("/opt/pelmo/tamsel"); },
                          [&](const CorvalenHelperResult& result) { shown.push_back(result); }};
  restart.start({}, {});  // its request waits in `jobs`
  poll.request();
  EXPECT_EQ(host.jobs.size(), 1u) << "no health poll while the helper restarts";
  host.answer(CorvalenHelperResult());  // the restart's answer
  ASSERT_FALSE(restart.inFlight());
  host.pollKeys.clear();
  poll.request();
  poll.request();
  ASSERT_EQ(host.jobs.size(), 1u);
  EXPECT_EQ(host.pollKeys, std::vector<juce::String>{"health"});
  CorvalenHelperResult answer;
  answer.ok = true;
  host.answer(answer);
  EXPECT_FALSE(poll.inFlight);
  EXPECT_EQ(shown.size(), 1u);
}

// The cloud status poll alone: its guards, the age of an answer it takes, and answers of a
// project or transfer the window has left.
TEST(CloudStatusPollAloneTest, GuardsAgesAndStaleAnswers) {
  pelmo_testing::FakeFlowHost host;
  std::vector<CorvalenHelperResult> shown;
  CorvalenCloudStatusPoll poll{host, host.transfer, [&](const CorvalenHelperResult& result) { shown.push_back(result); }};
  const auto ready = [&] {
    host.folder = "/Songs/Demo";
    auto& facts = host.windowFacts;
    facts.helperOnline = true;
    facts.hasProjectFolder = true;
    facts.accountConnected = true;
    facts.accountUsername = "ann";
    facts.remoteRequestRunning = false;
    facts.transferRunning = false;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case refused[] = {
      {"helper offline", [&] { host.windowFacts.helperOnline = false; }},
      {"no project folder", [&] { host.windowFacts.hasProjectFolder = false; }},
      {"no account", [&] { host.windowFacts.accountConnected = false; }},
      {"remote-project request", [&] { host.windowFacts.remoteRequestRunning = true; }},
      {"blank folder", [&] { host.folder = " "; }},
  };
  for (const auto& c : refused) {
    ready();
    c.change();
    poll.request(false);
    EXPECT_TRUE(host.jobs.empty()) << c.name;
  }

  ready();
  for (const bool transferRunning : {false, true}) {
    host.windowFacts.transferRunning = transferRunning;
    poll.request(true);
    host.answer(CorvalenHelperResult());
  }
  poll.request(false);
  EXPECT_EQ(host.pollKeys.back(), "cloud:/Songs/Demo:ann");
  EXPECT_EQ(host.pollMaxAges, (std::vector<int>{2800, 250, 0}));
  EXPECT_EQ(shown.size(), 2u);
  poll.request(false);
  EXPECT_EQ(host.jobs.size(), 1u) << "one request in flight";

  // A transfer started meanwhile: the answer is dropped, and another request may go at once.
  host.transfer.abandon();  // bumps the transfer generation as a start or end does
  poll.request(false);
  ASSERT_EQ(host.jobs.size(), 2u);
  host.answer(CorvalenHelperResult());
  EXPECT_EQ(shown.size(), 2u) << "the older transfer's answer";
  host.answer(CorvalenHelperResult());
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_FALSE(poll.inFlight);

  // Answers of a project generation or folder the window has left are dropped.
  poll.request(false);
  ++host.projectGeneration;
  host.answer(CorvalenHelperResult());
  poll.inFlight = false;
  poll.request(false);
  host.folder = "/Songs/Other";
  host.answer(CorvalenHelperResult());
  EXPECT_EQ(shown.size(), 3u);
}

// The history alone: online with a folder, the list showing it.
class HistoryAloneTest : public ::testing::Test {
 protected:
  HistoryAloneTest() {
    host.showOnline("/Songs/A");
    host.windowFacts.historyShown = true;
  }
  static CorvalenHistoryEntry snapshot(const char* id, const char* changedFile = nullptr) {
    CorvalenHistoryEntry entry;
    entry.id = id;
    entry.shortId = juce::String(id).fromLastOccurrenceOf(":", false, false);
    if (changedFile != nullptr) {
      entry.fileChanges.add({changedFile, "added", {}, {}, 0, 0});
      entry.changesLoaded = true;
    }
    return entry;
  }
  static CorvalenHelperResult reply(std::initializer_list<CorvalenHistoryEntry> entries, bool ok = true) {
    CorvalenHelperResult result;
    result.ok = ok;
    for (const auto& entry : entries) result.checkpoints.add(entry);
    if (!ok) result.message = "history unavailable";
    return result;
  }
  // The summary lists `a` and `b` and the list shows `a`'s changes, not yet fetched.
  void openA() {
    history.request();
    host.answer(reply({snapshot("sha256:b"), snapshot("sha256:a")}));
    history.selected = "sha256:a";
    history.changesShown = true;
  }

  pelmo_testing::FakeFlowHost host;
  int shows = 0;
  std::vector<std::pair<juce::String, bool>> details;
  CorvalenHistory history{host,
                          {{},
                           [this] { ++shows; },
                           [this](const juce::String& id, bool loaded) { details.emplace_back(id, loaded); }}};
};

TEST_F(HistoryAloneTest, ASummaryOfAnotherProjectIsAskedAgainOnlyWhileTheHistoryShows) {
  struct Case {
    const char* name;
    std::function<void(pelmo_testing::FakeFlowHost&)> leave;
    std::function<void(pelmo_testing::FakeFlowHost&)> change;
    bool asksAgain;
  };
  const auto none = [](pelmo_testing::FakeFlowHost&) {};
  const Case cases[] = {
      {"another folder", [](auto& h) { h.folder = "/Songs/B"; }, none, true},
      {"another generation", [](auto& h) { ++h.projectGeneration; }, none, true},
      {"history not shown", [](auto& h) { h.folder = "/Songs/B"; }, [](auto& h) { h.windowFacts.historyShown = false; },
       false},
      {"helper offline", [](auto& h) { h.folder = "/Songs/B"; }, [](auto& h) { h.windowFacts.helperOnline = false; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pelmo_testing::FakeFlowHost window = host;
    int shown = 0;
    CorvalenHistory alone{window, {{}, [&] { ++shown; }, {}}};
    alone.request();
    alone.request();
    ASSERT_EQ(window.jobs.size(), 1u) << "one summary in flight";
    EXPECT_TRUE(alone.inFlight);
    c.leave(window);
    c.change(window);
    window.answer(reply({snapshot("sha256:a")}));
    EXPECT_FALSE(alone.loaded);
    EXPECT_TRUE(alone.entries.isEmpty()) << "the other project's snapshots are not listed";
    EXPECT_EQ(window.jobs.size(), c.asksAgain ? 1u : 0u);
    EXPECT_EQ(alone.inFlight, c.asksAgain);
    if (!c.asksAgain) {
      EXPECT_EQ(shown, 1) << "loading only";
      continue;
    }
    window.answer(reply({snapshot("sha256:b")}));
    EXPECT_EQ(shown, 3) << "loading, loading again, then the answer";
    EXPECT_TRUE(alone.loaded);
    ASSERT_EQ(alone.entries.size(), 1);
    EXPECT_TRUE(alone.holds("sha256:b"));
    EXPECT_EQ(alone.projectRoot, window.folder);
    EXPECT_EQ(alone.projectGeneration, window.projectGeneration);
  }
}

TEST_F(HistoryAloneTest, AFailedLoadEmptiesItAndTheNextRequestTriesAgain) {
  openA();
  ASSERT_TRUE(history.holds("sha256:a"));
  const auto before = shows;
  history.request();
  host.answer(reply({}, false));
  EXPECT_TRUE(history.loadFailed);
  EXPECT_FALSE(history.loaded);
  EXPECT_TRUE(history.entries.isEmpty());
  EXPECT_FALSE(history.changesShown) << "nothing of the failed list stays open";
  EXPECT_TRUE(history.selected.isEmpty());
  EXPECT_GT(shows, before) << "the list shows the failure";
  EXPECT_FALSE(history.holds("sha256:a"));

  history.request();
  EXPECT_FALSE(history.loadFailed) << "loading again";
  host.answer(reply({snapshot("sha256:a")}));
  EXPECT_TRUE(history.loaded);
  EXPECT_TRUE(history.holds("sha256:a"));
}

TEST_F(HistoryAloneTest, ADetailsReplyThatALaterRequestReplacedIsDropped) {
  openA();
  history.requestDetails("sha256:a");
  history.requestDetails("sha256:a");
  ASSERT_EQ(host.jobs.size(), 1u) << "asked once while in flight";
  history.selected = "sha256:b";
  history.requestDetails("sha256:b");
  ASSERT_EQ(host.jobs.size(), 2u);
  host.answer(reply({snapshot("sha256:a", "Samples/A.wav")}));
  EXPECT_FALSE(history.find("sha256:a")->changesLoaded) << "a's request was replaced by b's";
  EXPECT_TRUE(details.empty());
  host.answer(reply({snapshot("sha256:b", "Samples/B.wav")}));
  ASSERT_TRUE(history.find("sha256:b")->changesLoaded);
  EXPECT_EQ(history.find("sha256:b")->fileChanges[0].path, "Samples/B.wav");
  EXPECT_EQ(details, (std::vector<std::pair<juce::String, bool>>{{"sha256:b", true}}));
  history.requestDetails("sha256:b");
  EXPECT_TRUE(host.jobs.empty()) << "loaded details are not asked again";

  // A reply without the snapshot says so while it is shown; one of a project the window left
  // since, or for a snapshot no longer shown, shows nothing.
  history.selected = "sha256:a";
  history.requestDetails("sha256:a");
  host.answer(reply({snapshot("sha256:b", "Samples/B.wav")}));
  EXPECT_EQ(details.back(), (std::pair<juce::String, bool>{"sha256:a", false}));
  history.requestDetails("sha256:a");
  history.selected = "sha256:b";
  host.answer(reply({snapshot("sha256:a", "Samples/A.wav")}));
  EXPECT_EQ(details.size(), 2u) << "a is no longer the one shown";
  EXPECT_TRUE(history.find("sha256:a")->changesLoaded) << "its changes are kept for it";

  // A new project generation starts over: a details request of the earlier one no longer counts.
  openA();
  history.entries.getReference(1).changesLoaded = false;
  history.requestDetails("sha256:a");
  ++host.projectGeneration;
  history.followProject();
  EXPECT_TRUE(history.entries.isEmpty());
  EXPECT_TRUE(history.detailsRequested.isEmpty());
  EXPECT_FALSE(history.changesShown);
  host.answer(reply({snapshot("sha256:a", "Samples/A.wav")}));
  EXPECT_EQ(details.size(), 2u);
  EXPECT_TRUE(history.entries.isEmpty());
}

TEST_F(HistoryAloneTest, FetchedDetailsAreKeptAcrossANewSummary) {
  openA();
  history.requestDetails("sha256:a");
  host.answer(reply({snapshot("sha256:a", "Samples/A.wav")}));
  ASSERT_TRUE(history.find("sha256:a")->changesLoaded);
  history.request();
  host.answer(reply({snapshot("sha256:c"), snapshot("sha256:b"), snapshot("sha256:a")}));
  ASSERT_EQ(history.entries.size(), 3);
  const auto* a = history.find("sha256:a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->changesLoaded);
  ASSERT_EQ(a->fileChanges.size(), 1);
  EXPECT_EQ(a->fileChanges[0].path, "Samples/A.wav");
  EXPECT_FALSE(history.find("sha256:c")->changesLoaded);
  EXPECT_TRUE(history.changesShown) << "the open snapshot stays open";
  EXPECT_EQ(history.selected, "sha256:a");
}

}  // namespace
