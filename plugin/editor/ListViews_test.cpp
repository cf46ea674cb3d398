// The list's faces alone, against a fake host: no window, no helper.
#include "plugin/editor/ListViews.h"

#include <gtest/gtest.h>

#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/FakeFlowHost.h"

namespace corvalen_list_views_test {

using pelmo_testing::FakeFlowHost;
using pelmo_testing::ManualClock;

// Joins a real list model and history to a fake host and a manual clock. The tests read the
// model's fields for what a face shows, the host's `refreshes` for what was asked of the helper,
// and the two counters for what the window was told.
class ListViewsAloneTest : public ::testing::Test {
 protected:
  ListViewsAloneTest() {
    host.showOnline("/Songs/A");
    // The history is given the host's own folder and generation, so to `followProject` it already
    // belongs to the project on show.
    snapshots.projectRoot = host.folder;
    snapshots.projectGeneration = host.projectGeneration;
  }

  void list(std::initializer_list<const char*> ids) {
    for (const auto* id : ids) {
      CorvalenHistoryEntry entry;
      entry.id = id;
      // "sha256:aaaaaaaaaaaaaaaa" gives "aaaaaa": six characters after the colon.
      entry.shortId = juce::String(id).fromFirstOccurrenceOf(":", false, false).substring(0, 6);
      // Marked as loaded, so an open snapshot without changes says that it has none and not that
      // it is loading.
      entry.changesLoaded = true;
      snapshots.entries.add(entry);
    }
    snapshots.loaded = true;
  }

  FakeFlowHost host;
  ManualClock clock;
  CorvalenListModel model;
  CorvalenListViews::ViewMode view = CorvalenListViews::status;
  CorvalenHistory snapshots{host, {}};
  CorvalenProjectStatus status;
  int viewSwitches = 0;
  int selectionChanges = 0;
  // Declared last: it is built from references to the members above, so they must exist before it
  // and go after it.
  CorvalenListViews views{host,
                          clock,
                          {model, view, snapshots, status},
                          {[this] { ++viewSwitches; }, [this] { ++selectionChanges; }}};
};

TEST_F(ListViewsAloneTest, TheEmptyHistorySaysTheFirstThingThatHolds) {
  struct Case {
    const char* name;
    bool loaded, failed, folder, online;
    const char* text;
  };
  // The rows overlap on purpose. The first is loaded, failed, without a folder and offline at
  // once, and each later one drops the condition that won before it.
  const Case cases[] = {
      {"loaded, though offline", true, true, false, false, "No snapshots yet.\nSave your first one to see it here."},
      {"failed", false, true, false, false, "Could not load history."},
      {"no folder", false, false, false, true, "Save this Ableton project first."},
      {"loading", false, false, true, true, "Loading history..."},
      {"offline", false, false, true, false, "Pelmo is offline."},
  };
  for (const auto& c : cases) {
    snapshots.loaded = c.loaded;
    snapshots.loadFailed = c.failed;
    host.windowFacts.hasProjectFolder = c.folder;
    host.windowFacts.helperOnline = c.online;
    views.showHistoryTable();
    EXPECT_EQ(model.mode, CorvalenListModel::Mode::history) << c.name;
    // With no entries the header shows no count, not "0 snapshots".
    EXPECT_EQ(model.subtitle, "") << c.name;
    EXPECT_EQ(model.emptyMessage, c.text) << c.name;
  }
}

TEST_F(ListViewsAloneTest, ASwitchAsksTheHelperOnlyWhenItCanAnswer) {
  views.switchView(CorvalenListViews::history);
  EXPECT_EQ(view, CorvalenListViews::history);
  EXPECT_EQ(viewSwitches, 1);
  EXPECT_EQ(host.refreshes, std::vector<int>{corvalenPoll::history});
  views.switchView(CorvalenListViews::status);
  EXPECT_EQ(model.mode, CorvalenListModel::Mode::status);
  EXPECT_EQ(model.emptyMessage, "Checking project status...") << "no status loaded yet";
  EXPECT_EQ(host.refreshes, (std::vector<int>{corvalenPoll::history, corvalenPoll::status}));

  // The size is still 2 after two more switches, while `viewSwitches` reaches 4: the face changes
  // offline too, and only the request is left out.
  host.windowFacts.helperOnline = false;
  views.switchView(CorvalenListViews::history);
  views.switchView(CorvalenListViews::status);
  EXPECT_EQ(host.refreshes.size(), 2u) << "nothing asked of an offline helper";
  EXPECT_EQ(viewSwitches, 4);
}

TEST_F(ListViewsAloneTest, ASnapshotShowsItsChangesUntilItLeavesTheHistory) {
  list({"sha256:aaaaaaaaaaaaaaaa", "sha256:bbbbbbbbbbbbbbbb"});
  // Installs the selection callback, without which `webSelectRow` below would open nothing.
  views.setUp();
  views.switchView(CorvalenListViews::history);
  EXPECT_EQ(model.subtitle, "2 snapshots");
  // Row 1 is the second snapshot listed, the one with the "b" ID.
  model.webSelectRow(1);
  EXPECT_TRUE(snapshots.changesShown);
  EXPECT_EQ(snapshots.selected, "sha256:bbbbbbbbbbbbbbbb");
  EXPECT_EQ(model.title, juce::String::fromUTF8("\xe2\x86\x90"));
  EXPECT_EQ(model.subtitle, "bbbbbb");
  EXPECT_EQ(model.emptyMessage, "No visible changes in this snapshot.");
  EXPECT_TRUE(model.headerBackEnabled);

  // Taken here so that the check below counts what the fallback reports and not the calls of the
  // earlier steps.
  const int before = selectionChanges;
  // An ID that is not listed stands for a snapshot that has left the history while it was open.
  views.showCheckpointChanges("sha256:gone");
  EXPECT_FALSE(snapshots.changesShown);
  EXPECT_EQ(model.mode, CorvalenListModel::Mode::history) << "back to the history";
  EXPECT_EQ(snapshots.selected, "");
  EXPECT_GT(selectionChanges, before) << "Restore follows";
}

}  // namespace corvalen_list_views_test
