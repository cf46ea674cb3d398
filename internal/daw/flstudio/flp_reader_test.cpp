/*
 * Builds small FL Studio projects in memory with FlpBuilder, parses them, and compares the tracks,
 * clips, notes, assets and warnings of the resulting session with values worked out by hand. Order
 * matters in the builder chains: an event describes the channel (64), pattern (65) or arrangement
 * (99) selected before it. In playlist records of the later layout, items from 20481 up name
 * patterns counted from 20480, smaller ones name channels, and the track field counts down, so 499
 * is the first track. Times are in ticks, 96 to a beat unless a test sets another value. Tests
 * that look up samples write real files into a temporary directory; the others need nothing but
 * bytes.
 */
#include "internal/daw/flstudio/flp_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "internal/daw/sample_files.h"
#include "internal/testing/flp_builder.h"
#include "internal/testing/temp_dir.h"

namespace daw::flstudio {
namespace {

using testing_support::FlpBuilder;
using testing_support::flpNote;
using testing_support::flpOldNote;
using testing_support::flpPlaylistItem;
using testing_support::flpTrackData;
using testing_support::le16;
using testing_support::le32;

// A failed parse is recorded without ending the test and yields an empty session, so callers must
// assert the number of tracks or clips before they index into them.
Session parseOK(const std::string& bytes, const std::string& root = "", std::string_view doc = "Song.flp") {
  auto s = ParseBytes(bytes, root, doc);
  EXPECT_TRUE(s.ok()) << s.error().message();
  return s.ok() ? *s : Session{};
}

TEST(FlpReader, MinimalFileGivesEmptySessionNamedAfterTheFile) {
  // With no events the file is just its two chunk heads: 8 bytes of tag and length, 6 bytes of
  // header and 8 bytes of tag and length for the data, 22 in all. This is also the shortest input
  // that is accepted; the malformed cases below cut it at 21.
  const std::string bytes = FlpBuilder().build();
  ASSERT_EQ(bytes.size(), 22u);
  const Session s = parseOK(bytes, "", "Beats/My Song.flp");
  EXPECT_EQ(s.Format, "pelmo-session");
  EXPECT_EQ(s.SchemaVersion, 1);
  EXPECT_EQ(s.SourceDAW, "fl-studio");
  EXPECT_EQ(s.SourceDocument, "Beats/My Song.flp");
  EXPECT_EQ(s.ProjectName, "My Song");
  EXPECT_EQ(s.Tempo, 0);
  EXPECT_TRUE(s.Tracks.empty());
  EXPECT_TRUE(s.Assets.empty());
}

TEST(FlpReader, MalformedFilesGiveTheirErrors) {
  // The single event makes the data chunk non-empty. The replacements below rely on the fixed
  // offsets of a 6-byte header: file tag at 0, header length at 4, data tag at 14, data length at
  // 18.
  const std::string good = FlpBuilder().wordEvent(64, 1).build();
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string hugeHeader = good;
  hugeHeader.replace(4, 4, le32(0xFFFFFFFF));
  std::string noData = good;
  noData.replace(14, 4, "FLxx");
  std::string hugeData = good;
  hugeData.replace(18, 4, le32(0xFFFFFFFF));
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // The raw cases stop inside an event on purpose. 0x40 is event 64, whose value needs two bytes
  // and gets one; 0x9C is event 156, which needs four and gets two; 0xC2 is event 194, which
  // announces 5 bytes and has two. In the huge varint nine 0xFF bytes fill 63 bits and the last
  // byte the 64th, so the length is 2^64 - 1, and adding it to a position would wrap.
  const Case cases[] = {
      {"short", good.substr(0, 21), "not an FL Studio project"},
      {"empty", "", "not an FL Studio project"},
      {"magic", badMagic, "not an FL Studio project"},
      {"header past end", hugeHeader, "truncated FL Studio project"},
      {"header longer than file", FlpBuilder().headerLength(40).build().substr(0, 50), "truncated FL Studio project"},
      {"data tag", noData, "FL Studio data chunk missing"},
      {"data past end", hugeData, "truncated FL Studio event data"},
      {"varint unfinished", FlpBuilder().raw("\xC0\x80\x80").build(), "truncated FL Studio varint"},
      {"word cut", FlpBuilder().raw(std::string("\x40\x01", 2)).build(), "truncated FL Studio event value"},
      {"dword cut", FlpBuilder().raw("\x9C\x01\x02").build(), "truncated FL Studio event value"},
      {"data cut", FlpBuilder().raw("\xC2\x05" "ab").build(), "truncated FL Studio event value"},
      // A length of 2^63 and more must neither wrap the position nor be allocated.
      {"huge varint", FlpBuilder().raw("\xC2\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F").build(),
       "truncated FL Studio event value"},
  };
  // The assertion is fatal because the next line reads the error, which just a failed result has.
  // The first input that wrongly parses therefore ends the test, and the case name in the message
  // tells which one it was.
  for (const Case& c : cases) {
    auto s = ParseBytes(c.bytes, "", "x.flp");
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().message(), c.error) << c.name;
  }
  // Bits past the 64th of a length are dropped: this long varint is a length of 0.
  EXPECT_TRUE(ParseBytes(FlpBuilder().raw("\xC2\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01").build(), "",
                         "x.flp")
                  .ok());
}

TEST(FlpReader, LongerHeaderStillFindsDataAndPPQ) {
  // The header has four bytes more than usual, so the data chunk must be found through the
  // header's length, not at offset 14. At 48 ticks per beat the placement at tick 96 starts on
  // beat 2, the note at tick 48 on beat 1, and its 24 ticks last half a beat. With the value 96
  // each of these would come out half as large.
  const std::string bytes = FlpBuilder()
                                .headerLength(10)
                                .ppq(48)
                                .wordEvent(65, 1)
                                .dataEvent(224, flpNote(48, 24, 60, 100))
                                .dataEvent(233, flpPlaylistItem(96, 20481, 0, 499))
                                .build();
  const Session s = parseOK(bytes);
  ASSERT_EQ(s.Tracks.size(), 1u);
  ASSERT_EQ(s.Tracks[0].Clips.size(), 1u);
  EXPECT_EQ(s.Tracks[0].Clips[0].StartBeats, 2);
  ASSERT_EQ(s.Tracks[0].Clips[0].MidiNotes.size(), 1u);
  EXPECT_EQ(s.Tracks[0].Clips[0].MidiNotes[0].TimeBeats, 1);
  EXPECT_EQ(s.Tracks[0].Clips[0].MidiNotes[0].LengthBeats, 0.5);
}

TEST(FlpReader, PatternsNotesTempoAndTicks) {
  // Tempo is stored in thousandths, so 128000 is 128 beats per minute. The note data ends in four
  // stray bytes, less than one 24-byte record; they must be dropped without spoiling the two notes
  // before them. Items 20483 and 20487 place patterns 3 and 7, and pattern 7 is described nowhere
  // in the file.
  const std::string bytes = FlpBuilder()
                                .ppq(0)  // read as 96
                                .dwordEvent(156, 128000)
                                .dataEvent(224, flpNote(0, 96, 1, 1))  // no pattern yet: ignored
                                .wordEvent(65, 0)
                                .dataEvent(224, flpNote(0, 96, 2, 2))  // pattern 0 selects none: ignored
                                .wordEvent(65, 3)
                                .utf16Event(193, "Lead")
                                .dwordEvent(164, 384)
                                .dataEvent(224, flpNote(192, 100, 64, 110) + flpNote(-5, 0, 67, 255) + "tail")
                                .dataEvent(233, flpPlaylistItem(384, 20483, 0, 499) + flpPlaylistItem(0, 20487, 0, 499))
                                .build();
  const Session s = parseOK(bytes);
  EXPECT_EQ(s.Tempo, 128);
  ASSERT_EQ(s.Tracks.size(), 1u);
  const Track& t = s.Tracks[0];
  EXPECT_EQ(t.ID, "fl-track-1");
  EXPECT_EQ(t.Kind, "midi");
  EXPECT_EQ(t.Name, "Track 1");
  ASSERT_EQ(t.Clips.size(), 2u);
  // Clips keep the order of the playlist records and are not sorted by time: this one starts on
  // beat 4 and still comes before the clip at beat 0.
  const Clip& lead = t.Clips[0];
  EXPECT_EQ(lead.ID, "fl-pattern-3");
  EXPECT_EQ(lead.Name, "Lead");
  EXPECT_EQ(lead.Kind, "midi");
  EXPECT_EQ(lead.StartBeats, 4);
  EXPECT_EQ(lead.LengthBeats, 4);  // item length 0: the pattern's 384 ticks
  ASSERT_EQ(lead.MidiNotes.size(), 2u);
  EXPECT_EQ(lead.MidiNotes[0].Pitch, 64);
  EXPECT_EQ(lead.MidiNotes[0].TimeBeats, 2);
  // 100 ticks at 96 per beat are 1.0416666... beats. Beats are rounded to six decimals, which is
  // why an exact comparison works here.
  EXPECT_EQ(lead.MidiNotes[0].LengthBeats, 1.041667);
  EXPECT_EQ(lead.MidiNotes[0].Velocity, 110);
  EXPECT_EQ(lead.MidiNotes[0].OffVelocity, 64);
  EXPECT_EQ(lead.MidiNotes[0].ID, "");
  EXPECT_EQ(lead.MidiNotes[1].TimeBeats, 0);  // negative ticks give 0 beats
  // The velocity byte passes through as it is; values above MIDI's 127 are not clamped by the
  // reader.
  EXPECT_EQ(lead.MidiNotes[1].Velocity, 255);
  // An unknown pattern is an empty one named by its number.
  EXPECT_EQ(t.Clips[1].ID, "fl-pattern-7");
  EXPECT_EQ(t.Clips[1].Name, "Pattern 7");
  // The record's own length is 0 and there is no pattern length to fall back on, so the clip stays
  // at 0 beats.
  EXPECT_EQ(t.Clips[1].LengthBeats, 0);
  EXPECT_TRUE(t.Clips[1].MidiNotes.empty());
}

TEST(FlpReader, PlaylistRecordSizes) {
  struct Case {
    size_t bytes;
    size_t recordSize;
    size_t items;
  };
  // Without a version event the record size follows from the number of bytes. 64 and 96 divide by
  // 32 alone and 120 by 60 alone. 480 divides by both (15 records of 32 or 8 of 60), and 60 wins.
  // 130 divides by neither: it is read as two records of 60, and the last 10 bytes are ignored.
  for (const Case c : {Case{64, 32, 2}, Case{120, 60, 2}, Case{96, 32, 3}, Case{480, 60, 8}, Case{130, 60, 2}}) {
    std::string value;
    while (value.size() + c.recordSize <= c.bytes) value += flpPlaylistItem(0, 20481, 96, 499, c.recordSize);
    // Pads up to the size under test; just the 130-byte case has a remainder to fill, the others
    // are whole records already.
    value.resize(c.bytes, '\0');
    const Session s = parseOK(FlpBuilder().dataEvent(233, value).build());
    ASSERT_EQ(s.Tracks.size(), 1u) << c.bytes;
    EXPECT_EQ(s.Tracks[0].Clips.size(), c.items) << c.bytes;
  }
}

TEST(FlpReader, TracksAreCreatedDenselyAndNamedFromTrackEvents) {
  // The only placement has track field 497, so it lies on index 499 - 497 = 2, and the tracks
  // before it must exist although nothing is placed on them. Item 0 is below the pattern range and
  // so means channel 0, which has a sample but no name.
  const std::string bytes = FlpBuilder()
                                .wordEvent(64, 0)
                                .utf16Event(196, "Samples/kick.wav")
                                .dataEvent(238, flpTrackData(1))
                                .utf16Event(239, "Drums")
                                .dataEvent(238, flpTrackData(3))
                                .utf16Event(239, "  ")  // blank: the default name is used
                                .dataEvent(238, "")    // no number: ordinal + 1 = index 2
                                .dataEvent(233, flpPlaylistItem(0, 0, 192, 497))
                                .build();
  const Session s = parseOK(bytes);
  // The highest index in use decides the count: index 2 gives three tracks, with no gaps. Track
  // events alone add no tracks, they just name the ones the playlist needs.
  ASSERT_EQ(s.Tracks.size(), 3u);
  EXPECT_EQ(s.Tracks[0].Name, "Drums");
  EXPECT_TRUE(s.Tracks[0].Clips.empty());
  EXPECT_EQ(s.Tracks[1].Name, "Track 2");
  EXPECT_EQ(s.Tracks[2].Name, "Track 3");
  EXPECT_EQ(s.Tracks[2].ID, "fl-track-3");
  EXPECT_EQ(s.Tracks[2].SourceIndex, 2);
  ASSERT_EQ(s.Tracks[2].Clips.size(), 1u);
  const Clip& c = s.Tracks[2].Clips[0];
  EXPECT_EQ(c.ID, "fl-channel-0");
  // The channel has no name event, so the clip is called after the sample's file name without
  // folder and extension.
  EXPECT_EQ(c.Name, "kick");
  EXPECT_EQ(c.Kind, "audio");
  EXPECT_EQ(c.LengthBeats, 2);
  EXPECT_EQ(c.AudioRef, "Samples/kick.wav");
}

TEST(FlpReader, TrackNamesComeFromTheFirstNamedTrackOfEachIndex) {
  FlpBuilder b;
  b.dataEvent(238, flpTrackData(2)).utf16Event(239, " ");  // index 1, blank: not used
  b.dataEvent(238, flpTrackData(2)).utf16Event(239, "Bass");
  b.dataEvent(238, flpTrackData(2)).utf16Event(239, "Later Bass");  // index 1 is named already
  b.dataEvent(238, flpTrackData(1)).utf16Event(239, "Lead").utf16Event(239, "Keys");  // the last name counts
  b.dataEvent(238, flpTrackData(900)).utf16Event(239, "Far");  // beyond every playlist track
  // The five track events above have ordinals 0 to 4, and these thousand take 5 to 1004. None of
  // them reaches back to the four tracks in use, yet they move the ordinal on, so the next event
  // has ordinal 1005 and the default name "Track 1006" although its index is 2.
  for (int i = 0; i < 1000; ++i) b.dataEvent(238, "");          // unnamed: ordinals 5 and on
  b.dataEvent(238, flpTrackData(3));                             // index 2, default name "Track 1006"
  // Track field 496 is index 3, which makes four tracks. No event above describes index 3, so its
  // name comes from its position, "Track 4".
  b.dataEvent(233, flpPlaylistItem(0, 20481, 96, 499 - 3));
  const Session s = parseOK(b.build());
  ASSERT_EQ(s.Tracks.size(), 4u);
  EXPECT_EQ(s.Tracks[0].Name, "Keys");
  EXPECT_EQ(s.Tracks[1].Name, "Bass");
  EXPECT_EQ(s.Tracks[2].Name, "Track 1006");
  EXPECT_EQ(s.Tracks[3].Name, "Track 4");
}

TEST(FlpReader, PlaylistEdgeCases) {
  // The five records cover the fallbacks of a placement. The pattern's record has length 0 and
  // takes the pattern's 192 ticks, 2 beats. Channel 5 has no sample and channel 9 does not exist,
  // so both give no clip. Track field 600 would be index -101 and is held at 0, which puts a third
  // clip on the first track.
  const std::string bytes = FlpBuilder()
                                .wordEvent(64, 2)
                                .utf16Event(192, "Loop")
                                .utf16Event(196, "loop.wav")
                                .wordEvent(64, 5)  // a channel without sample: its items are skipped
                                .wordEvent(65, 1)
                                .dwordEvent(164, 192)
                                .dataEvent(233, flpPlaylistItem(0, 2, 96, 499) + flpPlaylistItem(96, 20481, 0, 499) +
                                                    flpPlaylistItem(0, 5, 96, 498) + flpPlaylistItem(0, 9, 96, 498) +
                                                    flpPlaylistItem(0, 2, 96, 600))  // negative index: track 0
                                .build();
  const Session s = parseOK(bytes);
  // The skipped records on field 498 still count towards the number of tracks, so index 1 exists
  // without clips.
  ASSERT_EQ(s.Tracks.size(), 2u);
  // The first clip placed on a track settles its kind; later clips of the other kind join it
  // without changing it.
  EXPECT_EQ(s.Tracks[0].Kind, "audio");  // the pattern arrived after an audio clip
  ASSERT_EQ(s.Tracks[0].Clips.size(), 3u);
  EXPECT_EQ(s.Tracks[0].Clips[0].Name, "Loop");
  EXPECT_EQ(s.Tracks[0].Clips[1].LengthBeats, 2);
  EXPECT_EQ(s.Tracks[0].Clips[2].ID, "fl-channel-2");
  EXPECT_TRUE(s.Tracks[1].Clips.empty());
  // With no clip to settle it, the kind of a track is audio.
  EXPECT_EQ(s.Tracks[1].Kind, "audio");
}

TEST(FlpReader, ChannelsBecomeTracksWithoutPlaylist) {
  // There is no playlist event at all, so each channel that has a sample gets a track of its own.
  // The tracks are ordered by channel number (3, 7, 8), not by the order in the file (7, 3, 4, 8),
  // and channel 4 is left out because there is nothing to play.
  const std::string bytes = FlpBuilder()
                                .wordEvent(64, 7)
                                .utf16Event(196, "/Users/me/Hat 01.wav")
                                .wordEvent(64, 3)
                                .utf16Event(192, "Snare")
                                .utf16Event(196, "snare.wav")
                                .wordEvent(64, 4)  // no sample
                                .wordEvent(64, 8)
                                .utf16Event(196, "snare.wav")  // same path: one asset
                                .build();
  const Session s = parseOK(bytes);
  ASSERT_EQ(s.Tracks.size(), 3u);
  EXPECT_EQ(s.Tracks[0].ID, "fl-channel-3");
  EXPECT_EQ(s.Tracks[0].Name, "Snare");
  EXPECT_EQ(s.Tracks[0].SourceIndex, 3);
  EXPECT_EQ(s.Tracks[1].ID, "fl-channel-7");
  EXPECT_EQ(s.Tracks[1].Name, "Hat 01");
  ASSERT_EQ(s.Tracks[1].Clips.size(), 1u);
  EXPECT_EQ(s.Tracks[1].Clips[0].ID, "fl-channel-7-clip");
  EXPECT_EQ(s.Tracks[1].Clips[0].StartBeats, 0);
  // No length is known without a placement, so the clip gets a fixed 4 beats.
  EXPECT_EQ(s.Tracks[1].Clips[0].LengthBeats, 4);
  EXPECT_EQ(s.Tracks[1].Clips[0].AudioRef, "/Users/me/Hat 01.wav");
  // Three tracks share two assets, since channels 3 and 8 name the same path. Assets follow the
  // order of the tracks, which puts channel 3's file first although channel 7 comes first in the
  // file.
  ASSERT_EQ(s.Assets.size(), 2u);
  EXPECT_EQ(s.Assets[0].Path, "snare.wav");
  EXPECT_EQ(s.Assets[0].ID, "snare.wav");
  EXPECT_EQ(s.Assets[0].Kind, "audio");
  EXPECT_EQ(s.Assets[0].SourcePath, "");  // no project root
  EXPECT_EQ(s.Assets[1].Path, "/Users/me/Hat 01.wav");
}

TEST(FlpReader, TextEvents) {
  // These texts carry no version, so the shape of the bytes decides. "Bass", a 0 and "junk" make 9
  // bytes: the length is odd and the second byte is not 0, so the value is 8-bit text and ends at
  // the 0.
  const std::string bytes = FlpBuilder()
                                .utf16Event(194, "")  // empty title keeps the file name
                                .wordEvent(64, 0)
                                .dataEvent(192, std::string("Bass\0junk", 9))
                                .dataEvent(196, "a.wav")
                                .build();
  const Session s = parseOK(bytes);
  EXPECT_EQ(s.ProjectName, "Song");
  ASSERT_EQ(s.Tracks.size(), 1u);
  EXPECT_EQ(s.Tracks[0].Name, "Bass");

  const Session titled = parseOK(FlpBuilder().utf16Event(194, "Nuit \xC3\xA9t\xC3\xA9").build());
  EXPECT_EQ(titled.ProjectName, "Nuit \xC3\xA9t\xC3\xA9");

  EXPECT_EQ(decodeFLString(""), "");
  // The second byte is 0, so this is read as UTF-16; the 0 unit after "B" ends the text, and the
  // "C" behind it must not appear.
  EXPECT_EQ(decodeFLString(std::string("A\0B\0\0\0C\0", 8)), "AB");
  EXPECT_EQ(decodeFLString(std::string("A\0B", 3)), "A");  // odd trailing byte dropped
  EXPECT_EQ(decodeFLString(testing_support::utf16le("A\xF0\x9F\x8E\xB5")), "A\xF0\x9F\x8E\xB5");
  // The unit after the lone surrogate is no partner for it and must survive as a character of its
  // own: one U+FFFD, then "x".
  EXPECT_EQ(decodeFLString(le16('A') + le16(0xD83C) + le16('x')), "A\xEF\xBF\xBDx");  // unpaired high surrogate
  EXPECT_EQ(decodeFLString(le16('A') + le16(0xDF75)), "A\xEF\xBF\xBD");              // lone low surrogate
  // A first byte of 0xFF can't occur in UTF-8, so the whole value is taken as Windows-1252, where
  // 0xFF is U+00FF.
  EXPECT_EQ(decodeFLString("\xFFplain"), "\xC3\xBFplain");                // 8-bit: Windows-1252
}

// Which texts are UTF-16 is said by the version that wrote the file: from FL Studio 11.5 on every
// text is, whatever its first character; before, texts are 8-bit (UTF-8 when valid, else
// Windows-1252). A file without a version is read by the shape of each text.
TEST(FlpReader, TextsAreReadAsTheirVersionWroteThem) {
  const std::string drums = "\xD0\x91\xD0\xB0\xD1\x80\xD0\xB0\xD0\xB1\xD0\xB0\xD0\xBD\xD1\x8B";  // Барабаны
  const std::string emoji = "\xF0\x9F\xA5\x81 Kit";
  // In the table, a literal with a hex escape is split before "Drums" because "D" is a hex digit
  // and would be drawn into the escape. In the files without a version, the Cyrillic and emoji
  // texts have a second byte other than 0, so they are recognised just by their even length and
  // closing 0 unit. In the last two rows a guess would go wrong: three UTF-16 units without that
  // closing 0, and the bytes 0x80 0x00, which would pass for the UTF-16 unit U+0080 instead of the
  // euro sign.
  const struct {
    const char* version;  // empty: no version event
    std::string value;
    std::string name;
  } cases[] = {
      {"20.8.4.2576", testing_support::utf16le(drums), drums},
      {"12.4.2.33", testing_support::utf16le(emoji), emoji},
      {"12.4.2.33", testing_support::utf16le("Bass"), "Bass"},
      {"", testing_support::utf16le(drums), drums},
      {"", testing_support::utf16le(emoji), emoji},
      {"", std::string("Bass\0", 5), "Bass"},
      {"11.1.0", std::string("Bass\0", 5), "Bass"},
      {"9.1.0", std::string("Caf\xE9 \x93" "Drums\x94\0", 13), "Caf\xC3\xA9 \xE2\x80\x9C" "Drums\xE2\x80\x9D"},
      {"9.1.0", drums + '\0', drums},  // 8-bit text that is valid UTF-8 is kept
      // Where the shape of the bytes misleads, the version decides: UTF-16 without its 0 unit,
      // 8-bit text whose second byte is its terminator.
      {"20.8.4.2576", le16(0x0411) + le16(0x0430) + le16(0x0441), "\xD0\x91\xD0\xB0\xD1\x81"},
      {"9.1.0", std::string("\x80\0", 2), "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.name);
    FlpBuilder b;
    // An empty version string leaves the event out altogether, so the reader has to go by the
    // shape of each text.
    if (*c.version != '\0') b.textEvent(199, c.version);
    // The same bytes serve as channel name, pattern name, track name and project title, so each
    // kind of text event goes through the same choice of encoding.
    b.wordEvent(64, 0).dataEvent(192, c.value).wordEvent(65, 1).dataEvent(193, c.value);
    b.dataEvent(238, flpTrackData(1)).dataEvent(239, c.value).dataEvent(194, c.value);
    // The placement has to suit the version or the clip would land on another track: FL Studio 11
    // counts its track field down from 198, and version 9 has 32-byte records. The second
    // character of the version is read just when the first is '1', so the empty version is not
    // read past its end.
    b.dataEvent(233, flpPlaylistItem(0, 20481, 96, *c.version == '1' && c.version[1] == '1' ? 198 : 499,
                                     *c.version == '9' ? 32 : 60));
    const Session s = parseOK(b.build());
    EXPECT_EQ(s.ProjectName, c.name);
    ASSERT_FALSE(s.Tracks.empty());
    // Version 9 rows take their names from the pattern or sample on them, as the older-versions
    // test below shows, so a name from a track event is expected just for the others.
    if (*c.version != '9') {
      EXPECT_EQ(s.Tracks[0].Name, c.name);
    }
    ASSERT_FALSE(s.Tracks[0].Clips.empty());
    EXPECT_EQ(s.Tracks[0].Clips[0].Name, c.name);
  }
}

// FL Studio 8 writes 20-byte note records: the key in one byte (the fine pitch after it) and the
// velocity at byte 17. Notes are read once the version is known, wherever its event lies.
TEST(FlpReader, FLStudio8NotesAreReadInTheirOwnLayout) {
  std::string six;
  for (int i = 0; i < 6; ++i) six += flpOldNote(i * 48, 48, static_cast<uint8_t>(67 + i), 97);
  ASSERT_EQ(six.size(), 120u);  // also five 24-byte records: only the version tells them apart
  // The version event comes last on purpose: notes decoded as soon as their event is met would be
  // cut into 24-byte records. The playlist record is written by hand in the 28-byte layout. Its
  // bytes 12 and 14 hold 0xE6 and 0x03, together 0x03E6 or 998, and 999 - 998 gives pattern 1.
  const auto bell = [&](const char* version) {
    return FlpBuilder()
        .wordEvent(65, 1)
        .textEvent(193, "Intro Bell")
        .dataEvent(224, six)
        .dataEvent(233, std::string(28, '\0').replace(4, 2, le16(0)).replace(12, 1, "\xE6").replace(14, 1, "\x03"))
        .textEvent(199, version)
        .build();
  };
  const Session s = parseOK(bell("8.0.0"));
  ASSERT_EQ(s.Tracks.size(), 1u);
  ASSERT_EQ(s.Tracks[0].Clips.size(), 1u);
  const std::vector<MidiNote>& notes = s.Tracks[0].Clips[0].MidiNotes;
  ASSERT_EQ(notes.size(), 6u);
  for (size_t i = 0; i < notes.size(); ++i) {
    // Any other record size would shift the key byte after the first note, so the rising keys 67
    // to 72 prove the 20-byte step for the whole run.
    EXPECT_EQ(notes[i].Pitch, 67 + static_cast<int64_t>(i));
    EXPECT_EQ(notes[i].TimeBeats, 0.5 * static_cast<double>(i));
    EXPECT_EQ(notes[i].LengthBeats, 0.5);
    EXPECT_EQ(notes[i].Velocity, 97);
  }
  // Five 24-byte notes are 120 bytes as well, the same size as the six old notes above. With
  // version 9.0.3 the same number of bytes must give five notes.
  std::string five;
  for (int i = 0; i < 5; ++i) five += flpNote(i * 96, 96, static_cast<uint16_t>(60 + i), 100);
  const Session nine = parseOK(FlpBuilder()
                                   .textEvent(199, "9.0.3")
                                   .wordEvent(65, 1)
                                   .dataEvent(224, five)
                                   .dataEvent(233, flpPlaylistItem(0, 20481, 0, 998 - 1, 32))
                                   .build());
  ASSERT_EQ(nine.Tracks.size(), 1u);
  ASSERT_EQ(nine.Tracks[0].Clips[0].MidiNotes.size(), 5u);
  EXPECT_EQ(nine.Tracks[0].Clips[0].MidiNotes[4].Pitch, 64);
}

// FL Studio 12.9 and later keep several arrangements, each with its own playlist and tracks; the
// session holds the one FL Studio shows (event 100), else the first, and names the others.
TEST(FlpReader, TheArrangementFLStudioShowsIsConvertedAndTheOthersNamed) {
  // Builds one project with three arrangements: the first with four clips on three tracks, the
  // second with two clips on one track, the third empty. The argument is the value of event 100,
  // and with none given the event is left out. Each event 99 selects the arrangement that the
  // name, playlist and track events after it belong to.
  const auto project = [](std::optional<uint16_t> current) {
    FlpBuilder b;
    b.textEvent(199, "20.8.3.2304").wordEvent(65, 1).utf16Event(193, "Green").wordEvent(65, 4);
    b.wordEvent(99, 0).utf16Event(241, "1st arrangement");
    b.dataEvent(233, flpPlaylistItem(0, 20481, 1536, 499, 32) + flpPlaylistItem(0, 20484, 1152, 498, 32) +
                         flpPlaylistItem(1536, 20481, 384, 499, 32) + flpPlaylistItem(0, 20481, 384, 497, 32));
    b.dataEvent(238, flpTrackData(1)).utf16Event(239, "Lead");
    b.wordEvent(99, 1).utf16Event(241, "2nd arrangement");
    b.dataEvent(233, flpPlaylistItem(0, 20484, 384, 499, 32) + flpPlaylistItem(384, 20484, 384, 499, 32));
    b.dataEvent(238, flpTrackData(1)).utf16Event(239, "Min Size");
    b.wordEvent(99, 2).utf16Event(241, "Empty");
    if (current) b.wordEvent(100, *current);
    return b.build();
  };
  const Session second = parseOK(project(1));
  // One track and not three: neither the clips nor the track names of the first arrangement may
  // leak into the one converted.
  ASSERT_EQ(second.Tracks.size(), 1u);
  EXPECT_EQ(second.Tracks[0].Name, "Min Size");
  EXPECT_EQ(second.Tracks[0].Clips.size(), 2u);
  EXPECT_EQ(second.Warnings, std::vector<std::string>{"1 other arrangement with 4 clips: \"1st arrangement\" "
                                                      "(\"2nd arrangement\", the one FL Studio shows, was converted)"});
  const Session first = parseOK(project(std::nullopt));
  // Fields 499, 498 and 497 make three tracks. The track event of the second arrangement also
  // speaks of track 1, so the name "Lead" shows that names are kept apart for each arrangement.
  ASSERT_EQ(first.Tracks.size(), 3u);
  EXPECT_EQ(first.Tracks[0].Name, "Lead");
  EXPECT_EQ(first.Tracks[0].Clips.size(), 2u);
  // The wording differs from the case above: without event 100 the file does not say which
  // arrangement is shown, so the warning says "the first".
  EXPECT_EQ(first.Warnings, std::vector<std::string>{"1 other arrangement with 2 clips: \"2nd arrangement\" "
                                                     "(\"1st arrangement\", the first, was converted)"});
  EXPECT_EQ(parseOK(project(0)).Warnings,
            std::vector<std::string>{"1 other arrangement with 2 clips: \"2nd arrangement\" "
                                     "(\"1st arrangement\", the one FL Studio shows, was converted)"});
  // The empty one holds nothing to lose; a number no arrangement has falls back to the first.
  EXPECT_EQ(parseOK(project(2)).Warnings.size(), 1u);
  EXPECT_EQ(parseOK(project(7)).Tracks[0].Name, "Lead");
}

// A pattern that plays several channels becomes one clip per channel, each on a track of its
// channel after the playlist track; notes of patterns never placed are named with their count.
TEST(FlpReader, PatternsSplitByChannelAndUnplacedNotesAreCounted) {
  // The last argument of each note is its channel. "Beat" plays channels 0 and 1 and must be
  // split, "Bass" plays channel 2 alone and stays whole. "Fill" (2 notes) and the unnamed pattern
  // 5 (1 note) are not in the playlist, which gives the 3 notes of 2 patterns in the warning.
  const std::string bytes =
      FlpBuilder()
          .textEvent(199, "24.1.1.4234")
          .wordEvent(64, 0).utf16Event(192, "Kick").utf16Event(196, "Samples/kick.wav")
          .wordEvent(64, 1).utf16Event(196, "C:\\Packs\\Snare 01.wav")
          .wordEvent(64, 2)
          .wordEvent(65, 1).utf16Event(193, "Beat")
          .dataEvent(224, flpNote(0, 24, 36, 100, 0) + flpNote(96, 24, 38, 90, 1) + flpNote(192, 24, 36, 100, 0))
          .wordEvent(65, 2).utf16Event(193, "Bass").dataEvent(224, flpNote(0, 96, 40, 100, 2))
          .wordEvent(65, 3).utf16Event(193, "Fill").dataEvent(224, flpNote(0, 24, 50, 100, 4) + flpNote(24, 24, 51, 100, 4))
          .wordEvent(65, 5).dataEvent(224, flpNote(0, 24, 50, 100, 1))
          .dataEvent(233, flpPlaylistItem(0, 20481, 384, 499) + flpPlaylistItem(384, 20481, 384, 499) +
                              flpPlaylistItem(0, 20482, 384, 498) + flpPlaylistItem(384, 20481, 384, 498))
          .dataEvent(238, flpTrackData(1)).utf16Event(239, "Drums")
          .dataEvent(238, flpTrackData(2)).utf16Event(239, "Low")
          .build();
  const Session s = parseOK(bytes);
  std::vector<std::string> tracks;
  // Flattens each track to one line, "ID name: clip@start beat/number of notes", so that a single
  // comparison covers order, placement and how the notes were shared out.
  for (const Track& t : s.Tracks) {
    std::string line = t.ID + " " + t.Name + ":";
    for (const Clip& c : t.Clips) line += " " + c.ID + "@" + std::to_string(static_cast<int>(c.StartBeats)) + "/" +
                                          std::to_string(c.MidiNotes.size());
    tracks.push_back(line);
  }
  // The track "Drums" is absent: its placements were all split, so no clip is left for it and just
  // its channel tracks remain. "Low" stays because the unsplit "Bass" clip lies on it. Channel
  // tracks repeat under each playlist track that needs them, hence the two "Kick" tracks with
  // different IDs. Positions of 384 ticks appear as beat 4.
  EXPECT_EQ(tracks, (std::vector<std::string>{
                        "fl-track-1-channel-0 Kick: fl-pattern-1-channel-0@0/2 fl-pattern-1-channel-0@4/2",
                        "fl-track-1-channel-1 Snare 01: fl-pattern-1-channel-1@0/1 fl-pattern-1-channel-1@4/1",
                        "fl-track-2 Low: fl-pattern-2@0/1",
                        "fl-track-2-channel-0 Kick: fl-pattern-1-channel-0@4/2",
                        "fl-track-2-channel-1 Snare 01: fl-pattern-1-channel-1@4/1",
                    }));
  // The channel plays a sample, but the track holds a pattern's notes, and that makes it a midi
  // track.
  EXPECT_EQ(s.Tracks[0].Kind, "midi");
  EXPECT_EQ(s.Tracks[0].Clips[0].Name, "Beat");
  EXPECT_EQ(s.Tracks[1].Clips[0].MidiNotes[0].Pitch, 38);
  EXPECT_EQ(s.Warnings, std::vector<std::string>{"3 notes of 2 patterns never placed in the playlist: Fill, Pattern 5"});
}

// A placement whose start the producer cut plays its pattern, or its sample, from there: bytes 24 to
// 31 of the record hold the part's start and end in ticks (whole numbers for a pattern, floats for
// a sample). FL Studio writes -1 for an uncut placement; zeros are no cut either.
TEST(FlpReader, CutPlacementsPlayThePartFLPlays) {
  const auto cut = [](std::string record, const std::string& startAndEnd) {
    return record.replace(24, 8, startAndEnd);
  };
  // Gives the four bytes of the float itself; converting the number to an integer would store 144
  // instead of the bit pattern the record holds.
  const auto f32 = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return le32(u);
  };
  std::string melody;
  const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
  // One note per beat, so the position of a note is also its index in the key table. The cut from
  // tick 384 to 768 plays beats 4 to 8, which are the last four keys: 67, 69, 71 and 72.
  for (int i = 0; i < 8; ++i) melody += flpNote(i * 96, 96, static_cast<uint16_t>(keys[i]), 100);
  const std::string bytes =
      FlpBuilder()
          .textEvent(199, "20.8.4.2576")
          .wordEvent(64, 0).utf16Event(196, "Samples/loop.wav")
          .wordEvent(65, 1).utf16Event(193, "Lead").dataEvent(224, melody)
          .dataEvent(233, cut(flpPlaylistItem(0, 20481, 384, 499), le32(384) + le32(768)) +
                              cut(flpPlaylistItem(384, 20481, 384, 499), le32(0xFFFFFFFF) + le32(0xFFFFFFFF)) +
                              flpPlaylistItem(768, 20481, 384, 499) +
                              cut(flpPlaylistItem(0, 0, 192, 498), f32(144.0f) + f32(336.0f)) +
                              cut(flpPlaylistItem(192, 0, 192, 498), f32(-1.0f) + f32(-1.0f)))
          .build();
  const Session s = parseOK(bytes);
  ASSERT_EQ(s.Tracks.size(), 2u);
  std::vector<std::string> played;
  // Note times are relative to the clip, so after a cut at beat 4 the key 67 must appear at 0, not
  // at 4. The strings carry six decimals because std::to_string prints a double that way.
  for (const Clip& c : s.Tracks[0].Clips) {
    std::string keysPlayed;
    for (const MidiNote& n : c.MidiNotes) keysPlayed += " " + std::to_string(n.Pitch) + "@" + std::to_string(n.TimeBeats);
    played.push_back(std::to_string(c.StartBeats) + ":" + keysPlayed);
  }
  EXPECT_EQ(played[0], "0.000000: 67@0.000000 69@1.000000 71@2.000000 72@3.000000");
  // Uncut, a placement plays its pattern from the start (its length ends it).
  EXPECT_THAT(played[1], ::testing::StartsWith("4.000000: 60@0.000000 62@1.000000 64@2.000000 65@3.000000"));
  EXPECT_THAT(played[2], ::testing::StartsWith("8.000000: 60@0.000000 62@1.000000 64@2.000000 65@3.000000"));
  ASSERT_EQ(s.Tracks[1].Clips.size(), 2u);
  // The part starts at tick 144 of the sample, 144 / 96 = 1.5 beats in, and lasts 336 - 144 = 192
  // ticks or 2 beats. Had the floats been read as whole numbers, both values would be far off.
  EXPECT_DOUBLE_EQ(s.Tracks[1].Clips[0].OffsetBeats, 1.5);
  EXPECT_DOUBLE_EQ(s.Tracks[1].Clips[0].LengthBeats, 2);
  EXPECT_DOUBLE_EQ(s.Tracks[1].Clips[1].OffsetBeats, 0);
}

TEST(FlpReader, ParseFileResolvesDocumentAndSamplesInsideTheRoot) {
  testing_support::TempDir dir;
  const auto root = dir.path() / "Project";
  testing_support::writeFile(root / "Samples" / "kick.wav", "kick");
  testing_support::writeFile(root / "snare.wav", "snare");
  // This file does exist, one level above the root. An empty source path for it below therefore
  // shows that the lookup stays inside the root, not merely that nothing was found.
  testing_support::writeFile(dir.path() / "secret.wav", "outside");
  const std::string bytes = FlpBuilder()
                                .wordEvent(64, 0)
                                .utf16Event(196, "Samples/kick.wav")
                                .wordEvent(64, 1)
                                .utf16Event(196, "C:/Old/Place/snare.wav")  // found by base name
                                .wordEvent(64, 2)
                                .utf16Event(196, "../secret.wav")  // outside the root: not resolved
                                .wordEvent(64, 3)
                                .utf16Event(196, "missing.wav")
                                .build();
  testing_support::writeFile(root / "Songs" / "Tune.flp", bytes);
  auto s = ParseFile((root / "Songs" / "Tune.flp").string(), root.string());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->SourceDocument, "Songs/Tune.flp");
  EXPECT_EQ(s->ProjectName, "Tune");
  // All four samples become assets, found or not. One that could not be resolved keeps its place
  // with an empty source path, so the indices below follow the channel numbers.
  ASSERT_EQ(s->Assets.size(), 4u);
  EXPECT_EQ(s->Assets[0].SourcePath, (root / "Samples" / "kick.wav").string());
  EXPECT_EQ(s->Assets[1].SourcePath, (root / "snare.wav").string());
  EXPECT_EQ(s->Assets[2].SourcePath, "");
  EXPECT_EQ(s->Assets[3].SourcePath, "");

