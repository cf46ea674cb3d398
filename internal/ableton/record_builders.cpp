/*
 * Builds the track, clip and position parts of change records and the phrases that describe them.
 * A stored time is parsed to a beat, barLabel turns the beat into bar text, and an empty bar text
 * marks a time that could not be read, which appendPosition drops. The record builders stack: clip
 * settings on the clip record, the clip record on the track record. Position lists are sorted
 * before they are thinned, and positionsPhrase relies on that order when it names just the first
 * and last bar.
 */
#include "internal/ableton/record_builders.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "internal/ableton/device_matching.h"
#include "internal/base/numbers.h"

namespace ableton {

namespace {

bool numberedTrackType(std::string_view type) { return type == "audio" || type == "midi" || type == "group"; }

// Fixed-point text of v with the given decimals, correctly rounded; Go's words for the
// non-finite values, which never come from parseFloat but may come from arithmetic.
std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The largest finite double has 309 digits before the point; with a sign, a point and the at
  // most six decimals asked for in this file that is 317 characters, so the conversion's error
  // code is not read.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

// The decimal text of a whole number held in a double (bar numbers of absurdly large beats
// do not fit a 64-bit integer).
std::string wholeNumber(double v) {
  // Below 9e15 a double holds whole numbers exactly and the cast fits. Beat 1e20 gives bar 2.5e19,
  // beyond int64_t, where the cast would be undefined; NaN fails this comparison and also goes to
  // fixed.
  if (std::fabs(v) < 9e15) return std::to_string(static_cast<int64_t>(v));
  return fixed(v, 0);
}

}  // namespace

TrackTable trackMap(const std::vector<Track>& tracks) {
  TrackTable table;
  for (const auto& track : tracks) table[trackKey(track)] = &track;
  return table;
}

std::string fallback(std::string_view value, std::string_view alternative) {
  return std::string(value.empty() ? alternative : value);
}

SemanticChange baseTrackChange(std::string_view kind, std::string_view action, const Track& track) {
  SemanticChange c;
  c.Kind = kind;
  c.Action = action;
  c.TrackKey = trackKey(track);
  c.TrackID = track.ID;
  c.TrackIndex = track.Index;
  c.TrackName = fallback(track.Name, "Untitled");
  c.TrackType = track.Type;
  c.TrackNumber = numberedTrackType(track.Type) ? oneBased(track.Index) : 0;
  return c;
}

SemanticChange baseClipChange(std::string_view kind, std::string_view action, const ArrangementClip& clip,
                              const Track& track) {
  SemanticChange c = baseTrackChange(kind, action, track);
  c.ClipID = clip.ID;
  c.ClipName = fallback(clip.Name, "Untitled");
  c.ClipType = clip.Type;
  // baseTrackChange has already turned an empty name into "Untitled", so a track really named
  // "Untitled" takes the clip's track name too.
  if (c.TrackName.empty() || c.TrackName == "Untitled") c.TrackName = fallback(clip.TrackName, "unknown track");
  // TrackNumber was set from the track's own type, so a type borrowed here leaves it at 0.
  if (c.TrackType.empty()) c.TrackType = clip.Type;
  return c;
}

SemanticChange clipSettingSemanticChange(std::string_view setting, std::string_view before, std::string_view after,
                                         const ArrangementClip& clip, const Track& track) {
  SemanticChange c = baseClipChange(kKindClipSetting, kActionChanged, clip, track);
  c.sortBucket = kBucketClipSetting;
  c.Setting = setting;
  c.Before = before;
  c.After = after;
  c.Count = 1;
  const SemanticPosition position = clipPosition(clip);
  appendPosition(c.Positions, position);
  c.AfterPosition = position;
  return c;
}

Track trackForClip(const ArrangementClip& clip, const TrackTable& tracks) {
  const Track* found = nullptr;
  // Track keys hold more than the id ("audio:12"), so the values are scanned. An empty id must
  // skip this scan, or it would match the first track without an id.
  if (!clip.TrackID.empty()) {
    for (const auto& [key, track] : tracks) {
      if (track->ID == clip.TrackID) {
        found = track;
        break;
      }
    }
  }
  if (found == nullptr) {
    for (const auto& [key, track] : tracks) {
      if (track->Name == clip.TrackName && (clip.TrackIndex == 0 || track->Index == clip.TrackIndex)) {
        found = track;
        break;
      }
    }
  }
  Track result;
  if (found != nullptr) {
    result.ID = found->ID;
    result.Index = found->Index;
    result.Type = found->Type;
    result.Name = found->Name;
  } else {
    result.ID = clip.TrackID;
    result.Index = clip.TrackIndex;
    result.Type = clip.Type;
    result.Name = clip.TrackName;
  }
  return result;
}

// The sum is unsigned because signed overflow is undefined: the largest index becomes the smallest
// int64_t.
int64_t oneBased(int64_t index) { return static_cast<int64_t>(static_cast<uint64_t>(index) + 1); }

std::string countLabel(int64_t n, std::string_view singular, std::string_view plural) {
  if (n == 1) return "1 " + std::string(singular);
  return std::to_string(n) + " " + std::string(plural);
}

std::string titleWord(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::optional<double> parseFloat(std::string_view text) { return base::parseDouble(text); }

SemanticPosition clipPosition(const ArrangementClip& clip) {
  const auto beat = parseFloat(clip.Time);
  if (!beat) return {};
  return SemanticPosition{*beat, barLabel(*beat)};
}

std::string barLabel(double beat) {
  if (beat < 0) return formatFloat(beat);
  // Beat 18: 18 * 0.25 = 4.5, floored to 4, plus 1 is bar 5; 18 mod 4 = 2, plus 1 is beat 3,
  // giving "5.3".
  const std::string bar = wholeNumber(std::floor(beat * 0.25) + 1);
  const double b = std::fmod(beat, 4) + 1;
  if (std::fabs(b - 1) < 0.000001) return bar;
  const double r = std::round(b);  // halves away from zero
  // A beat a hair before a bar line (15.9999999) is that bar's downbeat, not a fifth beat.
  if (r == 5 && std::fabs(b - r) < 0.000001) return wholeNumber(std::floor(beat * 0.25) + 2);
  // Here r is 2, 3 or 4, since both ends of the bar are handled above: 17.9999999 still reads
  // "5.3".
  if (std::fabs(b - r) < 0.000001) return bar + "." + wholeNumber(r);
  return bar + "." + formatFloat(b);
}

std::string formatFloat(double v) {
  // The two decimals guarantee a point, which stops the zero stripping before the whole part: 100
  // goes "100.00", "100.", "100".
  std::string text = fixed(v, 2);
  if (!std::isfinite(v)) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

void appendPosition(std::vector<SemanticPosition>& list, const SemanticPosition& position) {
  if (!position.Bar.empty()) list.push_back(position);
}

void appendPositions(std::vector<SemanticPosition>& list, const std::vector<SemanticPosition>& positions) {
  for (const auto& position : positions) appendPosition(list, position);
}

void sortPositions(std::vector<SemanticPosition>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const SemanticPosition& a, const SemanticPosition& b) { return a.StartBeat < b.StartBeat; });
}

namespace {

// Tells, for beats in ascending order, whether a beat is the first of its six-decimal text.
// Rounding keeps the order, so equal texts are neighbours and only the last text needs keeping,
// except for the two texts of zero ("0.000000", "-0.000000"), whose beats compare equal and may
// alternate.
class FirstOfSortedTexts {
 public:
  bool operator()(double beat) {
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, beat, std::chars_format::fixed, 6).ptr;
    const std::string_view text(buffer, static_cast<size_t>(end - buffer));
    if (any_ && text == last_) return false;
    // A sorted list may run -0.0, 0.0, -0.0, where the third text differs from the last one yet is
    // a repeat, so each zero text has its own flag.
    if (text == "0.000000" || text == "-0.000000") {
      bool& seen = text[0] == '-' ? negativeZeroSeen_ : zeroSeen_;
      if (seen) return false;
      seen = true;
    }
    // The text views the local buffer, so it has to be copied to last until the next call.
    last_.assign(text);
    any_ = true;
    return true;
  }

