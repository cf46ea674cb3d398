// The list's rows: history ages against an injected now, snapshot rows, change rows with their
// tags, colours, duplicates and sizes; a user's text in any sentence of ours stands in an isolate.
#include "plugin/editor/ListRows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "plugin/helper/HelperPortHolder.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

// U+2068 opens an isolate whose direction comes from the first strong character inside it, and
// U+2069 closes it, so the text between them cannot turn the order of what stands around it.
const juce::String firstStrongIsolate = juce::String::charToString(0x2068);
const juce::String popIsolate = juce::String::charToString(0x2069);

// Put together by hand and not through `isolatedUserText`, so the expected strings do not depend
// on the code under test.
juce::String isolated(const juce::String& text) { return firstStrongIsolate + text + popIsolate; }

// A fixed instant: the ages below are counted back from it and come out the same whenever the
// tests run.
const int64_t now = juce::Time::fromISO8601("2026-03-10T12:00:00Z").toMilliseconds();

// JUCE writes milliseconds into this form, so an age of 59999 ms is still just under the minute
// after the trip through text.
juce::String createdAgo(int64_t ms) { return juce::Time(now - ms).toISO8601(true); }

TEST(ListRowsTest, AgesReadAsAProducerSaysThem) {
  struct Case {
    int64_t ageMs;
    const char* text;
  };
  // The cases sit at the borders of the units, and a part of a unit is dropped: 6 days and 23
  // hours read as 6 days. The negative age is a snapshot dated after `now`, as two clocks that
  // disagree can give.
  const Case cases[] = {
      {30000, "just now"},
      {50000, "just now"},  // under a whole minute: never "0 min ago"
      {59999, "just now"},
      {60000, "1 min ago"},
      {59 * 60000, "59 min ago"},
      {3600000, "1 hour ago"},
      {2 * 3600000, "2 hours ago"},
      {86400000, "1 day ago"},
      {6 * 86400000 + 23 * 3600000, "6 days ago"},
      {-60000, "just now"},
  };
  for (const auto& c : cases) EXPECT_EQ(relativeCreationTime(createdAgo(c.ageMs), now), c.text) << c.ageMs;
  // Seven whole days is the first age that shows a date. The expected text comes from JUCE's own
  // local-time formatting, so the test holds in any time zone.
  const auto weekOld = juce::Time(now - 7 * int64_t{86400000});
  EXPECT_EQ(relativeCreationTime(weekOld.toISO8601(true), now), weekOld.toString(true, false, false, false));
  EXPECT_EQ(relativeCreationTime("last tuesday", now), "last tuesday");
  EXPECT_EQ(relativeCreationTime("", now), "");
}

TEST(ListRowsTest, AHistoryRowCarriesItsSnapshot) {
  CorvalenHistoryEntry entry;
  entry.id = "sha256:0123";
  entry.shortId = "0123456789";
  entry.files = 1;
  entry.createdAt = createdAgo(120000);
  auto row = historyRow(entry, now);
  EXPECT_EQ(row.tag, "012345");
  // The wording for an empty note is ours, so the detail carries it without an isolate, while
  // "drop" below is the user's text and gets one.
  EXPECT_EQ(row.primary, "Untitled snapshot");
  EXPECT_EQ(row.secondary, "1 file");
  EXPECT_EQ(row.trailing, "2 min ago");
  EXPECT_EQ(row.identifier, "sha256:0123");
  EXPECT_EQ(row.detail, "Note: Untitled snapshot\nFiles: 1 file\nCreated: 2 min ago\nSnapshot ID: sha256:0123");
  // Without an ID the detail has no Snapshot ID line. The short ID "abc" is under six characters
  // and becomes the tag whole.
  entry.id = {};
  entry.shortId = "abc";
  entry.files = 0;
  entry.createdAt = "soon";
  entry.message = "drop";
  row = historyRow(entry, now);
  EXPECT_EQ(row.tag, "abc");
  EXPECT_EQ(row.secondary, "0 files");
  EXPECT_EQ(row.detail, "Note: " + isolated("drop") + "\nFiles: 0 files\nCreated: soon");
}

TEST(ListRowsTest, ChangeTextsAreTaggedAndColouredByTheirStart) {
  struct Case {
    const char *text, *tag;
    juce::uint32 colour;
  };
  // Case and leading spaces do not matter, but the first word must match as a whole:
  // "bundledsample" is an edit and "unfroze" is not taken for "froze". A text with no known start
  // is an edit too.
  const Case cases[] = {
      {"Added track Bass", "added", 0xff5eead4},     {"BUNDLED sample kick.wav", "added", 0xff5eead4},
      {"  removed clip", "removed", 0xffee6b6b},     {"Deleted device", "removed", 0xffee6b6b},
      {"Renamed track", "renamed", 0xffdba34a},      {"Froze track 2", "frozen", 0xffdba34a},
      {"unfroze track 2", "unfrozen", 0xffdba34a},   {"Tempo changed", "edit", 0xffdba34a},
      {"bundledsample", "edit", 0xffdba34a},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tagFromSemantic(c.text), c.tag) << c.text;
    EXPECT_EQ(colourForChange(tagFromSemantic(c.text)).getARGB(), c.colour) << c.text;
  }
}

