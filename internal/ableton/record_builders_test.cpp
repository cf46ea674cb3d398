/*
 * Checks the record helpers against small tables of inputs and wanted results, from track fields
 * through number and bar texts to position lists and phrases. Each test builds its own tracks and
 * clips, so none depends on another. Where a shortcut exists in the code, the tests compare it
 * with the plain route: sorted against unsorted lists, and beats labelled late against beats
 * labelled first. Letters used as bar labels are mere tags that show which of several equal beats
 * was kept.
 */
#include "internal/ableton/record_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "internal/ableton/semantic_change_json.h"

namespace ableton {
namespace {

Track track(int64_t index, std::string id, std::string type, std::string name) {
  Track t;
  t.Index = index;
  t.ID = std::move(id);
  t.Type = std::move(type);
  t.Name = std::move(name);
  return t;
}

// The last column is the number shown: index 2 of an audio track gives 3, while return and main
// tracks give 0 whatever their index. The key column covers a track with an id ("audio:12"), one
// without ("midi:0:") and the plain "main".
TEST(RecordBuilders, BaseTrackChangeFieldsAndNumbers) {
  struct Case {
    Track track;
    const char* key;
    const char* name;
    int64_t number;
  };
  const Case cases[] = {
      {track(2, "12", "audio", "Bass"), "audio:12", "Bass", 3},
      {track(0, "", "midi", ""), "midi:0:", "Untitled", 1},
      {track(4, "9", "group", "Drums"), "group:9", "Drums", 5},
      {track(6, "20", "return", "A"), "return:20", "A", 0},
      {track(7, "", "main", "Main"), "main", "Main", 0},
  };
  for (const auto& c : cases) {
    const auto r = baseTrackChange("device", "added", c.track);
    EXPECT_EQ(r.Kind, "device");
    EXPECT_EQ(r.Action, "added");
    EXPECT_EQ(r.TrackKey, c.key);
    EXPECT_EQ(r.TrackID, c.track.ID);
    EXPECT_EQ(r.TrackIndex, c.track.Index);
    EXPECT_EQ(r.TrackName, c.name);
    EXPECT_EQ(r.TrackType, c.track.Type);
    EXPECT_EQ(r.TrackNumber, c.number) << c.key;
  }
  // A return track's record leaves "trackNumber" out of its JSON.
  auto json = base::json::marshal(baseTrackChange("track", "added", track(6, "20", "return", "A")));
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->find("trackNumber"), std::string::npos);
}

// First the track has neither name nor type, so both come from the clip. Then a named track keeps
// its own name, and last a track called "Untitled" with a clip that has no track name ends at
// "unknown track".
TEST(RecordBuilders, BaseClipChangeFallsBackToTheClipsTrack) {
  ArrangementClip clip;
  clip.ID = "44";
  clip.Type = "audio";
  clip.TrackName = "Vox";
  auto r = baseClipChange("clip", "added", clip, track(1, "3", "", ""));
  EXPECT_EQ(r.ClipID, "44");
  EXPECT_EQ(r.ClipName, "Untitled");
  EXPECT_EQ(r.ClipType, "audio");
  EXPECT_EQ(r.TrackName, "Vox");
  EXPECT_EQ(r.TrackType, "audio");
  EXPECT_EQ(r.TrackNumber, 0);  // the number follows the track's own (empty) type

  clip.TrackName = "";
  clip.Name = "Hook";
  r = baseClipChange("clip", "added", clip, track(1, "3", "midi", "Keys"));
  EXPECT_EQ(r.TrackName, "Keys");
  EXPECT_EQ(r.ClipName, "Hook");
  r = baseClipChange("clip", "added", clip, track(1, "3", "midi", "Untitled"));
  EXPECT_EQ(r.TrackName, "unknown track");
}

// Time "18" must appear both in the list and as the after position. The second half shows that an
// unreadable time empties the list while the after position is still set, with no bar text.
TEST(RecordBuilders, ClipSettingRecord) {
  ArrangementClip clip;
  clip.Name = "Loop";
  clip.Type = "midi";
  clip.Time = "18";
  auto r = clipSettingSemanticChange("loop", "off", "on", clip, track(0, "1", "midi", "Keys"));
  EXPECT_EQ(r.Kind, "clip-setting");
  EXPECT_EQ(r.Action, "changed");
  EXPECT_EQ(r.sortBucket, 6);
  EXPECT_EQ(r.Setting, "loop");
  EXPECT_EQ(r.Before, "off");
  EXPECT_EQ(r.After, "on");
  EXPECT_EQ(r.Count, 1);
  ASSERT_EQ(r.Positions.size(), 1u);
  EXPECT_EQ(r.Positions[0].Bar, "5.3");
  EXPECT_EQ(r.AfterPosition.StartBeat, 18);

  clip.Time = " 18";  // not a number without trimming: the zero position, not listed
  r = clipSettingSemanticChange("loop", "off", "on", clip, track(0, "1", "midi", "Keys"));
  EXPECT_TRUE(r.Positions.empty());
  EXPECT_EQ(r.AfterPosition.Bar, "");
}

TEST(RecordBuilders, TrackForClip) {
  const std::vector<Track> tracks = {track(0, "5", "audio", "Drums"), track(1, "", "midi", "Keys"),
                                     track(2, "", "midi", "Keys"), track(3, "8", "audio", "Vox")};
  // The table points into the tracks vector, so the vector is a named local that lives as long as
  // the table.
  const TrackTable table = trackMap(tracks);
  struct Case {
    std::string trackID;
    int64_t trackIndex;
    std::string trackName;
    std::string clipType;
    int64_t wantIndex;
    std::string wantName;
    std::string wantType;
  };
  const Case cases[] = {
      {"8", 3, "ignored", "audio", 3, "Vox", "audio"},      // by id
      {"99", 2, "Keys", "midi", 2, "Keys", "midi"},         // unknown id: by name and index
      {"", 1, "Keys", "midi", 1, "Keys", "midi"},           // by name and index
      {"", 0, "Vox", "audio", 3, "Vox", "audio"},           // index 0 matches any index
      {"", 5, "Gone", "audio", 5, "Gone", "audio"},         // stand-in made from the clip
      {"", 2, "Drums", "midi", 2, "Drums", "midi"},         // name matches, index does not
  };
  for (const auto& c : cases) {
    ArrangementClip clip;
    clip.TrackID = c.trackID;
    clip.TrackIndex = c.trackIndex;
    clip.TrackName = c.trackName;
    clip.Type = c.clipType;
    const Track t = trackForClip(clip, table);
    EXPECT_EQ(t.Index, c.wantIndex) << c.trackName;
    EXPECT_EQ(t.Name, c.wantName);
    EXPECT_EQ(t.Type, c.wantType);
  }
}

// Both tracks have the key "audio:5", so the table has one entry and it points to the second.
TEST(RecordBuilders, TrackMapLaterTrackWins) {
  const std::vector<Track> tracks = {track(0, "5", "audio", "First"), track(1, "5", "audio", "Second")};
  const auto table = trackMap(tracks);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("audio:5")->Name, "Second");
}