 private:
  std::string last_;
  bool any_ = false;
  bool zeroSeen_ = false;
  bool negativeZeroSeen_ = false;
};

bool allFinite(const std::vector<double>& beats) {
  return std::all_of(beats.begin(), beats.end(), [](double beat) { return std::isfinite(beat); });
}

}  // namespace

std::vector<SemanticPosition> compactPositions(const std::vector<SemanticPosition>& list) {
  std::vector<SemanticPosition> kept;
  // Most lists come sorted (a long automation lane's hundreds of thousands of points): they need
  // no set of every text.
  const auto byBeat = [](const SemanticPosition& a, const SemanticPosition& b) { return a.StartBeat < b.StartBeat; };
  const auto finite = [](const SemanticPosition& p) { return std::isfinite(p.StartBeat); };
  // The finite check is needed because NaN compares false with everything: 8, NaN, 0 passes
  // is_sorted although 0 comes after 8.
  if (std::is_sorted(list.begin(), list.end(), byBeat) && std::all_of(list.begin(), list.end(), finite)) {
    FirstOfSortedTexts first;
    for (const auto& position : list) {
      if (first(position.StartBeat)) kept.push_back(position);
    }
    return kept;
  }
  // In an unsorted list equal texts may lie far apart, so all texts seen are remembered; 8, 0, 8
  // keeps the first 8 and the 0.
  std::set<std::string> seen;
  for (const auto& position : list) {
    if (seen.insert(fixed(position.StartBeat, 6)).second) kept.push_back(position);
  }
  return kept;
}

std::vector<SemanticPosition> beatPositions(std::vector<double> beats) {
  std::vector<SemanticPosition> positions;
  // With a NaN or infinity among the beats, the plain route of label, sort and compact is taken,
  // as FirstOfSortedTexts needs ordered finite beats.
  if (!allFinite(beats)) {
    for (double beat : beats) appendPosition(positions, SemanticPosition{beat, barLabel(beat)});
    sortPositions(positions);
    return compactPositions(positions);
  }
  // 0.0 and -0.0 compare equal, so a stable sort keeps their given order and the result matches
  // sortPositions followed by compactPositions.
  std::stable_sort(beats.begin(), beats.end());
  FirstOfSortedTexts first;
  for (double beat : beats) {
    if (first(beat)) appendPosition(positions, SemanticPosition{beat, barLabel(beat)});
  }
  return positions;
}

std::string positionsPhrase(const std::vector<SemanticPosition>& list) {
  if (list.empty()) return "";
  if (list.size() == 1) return " at bar " + list[0].Bar;
  // Eight positions are still listed one by one; nine or more become a range.
  if (list.size() > 8) return " from bar " + list.front().Bar + " to bar " + list.back().Bar;
  std::string phrase = " at bars ";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) phrase += ", ";
    phrase += list[i].Bar;
  }
  return phrase;
}

}  // namespace ableton
