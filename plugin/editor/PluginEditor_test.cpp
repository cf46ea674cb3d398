// The window's construction: the choice of the project folder (host, open-project handoff,
// remembered folder), the controls as constructed, and closing while requests run.
#include "plugin/editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plugin/editor/PluginPreferences.h"
#include "plugin/host/OpenProjectHandoff.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/PipeInPlace.h"

using pelmo_testing::button;
using pelmo_testing::label;
using pelmo_testing::probe;

namespace {

using pelmo_testing::EditorFixture;

class EditorConstructionTest : public EditorFixture {
 protected:
  juce::File handoff() { return perUserFolder().getChildFile("ableton-open-handoff.json"); }

  // As the helper writes it when the producer leaves `current` for `target`.
  void writeHandoff(const juce::String& target, int64_t ageMs, const juce::String& current = "/Songs/Leaving",
                    const juce::String& instance = {}) {
    perUserFolder().createDirectory();
    juce::String text = "{";
    if (current.isNotEmpty()) text << "\"currentProjectRoot\": " << juce::JSON::toString(current) << ", ";
    if (instance.isNotEmpty()) text << "\"pluginInstance\": " << juce::JSON::toString(instance) << ", ";
    text << "\"targetProjectRoot\": " << juce::JSON::toString(target) << ", \"createdAt\": \"2000-01-01T00:00:00Z\"}";
    handoff().replaceWithText(text);
    handoff().setLastModificationTime(juce::Time(clock.now - ageMs));
  }
};

TEST_F(EditorConstructionTest, TheHandoffIsTakenOnlyWhileFreshAndNamingAFolder) {
  struct Case {
    const char* name;
    int64_t ageMs;
    const char* target;
    bool taken;
  };
  const Case cases[] = {
      {"exactly ten minutes old", 600000, "/Songs/Opened Project", true},
      {"one millisecond too old", 600001, "/Songs/Opened Project", false},
      {"dated in the future", -5000, "/Songs/Opened Project", false},
      {"a target of blanks", 1000, "   ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processor.projectFolder = "/Songs/Leaving";
    writeHandoff(c.target, c.ageMs);
    auto& window = open();
    EXPECT_EQ(probe(window).hostProjectFound(), c.taken);
    EXPECT_EQ(window.windowFolder.trust, c.taken ? CorvalenProjectFolder::confirmed
                                                  : CorvalenProjectFolder::unverified);
    EXPECT_EQ(processor.projectFolder, c.taken ? juce::String(c.target) : juce::String("/Songs/Leaving"));
    EXPECT_EQ(handoff().existsAsFile(), !c.taken) << "a handoff that is not taken stays for its window";
    editor.reset();
    handoff().deleteFile();
  }
}

TEST_F(EditorConstructionTest, TheHandoffForTheSameFolderConfirmsWithoutRebinding) {
  processor.setProjectFolder("/Songs/Beat Project");
  writeHandoff("/Songs/Beat Project/", 1000);
  auto& window = open();
  EXPECT_EQ(processor.projectFolder, "/Songs/Beat Project") << "the same folder is not set again";
  EXPECT_TRUE(probe(window).hostProjectFound());
  EXPECT_EQ(window.windowFolder.trust, CorvalenProjectFolder::confirmed);
  EXPECT_FALSE(handoff().existsAsFile());
}

TEST_F(EditorConstructionTest, AHandoffForAnotherFolderThanTheHostShowsIsLeftForItsOwnWindow) {
  const auto hostProject = makeProject("Host Project");
  host->docs.openDocument = hostProject.getChildFile("Host Project.als").getFullPathName();
  writeHandoff("/Songs/Opened Elsewhere", 1000);
  auto& window = open();
  EXPECT_EQ(processor.projectFolder, hostProject.getFullPathName()) << "the host's own answer wins";
  EXPECT_EQ(window.windowFolder.trust, CorvalenProjectFolder::confirmed);
  EXPECT_TRUE(handoff().existsAsFile());
}

// A handoff belongs to the window of the project that was left or of the one being opened;
// a window of any other project, or of none, leaves it for that window.
TEST_F(EditorConstructionTest, AHandoffIsTakenOnlyByTheWindowOfTheFolderLeftOrOpened) {
  struct Case {
    const char* name;
    const char* remembered;
    const char* current;
    bool taken;
  };
  const Case cases[] = {
      {"the window of the folder left", "/Songs/Leaving", "/Songs/Leaving", true},
      {"the window of the folder opened", "/Songs/Idea Y", "/Songs/Leaving", true},
      {"a window of another project", "/Songs/Unrelated Z", "/Songs/Leaving", false},
      {"a window of no project", "", "/Songs/Leaving", false},
      {"a handoff naming no folder left", "/Songs/Unrelated Z", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processor.projectFolder = c.remembered;
    writeHandoff("/Songs/Idea Y", 1000, c.current);
    auto& window = open();
    EXPECT_EQ(processor.projectFolder, c.taken ? juce::String("/Songs/Idea Y") : juce::String(c.remembered));
    EXPECT_EQ(probe(window).hostProjectFound(), c.taken);
    EXPECT_EQ(handoff().existsAsFile(), !c.taken);
    editor.reset();
    handoff().deleteFile();
  }
}

// "Open idea", then the same instance's window reopened before the new set's plug-in came: the
// handoff is that other window's, and this one stays in the folder it never left.
TEST_F(EditorConstructionTest, TheInstanceThatAskedForTheOpenPassesOverItsHandoff) {
  processor.projectFolder = "/Songs/Leaving";
  writeHandoff("/Songs/Idea Y", 1000, "/Songs/Leaving", processor.instanceId);
  auto& window = open();
  EXPECT_EQ(processor.projectFolder, "/Songs/Leaving");
  EXPECT_FALSE(probe(window).hostProjectFound());
  EXPECT_EQ(window.windowFolder.trust, CorvalenProjectFolder::unverified);
  EXPECT_TRUE(handoff().existsAsFile()) << "left for the window of the set being opened";
  EXPECT_FALSE(corvalenHandoffTakenFor(processor.instanceId, "2000-01-01T00:00:00Z"));
  editor.reset();

  // The new set's instance (another one) takes it, and the asking instance learns so.
  CorvalenAudioProcessor opened;
  opened.projectFolder = "/Songs/Idea Y";
  EXPECT_EQ(takeOpenProjectHandoff(handoff(), clock.now, opened.instanceId, opened.madeAtMs, {}, opened.projectFolder),
            "/Songs/Idea Y");
  EXPECT_FALSE(handoff().existsAsFile());
  EXPECT_TRUE(corvalenHandoffTakenFor(processor.instanceId, "2000-01-01T00:00:00Z"));
  EXPECT_FALSE(corvalenHandoffTakenFor(processor.instanceId, "2000-01-01T00:00:01Z")) << "another open of the same instance";
  EXPECT_NE(opened.instanceId, processor.instanceId);
}

// An instance made before the handoff was written belongs to a set that was open then (the
// folder left, with another window on it): its window, opened now, stays on its folder and leaves
// the handoff for the set being opened, whose instance is made after it and takes it.
TEST_F(EditorConstructionTest, OnlyAnInstanceMadeSinceTheHandoffTakesIt) {
  CorvalenAudioProcessor before;
  before.projectFolder = "/Songs/Leaving";
  // The clock of the files (whole seconds): the handoff is written after `before` was made, and
  // read a second later.
  const int64_t written = (before.madeAtMs / 1000 + 1) * 1000;
  clock.now = written + 1000;
  writeHandoff("/Songs/Idea Y", 1000, "/Songs/Leaving", "asking-instance");
  ASSERT_EQ(handoff().getLastModificationTime().toMilliseconds(), written);
  {
    CorvalenAudioProcessorEditor window(before, session, fakeServices());
    EXPECT_EQ(before.projectFolder, "/Songs/Leaving");
    EXPECT_EQ(window.windowFolder.trust, CorvalenProjectFolder::unverified);
    EXPECT_TRUE(handoff().existsAsFile()) << "left for the set being opened";
  }
  ASSERT_TRUE(pelmo_testing::pumpUntil([&] { return juce::Time::currentTimeMillis() > written; }));
  CorvalenAudioProcessor since;  // the set being opened: the host rewrote nothing in its state
  since.projectFolder = "/Songs/Leaving";
  CorvalenAudioProcessorEditor window(since, session, fakeServices());
  EXPECT_EQ(since.projectFolder, "/Songs/Idea Y");
  EXPECT_EQ(window.windowFolder.trust, CorvalenProjectFolder::confirmed);
  EXPECT_FALSE(handoff().existsAsFile());
}

// An open-project request's handoff awaits confirmation for 15 s; a file left longer (its helper
// ended before its deadline) is not taken, while a pull's handoff keeps its ten minutes.
TEST_F(EditorConstructionTest, AnOpenAwaitingConfirmationIsTakenOnlyUntilItsDeadline) {
  struct Case {
    const char* name;
    bool confirmBy;
    int64_t ageMs;
    bool taken;
  };
  const Case cases[] = {
      {"an open at its deadline", true, 15000, true},
      {"an open past its deadline and the second a file time loses", true, 16001, false},
      {"a pull's handoff a minute old", false, 60000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processor.projectFolder = "/Songs/Leaving";
    perUserFolder().createDirectory();
    handoff().replaceWithText(juce::String(R"({"currentProjectRoot": "/Songs/Leaving", "targetProjectRoot": "/Songs/Idea Y", )") +
                              (c.confirmBy ? R"("confirmBy": "2000-01-01T00:00:15Z", )" : "") +
                              R"("createdAt": "2000-01-01T00:00:00Z"})");
    handoff().setLastModificationTime(juce::Time(clock.now - c.ageMs));
    open();
    EXPECT_EQ(processor.projectFolder, c.taken ? "/Songs/Idea Y" : "/Songs/Leaving");
    EXPECT_EQ(handoff().existsAsFile(), !c.taken);
    editor.reset();
    handoff().deleteFile();
  }
}

// A pipe or a huge file in the handoff's place neither stalls the window nor is taken.
TEST_F(EditorConstructionTest, AHandoffThatIsNotASmallFileIsNeitherWaitedForNorTaken) {
  processor.projectFolder = "/Songs/Leaving";
  {
    pelmo_testing::PipeInPlace pipe(handoff());
    ASSERT_TRUE(pipe.ok());
    handoff().setLastModificationTime(juce::Time(clock.now - 1000));  // fresh: only its kind refuses it
    EXPECT_FALSE(pipe.waitedForWriter([&] { open(); })) << "the window waited for a writer of the pipe";
    EXPECT_FALSE(probe(*editor).hostProjectFound());
    editor.reset();
  }
  writeHandoff("/Songs/Idea Y", 1000);
  handoff().appendText(juce::String::repeatedString(" ", 2 * 1024 * 1024));
  handoff().setLastModificationTime(juce::Time(clock.now - 1000));
  auto& window = open();
  EXPECT_FALSE(probe(window).hostProjectFound());
  EXPECT_EQ(processor.projectFolder, "/Songs/Leaving");
  EXPECT_TRUE(handoff().existsAsFile());
}

TEST_F(EditorConstructionTest, ARememberedFolderNothingConfirmsIsUnverified) {
  processor.setProjectFolder("/Songs/Remembered");
  auto& window = open();
  EXPECT_EQ(window.windowFolder.trust, CorvalenProjectFolder::unverified);
  EXPECT_TRUE(probe(window).hasProjectFolder());
  EXPECT_FALSE(probe(window).hostProjectFound());
  EXPECT_TRUE(window.statusPoll.inFlight) << "a folder is polled at once";
  EXPECT_TRUE(label(window, "project-notice").isVisible());
  EXPECT_EQ(label(window, "project-notice").getText(), "Pelmo can't confirm this folder is open in Ableton.");
  // Cut off in a narrow column, the warning reads whole where it is pointed at.
  EXPECT_TRUE(label(window, "project-notice").getTooltip().startsWith("Pelmo can't confirm this folder is open in Ableton.\n"));
}

TEST_F(EditorConstructionTest, ControlsStartAsTheWindowDescribesThem) {
  processor.pendingSnapshotNote = "tightened the drop";
  auto& window = open();
  EXPECT_EQ(window.getComponentID(), "pelmo-editor");
  EXPECT_EQ(window.getWidth(), 936);
  EXPECT_EQ(window.getHeight(), 460);
  EXPECT_FALSE(window.statusPoll.inFlight) << "no folder, no status request";
  EXPECT_TRUE(window.healthPoll.inFlight);
  EXPECT_TRUE(window.updateFlow.checkInFlight());
  EXPECT_TRUE(window.isTimerRunning());
  EXPECT_EQ(window.getTimerInterval(), 1500);

  juce::StringArray ids;
  for (auto* control : window.controls()) ids.add(control->getComponentID());
  EXPECT_EQ(ids.joinIntoString(","),
            "status-list,idea-selector,project-daw-logo,project-label,remote-project,project-correction,restore,"
            "history,account,project-notice,hide-project-notice,note-caption,snapshot-note,save-hint,"
            "hide-save-hint,save-snapshot,version,update,sync,sync-menu,pull,pull-menu,flash,flash-copy");
  EXPECT_EQ(probe(window).listenedButtons().size(), 14u);

  EXPECT_EQ(window.snapshotNote, "tightened the drop");
  EXPECT_EQ(processor.pendingSnapshotNote, "tightened the drop");
  EXPECT_FALSE(button(window, "flash-copy").isVisible());
  EXPECT_TRUE(label(window, "save-hint").isVisible());
  EXPECT_EQ(label(window, "version").getText(), "v0.21.0-beta.1");
  EXPECT_EQ(window.saveSnapshotButton.getProperties()["variant"].toString(), "primary");
  EXPECT_EQ(label(window, "project-label").getText(), "No saved project");
  EXPECT_EQ(button(window, "project-correction").getButtonText(), "Already saved?");
  EXPECT_EQ(window.accountChip.button.getButtonText(), "Account");
  EXPECT_EQ(window.accountChip.button.getTooltip(), "Checking account connection.");
  EXPECT_EQ(window.listModel.emptyMessage, "Save this Ableton project first.");
  EXPECT_EQ(window.findColour(juce::PopupMenu::backgroundColourId), juce::Colour(0xfa0f1014));
}

TEST_F(EditorConstructionTest, AHiddenSaveReminderStaysHiddenAndTheNoteGrows) {
  ASSERT_TRUE(CorvalenPluginPreferences::hideSaveReminder());
  auto& window = open();
  EXPECT_FALSE(label(window, "save-hint").isVisible());
  EXPECT_FALSE(button(window, "hide-save-hint").isVisible());
  EXPECT_EQ(window.snapshotNoteEditor.getBounds(), juce::Rectangle<int>(14, 76, 252, 177));
}

// The window's requests answer only after it closed: each runs off the message thread (nothing
// listens on the helper address) and its delivery then runs on it, touching nothing of the closed
// window (the sanitizers report any use of it) and changing nothing.
TEST_F(EditorConstructionTest, ClosingWithRequestsInFlightAppliesNothing) {
  std::vector<CorvalenHelperWorkQueue::Work> held;
  queue.holdJobs = [&](CorvalenHelperWorkQueue::Work work, CorvalenHelperWorkQueue::Lane) {
    held.push_back(std::move(work));
  };
  processor.setProjectFolder("/Songs/Remembered");
  open();
  editor->timerCallback();
  ASSERT_FALSE(held.empty()) << "the window asked the helper nothing";
  editor.reset();
  std::vector<CorvalenHelperWorkQueue::Delivery> deliveries;
  std::thread worker([&] {
    for (auto& work : held) {
      if (auto delivery = work ? work() : nullptr) deliveries.push_back(std::move(delivery));
    }
  });
  worker.join();
  for (auto& delivery : deliveries) delivery();
  EXPECT_EQ(processor.projectFolder, "/Songs/Remembered");
}

}  // namespace