  // Without a root the document is named by its base name, and no sample is looked up, not even
  // the one whose relative path would fit.
  auto noRoot = ParseFile((root / "Songs" / "Tune.flp").string(), "");
  ASSERT_TRUE(noRoot.ok());
  EXPECT_EQ(noRoot->SourceDocument, "Tune.flp");
  EXPECT_EQ(noRoot->Assets[0].SourcePath, "");

  auto missing = ParseFile((root / "nope.flp").string(), root.string());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotFound));
  EXPECT_EQ(missing.error().message(), "open " + (root / "nope.flp").string() + ": no such file or directory");

  // A directory must be reported as an error too, not read as an empty project.
  auto folder = ParseFile(root.string(), "");
  EXPECT_FALSE(folder.ok());
}

// Sample packs reuse numbered names in many folders: the file whose path agrees with the named
// one over the most folders from the end is the sample, whether the caller lists the project's
// files or the reader lists them itself.
TEST(FlpReader, SamplesAreFoundByTheLongestTrailingPath) {
  testing_support::TempDir dir;
  const auto root = dir.path() / "Beat";
  // The accent is a separate combining character here, while the project spells the name with the
  // single composed letter and "KICK" in capitals. The lookup must bridge both differences and
  // still return the name as it is on disk.
  const std::string nfd = "Cafe\xcc\x81 Kick.wav";
  for (const char* rel : {"Samples/Kick/01.wav", "Samples/Snare/01.wav", "Loops/A/02.wav", "Loops/B/02.wav"}) {
    testing_support::writeFile(root / rel, rel);
  }
  testing_support::writeFile(root / "Sounds" / nfd, "cafe");
  // "Snare\01.wav" agrees with Samples/Snare/01.wav over two parts and with Samples/Kick/01.wav
  // over one, so the first wins. "Loops\02.wav" agrees with both candidates over the file name
  // alone, since the folders next to it are A and B; the tie goes to the first path. For
  // "Kick\03.wav" a folder fits but no file has that name, so the result is empty.
  const std::string bytes = FlpBuilder()
                                .wordEvent(64, 0).utf16Event(196, "C:\\Packs\\Snare\\01.wav")
                                .wordEvent(64, 1).utf16Event(196, "C:\\Packs\\Kick\\01.wav")
                                .wordEvent(64, 2).utf16Event(196, "/Users/me/Sounds/Caf\xc3\xa9 KICK.wav")
                                .wordEvent(64, 3).utf16Event(196, "M:\\Loops\\02.wav")  // two fit: the first
                                .wordEvent(64, 4).utf16Event(196, "C:\\Packs\\Kick\\03.wav")
                                .build();
  const std::vector<std::string> expected = {(root / "Samples/Snare/01.wav").string(),
                                             (root / "Samples/Kick/01.wav").string(),
                                             (root / "Sounds" / nfd).string(), (root / "Loops/A/02.wav").string(), ""};
  const std::vector<std::string> listed = listProjectFiles(root.string());
  // Runs once with the list passed in and once with null, where the reader lists the root itself;
  // both must find the same files. The cast is needed because the elements of a braced list in a
  // range loop must share one type.
  for (const std::vector<std::string>* files : {&listed, static_cast<const std::vector<std::string>*>(nullptr)}) {
    auto s = ParseBytes(bytes, root.string(), "Beat.flp", files);
    ASSERT_TRUE(s.ok()) << s.error().message();
    std::vector<std::string> found;
    for (const Asset& a : s->Assets) found.push_back(a.SourcePath);
    EXPECT_EQ(found, expected);
  }
}

