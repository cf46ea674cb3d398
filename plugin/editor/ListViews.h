// The list's three faces: the status of the project folder, the history of snapshots, and the
// changes of one snapshot (asked for when the history came as a summary). Each face sets the
// list model's mode, header, empty text, rows and what a click on a row does; the view the window
// shows (status or history) and the snapshot selected in History follow. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

#include "plugin/editor/ListModel.h"
#include "plugin/editor/ListRow.h"
#include "plugin/editor/ProjectStatus.h"
#include "plugin/flows/FlowHost.h"
#include "plugin/flows/History.h"
#include "plugin/runtime/Clock.h"

class CorvalenListViews {
 public:
  // The view the list shows: the folder's status (with a snapshot's changes, when History opened
  // one) or the history.
  enum ViewMode : int { status = 0, history = 1 };

  // What the faces show: the list, the window's view, the snapshots and the folder's status.
  struct Shown {
    CorvalenListModel& list;
    ViewMode& view;
    CorvalenHistory& snapshots;
    const CorvalenProjectStatus& status;
  };
  // What the faces ask of the window.
  struct Window {
    // The view switched: the controls that show it follow.
    std::function<void()> viewSwitched;
    // The selected snapshot, or whether its changes show, may have changed: Restore follows.
    std::function<void()> selectionChanged;
  };

  // `host` gives the window's facts and its polls; `clock` the time the history's ages read.
  CorvalenListViews(CorvalenFlowHost& host, const CorvalenEditorClock& clock, Shown shown, Window window)
      : host(host), clock(clock), shown(shown), window(std::move(window)) {}

  // The list opens on the status face; selecting a snapshot in History shows its changes.
  void setUp();
  // Shows `mode`'s face and asks the helper for what it shows.
  void switchView(ViewMode mode);
  // The history face, with one row per listed snapshot.
  void showHistoryTable();
  // The status face with `rows`, or `emptyMessage` without any.
  void configureStatusList(const juce::String& emptyMessage, std::vector<CorvalenListRow> rows);
  // The changes of listed snapshot `checkpointId` (asked for when not loaded), else the history.
  void showCheckpointChanges(const juce::String& checkpointId);
  // The history answered: its face again, or the open snapshot's changes.
  void showHistoryState();
  // The details of `snapshot` arrived (`loaded`: they hold it) while its changes are shown.
  void showSnapshotDetails(const juce::String& snapshot, bool loaded);

 private:
  CorvalenFlowHost& host;
  const CorvalenEditorClock& clock;
  Shown shown;
  Window window;
};