TEST(RecordBuilders, WordsAndCounts) {
  EXPECT_EQ(countLabel(1, "clip", "clips"), "1 clip");
  EXPECT_EQ(countLabel(0, "clip", "clips"), "0 clips");
  EXPECT_EQ(countLabel(2, "clip", "clips"), "2 clips");
  EXPECT_EQ(titleWord("added"), "Added");
  EXPECT_EQ(titleWord(""), "");
  EXPECT_EQ(fallback("", "Untitled"), "Untitled");
  EXPECT_EQ(fallback(" ", "Untitled"), " ");
  // Keys sort by byte value, so the capital "B" comes before "a".
  const std::map<std::string, int> table = {{"b", 1}, {"a", 2}, {"B", 3}};
  EXPECT_EQ(sortedKeys(table), (std::vector<std::string>{"B", "a", "b"}));
}

// The hexadecimal "0x1p4" is 1 times 2 to the 4th, 16. An empty optional stands for a refusal:
// blanks on either side, words, infinities, NaN and the out-of-range "1e999".
TEST(RecordBuilders, ParseFloat) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"0", 0.0},       {"17.5", 17.5},      {"-2", -2.0},          {"1e3", 1000.0},   {"0x1p4", 16.0},
      {" 1", {}},       {"1 ", {}},          {"", {}},              {"abc", {}},       {"inf", {}},
      {"NaN", {}},      {"1e999", {}},       {"+Infinity", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFloat(c.text), c.want) << c.text;
}

