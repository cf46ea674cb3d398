// What changed in the project folder since its last snapshot, as the status poll last answered:
// the list's rows (musical changes first, then files, duplicates dropped, then the sets that do
// not read, then what a save would leave out), whether any of them is a change a snapshot would
// save, and the list header's subtitle and empty message. The window shows it in the list while
// the list shows the status. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "plugin/editor/ListRow.h"
#include "plugin/editor/ListRows.h"
#include "plugin/helper/HelperResult.h"

namespace pelmo_testing {
class EditorProbe;
}

class CorvalenProjectStatus {
 public:
  // A status answer was loaded for the folder (a failure keeps the last one loaded).
  bool loaded = false;
  // The loaded status lists a change a snapshot would save.
  bool hasChanges = false;
  std::vector<CorvalenListRow> rows;
  // The list header's subtitle ("since 0123456789ab") and the list's text when it has no row.
  juce::String subtitle = "since last snapshot";
  juce::String emptyMessage = "Checking project status...";

  // A good answer, for a folder of `daw`: the rows are built again only for other changes, or
  // when something cleared them since.
  void apply(const CorvalenHelperResult& answer, const juce::String& daw);
  // A failed answer while one is loaded: the loaded rows stay, and the list says why.
  void keepAfterFailure() { emptyMessage = "Could not refresh status.\nShowing last loaded status."; }
  // Nothing to show (a new folder, or a failed first answer): no change, the clean text of `daw`.
  void clear(const juce::String& daw);
  // A snapshot was saved: nothing has changed since `shortId`.
  void markClean(const juce::String& shortId, const juce::String& daw);
  // What the list says when the first answer failed with `message`.
  static juce::String loadFailureText(const juce::String& message);

 private:
  friend class pelmo_testing::EditorProbe;

  // The answer the rows were built from, and how many rows it made (cleared rows differ).
  std::optional<CorvalenChangeRowsSource> source;
  size_t sourceRows = 0;
  int rowBuilds = 0;
};
