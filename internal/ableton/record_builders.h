// Shared pieces from which the comparisons of the semantic diff build their records and
// sentences: the track and clip fields of a record, positions (a start beat with its bar
// label) and the phrases that list them, count phrases, and the reading of stored texts as
// numbers. All are pure functions; none can fail.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// The tracks of one version under their track keys (trackKey). When two tracks share a key the
// later one in the list stands for it. The pointers refer into the given list, which must
// outlive the table.
using TrackTable = std::map<std::string, const Track*>;
TrackTable trackMap(const std::vector<Track>& tracks);

// The keys of a table in ascending byte order; walks over tables go in this order.
template <class Map>
std::vector<std::string> sortedKeys(const Map& table) {
  std::vector<std::string> keys;
  keys.reserve(table.size());
  for (const auto& entry : table) keys.push_back(entry.first);  // std::map is already ordered
  return keys;
}

// The value when it is not empty (no trimming), else the alternative.
std::string fallback(std::string_view value, std::string_view alternative);

// A record with the track fields filled: key, id, index, name ("Untitled" when empty), type,
// and the number shown to the user (Index+1 for audio, MIDI and group tracks, else 0).
SemanticChange baseTrackChange(std::string_view kind, std::string_view action, const Track& track);

// baseTrackChange plus the clip's id, name ("Untitled" when empty) and type. A track without a
// real name takes the clip's track name ("unknown track" when that is empty) and a track
// without type the clip's type.
SemanticChange baseClipChange(std::string_view kind, std::string_view action, const ArrangementClip& clip,
                              const Track& track);

// A "clip-setting" record (changed, bucket 6, count 1) placed at the clip's position.
SemanticChange clipSettingSemanticChange(std::string_view setting, std::string_view before, std::string_view after,
                                         const ArrangementClip& clip, const Track& track);

// The track a clip belongs to in one version: by track id, else by name and index (any index
// when the clip's index is 0), else a stand-in made from the clip. Only ID, Index, Type and
// Name of the result are filled: they are all that a clip record reads, and copying whole
// tracks (devices and parameters) per clip would cost more than the comparison itself.
// Among several matching tracks the first in key order is taken, in both versions alike.
Track trackForClip(const ArrangementClip& clip, const TrackTable& tracks);

// The number shown for a 0-based index (track 3, position 2). Indexes also come from stored set
// models, so the largest one wraps around instead of overflowing.
int64_t oneBased(int64_t index);

// "1 clip", "0 clips", "2 clips".
std::string countLabel(int64_t n, std::string_view singular, std::string_view plural);

// The text with its first letter upper-cased ("added" gives "Added"). Actions are ASCII words.
std::string titleWord(std::string_view text);

// A stored text read as a number: the whole text must be a decimal (or hexadecimal) floating
// point literal, without surrounding blanks and within the 64-bit range. The words for
// infinity and not-a-number are refused: positions and previews end up in stored JSON, which
// cannot hold them, so such a text counts as no number at all.
std::optional<double> parseFloat(std::string_view text);

// The position of a clip: its Time as a start beat with its bar label, or the zero position
// when the Time does not read as a number.
SemanticPosition clipPosition(const ArrangementClip& clip);

// Bar label of a beat, 4 beats to a bar from bar 1: 0 gives "1", 18 gives "5.3", 17.5 gives
// "5.2.5"; a negative beat is labelled with the number itself.
std::string barLabel(double beat);

// Two digits after the point, then trailing zeros and point removed: 120, 2.5, -0.
std::string formatFloat(double v);

// Positions without a bar label are never listed.
void appendPosition(std::vector<SemanticPosition>& list, const SemanticPosition& position);
void appendPositions(std::vector<SemanticPosition>& list, const std::vector<SemanticPosition>& positions);

// Stable sort by start beat.
void sortPositions(std::vector<SemanticPosition>& list);
// Keeps the first of the positions whose start beats agree to six decimals, order kept.
std::vector<SemanticPosition> compactPositions(const std::vector<SemanticPosition>& list);
// The positions of the beats, sorted and compacted as sortPositions and compactPositions make
// them; a position depends on its beat alone, so only the kept beats are labelled.
std::vector<SemanticPosition> beatPositions(std::vector<double> beats);

// " at bar 5", " at bars 1, 5", " from bar 1 to bar 9" (more than eight), or "".
std::string positionsPhrase(const std::vector<SemanticPosition>& list);

}  // namespace ableton
