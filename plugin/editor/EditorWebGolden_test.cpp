// The window states the page's tests replay (plugin/web/testdata/*.json) are web states of the
// real editor, built here from scenarios; a state that no longer matches its file fails, so the
// editor and the page cannot drift apart. Run with PELMO_WRITE_WEB_GOLDENS=1 to write the files
// anew after an intended change, and review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "plugin/editor/ListRows.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/CompactJSON.h"
#include "plugin/testing/CloudStatusAnswer.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/HeadlessDisplay.h"

using pelmo_testing::button;
using pelmo_testing::probe;

namespace {

// The processor's folder, the first idea and the history's root all use this one path, so they
// agree with each other; the other two ideas add a suffix to it.
constexpr const char* kFolder = "/Users/ada/Music/Midnight Drive Project";

juce::File goldenFolder() { return juce::File(PELMO_PLUGIN_SOURCE_DIR).getChildFile("web").getChildFile("testdata"); }

// The row is made by semanticChangeRow instead of being filled in by hand, so a change to that
// conversion shows up in the documents. The identifier is set afterwards and replaces whatever the
// conversion put there.
CorvalenListRow changeRow(const char* identifier, const char* text, const char* track, int number,
                                   const juce::var& automation) {
  CorvalenSemanticChange change;
  // Only the text is read as UTF-8. The track name goes through the plain char constructor, which
  // expects ASCII.
  change.text = juce::String::fromUTF8(text);
  change.trackName = track;
  change.trackNumber = number;
  change.automation = automation;
  auto row = semanticChangeRow(change);
  row.identifier = identifier;
  return row;
}

struct PromptField {
  const char* name;
  const char* label;
  const char* value;
};

// An empty presentation is the plain prompt; "create-remote" is the only other value passed in
// here.
pelmo::ConfirmDialogSpec promptSpec(const char* title, const char* message, const char* confirm, PromptField field,
                                    const juce::String& presentation) {
  pelmo::ConfirmDialogSpec spec;
  spec.title = title;
  spec.message = message;
  spec.cancelText = "Cancel";
  spec.confirmText = confirm;
  spec.fieldName = field.name;
  spec.fieldLabel = field.label;
  spec.fieldValue = field.value;
  spec.presentation = presentation;
  return spec;
}

// The scenarios are lambdas that get this fixture by reference and read t.clock, which a protected
// member would not allow; hence the public section and the using line.
class EditorWebGoldenTest : public pelmo_testing::EditorFixture {
 public:
  using EditorFixture::clock;

  // Runs once for the test itself and then again for each scenario, after the test has dropped the
  // previous window. Whatever a scenario alters outside the window must therefore be set again
  // here, or it leaks into the next document.
  void SetUp() override {
    pelmo_testing::ensureScreen();
    // Timed flashes end 5 s after this, which lies far enough ahead for the page to show them.
    clock.now = 4'102'444'800'000;
    processor.setProjectFolder(kFolder);
    // The processor outlives the window, so the note set by "flash-saved" could still be in it; it
    // is cleared before open() so that the next window does not meet it.
    processor.pendingSnapshotNote = {};
    open();
    auto& e = *editor;
    bringOnline();
    probe(e).hasProjectFolder() = true;
    // A confirmed folder keeps the project notice away; "unverified-folder" sets the other value
    // to bring it up.
    e.windowFolder.trust = CorvalenProjectFolder::confirmed;
    // The enum and its name are separate fields and only the name reaches the web state, so a
    // scenario that changes one has to change the other too.
    e.accountFlow.state = AccountState::connected;
    e.accountFlow.stateName = "connected";
    e.accountFlow.displayName = "Ada Lovelace";
    e.accountFlow.username = "ada";
    e.accountFlow.stateConfirmed = true;
    pelmo_testing::answerCloudStatus(e, CloudState::linked, midnightDrive());
    // Position matters: the selector's item ids count from 1 in this order, so "idea-dark" is item
    // 2.
    e.ideas.add({"idea-main", "Main", kFolder, true});
    e.ideas.add({"idea-dark", "Darker drop", juce::String(kFolder) + " Darker drop", false});
    e.ideas.add({"idea-radio", "Radio edit", juce::String(kFolder) + " Radio edit", false});
    probe(e).statusSubtitle() = "since Snapshot 12";
    probe(e).configureStatusList("No changes detected", statusRows());
    // The lines above set flags directly, which leaves the controls as they were; refresh() brings
    // them in line.
    refresh();
  }

