/*
 * Change records get their section names in one pass and have them written into their sentences in
 * a second. The first pass reduces each version to a clip index and sorted locator points, then
 * compares a record's clip span or automation beats with those points. The second pass reads only
 * what the first stored in Sections, so it has to come later, and it appends on each call, so it
 * should run once per record.
 */
#include "internal/ableton/sections.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "internal/ableton/clip_settings_changes.h"
#include "internal/ableton/record_builders.h"
#include "internal/base/unicode.h"

namespace ableton {

namespace {

// A locator made numeric: its time in beats and its trimmed name.
struct point {
  double time = 0;
  std::string name;
};

// The clip's start and end beat; none when neither its start nor its current start reads.
std::optional<std::pair<double, double>> clipInterval(const ArrangementClip& clip) {
  auto start = parseFloat(clip.Time);
  if (!start) start = parseFloat(clip.CurrentStart);
  if (!start) return std::nullopt;
  const auto end = parseFloat(clip.CurrentEnd);
  // A missing end, or one before the start, gives an empty span at the start: 8 with end 6 becomes
  // 8..8.
  return std::make_pair(*start, end && *end > *start ? *end : *start);
}

// Locators with an unreadable time are dropped, so the section before them runs on. Unnamed ones
// stay, because they still end the section before them.
std::vector<point> locatorPoints(const std::vector<Locator>& locators) {
  std::vector<point> points;
  for (const auto& locator : locators) {
    if (const auto time = parseFloat(locator.Time)) {
      points.push_back({*time, std::string(base::trimSpace(locator.Name))});
    }
  }
  std::stable_sort(points.begin(), points.end(), [](const point& a, const point& b) { return a.time < b.time; });
  return points;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> sectionsOfPoints(const std::vector<point>& points, double start, double end) {
  std::vector<std::string> names;
  for (size_t i = 0; i < points.size(); ++i) {
    const double sectionEnd = i + 1 < points.size() ? points[i + 1].time : std::numeric_limits<double>::infinity();
    // Sections include their start but not their end. With locators at 0 and 16, the span 16..16
    // is past the first section.
    if (sectionEnd <= start) continue;
    // The first test lets an empty span match the section it lies in; the second finds sections
    // that begin inside the span. A span 15.5..16 does not reach a section starting at 16.
    if (!(start >= points[i].time || end > points[i].time)) continue;
    if (points[i].name.empty() || contains(names, points[i].name)) continue;
    names.push_back(points[i].name);
  }
  return names;
}

void appendNew(std::vector<std::string>& sections, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (!contains(sections, name)) sections.push_back(name);
  }
}

// The clip pointers refer into the manifest, which must outlive this context.
struct versionContext {
  std::map<std::string, const ArrangementClip*> clips;
  std::vector<point> points;
};

void addSections(SemanticChange& record, const versionContext& version,
                 const std::vector<SemanticPosition>& automationPositions) {
  if (!record.ClipID.empty()) {
    std::string key = record.TrackKey;
    // The separator keeps keys distinct ("a" + "bc" against "ab" + "c") and must match the keys of
    // musicalClipIndex.
    key += '\0';
    key += record.ClipID;
    auto found = version.clips.find(key);
    if (found == version.clips.end()) return;
    const auto interval = clipInterval(*found->second);
    if (!interval) return;
    appendNew(record.Sections, sectionsOfPoints(version.points, interval->first, interval->second));
  } else if (record.Kind == kKindAutomation) {
    for (const auto& position : automationPositions) {
      appendNew(record.Sections, sectionsOfPoints(version.points, position.StartBeat, position.StartBeat));
    }
  }
}

}  // namespace

std::vector<SemanticChange> populateSectionContext(std::vector<SemanticChange> records, const Manifest& before,
                                                   const Manifest& after) {
  if (before.Locators.empty() && after.Locators.empty()) return records;  // no sections to name
  const versionContext oldVersion{musicalClipIndex(before), locatorPoints(before.Locators)};
  const versionContext newVersion{musicalClipIndex(after), locatorPoints(after.Locators)};
  for (auto& record : records) {
    if (record.WholeTrack) continue;
    // A changed or moved record takes both sides, old names first; an added or removed one has
    // only one side.
    if (record.Action != kActionAdded) addSections(record, oldVersion, record.beforeAutomationPositions);
    if (record.Action != kActionRemoved) addSections(record, newVersion, record.afterAutomationPositions);
  }
  return records;
}

std::vector<SemanticChange> addSectionContext(std::vector<SemanticChange> records) {
  for (auto& record : records) {
    if (record.WholeTrack) {
      record.Sections.clear();
      continue;
    }
    if (record.Sections.empty()) continue;
    std::string text = record.Text;
    // The full stop is taken off here and put back after the names.
    if (!text.empty() && text.back() == '.') text.pop_back();
    text += " \u00b7 ";
    for (size_t i = 0; i < record.Sections.size(); ++i) {
      if (i > 0) text += ", ";
      text += record.Sections[i];
    }
    record.Text = text + ".";
  }
  return records;
}

}  // namespace ableton
