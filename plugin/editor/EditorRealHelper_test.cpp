// The editor tick by tick against the real `tamsel helper` on a generated project: it finds the
// helper, polls the status and the history, shows the project's rows and the helper's notices,
// and saves a snapshot.
#include <filesystem>

#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/temp_dir.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/MessageLoop.h"
#include "plugin/testing/RealHelperFixture.h"

using pelmo_testing::control;
using pelmo_testing::label;
using pelmo_testing::probe;

namespace {

using testing_support::SetBuilder;
using testing_support::TrackBuilder;

// Runs the real editor against a real helper process, with time, scheduling and the DAW host under
// the test's control. Each test launches the helper, writes a project to disk, gives the processor
// its folder and only then opens the editor, whose constructor already sends requests. From there
// tick() stands in for the timer and waits for the replies, and the tests read the list, labels
// and buttons. The poller holds on to answers for a while, so a test that edits files behind the
// editor's back clears its entries before ticking.
class EditorRealHelperTest : public pelmo_testing::RealHelperFixture {
 protected:
  // The editor goes first because its services refer to the queue and the poller; the queue is
  // then shut down before the base fixture is torn down.
  void TearDown() override {
    editor.reset();
    queue.shutdown();
    RealHelperFixture::TearDown();
  }

  // Overwrites Song.als with a set of one MIDI track, so two calls with different volumes differ
  // in that volume alone.
  void writeSet(const juce::File& project, const char* bassVolume) {
    SetBuilder()
        .tempo("120")
        .add(TrackBuilder::midi("Bass").volume(bassVolume))
        .writeTo(std::filesystem::path(project.getChildFile("Song.als").getFullPathName().toStdString()));
  }

  void openEditor() {
    // Comes before the editor is built, whose constructor already puts requests on this queue.
    queue.resume();
    CorvalenEditorServices services = corvalenPlatformEditorServices();
    services.clock = clock;
    services.scheduler = std::make_shared<pelmo_testing::ManualScheduler>(*clock);
    services.host = std::make_shared<pelmo_testing::FakeHost>();
    // The queue and poller are the fixture's own, so one test's pending work and kept answers do
    // not reach the next.
    services.workQueue = [this]() -> CorvalenHelperWorkQueue& { return queue; };
    services.poller = [this]() -> CorvalenHelperPoller& { return poller; };
    editor = std::make_unique<CorvalenAudioProcessorEditor>(processor, session, services);
    editor->stopTimer();  // the test ticks
  }

  // One timer tick, then the replies of what it asked for.
  void tick() {
    editor->timerCallback();
    // Waits up to 20 seconds for the five listed requests. Snapshot details are not among them and
    // need their own wait. A timeout fails the test but leaves only this helper; the test body
    // goes on.
    ASSERT_TRUE(pelmo_testing::pumpUntil(
        [this] {
          return !editor->healthPoll.inFlight && !editor->statusPoll.inFlight && !editor->snapshotHistory.inFlight &&
                 !editor->ideasPoll.inFlight && !editor->saveFlow.inFlight;
        },
        20000));
  }

  // Joins tag and text in list order, so a comparison checks the order of the rows too.
  juce::StringArray rowTexts() {
    juce::StringArray texts;
    for (const auto& row : editor->listModel.rows) texts.add(row.tag + " " + row.primary);
    return texts;
  }

