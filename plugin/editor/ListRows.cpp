/*
 * Turns semantic changes, file changes, parse errors, notices and history entries into plain rows
 * for the list. For changes, corvalenChangeRows merges the two forms of semantic change, builds a
 * row for each result and drops repeats by a key made from what the row shows. The tag is worked
 * out first because the colour is chosen from it. Rows carry a ready-made detail text, which the
 * list model prefers over one joined from the row's fields. History rows also carry an identifier,
 * by which the model can keep their selection when rows are replaced.
 */
#include "plugin/editor/ListRows.h"

#include <algorithm>
#include <set>

#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/web/WindowColours.h"

namespace {

bool isAbletonSet(const juce::String& path) {
  const auto trimmed = path.trim();
  return trimmed.endsWithIgnoreCase(".als") || trimmed.endsWithIgnoreCase(".als.gz");
}

// The sign is written separately so that sizeText receives a positive number: going from 1000 to
// 400 bytes gives "-" and the text for 600. An unchanged size gives an empty string.
juce::String sizeChange(const CorvalenFileChange& change) {
  const int64_t difference = change.newSize - change.oldSize;
  if (difference == 0) return {};
  return difference > 0 ? "+" + sizeText(difference) : "-" + sizeText(-difference);
}

}  // namespace

// The details come first and are all kept, even repeated ones; a plain text is added only if its
// trimmed form is not yet known. With the detail "Added Bass" and the texts " Added Bass" and
// "Froze Drums", the result has two changes.
juce::Array<CorvalenSemanticChange> corvalenDisplayChanges(const juce::StringArray& texts,
                                                           const juce::Array<CorvalenSemanticChange>& details) {
  juce::Array<CorvalenSemanticChange> result(details);
  std::set<juce::String> known;
  for (const auto& detail : details) known.insert(detail.text.trim());
  for (const auto& text : texts) {
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || known.count(trimmed) != 0) continue;
    CorvalenSemanticChange change;
    // The text is stored untrimmed, as trimming here serves the comparison; semanticChangeRow
    // trims it again for display.
    change.text = text;
    result.add(change);
    known.insert(trimmed);
  }
  return result;
}

juce::String tagFromSemantic(const juce::String& text) {
  // Matched at the start of the text without regard to case, so "Unfroze Bass" does not match
  // "froze". "Bundled 2 clips" gives "added", and a text that matches no prefix falls through to
  // "edit".
  static const std::pair<const char*, const char*> prefixes[] = {
      {"added", "added"},     {"bundled ", "added"}, {"removed", "removed"}, {"deleted", "removed"},
      {"renamed", "renamed"}, {"froze", "frozen"},   {"unfroze", "unfrozen"},
  };
  const auto trimmed = text.trim();
  for (const auto& [prefix, tag] : prefixes) {
    if (trimmed.startsWithIgnoreCase(prefix)) return tag;
  }
  return "edit";
}

// Three letters cover both the short and long forms, such as "add" and "added". "renamed" begins
// with "ren", not "rem", so it gets amber like "edit" and "frozen".
juce::Colour colourForChange(const juce::String& tag) {
  if (tag.startsWithIgnoreCase("add")) return corvalenColour::teal;
  if (tag.startsWithIgnoreCase("rem") || tag.startsWithIgnoreCase("del")) return corvalenColour::red;
  return corvalenColour::amber;
}

// Case and outer spaces are ignored, and the line breaks keep neighbouring fields from running
// together. Automation is part of the key so that two changes with the same words but different
// automation both stay. The trailing text, detail and identifier do not count.
juce::String rowDedupKey(const CorvalenListRow& row) {
  auto key = row.tag.trim().toLowerCase() + "\n" + row.primary.trim().toLowerCase() + "\n" +
             row.secondary.trim().toLowerCase();
  if (row.automation.isObject()) key << "\n" << juce::JSON::toString(row.automation, false);
  return key;
}

