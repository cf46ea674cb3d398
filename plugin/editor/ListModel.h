// The model of the window's one list, as plain data: the changes of the project folder, the
// history of snapshots, or the changes of one snapshot. It keeps the rows, the header, the empty
// text, the selection, a revision raised by every accepted change of the rows, and the flags that
// tell the page what a click on a row does, and writes itself as the web state's "list" object.
// No component holds it; the list's component only places its header button by it.
//
// Invariant: `selectedIndex` is -1 or a valid index into `rows`.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

#include "plugin/editor/ListRow.h"

class CorvalenListModel {
 public:
  enum class Mode { status = 0, history = 1 };

  void setHeader(const juce::String& newTitle, const juce::String& newSubtitle);
  // Replaces the rows unless they equal the current ones; keeps the selection on the first row
  // with the selected row's identifier. Never tells the selection callback.
  void setRows(std::vector<CorvalenListRow> newRows);
  void setEmptyMessage(const juce::String& message);
  juce::String detailTextForRow(const CorvalenListRow& row) const;
  // The width the header's subtitle takes, which the header button sits right of.
  int getHeaderSubtitleWidth() const;
  juce::var webState() const;
  // A click on row `index` in the page, carried out as the view it was made in says, even when
  // the selection callback switches the view.
  void webSelectRow(int index);

  void setMode(Mode newMode);
  void setSelectable(bool value);
  void setRowDetailsOnClick(bool value) { rowDetailsOnClick = value; }
  void setSelectionTogglesOnClick(bool value) { selectionTogglesOnClick = value; }
  void setHeaderBackEnabled(bool value);
  void clearSelection();

  // The row's identifier at `index`, empty outside the rows.
  juce::String identifierAt(int index) const;

  std::function<void(const juce::String& title, const juce::String& text, const CorvalenListRow& row)> onRowDetails;
  std::function<void(int)> onSelectionChanged;
  // The header changed (its subtitle's width or the back control): the header button moves.
  std::function<void()> onHeaderChanged;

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
  bool headerBackEnabled = false;

 private:
  void headerChanged() const {
    if (onHeaderChanged) onHeaderChanged();
  }

  // The rows as the web state writes them, for the revision, mode and row count they were built
  // at; nothing changes them once built.
  mutable juce::var rowCache;
  mutable int rowCacheRevision = -1;
  mutable Mode rowCacheMode = Mode::status;
  mutable size_t rowCacheCount = 0;
};

// Eight upper-case hexadecimal digits, alpha first (0xff5eead4 gives "FF5EEAD4").
juce::String corvalenColourText(juce::Colour colour);