  // Shared by the linked and the local_ahead answers, so "sync-progress" changes the cloud state
  // and not the project.
  static CorvalenCloudRemote midnightDrive() {
    return {"p-1", "ada", "midnight-drive", "Midnight Drive", "https://example.invalid/ada/midnight-drive", "private"};
  }

  // Row 0 is the one "details" opens, and the only one with automation: beat 0 stays at 0.5 while
  // beat 4 goes from 1 to 0.25. The last row belongs to no track, hence the empty name and number
  // 0.
  static std::vector<CorvalenListRow> statusRows() {
    return {changeRow("bass-cutoff", "Bass: filter cutoff automation changed", "Bass", 2,
                      juce::JSON::parse(R"({"before":[{"timeBeat":0,"value":0.5},{"timeBeat":4,"value":1}],)"
                                        R"("after":[{"timeBeat":0,"value":0.5},{"timeBeat":4,"value":0.25}]})")),
            changeRow("pad-layer", "New track \"Pad Layer\" with 3 clips", "Pad Layer", 5, {}),
            changeRow("vox-chop-4", "Clip \"Vox chop 4\" removed from Vocals", "Vocals", 3, {}),
            changeRow("tempo", "Tempo changed from 124 to 126 BPM and the song got a little more urgent than before", "", 0,
                      {})};
  }

  // Needed after a scenario writes to the editor's flags, since such a write updates no control.
  // resized() comes last so that the layout is worked out after the updates have changed texts and
  // visibility.
  void refresh() {
    auto& e = *editor;
    probe(e).updateProjectChrome();
    probe(e).updateProjectNotice();
    probe(e).updateRemoteLabel();
    probe(e).updateConnectionPill();
    probe(e).updateIdeaSelector();
    probe(e).updateHistoryButton();
    probe(e).updateSaveButton();
    e.updateRestoreButton();
    probe(e).updateUpdateButton();
    probe(e).updateSyncButton();
    probe(e).updatePullButton();
    e.resized();
  }

  // Fills the history newest first: entry 0 is "Snapshot 14", one hour before the clock, and entry
  // 13 is "Snapshot 1", fourteen hours before it. All of it is in place before the view switches,
  // so the table has its rows when it is built.
  void showHistory() {
    auto& e = *editor;
    for (int i = 0; i < 14; ++i) {
      CorvalenHistoryEntry entry;
      // The prefix is 7 characters long and the padded number 12, so substring(7, 19) below cuts
      // out just the number: entry 0 gives "00005eed0000".
      entry.id = "sha256:" + juce::String::toHexString(0x5eed0000 + i).paddedLeft('0', 12) + "abcdef";
      entry.shortId = entry.id.substring(7, 19);
      entry.message = "Snapshot " + juce::String(14 - i) + ": " +
                      juce::StringArray{"tightened the drop", "swapped pad sample", "new vocal take", "mix pass"}[i % 4];
      entry.createdAt = juce::Time(clock.now - (i + 1) * 3600000LL).toISO8601(true);
      // Gives file counts from 1 to 11 and never 0: entry 0 has 1, entry 3 has 10, entry 4 has 2.
      entry.files = (i * 3) % 11 + 1;
      entry.changesLoaded = true;
      entry.semanticChanges.add("Bass: filter cutoff automation changed");
      e.snapshotHistory.entries.add(entry);
    }
    // The history is marked as loaded for this folder and this project generation, the same pair
    // the window has now.
    e.snapshotHistory.loaded = true;
    e.snapshotHistory.projectRoot = kFolder;
    e.snapshotHistory.projectGeneration = e.projectGeneration;
    probe(e).switchView(CorvalenAudioProcessorEditor::history);
    probe(e).showHistoryTable();
  }

