// The window's project folder: adopting one (what that clears, and the claim it starts of a remote
// project this window created before it had a folder), the one detection per window of an idea
// project just opened in the DAW, and the producer's choice held against the folder the host has
// open.
#include <gtest/gtest.h>

#include "plugin/host/PluginProcessor.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FlowFixture.h"

using pelmo_testing::button;
using pelmo_testing::probe;

namespace {

using pelmo_testing::StubReply;

class ProjectFolderTest : public pelmo_testing::FlowFixture {};

TEST_F(ProjectFolderTest, AdoptingAFolderStartsOverAndABlankOneChangesNothing) {
  auto& window = openOnline("/Songs/A");
  CorvalenIdea idea;
  idea.id = "main";
  window.ideas.add(idea);
  window.projectStatus.rows.push_back({});
  const auto generation = window.projectGeneration;
  probe(window).useProjectFolder("   ", CorvalenProjectFolder::confirmed);
  EXPECT_EQ(window.projectGeneration, generation);
  EXPECT_EQ(jobs.size(), 0u);

  probe(window).useProjectFolder(" /Songs/B ", CorvalenProjectFolder::confirmed);
  EXPECT_EQ(processor.projectFolder, "/Songs/B");
  EXPECT_EQ(probe(window).hostProjectFolder(), "/Songs/B");
  EXPECT_EQ(window.projectGeneration, generation + 1);
  EXPECT_TRUE(window.ideas.isEmpty());
  EXPECT_TRUE(window.projectStatus.rows.empty());
  EXPECT_FALSE(window.projectStatus.loaded);
  EXPECT_TRUE(window.ideasPoll.inFlight && window.statusPoll.inFlight && window.snapshotHistory.inFlight);
  EXPECT_TRUE(sent("/cloud/projects/claim-pending").empty());
  jobs.completeAll();
  EXPECT_TRUE(sent("/cloud/projects/claim-pending").empty()) << "only the first folder claims";
}

// A remote project created while the window had no folder waits in the helper for that window:
// only it claims the project, with its token, once a folder is known.
TEST_F(ProjectFolderTest, OnlyTheWindowThatCreatedAPendingRemoteProjectClaimsIt) {
  struct Case {
    const char* name;
    bool awaitingFolder;
    StubReply reply;
    const char* flash;
  };
  const Case cases[] = {
      {"created elsewhere", false, {200, R"({"ok":true,"state":"linked","remote":{"projectId":"p1"}})"}, ""},
      {"nothing pending", true, {200, R"({"ok":true,"state":"no_pending_remote","message":""})"},
       "No pending remote project."},
      {"linked", true, {200, R"({"ok":true,"state":"linked","remote":{"projectId":"p1","projectName":"Song"}})"},
       "Remote project connected."},
      {"refused", true, {409, R"({"error":"this local project is already connected to another remote project"})"},
       "this local project is already connected to another remote project"},
  };
  juce::StringArray expectedBodies;
  for (const auto& c : cases) {
    processor.setProjectFolder({});
    auto& window = open();
    window.stopTimer();
    jobs.dropAll();
    poller.removeAllEntries();
    window.remoteProjectFlow.createdAwaitingFolder = c.awaitingFolder;
    route("/cloud/projects/claim-pending", c.reply);
    probe(window).useProjectFolder("/Songs/New", CorvalenProjectFolder::confirmed);
    EXPECT_EQ(window.flashLine.text(), c.awaitingFolder ? "Connecting remote project..." : "") << c.name;
    EXPECT_EQ(window.remoteProjectFlow.requestRunning, c.awaitingFolder) << c.name;
    EXPECT_FALSE(window.remoteProjectFlow.createdAwaitingFolder) << c.name;
    if (c.awaitingFolder) {
      expectedBodies.add(R"({"projectRoot":"/Songs/New","claimToken":")" + window.remoteProjectFlow.claimToken + R"("})");
    }
    jobs.completeAll();
    EXPECT_EQ(window.flashLine.text(), c.flash) << c.name;
    EXPECT_FALSE(window.remoteProjectFlow.requestRunning) << c.name;
    if (juce::String(c.name) == "linked") {
      EXPECT_EQ(probe(window).cloudLink().remote.projectId, "p1");
    } else if (!c.awaitingFolder) {
      EXPECT_TRUE(probe(window).cloudLink().remote.projectId.isEmpty());
    }
  }
  const auto claims = sent("/cloud/projects/claim-pending");
  ASSERT_EQ(claims.size(), 3u);
  for (size_t i = 0; i < claims.size(); ++i) EXPECT_EQ(juce::String(claims[i].body), expectedBodies[static_cast<int>(i)]);
  EXPECT_NE(expectedBodies[0], expectedBodies[1]) << "each window has its own token";
}

// A claim answered after the window moved on is not applied, so it is not announced either.
TEST_F(ProjectFolderTest, ALateClaimSaysNothingAboutAnotherFolder) {
  processor.setProjectFolder({});
  auto& window = open();
  window.stopTimer();
  jobs.dropAll();
  route("/cloud/projects/claim-pending", {200, R"({"ok":true,"state":"linked","remote":{"projectId":"p1"}})"});
  window.remoteProjectFlow.createdAwaitingFolder = true;
  probe(window).useProjectFolder("/Songs/New", CorvalenProjectFolder::confirmed);
  probe(window).useProjectFolder("/Songs/Other", CorvalenProjectFolder::confirmed);
  jobs.completeAll();
  EXPECT_NE(window.flashLine.text(), "Remote project connected.");
  EXPECT_TRUE(probe(window).cloudLink().remote.projectId.isEmpty());
}

// The window that moves takes the handoff: a later window of the folder left stays, although the
// helper (asked before the file went) still answers from it.
TEST_F(ProjectFolderTest, DetectionFollowsOnlyAnAbletonHandoffToAnotherFolderOnce) {
  struct Case {
    const char* name;
    StubReply reply;
    const char* left;  // the handoff file's folder left, or nullptr for no file
    const char* folderAfter;
    const char* flash;
    bool handoffAfter;
  };
  const Case cases[] = {
      {"idea opened", {200, R"({"ok":true,"projectRoot":"/Songs/Idea B","source":"ableton-open-handoff","daw":"ableton"})"},
       "/Songs/A", "/Songs/Idea B", "Opened idea project.", false},
      // The helper answers from the handoff whoever asks: a window of another project stays.
      {"idea opened from another project",
       {200, R"({"ok":true,"projectRoot":"/Songs/Idea B","source":"ableton-open-handoff","daw":"ableton"})"},
       "/Songs/Other", "/Songs/A", "", true},
      {"same folder", {200, R"({"ok":true,"projectRoot":"/Songs/A","source":"ableton-open-handoff","daw":"ableton"})"},
       nullptr, "/Songs/A", "", false},
      {"other DAW", {200, R"({"ok":true,"projectRoot":"/Songs/Beat","source":"project-open-handoff","daw":"fl-studio"})"},
       nullptr, "/Songs/A", "", false},
      {"no handoff", {404, R"({"error":"choose a supported DAW project folder"})"}, nullptr, "/Songs/A", "", false},
  };
  const auto handoff = perUserFolder().getChildFile("ableton-open-handoff.json");
  const auto detect = [this](CorvalenAudioProcessorEditor& window) {
    probe(window).requestProjectDetection();
    probe(window).requestProjectDetection();
    ASSERT_EQ(jobs.size(), 1u);
    jobs.complete();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handoff.deleteFile();
    auto& window = openOnline("/Songs/A");
    // Written once the window is open, as when the helper opens the idea for it.
    if (c.left != nullptr) {
      perUserFolder().createDirectory();
      handoff.replaceWithText(R"({"currentProjectRoot":")" + juce::String(c.left) +
                              R"(","targetProjectRoot":"/Songs/Idea B"})");
      handoff.setLastModificationTime(juce::Time(clock.now - 1000));
    }
    route("/detect-project", c.reply);
    detect(window);
    EXPECT_EQ(processor.projectFolder, c.folderAfter);
    EXPECT_EQ(window.flashLine.text(), c.flash);
    EXPECT_EQ(handoff.existsAsFile(), c.handoffAfter);
    jobs.dropAll();
    poller.removeAllEntries();
    probe(window).requestProjectDetection();
    EXPECT_EQ(jobs.size(), 0u) << "once per window";

