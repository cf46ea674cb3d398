/*
 * Keeps the list's state and writes it out as one web-state object for the page, while clicks come
 * back in through webSelectRow. The setters here compare first and return early when nothing
 * changes, and a real change of the rows raises the revision that the cached row array is checked
 * against. The selection survives new rows by identifier, but is dropped when the mode changes or
 * selecting is turned off. Callbacks run inside the call that caused them, so one may change the
 * model before that call has finished.
 */
#include "plugin/editor/ListModel.h"

#include <cmath>

#include "plugin/editor/PluginLookAndFeel.h"

namespace {

juce::String automationText(const juce::var& automation) {
  return automation.isVoid() ? juce::String() : juce::JSON::toString(automation, true);
}

// Automation is compared by its JSON text, because two separately parsed objects with the same
// content are different objects to juce::var.
bool sameRow(const CorvalenListRow& a, const CorvalenListRow& b) {
  return a.tag == b.tag && a.tagColour == b.tagColour && a.tagTextColour == b.tagTextColour &&
         a.primary == b.primary && a.secondary == b.secondary && a.trailing == b.trailing &&
         a.identifier == b.identifier && a.detail == b.detail && a.detailContext == b.detailContext &&
         a.automation.isVoid() == b.automation.isVoid() && automationText(a.automation) == automationText(b.automation);
}

}  // namespace

juce::String corvalenColourText(juce::Colour colour) {
  // The cast to a 64-bit integer keeps a high alpha from being read as a sign, and the padding
  // keeps leading zeros: fully transparent black gives "00000000", not "0".
  return juce::String::toHexString(static_cast<juce::int64>(colour.getARGB())).paddedLeft('0', 8).toUpperCase();
}

void CorvalenListModel::setHeader(const juce::String& newTitle, const juce::String& newSubtitle) {
  if (title == newTitle && subtitle == newSubtitle) return;
  title = newTitle;
  subtitle = newSubtitle;
  headerChanged();
}

void CorvalenListModel::setRows(std::vector<CorvalenListRow> newRows) {
  // The sizes must match before std::equal runs, since it walks `rows` for as long as `newRows`
  // lasts.
  if (newRows.size() == rows.size() &&
      std::equal(newRows.begin(), newRows.end(), rows.begin(), sameRow)) {
    return;
  }
  ++revision;
  // The identifier has to be read while the old rows are still in place.
  const auto selected = identifierAt(selectedIndex);
  rows = std::move(newRows);
  selectedIndex = -1;
  // A selected row without an identifier cannot be found again, so its selection is lost.
  if (selected.isEmpty()) return;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].identifier == selected) {
      selectedIndex = static_cast<int>(i);
      return;
    }
  }
}

void CorvalenListModel::setEmptyMessage(const juce::String& message) {
  if (emptyMessage == message) return;
  emptyMessage = message;
}

juce::String CorvalenListModel::detailTextForRow(const CorvalenListRow& row) const {
  if (row.detail.isNotEmpty()) return row.detail;
  juce::StringArray lines;
  for (const auto* text : {&row.primary, &row.secondary, &row.trailing}) {
    if (text->isNotEmpty()) lines.add(*text);
  }
  // The mode affects this text, which is why the row cache is checked against the mode as well as
  // the revision.
  if (mode == Mode::history && row.identifier.isNotEmpty()) lines.add("Snapshot ID: " + row.identifier);
  return lines.joinIntoString("\n");
}

int CorvalenListModel::getHeaderSubtitleWidth() const {
  const float width = corvalenTextWidth(subtitle, preferredFont(11.0f, 400.0f));
  // Rounded up with two pixels to spare, then capped: an empty subtitle gives 2 and a very long
  // one 116.
  return juce::jlimit(0, 116, static_cast<int>(std::ceil(width)) + 2);
}

