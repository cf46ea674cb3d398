// The model of the window's one list: the changes of the project folder, the history of
// snapshots, or the changes of one snapshot. It draws nothing; it keeps the rows, the header,
// the empty text, the selection, a revision raised by every accepted change of the rows, and the
// flags that tell the page what a click on a row does. It lays out its one header button (the
// editor's restore button) and writes itself as the web state's "list" object.
//
// Invariant: `selectedIndex` is -1 or a valid index into `rows`.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

#include "plugin/editor/ListRow.h"

class StatusListComponent : public juce::Component {
 public:
  enum class Mode { status = 0, history = 1 };

  StatusListComponent() = default;
  ~StatusListComponent() override = default;

  void setHeader(const juce::String& newTitle, const juce::String& newSubtitle);
  // Replaces the rows unless they equal the current ones; keeps the selection on the first row
  // with the selected row's identifier. Never tells the selection callback.
  void setRows(std::vector<CorvalenListRow> newRows);
  void setEmptyMessage(const juce::String& message);
  juce::String detailTextForRow(const CorvalenListRow& row) const;
  int getHeaderSubtitleWidth() const;
  juce::var webState() const;
  // A click on row `index` in the page, carried out as the view it was made in says, even when
  // the selection callback switches the view.
  void webSelectRow(int index);
  void resized() override;

  void setMode(Mode newMode);
  void setSelectable(bool value);
  void setRowDetailsOnClick(bool value) { rowDetailsOnClick = value; }
  void setSelectionTogglesOnClick(bool value) { selectionTogglesOnClick = value; }
  void setHeaderBackEnabled(bool value);
  void setHeaderButton(juce::Component* button);
  void clearSelection();

  // The row's identifier at `index`, empty outside the rows.
  juce::String identifierAt(int index) const;

  std::function<void(const juce::String& title, const juce::String& text, const CorvalenListRow& row)> onRowDetails;
  std::function<void(int)> onSelectionChanged;

  int revision = 0;
  Mode mode = Mode::status;
  juce::String title = "STATUS";
  juce::String subtitle;
  juce::String emptyMessage = "No changes detected";
  std::vector<CorvalenListRow> rows;
  int selectedIndex = -1;
  bool selectable = false;
  bool rowDetailsOnClick = true;
  bool selectionTogglesOnClick = true;
  juce::Component::SafePointer<juce::Component> headerButton;
  bool headerBackEnabled = false;

 private:
  // The rows as the web state writes them, for the revision, mode and row count they were built
  // at; nothing changes them once built.
  mutable juce::var rowCache;
  mutable int rowCacheRevision = -1;
  mutable Mode rowCacheMode = Mode::status;
  mutable size_t rowCacheCount = 0;
};

// Eight upper-case hexadecimal digits, alpha first (0xff5eead4 gives "FF5EEAD4").
juce::String corvalenColourText(juce::Colour colour);
