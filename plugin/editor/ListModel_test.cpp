// The list model: revisions, selection across row changes, clicks, details texts, its web-state
// object; and the list component placing the header button by the model's header.
#include "plugin/editor/ListModel.h"
#include "plugin/editor/StatusListComponent.h"

#include <gtest/gtest.h>

namespace {

// Fields not set here keep their defaults, so two rows built from the same arguments compare
// equal.
CorvalenListRow row(const juce::String& id, const juce::String& primary = "p") {
  CorvalenListRow r;
  r.identifier = id;
  r.primary = primary;
  return r;
}

// Records each callback in a vector so that tests can check both the values and the number of
// calls. The JUCE initialiser is the first member, so it is constructed before the list and
// destroyed after it.
class ListModelTest : public ::testing::Test {
 protected:
  juce::ScopedJuceInitialiser_GUI gui;
  CorvalenListModel list;
  std::vector<int> selections;
  std::vector<juce::String> details;
  void SetUp() override {
    list.onSelectionChanged = [this](int index) { selections.push_back(index); };
    list.onRowDetails = [this](const juce::String& title, const juce::String& text, const CorvalenListRow&) {
      details.push_back(title + "|" + text);
    };
  }
};

TEST_F(ListModelTest, RowsKeepTheirSelectionByIdentifierAndCountRevisions) {
  list.setSelectable(true);
  list.setRows({row("a"), row("b"), row("c")});
  EXPECT_EQ(list.revision, 1);
  list.webSelectRow(1);
  // These rows are built anew, so the check is by content and not by object.
  list.setRows({row("a"), row("b"), row("c")});
  EXPECT_EQ(list.revision, 1) << "equal rows change nothing";
  EXPECT_EQ(list.selectedIndex, 1);
  // Only the automation differs from the current row "b", which is enough to raise the revision.
  auto withAutomation = row("b");
  withAutomation.automation = juce::JSON::parse("{\"x\":1}");
  list.setRows({row("a"), withAutomation, row("c")});
  EXPECT_EQ(list.revision, 2);
  // Row "b" moves from index 1 to index 2 because "new" is put in front, and the selection moves
  // with it.
  list.setRows({row("new"), row("a"), row("b")});
  EXPECT_EQ(list.revision, 3);
  EXPECT_EQ(list.selectedIndex, 2) << "the selection follows its identifier";
  list.setRows({row("x")});
  EXPECT_EQ(list.selectedIndex, -1);
  // The single entry comes from the click on row 1; neither the move nor the loss of the selection
  // added another.
  EXPECT_EQ(selections, std::vector<int>({1})) << "row changes never call the selection callback";
}

TEST_F(ListModelTest, ClicksSelectToggleOrOpenDetails) {
  list.setRows({row("a", "A"), row("b", "B")});
  // With two rows, -1 and 2 lie just outside the valid indexes 0 and 1.
  list.webSelectRow(-1);
  list.webSelectRow(2);
  EXPECT_TRUE(selections.empty());
  EXPECT_TRUE(details.empty());

  list.webSelectRow(0);  // not selectable: details only
  EXPECT_EQ(list.selectedIndex, -1);
  EXPECT_EQ(details, std::vector<juce::String>({"Change details|A"}));

  list.setMode(CorvalenListModel::Mode::history);
  list.setSelectable(true);
  list.setRowDetailsOnClick(false);
  list.setSelectionTogglesOnClick(false);
  // Without toggling, the second click on the selected row leaves it selected and reports 1 again.
  list.webSelectRow(1);
  list.webSelectRow(1);
  EXPECT_EQ(selections, std::vector<int>({1, 1}));
  list.setSelectionTogglesOnClick(true);
  // Row 1 is still selected here, so turning toggling on makes the next click clear it.
  list.webSelectRow(1);
  EXPECT_EQ(selections.back(), -1);
  // Selecting row 0 first gives clearSelection something to clear; otherwise the last -1 could be
  // left over from the toggle above.
  list.webSelectRow(0);
  list.clearSelection();
  EXPECT_EQ(selections.back(), -1);
}

// A history row whose selection opens the snapshot's changes (a view whose rows open details)
// opens no details dialog: the click was made in the history, not in the changes.
TEST_F(ListModelTest, AClickIsCarriedOutAsTheViewItWasMadeInSays) {
  list.setMode(CorvalenListModel::Mode::history);
  list.setSelectable(true);
  list.setRowDetailsOnClick(false);
  list.setRows({row("snapshot", "S")});
  // Swaps the mode, flags and rows while webSelectRow is still running, as a switch of view from
  // inside the callback would.
  list.onSelectionChanged = [this](int index) {
    selections.push_back(index);
    list.setMode(CorvalenListModel::Mode::status);
    list.setSelectable(false);
    list.setRowDetailsOnClick(true);
    list.setRows({row("change", "C")});
  };
  list.webSelectRow(0);
  EXPECT_EQ(selections, std::vector<int>({0}));
  EXPECT_TRUE(details.empty()) << details.front();

  // In the changes view a click opens the details of the row that was clicked.
  list.onSelectionChanged = nullptr;
  // Selecting is off now, so the click leads to details alone, titled for the status mode set by
  // the earlier callback.
  list.webSelectRow(0);
  EXPECT_EQ(details, std::vector<juce::String>({"Change details|C"}));
}

TEST_F(ListModelTest, DetailsTextAndWebState) {
  auto r = row("x", "A");
  r.trailing = "C";
  // The empty secondary text is skipped and leaves no blank line between "A" and "C".
  EXPECT_EQ(list.detailTextForRow(r), "A\nC");
  list.setMode(CorvalenListModel::Mode::history);
  EXPECT_EQ(list.detailTextForRow(r), "A\nC\nSnapshot ID: x");
  r.detail = "given";
  EXPECT_EQ(list.detailTextForRow(r), "given");

  r.tagColour = juce::Colour(0xff5eead4);
  list.setRows({r});
  const auto state = list.webState();
  // The comparison is on the exact JSON text, so it also fixes the order in which webState sets
  // its properties. A default colour is transparent and gives "00000000", and a void automation is
  // written as null.
  EXPECT_EQ(juce::JSON::toString(state, true),
            R"({"revision": 1, "mode": "history", "title": "STATUS", "subtitle": "", "emptyMessage": "No changes detected", )"
            R"("selectedIndex": -1, "selectable": false, "rowDetailsOnClick": true, "headerSubtitleWidth": 2, )"
            R"("selectionTogglesOnClick": true, "headerBackEnabled": false, "rows": [{"tag": "", "tagColour": "FF5EEAD4", )"
            R"("tagTextColour": "00000000", "primary": "A", "secondary": "", "trailing": "C", "automation": null, )"
            R"("detailContext": "", "identifier": "x", "detail": "given"}]})");
}

// The first position belongs to an empty subtitle. The later header change must reach the
// component through onHeaderChanged, as no resize follows it.
TEST_F(ListModelTest, TheHeaderButtonSitsRightOfTheSubtitlesPart) {
  juce::TextButton button;
  StatusListComponent component(list);
  component.setHeaderButton(&button);
  EXPECT_EQ(button.getParentComponent(), &component);
  component.setSize(300, 200);
  EXPECT_EQ(button.getBounds(), juce::Rectangle<int>(192, 9, 84, 32));
  component.setSize(300, 40);
  EXPECT_EQ(button.getBounds().getY(), 4);
  // A long subtitle set on the model moves the button at once.
  list.setHeader("HISTORY", juce::String::repeatedString("very long subtitle ", 10));
  EXPECT_EQ(list.getHeaderSubtitleWidth(), 116);
  EXPECT_LT(button.getBounds().getX(), 192);
}

}  // namespace