juce::String projectFileChangeLabel(const CorvalenFileChange& change) {
  if (change.change.startsWithIgnoreCase("add")) return "Project file added";
  if (change.change.startsWithIgnoreCase("rem") || change.change.startsWithIgnoreCase("del")) {
    return "Project file removed";
  }
  return "Project file updated";
}

CorvalenListRow semanticChangeRow(const CorvalenSemanticChange& change) {
  CorvalenListRow row;
  row.tag = tagFromSemantic(change.text);
  row.tagColour = colourForChange(row.tag);
  row.tagTextColour = corvalenColour::background;
  // A text of nothing but spaces is kept as given instead of being trimmed to nothing.
  row.primary = change.text.trim().isEmpty() ? change.text : change.text.trim();
  row.secondary = change.trackLabel();
  row.detail = row.secondary.isEmpty() ? row.primary : row.secondary + "\n" + row.primary;
  row.automation = change.automation;
  row.detailContext = row.secondary;
  return row;
}

CorvalenListRow fileChangeRow(const CorvalenFileChange& change) {
  CorvalenListRow row;
  row.tag = change.change.isEmpty() ? juce::String("edit") : change.change;
  row.tagColour = colourForChange(row.tag);
  row.tagTextColour = corvalenColour::background;
  const bool set = isAbletonSet(change.path);
  // A path without a slash is shown whole; "Samples/kick.wav" is shown as "kick.wav". The full
  // path stays visible in the secondary text.
  row.primary = set ? projectFileChangeLabel(change) : change.path.fromLastOccurrenceOf("/", false, false);
  row.secondary = change.path;
  row.trailing = sizeChange(change);
  juce::StringArray lines;
  lines.add((set ? projectFileChangeLabel(change) : change.change.toUpperCase()) + ": " + isolatedUserText(change.path));
  // A size of zero leaves its line out, so an added file with no old size shows just "After".
  if (change.oldSize >= 1) lines.add("Before: " + sizeText(change.oldSize));
  if (change.newSize >= 1) lines.add("After: " + sizeText(change.newSize));
  if (change.oldBlob.isNotEmpty()) lines.add("Before blob: " + change.oldBlob);
  if (change.newBlob.isNotEmpty()) lines.add("After blob: " + change.newBlob);
  row.detail = lines.joinIntoString("\n");
  return row;
}

CorvalenListRow parseErrorRow(const juce::String& error) {
  CorvalenListRow row;
  row.tag = "parse";
  row.tagColour = corvalenColour::amber;
  row.tagTextColour = corvalenColour::background;
  row.primary = error;
  row.detail = error;
  return row;
}

// Built from the parse error row to share its colours and detail; the tag alone sets it apart.
CorvalenListRow noticeRow(const juce::String& notice) {
  auto row = parseErrorRow(notice);
  row.tag = "notice";
  return row;
}

// Rows come out in a fixed order: semantic changes, file changes, parse errors, notices. The first
// two groups share one set of keys, while errors and notices are added without a check for
// repeats.
std::vector<CorvalenListRow> corvalenChangeRows(const juce::StringArray& semanticChanges,
                                                         const juce::Array<CorvalenSemanticChange>& details,
                                                         const juce::Array<CorvalenFileChange>& fileChanges,
                                                         const juce::StringArray& parseErrors,
                                                         const juce::StringArray& notices) {
  std::vector<CorvalenListRow> rows;
  std::set<juce::String> seen;
  auto addOnce = [&rows, &seen](CorvalenListRow row) {
    // The key is computed before the row is moved from, and `second` is true only the first time a
    // key is inserted, so the earliest of equal rows wins.
    if (seen.insert(rowDedupKey(row)).second) rows.push_back(std::move(row));
  };
  for (const auto& change : corvalenDisplayChanges(semanticChanges, details)) addOnce(semanticChangeRow(change));
  for (const auto& change : fileChanges) addOnce(fileChangeRow(change));
  for (const auto& error : parseErrors) rows.push_back(parseErrorRow(error));
  for (const auto& notice : notices) rows.push_back(noticeRow(notice));
  return rows;
}