  // Overlays already answered before this one, so each golden carries its own overlay id.
  void skipOverlayIds(int count) {
    // Each turn shows an empty dialog and withdraws it by the id it was just given, so an id is
    // used up and nothing stays on screen.
    for (int i = 0; i < count; ++i) {
      probe(*editor).presentWebOverlay(juce::JSON::parse(R"({"kind":"dialog","buttons":[]})"), {});
      editor->webPage.overlays.withdraw(editor->webPage.overlays.lastId());
    }
  }

};

// Each scenario gets a new window in the SetUp state, changes it, and has its web state compared
// with the file of the same name. Renaming a scenario therefore means renaming its document.
TEST_F(EditorWebGoldenTest, EveryWindowStateMatchesItsDocument) {
  const std::pair<const char*, std::function<void(EditorWebGoldenTest&, CorvalenAudioProcessorEditor&)>> scenarios[] = {
      {"status", [](auto&, auto&) {}},
      {"history",
       [](auto& t, auto& e) {
         // Choosing a snapshot opens its changes; back to the history keeps it selected.
         t.showHistory();
         e.listModel.webSelectRow(1);
         // Goes through the page's own dispatch. The action does something only while changesShown
         // is set, so the row has to be chosen first.
         e.webPage.dispatch(juce::JSON::parse(R"({"action":"back"})"));
       }},
      {"snapshot-changes",
       [](auto& t, auto& e) {
         t.showHistory();
         e.listModel.webSelectRow(1);
       }},
      {"empty",
       [](auto& t, auto& e) {
         e.accountFlow.state = AccountState::signed_out;
         e.accountFlow.stateName = "signed_out";
         // The names are emptied as well, because the web state passes them on whatever the
         // account state is.
         e.accountFlow.displayName = {};
         e.accountFlow.username = {};
         e.projectStatus.hasChanges = false;
         probe(e).configureStatusList("No changes detected", {});
         t.refresh();
       }},
      {"flash-saved",
       [](auto& t, auto& e) {
         e.setSnapshotNote("tightened the drop");
         probe(e).setFlashMessage("Saved snapshot 13: tightened the drop", CorvalenSeverity::success, true,
                                  "Snapshot saved");
         // The flash has a single button, "flash-copy", for both of its uses: action 1 with a text
         // to copy here, action 2 labelled "Cancel" in "sync-progress".
         probe(e).flashAction() = 1;
         probe(e).flashCopyText() = "https://example.invalid/ada/midnight-drive";
         button(e, "flash-copy").setButtonText("Copy");
         button(e, "flash-copy").setVisible(true);
         t.refresh();
       }},
      {"flash-error",
       [](auto& t, auto& e) {
         probe(e).setFlashMessage(
             "Could not save the snapshot: the disk is full.\nstore: writing objects/ab/cdef: No space "
             "left on device (28)",
             CorvalenSeverity::error, false, "store: writing objects/ab/cdef: No space left on device (28)");
         t.refresh();
       }},
      {"sync-progress",
       [](auto& t, auto& e) {
         // An upload has begun (the project's unsaved changes would refuse a click on Sync).
         pelmo_testing::answerCloudStatus(e, CloudState::local_ahead, midnightDrive());
         // The web state reports the fraction only while a sync or pull is in progress; otherwise
         // it sends -1 and the 0.4 set below would not appear.
         e.syncFlow.begin();
         probe(e).setFlashMessage("Uploading Midnight Drive...", CorvalenSeverity::neutral, false, "Uploading");
         probe(e).flashAction() = 2;
         button(e, "flash-copy").setButtonText("Cancel");
         button(e, "flash-copy").setVisible(true);
         probe(e).transferDisplay().progress.record.stage = "uploading";
         probe(e).transferDisplay().progress.record.direction = "upload";
         probe(e).transferDisplay().progress.record.totalBytes = 42'000'000;
         probe(e).transferDisplay().progress.fraction = 0.4;
         const double now = static_cast<double>(t.clock.now);
         // The two samples are 3000 ms and 1'000'000 apart. Of the total of 42'000'000, 40'000'000
         // are left, which at that pace takes 120 seconds. The fraction of 0.4 is set on its own
         // and does not follow from these numbers.
         probe(e).transferDisplay().progress.estimate.samples = {{now - 3000, 1'000'000}, {now, 2'000'000}};
         probe(e).transferDisplay().progress.estimate.totalBytes =
             probe(e).transferDisplay().progress.record.totalBytes;
         probe(e).transferDisplay().progress.estimate.lastProgressTime = now;
         t.refresh();
       }},
      {"menu-overlay",
       [](auto& t, auto& e) {
         t.skipOverlayIds(2);
         juce::PopupMenu menu;
         menu.addItem(1, "Sync now");
         menu.addItem(2, "Publish idea...", false);
         menu.addSeparator();
         menu.addItem(3, "Open in browser   example.invalid/ada/midnight-drive");
         menu.addItem(4, "Disconnect");
         // The callback is empty because nobody answers: the state is taken while the menu is
         // still open. The same goes for the dialogs below.
         probe(e).showWebMenu(menu, juce::PopupMenu::Options().withTargetComponent(&button(e, "sync-menu")), {});
       }},
      {"dialog-message",
       [](auto& t, auto& e) {
         t.skipOverlayIds(3);
         probe(e).showWebMessage(
             juce::MessageBoxOptions()
                 .withIconType(juce::MessageBoxIconType::WarningIcon)
                 .withTitle("Restore failed")
                 .withMessage("The snapshot could not be restored because a file is open in another "
                              "program.")
                 .withButton("OK")
                 .withButton("Show file"),
             {});
       }},
      {"prompt",
       [](auto& t, auto& e) {
         t.skipOverlayIds(4);
         probe(e).showConfirmDialog(
             probe(e).ideaDialog(),
             promptSpec("New idea", "Name the new idea. Pelmo copies the project folder beside this one.", "Create",
                        {"ideaName", "Idea name", "Darker drop 2"}, {}),
             {});
       }},
      {"create-remote",
       [](auto& t, auto& e) {
         t.skipOverlayIds(5);
         // Differs from "prompt" in the dialog slot it uses and in its presentation, which reaches
         // the page by name.
         probe(e).showConfirmDialog(
             probe(e).cloudDialog(),
             promptSpec("Create cloud project", "Upload Midnight Drive so you can open it on another computer.",
                        "Create project", {"projectName", "Project name", "midnight-drive"}, "create-remote"),
             {});
       }},
      {"details",
       [](auto& t, auto& e) {
         t.skipOverlayIds(6);
         // In the status view choosing a row opens the details overlay, while in the history it
         // opens the snapshot's changes.
         e.listModel.webSelectRow(0);
       }},
      // A folder the host has not confirmed: the notice and its "Hide" button at the window's width.
      {"unverified-folder",
       [](auto& t, auto& e) {
         e.windowFolder.trust = CorvalenProjectFolder::unverified;
         t.refresh();
       }},
  };

  // Only the variable's presence counts, so even a value of 0 turns writing on.
  const bool write = std::getenv("PELMO_WRITE_WEB_GOLDENS") != nullptr;
  int index = 0;
  // A mismatch is recorded and the loop goes on to the next scenario, but a missing file or a
  // failed write ends the test there.
  for (const auto& [name, scenario] : scenarios) {
    SCOPED_TRACE(name);
    // The old window has to go before SetUp opens the next one, including the one opened for the
    // test itself before this loop.
    editor.reset();
    SetUp();
    // Each document its own flash revisions, as one window's successive flashes would have.
    probe(*editor).flashRevision() = static_cast<uint64_t>(10 * index++);
    scenario(*this, *editor);
    const auto state = editor->webState();
    const auto file = goldenFolder().getChildFile(juce::String(name) + ".json");
    if (write) {
      // A writing run compares nothing: it passes once the files are written, so only a later run
      // without the variable checks them.
      ASSERT_TRUE(file.replaceWithText(juce::JSON::toString(state, false) + "\n"));
      continue;
    }
    ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
    // The file is parsed and both sides are serialised the same way, so its line breaks and
    // indentation do not count.
    EXPECT_EQ(toCompactJSON(juce::JSON::parse(file)), toCompactJSON(state))
        << "the editor's state no longer matches " << file.getFileName()
        << "; after an intended change run with PELMO_WRITE_WEB_GOLDENS=1";
  }
}

}  // namespace
