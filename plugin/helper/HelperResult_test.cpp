/*
 * Checks the result record without a running helper: the name tables against their enumerations,
 * the states of a fresh record, and what copies share or keep apart.
 */
#include "plugin/helper/HelperResult.h"

#include <gtest/gtest.h>

namespace {

TEST(HelperResultTest, StateNamesMapExactly) {
  using corvalenStateDetail::parseState;
  EXPECT_EQ(parseState(accountStateNames, "checking"), AccountState::checking);
  EXPECT_EQ(parseState(accountStateNames, "error"), AccountState::error);
  // Wrong case, a trailing space, empty text and an unlisted word all miss, giving the table size.
  for (const char* name : {"Connected", "connected ", "", "unknown"}) {
    EXPECT_EQ(static_cast<int>(parseState(accountStateNames, name)), 11) << name;
  }
  EXPECT_EQ(parseState(cloudStateNames, "remote_unavailable"), CloudState::remote_unavailable);
  EXPECT_EQ(static_cast<int>(parseState(cloudStateNames, "Linked")), 26);
  // With 11 rows and values counted from 0, a match at every index rules out missing, doubled or
  // swapped rows.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(static_cast<int>(accountStateNames[i].value), i);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(static_cast<int>(cloudStateNames[i].value), i);
}

TEST(HelperResultTest, DefaultRecordHasNotSetStates) {
  const CorvalenHelperResult result;
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.busy);
  EXPECT_EQ(result.httpStatus, 0);
  // Compared as a number, so a state added to the enumeration without a table row shifts notSet
  // and fails here.
  EXPECT_EQ(static_cast<int>(result.accountState), 11);
  EXPECT_EQ(static_cast<int>(result.cloudState), 26);
}

TEST(HelperResultTest, CopiesAreEqualAndIndependent) {
  CorvalenHelperResult source;
  source.message = "Loaded";
  for (int i = 0; i < 1000; ++i) {
    CorvalenHistoryEntry entry;
    entry.id = "sha256:" + juce::String(i);
    // An added file has no old side: empty old blob, old size 0, new size 10.
    entry.fileChanges.add({"a.wav", "added", {}, "sha256:b", 0, 10});
    CorvalenSemanticChange change;
    change.text = "Tempo changed";
    change.automation = juce::JSON::parse(R"({"points":[1,2]})");
    entry.semanticChangeDetails.add(change);
    source.checkpoints.add(entry);
  }
  CorvalenHelperResult copy = source;
  ASSERT_EQ(copy.checkpoints.size(), 1000);
  EXPECT_EQ(copy.checkpoints[999].id, "sha256:999");
  // The automation object is shared, not duplicated.
  EXPECT_EQ(copy.checkpoints[0].semanticChangeDetails[0].automation.getDynamicObject(),
            source.checkpoints[0].semanticChangeDetails[0].automation.getDynamicObject());
  // Changing the copy must leave the source's own array and text alone.
  copy.checkpoints.clear();
  copy.message = "Changed";
  EXPECT_EQ(source.checkpoints.size(), 1000);
  EXPECT_EQ(source.message, "Loaded");

  // Only the target is checked, since a moved-from record's content is not to be relied on.
  CorvalenHelperResult moved = std::move(source);
  EXPECT_EQ(moved.checkpoints.size(), 1000);
}

}  // namespace