namespace {

bool sameFileChange(const CorvalenFileChange& a, const CorvalenFileChange& b) {
  return a.path == b.path && a.change == b.change && a.oldBlob == b.oldBlob && a.newBlob == b.newBlob &&
         a.oldSize == b.oldSize && a.newSize == b.newSize;
}

// The plain fields are compared first, so the costlier JSON texts are written only when those
// already match.
bool sameSemanticChange(const CorvalenSemanticChange& a, const CorvalenSemanticChange& b) {
  if (a.text != b.text || a.trackName != b.trackName || a.trackNumber != b.trackNumber) return false;
  // Parsed afresh with every answer: equal when their texts are.
  return a.automation.isVoid() == b.automation.isVoid() &&
         (a.automation.isVoid() || juce::JSON::toString(a.automation, true) == juce::JSON::toString(b.automation, true));
}

template <typename Element, typename Same>
bool sameElements(const juce::Array<Element>& a, const juce::Array<Element>& b, Same same) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

}  // namespace

// Order counts: the same changes listed in a different order make two sources unequal.
bool CorvalenChangeRowsSource::operator==(const CorvalenChangeRowsSource& other) const {
  return semanticChanges == other.semanticChanges && sameElements(details, other.details, sameSemanticChange) &&
         sameElements(fileChanges, other.fileChanges, sameFileChange) && parseErrors == other.parseErrors &&
         notices == other.notices;
}

juce::String relativeCreationTime(const juce::String& createdAt, int64_t nowMs) {
  if (createdAt.isEmpty()) return {};
  const auto created = juce::Time::fromISO8601(createdAt);
  // JUCE gives time zero for text it cannot parse, and such text is shown unchanged.
  if (created.toMilliseconds() == 0) return createdAt;
  // A creation time ahead of `nowMs` makes the age negative, which falls under the first limit and
  // reads "just now".
  const int64_t age = nowMs - created.toMilliseconds();
  const int64_t seconds = age / 1000;
  // Under a whole minute there is no minute to count.
  if (age < 60000) return "just now";
  // Whole units are counted and the rest is dropped: 90000 ms is 90 seconds, which gives "1 min
  // ago".
  if (age < 3600000) return juce::String(seconds / 60) + " min ago";
  // The limit is the last millisecond before 24 hours, so 86400000 ms goes on to the next step and
  // becomes "1 day ago".
  if (age <= 86399999) {
    const auto hours = seconds / 3600;
    return juce::String(hours) + (hours == 1 ? " hour ago" : " hours ago");
  }
  if (age <= 604799999) {
    const auto days = seconds / 86400;
    return juce::String(days) + (days == 1 ? " day ago" : " days ago");
  }
  // From seven full days on, the date is shown without the time.
  return created.toString(true, false, false, false);
}

CorvalenListRow historyRow(const CorvalenHistoryEntry& entry, int64_t nowMs) {
  CorvalenListRow row;
  row.tag = entry.shortId.substring(0, 6);
  row.tagColour = corvalenColour::teal;
  row.tagTextColour = corvalenColour::background;
  row.primary = entry.message.isEmpty() ? juce::String("Untitled snapshot") : entry.message;
  row.secondary = juce::String(entry.files) + (entry.files == 1 ? " file" : " files");
  row.trailing = relativeCreationTime(entry.createdAt, nowMs);
  row.identifier = entry.id;
  juce::StringArray lines{"Note: " + (entry.message.isEmpty() ? row.primary : isolatedUserText(row.primary)),
                         "Files: " + row.secondary};
  if (row.trailing.isNotEmpty()) lines.add("Created: " + row.trailing);
  // The ID has to be written here, because the list model returns a given detail as it is and does
  // not add its own ID line.
  if (entry.id.isNotEmpty()) lines.add("Snapshot ID: " + entry.id);
  row.detail = lines.joinIntoString("\n");
  return row;
}

juce::String sizeText(int64_t bytes) { return juce::File::descriptionOfSizeInBytes(bytes); }