  // Declared first, so JUCE is running before the processor and editor are built and is shut down
  // after they are gone.
  juce::ScopedJuceInitialiser_GUI gui;
  std::shared_ptr<pelmo_testing::ManualClock> clock = std::make_shared<pelmo_testing::ManualClock>();
  CorvalenHelperWorkQueue queue;
  // Takes its time from the real millisecond counter and not from the manual clock, so advancing
  // the clock would not age its answers.
  CorvalenHelperPoller poller{[this]() -> CorvalenHelperWorkQueue& { return queue; },
                              [] { return corvalenHelperReadRevision().load(); },
                              [] { return juce::Time::getMillisecondCounterHiRes(); }};
  CorvalenAudioProcessor processor;
  std::shared_ptr<CorvalenAccountSession> session = std::make_shared<CorvalenAccountSession>(juce::File());
  std::unique_ptr<CorvalenAudioProcessorEditor> editor;
};

TEST_F(EditorRealHelperTest, FindsTheHelperShowsTheProjectAndSavesASnapshot) {
  launchThroughLifecycle();
  const auto project = root.getChildFile("Song Project");
  ASSERT_TRUE(project.createDirectory());
  writeSet(project, "0.5");
  // Saved through the client, before any editor exists, to give the status a snapshot to compare
  // with. The new volume and kick.wav written next are the changes it should find.
  const auto first = CorvalenHelperClient::saveCheckpoint(project.getFullPathName(), "First groove");
  ASSERT_TRUE(first.ok) << first.message;
  writeSet(project, "0.8");
  ASSERT_TRUE(project.getChildFile("Samples").createDirectory());
  ASSERT_TRUE(project.getChildFile("Samples/kick.wav").replaceWithText("RIFF kick"));

  processor.setProjectFolder(project.getFullPathName());
  openEditor();
  // Construction asked for health and status; their replies arrive on the message thread.
  ASSERT_TRUE(pelmo_testing::pumpUntil([this] { return probe(*editor).helperStatusKnown(); }, 20000));
  EXPECT_TRUE(editor->helperStatus.online()) << editor->flashLine.text();
  tick();
  tick();
  EXPECT_TRUE(editor->projectStatus.loaded);
  EXPECT_TRUE(editor->projectStatus.hasChanges);
  EXPECT_EQ(editor->listModel.subtitle, "since " + first.shortId);
  EXPECT_TRUE(rowTexts().contains("added kick.wav")) << rowTexts().joinIntoString(" | ");
  // The test never names a DAW, so this has to be learnt from the project; the logo checked next
  // depends on it.
  EXPECT_EQ(processor.getProjectDAW(), "ableton");
  EXPECT_TRUE(control<juce::ImageComponent>(*editor, "project-daw-logo").isVisible());
  EXPECT_EQ(label(*editor, "project-label").getText(), "Song Project");
  EXPECT_FALSE(editor->ideas.isEmpty());
  EXPECT_EQ(editor->ideaSelector.getText(), "Main");

  editor->buttonClicked(&editor->historyButton);
  tick();
  // Asserted, not just expected, because the next line reads rows[0].
  ASSERT_EQ(editor->listModel.rows.size(), 1u);
  EXPECT_EQ(editor->listModel.rows[0].primary, "First groove");
  EXPECT_EQ(editor->listModel.subtitle, "1 snapshot");

  // Selecting the snapshot loads its changes on demand.
  editor->listModel.webSelectRow(0);
  EXPECT_TRUE(editor->snapshotHistory.changesShown);
  // The history came as a summary, so the changes view opens at once with this message and the
  // details follow.
  EXPECT_EQ(editor->listModel.emptyMessage, "Loading snapshot details...");
  // tick() does not cover this request, so the test waits until no snapshot's details are
  // outstanding.
  ASSERT_TRUE(pelmo_testing::pumpUntil([this] { return editor->snapshotHistory.detailsRequested.isEmpty(); }, 20000));
  EXPECT_TRUE(editor->restoreButton.isVisible());
  EXPECT_TRUE(editor->restoreButton.isEnabled());

  probe(*editor).switchView(CorvalenAudioProcessorEditor::status);
  tick();
  editor->setSnapshotNote("Louder bass");
  ASSERT_TRUE(editor->saveSnapshotButton.isEnabled()) << editor->saveSnapshotButton.getTooltip();
  editor->buttonClicked(&editor->saveSnapshotButton);
  // Checked before any message is pumped: the text must appear with the click, not with the reply.
  EXPECT_EQ(editor->flashLine.text(), "Saving snapshot...");
  tick();
  EXPECT_TRUE(editor->flashLine.text().startsWith("Saved snapshot ")) << editor->flashLine.text();
  // The poller's entries are not cleared here: after its own save the editor has to find the new
  // status by itself.
  tick();
  tick();
  EXPECT_FALSE(editor->projectStatus.hasChanges);
  EXPECT_EQ(editor->saveSnapshotButton.getTooltip(), "No project changes to snapshot");
}

// A set edited in a way no sentence tells, and then cut short, is a changed file the window
// lists and saves; the cut-short set's parse error is shown with it, and stays shown once saved
// without asking for another snapshot.
TEST_F(EditorRealHelperTest, SavesASetChangedWithoutSentencesAndOneThatNoLongerReads) {
  launchThroughLifecycle();
  const auto project = root.getChildFile("Song Project");
  ASSERT_TRUE(project.createDirectory());
  const auto song = std::filesystem::path(project.getChildFile("Song.als").getFullPathName().toStdString());
  SetBuilder().tempo("120").add(TrackBuilder::midi("Bass")).writeTo(song);
  ASSERT_TRUE(CorvalenHelperClient::saveCheckpoint(project.getFullPathName(), "Bass").ok);
  processor.setProjectFolder(project.getFullPathName());
  openEditor();
  ASSERT_TRUE(pelmo_testing::pumpUntil([this] { return probe(*editor).helperStatusKnown(); }, 20000));
  editor->setSnapshotNote("Renamed");

  // Kept as compressed bytes, so the second step can cut the same set in half and leave a gzip
  // stream without its end.
  const std::string renamed = SetBuilder().tempo("120").add(TrackBuilder::midi("Bass").userName("Sub")).gzip();
  // One state of the file on disk and the exact rows it must produce; name labels a failure.
  struct Step {
    const char* name;
    std::string bytes;
    juce::StringArray rows;
  };
  const Step steps[] = {
      {"track renamed", renamed, {"modified Project file updated"}},
      {"cut short", renamed.substr(0, renamed.size() / 2),
       {"modified Project file updated", "parse Song.als: parse XML: gzip: unexpected end of data"}},
  };
  // Nothing is saved between the steps, so both are compared with the snapshot "Bass". The
  // cut-short file is therefore still one changed file, with its parse error as a second row.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    testing_support::writeFile(song, step.bytes);
    poller.removeAllEntries();  // the last answer is fresh for a while yet
    tick();
    tick();
    EXPECT_EQ(rowTexts(), step.rows);
    EXPECT_TRUE(editor->saveSnapshotButton.isEnabled()) << editor->saveSnapshotButton.getTooltip();
  }
  // Saves the cut-short file as it stands on disk: a set that cannot be parsed can still go into a
  // snapshot.
  editor->buttonClicked(&editor->saveSnapshotButton);
  tick();
  EXPECT_TRUE(editor->flashLine.text().startsWith("Saved snapshot ")) << editor->flashLine.text();
  tick();
  tick();
  // The change row is gone once saved, while the parse error describes the file itself and stays.
  // It must not count as a change, so Save is off.
  EXPECT_EQ(rowTexts(), juce::StringArray{"parse Song.als: parse XML: gzip: unexpected end of data"});
  EXPECT_FALSE(editor->saveSnapshotButton.isEnabled());
  EXPECT_EQ(editor->saveSnapshotButton.getTooltip(), "No project changes to snapshot");
}