TEST(ListRowsTest, ChangeRowsDropDuplicatesButKeepEveryReadError) {
  CorvalenSemanticChange detail;
  detail.text = "Added track Bass";
  detail.trackNumber = 3;
  detail.trackName = "Bass";
  // Equal to `detail` except for case, so it gives no row of its own.
  CorvalenSemanticChange sameInOtherCase = detail;
  sameInOtherCase.text = "ADDED TRACK BASS";
  CorvalenSemanticChange withAutomation = detail;
  withAutomation.automation = juce::JSON::parse(R"({"points":[1,2]})");
  juce::Array<CorvalenSemanticChange> details{detail, sameInOtherCase, withAutomation};
  // The first text is already carried by a detail and the second is blank, so "Tempo changed"
  // alone adds a row.
  juce::StringArray texts{"Added track Bass", "   ", "Tempo changed"};

  CorvalenFileChange set;
  set.path = "Sets/Song.als";
  set.change = "modified";
  // The row shows the difference of the sizes: 3048 - 1000 = 2048 bytes, written "+2.0 KB".
  set.oldSize = 1000;
  set.newSize = 3048;
  CorvalenFileChange sample;
  sample.path = "Samples/kick.wav";
  sample.change = "added";
  sample.newSize = 1;
  CorvalenFileChange unnamed;
  unnamed.path = "notes.txt";
  unnamed.oldSize = 4096;
  unnamed.newSize = 2048;

  const auto rows = corvalenChangeRows(texts, details, {set, sample, unnamed}, {"bad set", "bad set"});
  // Two details, one plain text, three files and two read errors make 8. An assertion, since the
  // lines below index the rows.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].secondary, juce::String::fromUTF8("Track 3 \xc2\xb7 ") + isolated("Bass"));
  EXPECT_EQ(rows[0].detail, juce::String::fromUTF8("Track 3 \xc2\xb7 ") + isolated("Bass") + "\nAdded track Bass");
  EXPECT_TRUE(rows[1].automation.isObject()) << "other automation, another row";
  EXPECT_EQ(rows[2].primary, "Tempo changed");
  EXPECT_EQ(rows[2].secondary, "");
  EXPECT_EQ(rows[3].primary, "Project file updated");
  EXPECT_EQ(rows[3].secondary, "Sets/Song.als");
  EXPECT_EQ(rows[3].trailing, "+2.0 KB");
  EXPECT_EQ(rows[3].tagColour, juce::Colour(0xffdba34a));
  EXPECT_EQ(rows[4].primary, "kick.wav");
  EXPECT_EQ(rows[4].trailing, "+1 byte");
  EXPECT_EQ(rows[4].tagColour, juce::Colour(0xff5eead4));
  EXPECT_EQ(rows[5].tag, "edit");
  EXPECT_EQ(rows[5].trailing, "-2.0 KB");
  // `change` was left empty, so nothing stands before the colon and the tag falls back to "edit".
  EXPECT_TRUE(rows[5].detail.startsWith(": " + isolated("notes.txt") + "\nBefore: 4.0 KB\nAfter: 2.0 KB"));
  EXPECT_EQ(rows[6].tag, "parse");
  EXPECT_EQ(rows[7].tag, "parse") << "a read error that occurs twice gives two rows";

  CorvalenSemanticChange noTrack;
  noTrack.text = "x";
  // A name without a track number gives no label at all.
  noTrack.trackName = "Named";
  EXPECT_EQ(noTrack.trackLabel(), "");
}

// A right-to-left override in a user's text ("\u202eevil.exe\u202c snapshot" reads
// "exe.live snapshot") stays inside an isolate: the sentence's own words around it keep their
// order whatever the text holds.
TEST(ComposedTextTest, AUserTextNeverReordersTheSentenceAroundIt) {
  // The literal is split after the escape because a hex escape takes every hex digit that follows:
  // the "e" of "evil" would otherwise become part of it.
  const auto evil = juce::String::fromUTF8("\xe2\x80\xae" "evil.exe" "\xe2\x80\xac");
  CorvalenHistoryEntry entry;
  entry.shortId = "0123456789";
  entry.files = 2;
  entry.message = evil;
  CorvalenSemanticChange change;
  change.text = "Added track";
  change.trackNumber = 2;
  change.trackName = evil;
  CorvalenFileChange file;
  file.path = "Samples/" + evil;
  file.change = "added";
  CorvalenPortHolder holder;
  holder.found = true;
  holder.uid = ::getuid();
  holder.pid = 4242;
  holder.program = evil;
  // Each expected text includes the closing isolate, so an isolate left open fails even though the
  // start alone is compared.
  const struct {
    const char* where;
    juce::String composed;
    juce::String expected;
  } cases[] = {
      {"snapshot details", historyRow(entry, 0).detail, "Note: " + isolated(evil) + "\nFiles: 2 files"},
      {"track label", change.trackLabel(), juce::String::fromUTF8("Track 2 \xc2\xb7 ") + isolated(evil)},
      {"file details", fileChangeRow(file).detail, "ADDED: " + isolated("Samples/" + evil)},
      {"port holder", corvalenUnverifiedHelperMessage(holder, 47831),
       juce::String(corvalenUnverifiedHelperText) + " \"" + isolated(evil) + "\" (process 4242) is using Pelmo's port"},
      // The text's own isolates are balanced: a stray pop cannot close ours, an open one is closed.
      {"stray pop", isolatedUserText(popIsolate + evil), isolated(evil)},
      {"open isolate", isolatedUserText(juce::String::charToString(0x2067) + "x"),
       isolated(juce::String::charToString(0x2067) + "x" + popIsolate)},
      // A line break ends every isolate: each line of a note stands in its own.
      {"two lines", isolatedUserText("a\n" + evil), isolated("a") + "\n" + isolated(evil)},
      {"empty", isolatedUserText({}), isolated({})},
  };
  // Compared by its start, since some texts go on with lines that do not matter here, such as the
  // creation time.
  for (const auto& c : cases) EXPECT_TRUE(c.composed.startsWith(c.expected)) << c.where << ": " << c.composed;
}

}  // namespace