// Two folders that differ only in letter case fit a sample path alike; the one spelled as the
// project names it is the one meant, with no tie to tell.
TEST(FlpReader, TheExactSpellingWinsOverACaseTwin) {
  SampleFiles files({"/p/Samples/KICK/01.wav", "/p/Samples/Kick/01.wav", "/p/Samples/kick/01.wav"});
  // The numbers are positions in the list above. In the third row the extension is in capitals and
  // matches none of the three exactly, yet the folder "kick" still singles out index 2, so a
  // difference common to all twins does not stop the exact spelling from deciding.
  const struct {
    const char* reference;
    std::vector<size_t> closest;
  } cases[] = {
      {"C:\\Packs\\Samples\\Kick\\01.wav", {1}},
      {"C:\\Packs\\Samples\\KICK\\01.wav", {0}},
      {"Samples/kick/01.WAV", {2}},
      {"Samples/kIcK/01.wav", {0, 1, 2}},  // spelled like none: every twin fits alike
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(files.closest(c.reference), c.closest);
  }
}

TEST(FlpReader, SamplesResolveUnderARelativeRoot) {
  testing_support::TempDir dir;
  const auto project = dir.path() / "Project";
  testing_support::writeFile(project / "Samples" / "kick.wav", "kick");
  testing_support::writeFile(project / "snare.wav", "snare");
  testing_support::writeFile(dir.path() / "hat.wav", "outside");
  const std::string bytes = FlpBuilder()
                                .wordEvent(64, 0)
                                .utf16Event(196, "Samples/kick.wav")
                                .wordEvent(64, 1)
                                .utf16Event(196, "Old/snare.wav")
                                .wordEvent(64, 2)
                                .utf16Event(196, "../hat.wav")
                                .build();
  // The working directory belongs to the whole process. It is restored before the results are
  // compared, so that later tests start where they expect to and the temporary directory is not in
  // use when it is removed.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(project);
  std::vector<std::string> found;
  // Three spellings of the same folder. The source paths must come out the same for each and
  // without a leading "./" or "Samples/..", and "../hat.wav", which exists outside, must stay
  // unresolved under all of them.
  for (const char* root : {".", "./", "Samples/.."}) {
    const Session s = parseOK(bytes, root);
    for (const Asset& a : s.Assets) found.push_back(a.SourcePath);
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(found, (std::vector<std::string>{"Samples/kick.wav", "snare.wav", "", "Samples/kick.wav", "snare.wav", "",
                                             "Samples/kick.wav", "snare.wav", ""}));
}

// FL Studio 8 and 9 keep each pattern on its own playlist row and mark a pattern's record by
// leaving out the item base; FL Studio 8 splits the track field around its byte 13.
std::string oldPatternRecord(int32_t position, int32_t length, uint16_t field, bool eight) {
  // Bytes 0 to 3 are the position, 4 and 5 the item, which is 0 here where later records have
  // 20480 plus the pattern number, and 8 to 11 the length. The pattern is known just from the
  // track field at byte 12: 999 - field, so 996 means pattern 3.
  std::string out = le32(static_cast<uint32_t>(position)) + le16(0) + le16(0x6000) + le32(static_cast<uint32_t>(length));
  if (eight) {
    // For field 996, or 0x03E4, this writes E4 78 03. Byte 13 is deliberately not 0: a reader that
    // took bytes 12 and 13 as one number would get 0x78E4 and miss the row.
    out += std::string(1, static_cast<char>(field & 0xFF)) + "\x78" + std::string(1, static_cast<char>(field >> 8));
    out.resize(28, '\0');
  } else {
    out += le16(field);
    out.resize(32, '\0');
  }
  return out;
}

TEST(FlpReader, OlderVersionsKeepTheirTempoAndTracks) {
  struct Case {
    const char* name;
    std::string bytes;
    double tempo;
    std::vector<std::string> tracks;  // name and clip count of each track, "name:count"
  };
  // Shared by the version 9 case, which uses 24-byte notes; the version 8 case needs the 20-byte
  // layout and builds its own.
  const std::string lead = flpNote(0, 96, 60, 100);
  // In the version 8 case the tempo is 140 + 500 / 1000 = 140.5. In the version 9 case the records
  // are out of order on purpose: fields 997 and 990 are patterns 2 and 9, which come first by
  // number, then the sample rows 97 and 96, the higher field being nearer the top. In the version
  // 11 case fields 198 and 196 are indexes 0 and 2, with an empty track between them. The two
  // 80-byte records of version 25 make 160 bytes, which would also divide into five of 32.
  const Case cases[] = {
      // FL Studio 8: tempo in whole and thousandth beats per minute; 28-byte records; 8-bit texts.
      {"FL 8", FlpBuilder().textEvent(199, "8.0.0").wordEvent(93, 500).wordEvent(66, 140)
                   .wordEvent(65, 3).textEvent(193, "Bell").dataEvent(224, flpOldNote(0, 96, 60, 100))
                   .dataEvent(233, oldPatternRecord(0, 384, 996, true) + oldPatternRecord(384, 384, 996, true))
                   .build(),
       140.5, {"Bell:2"}},
      // FL Studio 9: pattern rows first, by number, then the rows of samples from the top down.
      {"FL 9", FlpBuilder().textEvent(199, "9.1.0").wordEvent(66, 128)
                   .wordEvent(64, 0).textEvent(196, "C:\\Samples\\Kick.wav")
                   .wordEvent(64, 1).textEvent(196, "C:\\Samples\\Snare.wav")
                   .wordEvent(65, 9).wordEvent(65, 2).textEvent(193, "Lead").dataEvent(224, lead)
                   .dataEvent(233, flpPlaylistItem(0, 1, 96, 96, 32) + oldPatternRecord(0, 384, 990, false) +
                                       oldPatternRecord(0, 384, 997, false) + flpPlaylistItem(0, 0, 96, 97, 32))
                   .build(),
       128, {"Lead:1", "Pattern 9:1", "Kick:1", "Snare:1"}},
      // The tempo event of later versions wins over the older one.
      {"both tempos", FlpBuilder().textEvent(199, "9.0.3").wordEvent(66, 90).dwordEvent(156, 175000).build(), 175, {}},
      // FL Studio 11 has 199 tracks and counts its track field down from 198.
      {"FL 11", FlpBuilder().textEvent(199, "11.1.0").dwordEvent(156, 132000).wordEvent(65, 1)
                    .dataEvent(233, flpPlaylistItem(0, 20481, 96, 198, 32) + flpPlaylistItem(0, 20481, 96, 196, 32))
                    .build(),
       132, {"Track 1:1", "Track 2:0", "Track 3:1"}},
      // FL Studio 25's records are 80 bytes: two of them are not five of 32.
      {"FL 25", FlpBuilder().textEvent(199, "25.1.0.4868").wordEvent(65, 1)
                    .dataEvent(233, flpPlaylistItem(0, 20481, 96, 499, 80) + flpPlaylistItem(96, 20481, 96, 498, 80))
                    .build(),
       0, {"Track 1:1", "Track 2:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Session s = parseOK(c.bytes);
    EXPECT_DOUBLE_EQ(s.Tempo, c.tempo);
    std::vector<std::string> tracks;
    for (const Track& t : s.Tracks) tracks.push_back(t.Name + ":" + std::to_string(t.Clips.size()));
    EXPECT_EQ(tracks, c.tracks);
  }
}

TEST(FlpReader, WindowsSamplePathsAreFoundBesideTheProject) {
  testing_support::TempDir dir;
  // The folders of the named path do not exist here; the file name alone agrees. Backslashes must
  // count as separators on every platform, or the whole Windows path would be taken for one name.
  testing_support::writeFile(dir.path() / "VEC3 Claps 005.wav", "RIFF");
  const std::string bytes = FlpBuilder().wordEvent(64, 0).utf16Event(196, "M:\\Packs\\VEC3 Claps\\VEC3 Claps 005.wav").build();
  const Session s = parseOK(bytes, dir.path().string());
  ASSERT_EQ(s.Assets.size(), 1u);
  EXPECT_EQ(s.Assets[0].SourcePath, (dir.path() / "VEC3 Claps 005.wav").string());
  ASSERT_EQ(s.Tracks.size(), 1u);
  EXPECT_EQ(s.Tracks[0].Name, "VEC3 Claps 005");
}

TEST(FlpReader, PlacedNotesAreBounded) {
  // 5,000 notes placed 201 times would be 1,005,000 notes: more than are read.
  std::string notes;
  for (int i = 0; i < 5000; ++i) notes += flpNote(i, 1, 60, 100);
  std::string items;
  // 200 placements of 5,000 notes are exactly 1,000,000 notes and are still read in full; the
  // 201st would go beyond that.
  for (int i = 0; i < 201; ++i) items += flpPlaylistItem(i * 96, 20481, 96, 499);
  const Session s = parseOK(FlpBuilder().wordEvent(65, 1).dataEvent(224, notes).dataEvent(233, items).build());
  ASSERT_EQ(s.Tracks.size(), 1u);
  ASSERT_EQ(s.Tracks[0].Clips.size(), 201u);
  EXPECT_EQ(s.Tracks[0].Clips[199].MidiNotes.size(), 5000u);
  // The clip over the bound keeps its place and just loses its notes, all of them and not a part,
  // so the arrangement keeps its shape. The warning counts such clips, not notes.
  EXPECT_TRUE(s.Tracks[0].Clips[200].MidiNotes.empty());
  ASSERT_EQ(s.Warnings.size(), 1u);
  EXPECT_EQ(s.Warnings[0], "the notes of 1 pattern clip (the project places more pattern notes than Pelmo reads)");
}

TEST(FlpReader, EveryTruncationAndByteDamageIsHandled) {
  // Holds one of each kind of event the reader uses for channels, patterns, notes, playlist and
  // tracks, so that cuts and damaged bytes reach the code for all of them.
  const std::string bytes = FlpBuilder()
                                .dwordEvent(156, 140000)
                                .utf16Event(194, "Title")
                                .wordEvent(64, 1)
                                .utf16Event(192, "Kick")
                                .utf16Event(196, "kick.wav")
                                .wordEvent(65, 2)
                                .utf16Event(193, "Beat")
                                .dwordEvent(164, 384)
                                .dataEvent(224, flpNote(0, 96, 60, 100) + flpNote(96, 96, 62, 90))
                                .dataEvent(233, flpPlaylistItem(0, 20482, 384, 499) + flpPlaylistItem(0, 1, 96, 498))
                                .dataEvent(238, flpTrackData(1))
                                .utf16Event(239, "Drums")
                                .build();
  // The undamaged file must parse, or the refusals in the next loop would prove nothing about the
  // cuts.
  ASSERT_TRUE(ParseBytes(bytes, "", "x.flp").ok());
  for (size_t n = 0; n < bytes.size(); ++n) {
    // The event-data length still claims the full size, so every cut is refused.
    EXPECT_FALSE(ParseBytes(bytes.substr(0, n), "", "x.flp").ok()) << n;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    // 0x00 clears lengths and terminators, 0x7F is the largest length that fits one varint byte,
    // and 0xFF sets the bit that makes a varint run on into the next byte. An error or a session
    // are both fine as a result.
    for (const char b : {'\x00', '\x7F', '\xFF'}) {
      std::string damaged = bytes;
      damaged[i] = b;
      auto s = ParseBytes(damaged, "", "x.flp");  // must not crash or read out of bounds
      if (s.ok()) {
        // The lowest track field, 0, is index 499, so no damaged field may lead to more than 500
        // tracks.
        EXPECT_LE(s->Tracks.size(), 500u);
      }
    }
  }
}

}  // namespace
}  // namespace daw::flstudio