// A project kept inside this one is told in the list with the helper's own sentence, after the
// changes, and is no change by itself: it does not turn Save on.
TEST_F(EditorRealHelperTest, ShowsThatAProjectInsideIsNotSavedWithIt) {
  launchThroughLifecycle();
  const auto project = root.getChildFile("Song Project");
  const auto samples = project.getChildFile("Samples");
  ASSERT_TRUE(samples.createDirectory());
  ASSERT_TRUE(samples.getChildFile("kick.wav").replaceWithText("RIFF kick"));
  // The inner folder becomes a project first, so the outer snapshot is taken with that project
  // already inside it.
  const auto inner = CorvalenHelperClient::saveCheckpoint(samples.getFullPathName(), "Kicks");
  ASSERT_TRUE(inner.ok) << inner.message;
  writeSet(project, "0.5");
  const auto first = CorvalenHelperClient::saveCheckpoint(project.getFullPathName(), "First groove");
  ASSERT_TRUE(first.ok) << first.message;
  processor.setProjectFolder(project.getFullPathName());
  openEditor();
  ASSERT_TRUE(pelmo_testing::pumpUntil([this] { return probe(*editor).helperStatusKnown(); }, 20000));
  editor->setSnapshotNote("Louder");

  // The whole sentence as rowTexts gives it, so any change in the helper's wording fails the test.
  const juce::String notice =
      "notice Samples is a Pelmo project of its own, so its history and snapshot library (its .tamsel and pelmo "
      "folders) are not saved in this project's checkpoints; its other files are.";
  tick();
  tick();
  EXPECT_EQ(rowTexts(), juce::StringArray{notice});
  // A note has been entered, yet Save stays off: neither a note nor a notice is a change.
  EXPECT_FALSE(editor->projectStatus.hasChanges);
  EXPECT_EQ(editor->saveSnapshotButton.getTooltip(), "No project changes to snapshot");

  // A plain file inside the inner project still belongs to the outer one's changes, as the
  // notice's last clause says.
  ASSERT_TRUE(samples.getChildFile("snare.wav").replaceWithText("RIFF snare"));
  poller.removeAllEntries();  // the last answer is fresh for a while yet
  tick();
  tick();
  // The list needs its own parentheses: braces do not shield a comma from the macro, which would
  // take it for another argument.
  EXPECT_EQ(rowTexts(), (juce::StringArray{"added snare.wav", notice}));
  EXPECT_TRUE(editor->saveSnapshotButton.isEnabled()) << editor->saveSnapshotButton.getTooltip();
}

}  // namespace