juce::var CorvalenListModel::webState() const {
  auto* list = new juce::DynamicObject();
  // The var takes shared ownership of the new object at once, so both returns below hand it on
  // without a manual delete.
  juce::var result(list);
  list->setProperty("revision", revision);
  list->setProperty("mode", mode == Mode::history ? "history" : "status");
  list->setProperty("title", title);
  list->setProperty("subtitle", subtitle);
  list->setProperty("emptyMessage", emptyMessage);
  list->setProperty("selectedIndex", selectedIndex);
  list->setProperty("selectable", selectable);
  list->setProperty("rowDetailsOnClick", rowDetailsOnClick);
  list->setProperty("headerSubtitleWidth", getHeaderSubtitleWidth());
  list->setProperty("selectionTogglesOnClick", selectionTogglesOnClick);
  list->setProperty("headerBackEnabled", headerBackEnabled);
  // A long list's rows are most of the state's cost, and they change only with the revision
  // (the detail text also with the mode): built once per change, shared by the states after.
  if (rowCache.isArray() && rowCacheRevision == revision && rowCacheMode == mode &&
      rowCacheCount == rows.size()) {
    list->setProperty("rows", rowCache);
    return result;
  }
  juce::Array<juce::var> rowObjects;
  for (const auto& row : rows) {
    auto* object = new juce::DynamicObject();
    object->setProperty("tag", row.tag);
    object->setProperty("tagColour", corvalenColourText(row.tagColour));
    object->setProperty("tagTextColour", corvalenColourText(row.tagTextColour));
    object->setProperty("primary", row.primary);
    object->setProperty("secondary", row.secondary);
    object->setProperty("trailing", row.trailing);
    object->setProperty("automation", row.automation);
    object->setProperty("detailContext", row.detailContext);
    object->setProperty("identifier", row.identifier);
    object->setProperty("detail", detailTextForRow(row));
    rowObjects.add(juce::var(object));
  }
  rowCache = rowObjects;
  rowCacheRevision = revision;
  rowCacheMode = mode;
  rowCacheCount = rows.size();
  list->setProperty("rows", rowCache);
  return result;
}

void CorvalenListModel::webSelectRow(int index) {
  if (index < 0 || index >= static_cast<int>(rows.size())) return;
  // What the click does is decided by the view it was made in: the selection callback may switch
  // the list to another view (a history row opens that snapshot's changes), whose rows and flags
  // are not the ones the producer clicked.
  const bool detailsOnClick = rowDetailsOnClick;
  const auto title = mode == Mode::history ? "Snapshot details" : "Change details";
  // A copy, not a reference: the selection callback may call setRows, which would leave a
  // reference pointing into the replaced rows.
  const auto clicked = rows[static_cast<size_t>(index)];
  if (selectable) {
    // With toggling on, clicking row 1 twice gives 1 and then -1; with it off, the callback
    // receives 1 both times.
    selectedIndex = selectionTogglesOnClick && selectedIndex == index ? -1 : index;
    if (onSelectionChanged) onSelectionChanged(selectedIndex);
  }
  if (detailsOnClick && onRowDetails) onRowDetails(title, detailTextForRow(clicked), clicked);
}


// Clears the selection without calling onSelectionChanged, unlike clearSelection. The rows and the
// revision stay as they are.
void CorvalenListModel::setMode(Mode newMode) {
  if (mode == newMode) return;
  mode = newMode;
  selectedIndex = -1;
}

void CorvalenListModel::setSelectable(bool value) {
  if (selectable == value) return;
  selectable = value;
  if (!value) selectedIndex = -1;
}

void CorvalenListModel::setHeaderBackEnabled(bool value) {
  if (headerBackEnabled == value) return;
  headerBackEnabled = value;
  headerChanged();
}


// The callback runs only if a row was selected, so repeated calls report -1 once.
void CorvalenListModel::clearSelection() {
  if (selectedIndex == -1) return;
  selectedIndex = -1;
  if (onSelectionChanged) onSelectionChanged(-1);
}

juce::String CorvalenListModel::identifierAt(int index) const {
  if (index < 0 || index >= static_cast<int>(rows.size())) return {};
  return rows[static_cast<size_t>(index)].identifier;
}
