// The rows of the window's list, built from helper records: a snapshot of the history, and the
// musical changes, changed files and unreadable sets of the status or of one snapshot, and the
// status's notices. Both list faces tag, colour and label changes with these same rules. Pure
// functions.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/editor/ListRow.h"
#include "plugin/helper/HelperResult.h"

// The details first, then each plain change text (trimmed, not empty) that no detail carries.
juce::Array<CorvalenSemanticChange> corvalenDisplayChanges(const juce::StringArray& texts,
                                                           const juce::Array<CorvalenSemanticChange>& details);
juce::String tagFromSemantic(const juce::String& text);
juce::Colour colourForChange(const juce::String& tag);
juce::String rowDedupKey(const CorvalenListRow& row);
juce::String projectFileChangeLabel(const CorvalenFileChange& change);

CorvalenListRow semanticChangeRow(const CorvalenSemanticChange& change);
CorvalenListRow fileChangeRow(const CorvalenFileChange& change);
CorvalenListRow parseErrorRow(const juce::String& error);
CorvalenListRow noticeRow(const juce::String& notice);

// Musical changes, then changed files (both without rows equal by `rowDedupKey`), then every
// unreadable set, then every notice (a snapshot's changes have none).
std::vector<CorvalenListRow> corvalenChangeRows(const juce::StringArray& semanticChanges,
                                                         const juce::Array<CorvalenSemanticChange>& details,
                                                         const juce::Array<CorvalenFileChange>& fileChanges,
                                                         const juce::StringArray& parseErrors,
                                                         const juce::StringArray& notices = {});

// What the status list's rows are built from. Most polls answer what the last one did, and a
// long list is thousands of rows to build and compare again: an equal source builds equal rows.
struct CorvalenChangeRowsSource {
  juce::StringArray semanticChanges;
  juce::Array<CorvalenSemanticChange> details;
  juce::Array<CorvalenFileChange> fileChanges;
  juce::StringArray parseErrors;
  juce::StringArray notices;
  bool operator==(const CorvalenChangeRowsSource& other) const;
};

// "just now" under a minute, then minutes, hours and days ago, then the date; `createdAt` as it
// came when it is not an ISO 8601 time. `nowMs` is the wall clock in ms since 1970.
juce::String relativeCreationTime(const juce::String& createdAt, int64_t nowMs);
CorvalenListRow historyRow(const CorvalenHistoryEntry& entry, int64_t nowMs);

// "1 byte", "12 bytes", "2.0 KB" ... as juce::File::descriptionOfSizeInBytes writes them.
juce::String sizeText(int64_t bytes);