// The values near a bar line try the tolerance from both sides: 4.0000001 and 3.9999999 both read
// "2", while 3.99 is too far off and stays in bar 1 as "1.4.99". The last value has a bar number
// too large for int64_t.
TEST(RecordBuilders, BarLabels) {
  struct Case {
    double beat;
    const char* want;
  };
  const Case cases[] = {
      {0, "1"},       {16, "5"},        {18, "5.3"},      {17.5, "5.2.5"}, {-2, "-2"},      {-0.5, "-0.5"},
      {3, "1.4"},     {4.0000001, "2"}, {1.25, "1.2.25"}, {15.9999999, "5"}, {3.9999999, "2"}, {3.99, "1.4.99"},
      {1e20, "25000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(barLabel(c.beat), c.want) << c.beat;
  // Values that no set holds must still give some label without failing.
  EXPECT_FALSE(barLabel(std::numeric_limits<double>::infinity()).empty());
  // NaN fails each comparison in barLabel and falls through to its last line, which still returns
  // text.
  EXPECT_FALSE(barLabel(std::nan("")).empty());
}

TEST(RecordBuilders, FormatFloat) {
  struct Case {
    double v;
    const char* want;
  };
  // 1.005 is stored slightly below its decimal value, so it rounds down to "1.00" and prints as
  // "1". 0.125 is an exact tie and goes to the even digit, "0.12". A small negative value keeps
  // its sign as "-0".
  const Case cases[] = {{120, "120"}, {2.5, "2.5"}, {-0.001, "-0"}, {1.005, "1"}, {0.125, "0.12"},
                        {100, "100"}, {3.14159, "3.14"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.v), c.want) << c.v;
}

// Beat 0 and an unreadable time are told apart by the bar text alone: "1" for the first, empty for
// the second.
TEST(RecordBuilders, ClipPosition) {
  ArrangementClip clip;
  clip.Time = "0";
  auto p = clipPosition(clip);
  EXPECT_EQ(p.StartBeat, 0);
  EXPECT_EQ(p.Bar, "1");
  clip.Time = "nan";
  p = clipPosition(clip);
  EXPECT_EQ(p.Bar, "");
  clip.Time = "";
  EXPECT_EQ(clipPosition(clip).Bar, "");
}

// Labels the beats in the given order, without sorting or dropping repeats, so the phrase tests
// control the list exactly.
std::vector<SemanticPosition> at(std::initializer_list<double> beats) {
  std::vector<SemanticPosition> list;
  for (double b : beats) list.push_back({b, barLabel(b)});
  return list;
}

TEST(RecordBuilders, PositionLists) {
  std::vector<SemanticPosition> list;
  appendPosition(list, {0, ""});
  // The entry without a bar text is dropped; the other two keep their given order, 8 before 0,
  // because appending does not sort.
  appendPositions(list, {{8, "3"}, {4, ""}, {0, "1"}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Bar, "3");

  // The two entries at beat 8 must stay in the order "a", "c", which only a stable sort promises.
  std::vector<SemanticPosition> toSort = {{8, "a"}, {0, "b"}, {8, "c"}, {0.0000001, "d"}};
  sortPositions(toSort);
  EXPECT_EQ(toSort[0].Bar, "b");
  EXPECT_EQ(toSort[1].Bar, "d");
  EXPECT_EQ(toSort[2].Bar, "a");
  EXPECT_EQ(toSort[3].Bar, "c");
  const auto compacted = compactPositions(toSort);
  ASSERT_EQ(compacted.size(), 2u);  // 0 and 0.0000001 agree to six decimals
  EXPECT_EQ(compacted[0].Bar, "b");
  EXPECT_EQ(compacted[1].Bar, "a");
}

// Sorted and unsorted lists compact alike: the first of every six-decimal text is kept, even
// where the two texts of zero alternate in a sorted list.
TEST(RecordBuilders, CompactPositionsKeepsTheFirstOfEveryText) {
  struct Case {
    std::vector<SemanticPosition> list;
    std::vector<std::string> kept;
  };
  // The second list counts as sorted although its zero signs alternate, and keeps one entry for
  // each zero text. In the last, 1.0000004 reads "1.000000" while 1.0000006 and 1.0000014 both
  // read "1.000001", so "c" goes.
  const std::vector<Case> cases = {
      {{{0, "a"}, {0.0000001, "b"}, {4, "c"}, {4, "d"}, {8, "e"}}, {"a", "c", "e"}},
      {{{-0.0000001, "a"}, {0.0, "b"}, {-0.0, "c"}, {0.0, "d"}, {-0.0, "e"}, {1, "f"}}, {"a", "b", "f"}},
      {{{8, "a"}, {0, "b"}, {8, "c"}, {0.0000001, "d"}}, {"a", "b"}},
      {{{1.0000004, "a"}, {1.0000006, "b"}, {1.0000014, "c"}}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& position : compactPositions(c.list)) kept.push_back(position.Bar);
    EXPECT_EQ(kept, c.kept) << c.list.front().Bar << " " << c.list.size();
  }
}

// Positions made from beats alone are the labelled, sorted and compacted positions of those beats.
TEST(RecordBuilders, BeatPositionsAreSortedCompactedPositions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The cases cover no beats, unsorted beats with a near repeat, both zeros mixed, beats that
  // differ only past the sixth decimal, and a NaN, which sends beatPositions down its plain route.
  const std::vector<std::vector<double>> cases = {
      {}, {16, 0, 17.5, 16.0000001, 4}, {0.0, -0.0, 0.0, 8, -0.0}, {1.0000006, 1.0000004, 1.0000014}, {8, nan, 0, 8}};
  for (const auto& beats : cases) {
    std::vector<SemanticPosition> labelled;
    for (double beat : beats) appendPosition(labelled, {beat, barLabel(beat)});
    sortPositions(labelled);
    const auto expected = compactPositions(labelled);
    const auto got = beatPositions(beats);
    ASSERT_EQ(got.size(), expected.size()) << beats.size();
    for (size_t i = 0; i < got.size(); ++i) {
      // Signs are compared because 0.0 == -0.0 holds and would hide a swapped pair of zeros.
      EXPECT_EQ(std::signbit(got[i].StartBeat), std::signbit(expected[i].StartBeat)) << i;
      EXPECT_EQ(got[i].Bar, expected[i].Bar) << i;
    }
  }
}

// Eight beats are the longest list spelled out and nine the shortest range. Repeated bars are
// printed as given, since thinning is left to compactPositions.
TEST(RecordBuilders, PositionsPhrase) {
  EXPECT_EQ(positionsPhrase({}), "");
  EXPECT_EQ(positionsPhrase(at({16})), " at bar 5");
  EXPECT_EQ(positionsPhrase(at({0, 16})), " at bars 1, 5");
  EXPECT_EQ(positionsPhrase({{0, "1"}, {0, "1"}}), " at bars 1, 1");
  EXPECT_EQ(positionsPhrase(at({0, 4, 8, 12, 16, 20, 24, 28})), " at bars 1, 2, 3, 4, 5, 6, 7, 8");
  EXPECT_EQ(positionsPhrase(at({0, 4, 8, 12, 16, 20, 24, 28, 32})), " from bar 1 to bar 9");
}

}  // namespace
}  // namespace ableton