    // Another window of the folder left, opened later.
    editor.reset();
    jobs.dropAll();
    auto& later = openOnline("/Songs/A");
    detect(later);
    EXPECT_EQ(processor.projectFolder, "/Songs/A");
    jobs.dropAll();
    poller.removeAllEntries();
  }
  EXPECT_EQ(sent("/detect-project")[0].target, "/detect-project") << "asked without a folder";
}

TEST_F(ProjectFolderTest, TheChosenFolderIsHeldAgainstTheHostsFolder) {
  struct Case {
    const char* name;
    const char* host;
    const char* chosen;
    const char* folderAfter;
    CorvalenProjectFolder::Trust trust;
    const char* notice;
  };
  const Case cases[] = {
      {"no host folder", "", "/Songs/Mine", "/Songs/Mine", CorvalenProjectFolder::unverified, ""},
      {"the host's folder", "/Songs/Open", "/Songs/Open", "/Songs/Open", CorvalenProjectFolder::confirmed, ""},
      {"another folder", "/Songs/Open", "/Songs/Mine", "/Songs/Open", CorvalenProjectFolder::confirmed,
       "This is not the project currently open in Ableton."},
  };
  for (const auto& c : cases) {
    auto& window = openOnline("/Songs/A");
    probe(window).hostProjectFolder() = c.host;
    window.buttonClicked(&button(window, "project-correction"));
    ASSERT_TRUE(chooser->isOpen()) << c.name;
    EXPECT_EQ(chooser->title, "Choose Ableton project folder");
    chooser->answer(juce::File(c.chosen));
    EXPECT_EQ(processor.projectFolder, c.folderAfter) << c.name;
    EXPECT_EQ(window.windowFolder.trust, c.trust) << c.name;
    EXPECT_EQ(probe(window).projectNoticeMessage(), c.notice) << c.name;
    EXPECT_EQ(probe(window).hostProjectFound(), juce::String(c.host).isNotEmpty()) << c.name;
    EXPECT_FALSE(chooser->isOpen()) << "the chooser is released";
    jobs.dropAll();
  }
}

}  // namespace
