/*
 * Checks the bytes the FL Studio writer produces in three ways: whole files against ones assembled
 * by hand with FlpBuilder, single events picked out of the output, and files parsed again by the
 * reader. Sessions are built in memory and mostly go through marshal(); eventsOf() cuts the result
 * into events and eventsWithID() filters them by number. trackRecord() and prologue() hold what
 * both golden tests share. Expected positions and lengths count 96 ticks per beat, and tempos
 * count thousandths of a BPM.
 */
#include "internal/daw/flstudio/flp_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "internal/daw/flstudio/flp_reader.h"
#include "internal/testing/flp_builder.h"
#include "internal/testing/temp_dir.h"

namespace daw::flstudio {
namespace {

using testing_support::FlpBuilder;
using testing_support::le16;
using testing_support::le32;

struct Event {
  int id;
  std::string value;
};

// Splits a written project into its events (the writer's output is trusted to be well formed
// here; the reader tests cover malformed input).
std::vector<Event> eventsOf(const std::string& bytes) {
  std::vector<Event> out;
  // The events start after 22 bytes: 8 of prefix and 6 of data for the header chunk, then the
  // 8-byte prefix of the data chunk. Shorter input, such as the empty string marshal() returns on
  // failure, skips the loop and yields no events.
  size_t pos = 22;
  while (pos < bytes.size()) {
    const int id = static_cast<unsigned char>(bytes[pos++]);
    size_t len = id < 64 ? 1 : id < 128 ? 2 : id < 192 ? 4 : 0;
    if (id >= 192) {
      // The length comes in groups of seven bits, lowest first, and a set top bit says that
      // another byte follows. Two playlist items make 160 bytes, stored as A0 01: 0x20 + (1 << 7)
      // = 32 + 128 = 160.
      int shift = 0;
      for (;;) {
        const unsigned char b = static_cast<unsigned char>(bytes[pos++]);
        len |= static_cast<size_t>(b & 0x7F) << shift;
        shift += 7;
        if ((b & 0x80) == 0) break;
      }
    }
    out.push_back({id, bytes.substr(pos, len)});
    pos += len;
  }
  return out;
}

std::vector<Event> eventsWithID(const std::string& bytes, int id) {
  std::vector<Event> out;
  for (const Event& e : eventsOf(bytes)) {
    if (e.id == id) out.push_back(e);
  }
  return out;
}

// ASSERT_TRUE can't be used in a function that returns a value, so a failed write is recorded with
// EXPECT_TRUE and the caller goes on with an empty string.
std::string marshal(const Session& s) {
  auto bytes = MarshalProject(&s);
  EXPECT_TRUE(bytes.ok()) << bytes.error().message();
  return bytes.ok() ? *bytes : std::string();
}

// Builds the 70-byte payload of event 238, in which only the number varies. Literals with zero
// bytes need their explicit length, because std::string would otherwise stop at the first zero.
std::string trackRecord(int32_t number) {
  std::string r = le32(static_cast<uint32_t>(number)) + std::string("\x48\x51\x56\x00", 4) + le32(0) + "\x01" +
                  std::string("\x00\x00\x80\x3F", 4) + le32(static_cast<uint32_t>(-16)) + std::string(1, '\0') +
                  le32(0) + le32(0) + le32(5) + le32(0) + le32(1) + le32(0) + std::string(2, '\0') +
                  std::string(22, '\0');
  EXPECT_EQ(r.size(), 70u);
  return r;
}

// The events that open both golden files, with the tempo in thousandths of a BPM: 93500 is 93.5.
// Their order matters, since the files are compared byte for byte.
FlpBuilder prologue(uint32_t tempo) {
  FlpBuilder b;
  b.textEvent(199, "25.2.5.5055").dwordEvent(159, 5055).byteEvent(28, 1).dwordEvent(156, tempo).byteEvent(26, 1);
  return b;
}

// A session without tracks is still written with one track record, named "Track 1", and with no
// pattern, channel or playlist events.
TEST(FlpWriter, EmptySessionGoldenBytes) {
  const Session s = NewSession("ableton", "x.als");
  const std::string expected = prologue(120000)
                                   .utf16Event(202, "")
                                   .wordEvent(99, 1)
                                   .utf16Event(241, "Arrangement")
                                   .dataEvent(238, trackRecord(1))
                                   .utf16Event(239, "Track 1")
                                   .wordEvent(100, 0)
                                   .build();
  EXPECT_EQ(marshal(s), expected);
}

TEST(FlpWriter, ArrangementGoldenBytes) {
  Session s = NewSession("ableton", "x.als");
  s.ProjectName = "Demo";
  s.Tempo = 93.5;
  Track keys;
  keys.Name = "Keys";
  keys.Kind = "midi";
  Clip midi;
  midi.Kind = "midi";
  // Start 4 and length 2 become 384 and 192 ticks; the note at 0.5 beats lands on tick 48 with a
  // length of 96.
  midi.StartBeats = 4;
  midi.LengthBeats = 2;
  midi.MidiNotes = {MidiNote{"", 60, 0.5, 1, 100, 64}};
  keys.Clips = {midi};
  Track drums;
  drums.Name = "Drums";
  drums.Kind = "audio";
  Clip audio;
  audio.Kind = "audio";
  audio.Name = "Kick";
  audio.AudioRef = "Samples/kick.wav";
  audio.StartBeats = 0.25;
  // A clip without a length is placed with one beat, so its item carries 96 ticks; its start of
  // 0.25 becomes tick 24.
  audio.LengthBeats = 0;
  drums.Clips = {audio};
  s.Tracks = {keys, drums};

  // One 24-byte note: the tick is at offset 0, the channel at 6, the length at 8, the key at 12
  // and the velocity at 21, here 0x64 for 100. Later tests read the same offsets.
  const std::string note = le32(48) + le16(0) + le16(0) + le32(96) + le16(60) + le16(0) +
                           std::string("\x78\x00\x40\x00\x40\x64\x80\x80", 8);
  // The 80-byte records of the version the file names: an uncut part (-1 for a pattern, -1.0 for
  // a sample), then the fields FL Studio 25 writes for a plain placement.
  auto item = [](int32_t pos, uint16_t index, int32_t len, uint16_t track) {
    // Indexes from 20480 up stand for patterns, 20480 plus the pattern number, so 20481 is pattern
    // 1; a smaller index is a channel, so 1 is the Kick sampler.
    const std::string uncut = index >= 20480 ? le32(0xFFFFFFFF) + le32(0xFFFFFFFF) : le32(0xBF800000) + le32(0xBF800000);
    return le32(static_cast<uint32_t>(pos)) + le16(20480) + le16(index) + le32(static_cast<uint32_t>(len)) +
           le16(track) + le16(0) + le16(120) + le16(64) + std::string("\x40\x64\x80\x80", 4) + uncut + le32(1) +
           std::string(16, '\0') + le32(0x3F800000) + std::string(8, '\0') + le32(0) + le32(0x3FF00000) +
           std::string(8, '\0');
  };
  // Playlist tracks count down from 499, so the second track's clip gets 498. Channel 0 plays the
  // Keys pattern and has an empty sample path; channel 1 holds the audio file.
  const std::string expected = prologue(93500)
                                   .channelCount(2)
                                   .utf16Event(194, "Demo")
                                   .utf16Event(202, "")
                                   .wordEvent(65, 1)
                                   .utf16Event(193, "Keys Pattern 1")
                                   .dwordEvent(164, 192)
                                   .dataEvent(224, note)
                                   .wordEvent(65, 1)
                                   .wordEvent(64, 0)
                                   .byteEvent(21, 0)
                                   .utf16Event(192, "Keys")
                                   .utf16Event(196, "")
                                   .wordEvent(64, 1)
                                   .byteEvent(21, 0)
                                   .utf16Event(192, "Kick")
                                   .utf16Event(196, "Samples/kick.wav")
                                   .wordEvent(99, 1)
                                   .utf16Event(241, "Arrangement")
                                   .dataEvent(233, item(384, 20481, 192, 499) + item(24, 1, 96, 498))
                                   .dataEvent(238, trackRecord(1))
                                   .utf16Event(239, "Keys")
                                   .dataEvent(238, trackRecord(2))
                                   .utf16Event(239, "Drums")
                                   .wordEvent(100, 0)
                                   .build();
  EXPECT_EQ(marshal(s), expected);
}

// Returns the tempo in thousandths of a BPM. Only the low three of the event's four bytes are
// read, which covers the largest tempo checked: 522000 is below 1 << 24.
uint32_t writtenTempo(double tempo) {
  Session s = NewSession("ableton", "");
  s.Tempo = tempo;
  const auto ev = eventsWithID(marshal(s), 156);
  EXPECT_EQ(ev.size(), 1u);
  return ev.empty() ? 0 : static_cast<uint32_t>(static_cast<unsigned char>(ev[0].value[0])) |
                              static_cast<uint32_t>(static_cast<unsigned char>(ev[0].value[1])) << 8 |
                              static_cast<uint32_t>(static_cast<unsigned char>(ev[0].value[2])) << 16;
}

// A pattern's notes are played by the channel made for its track, not by channel 0, which here
// is the drum track's sampler.
TEST(FlpWriter, PatternNotesAreOnTheirTracksChannel) {
  Session s = NewSession("ableton", "x.als");
  Track drums;
  drums.Name = "Drums";
  drums.Kind = "audio";
  Clip kick;
  kick.Kind = "audio";
  kick.Name = "Kick";
  kick.AudioRef = "Samples/kick.wav";
  drums.Clips = {kick};
  Track keys;
  keys.Name = "Keys";
  keys.Kind = "midi";
  Clip chord;
  chord.Kind = "midi";
  chord.LengthBeats = 4;
  chord.MidiNotes = {MidiNote{"", 60, 0, 1, 100, 64}, MidiNote{"", 64, 0, 1, 100, 64}};
  keys.Clips = {chord};
  // The drum track comes first so that its sampler takes channel 0 and Keys gets 1; in the other
  // order a note wrongly left on channel 0 would pass unnoticed.
  s.Tracks = {drums, keys};
  const std::string bytes = marshal(s);
  std::vector<std::string> channelNames;
  for (const Event& e : eventsWithID(bytes, 192)) channelNames.push_back(decodeFLString(e.value));
  EXPECT_EQ(channelNames, (std::vector<std::string>{"Kick", "Keys"}));
  const auto notes = eventsWithID(bytes, 224);
  ASSERT_EQ(notes.size(), 1u);
  ASSERT_EQ(notes[0].value.size(), 48u);
  EXPECT_EQ(notes[0].value.substr(6, 2), le16(1));
  EXPECT_EQ(notes[0].value.substr(24 + 6, 2), le16(1));
}

// A track plays one instrument: its MIDI clips share one channel. A clip placed again and again
// is one pattern placed again and again; a clip of other notes, or on another track, is a pattern
// of its own.
TEST(FlpWriter, OneChannelPerTrackAndOnePatternPerContent) {
  const auto midi = [](const std::string& name, double start, int64_t pitch, double length = 4) {
    Clip c;
    c.Kind = "midi";
    c.Name = name;
    c.StartBeats = start;
    c.LengthBeats = length;
    c.MidiNotes = {MidiNote{"", pitch, 0, 1, 100, 64}};
    return c;
  };
  Session s = NewSession("ableton", "x.als");
  Track bass;
  bass.Name = "bass";
  bass.Kind = "midi";
  // The first three clips hold the same note 36 and become one pattern, named after the first:
  // neither the name "bass 2" nor the length of 8 beats makes a new one. Only "fill", with note
  // 38, does.
  bass.Clips = {midi("bass", 0, 36), midi("bass", 4, 36), midi("bass 2", 8, 36, 8), midi("fill", 16, 38)};
  Track riff;
  riff.Name = "riff";
  riff.Kind = "midi";
  riff.Clips = {midi("riff", 0, 36), midi("riff", 4, 36)};
  s.Tracks = {bass, riff};
  const std::string bytes = marshal(s);

  std::vector<std::string> channelNames;
  for (const Event& e : eventsWithID(bytes, 192)) channelNames.push_back(decodeFLString(e.value));
  EXPECT_EQ(channelNames, (std::vector<std::string>{"bass", "riff"}));
  std::vector<std::string> patternNames;
  for (const Event& e : eventsWithID(bytes, 193)) patternNames.push_back(decodeFLString(e.value));
  EXPECT_EQ(patternNames, (std::vector<std::string>{"bass", "fill", "riff"}));

  // Read back, every clip plays where it did, as long as it was, with its notes.
  auto back = ParseBytes(bytes, "", "x.flp");
  ASSERT_TRUE(back.ok()) << back.error().message();
  ASSERT_EQ(back->Tracks.size(), 2u);
  std::vector<std::string> placed;
  for (const Track& t : back->Tracks) {
    for (const Clip& c : t.Clips) {
      // Each entry reads track, clip@start/length:pitch. The third bass clip comes back under the
      // shared pattern's name but keeps its own 8 beats, so the length has to be stored with the
      // placement.
      placed.push_back(t.Name + " " + c.Name + "@" + std::to_string(static_cast<int>(c.StartBeats)) + "/" +
                       std::to_string(static_cast<int>(c.LengthBeats)) + ":" + std::to_string(c.MidiNotes.at(0).Pitch));
    }
  }
  EXPECT_EQ(placed, (std::vector<std::string>{"bass bass@0/4:36", "bass bass@4/4:36", "bass bass@8/8:36",
                                              "bass fill@16/4:38", "riff riff@0/4:36", "riff riff@4/4:36"}));
}

// The limits are 10 and 522 BPM. Zero, negative and NaN tempos give 120, while infinity is cut to
// the upper limit just as 600 is.
TEST(FlpWriter, TempoIsLimited) {
  EXPECT_EQ(writtenTempo(5), 10000u);
  EXPECT_EQ(writtenTempo(600), 522000u);
  EXPECT_EQ(writtenTempo(0), 120000u);
  EXPECT_EQ(writtenTempo(-3), 120000u);
  EXPECT_EQ(writtenTempo(128.5), 128500u);
  EXPECT_EQ(writtenTempo(std::nan("")), 120000u);
  EXPECT_EQ(writtenTempo(std::numeric_limits<double>::infinity()), 522000u);
}

// Notes are written in session order, so record n is note n, even though the fourth lands on tick
// 0 after one at beat 2. Keys are held to 0 to 131 and velocities to 1 to 128 after rounding:
// 127.4 gives 127, while 0.4 and NaN give 1.
TEST(FlpWriter, NoteValuesAreLimitedAndTicksClamped) {
  Session s = NewSession("ableton", "");
  Track t;
  t.Kind = "midi";
  Clip c;
  c.Kind = "midi";
  c.LengthBeats = 4;
  const double inf = std::numeric_limits<double>::infinity();
  c.MidiNotes = {MidiNote{"", 140, 0, 0, 0, 0},         MidiNote{"", -3, 1, 1, 127.4, 0},
                 MidiNote{"", 60, 2, 1, 200, 0},        MidiNote{"", 60, std::nan(""), inf, std::nan(""), 0},
                 MidiNote{"", 60, 1e300, -1e300, 0.4, 0}};
  t.Clips = {c};
  s.Tracks = {t};
  const auto notes = eventsWithID(marshal(s), 224);
  ASSERT_EQ(notes.size(), 1u);
  const std::string& v = notes[0].value;
  ASSERT_EQ(v.size(), 5u * 24);
  auto field32 = [&](int n, int at) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(v[n * 24 + at])) |
                                static_cast<uint32_t>(static_cast<unsigned char>(v[n * 24 + at + 1])) << 8 |
                                static_cast<uint32_t>(static_cast<unsigned char>(v[n * 24 + at + 2])) << 16 |
                                static_cast<uint32_t>(static_cast<unsigned char>(v[n * 24 + at + 3])) << 24);
  };
  auto key = [&](int n) {
    return static_cast<unsigned char>(v[n * 24 + 12]) | static_cast<unsigned char>(v[n * 24 + 13]) << 8;
  };
  auto velocity = [&](int n) { return static_cast<unsigned char>(v[n * 24 + 21]); };
  EXPECT_EQ(key(0), 131);
  EXPECT_EQ(velocity(0), 1);
  EXPECT_EQ(field32(0, 8), 96);  // length 0 becomes one beat
  EXPECT_EQ(key(1), 0);
  EXPECT_EQ(velocity(1), 127);
  EXPECT_EQ(velocity(2), 128);
  EXPECT_EQ(field32(3, 0), 0);  // NaN position
  EXPECT_EQ(field32(3, 8), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(velocity(3), 1);
  EXPECT_EQ(field32(4, 0), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(field32(4, 8), 96);  // hugely negative length clamps, then counts as no length
  EXPECT_EQ(velocity(4), 1);
}

// Covers what is left out and how gaps are filled: the group with its clip, and the disabled,
// "video" and blank-reference clips, leave no track, pattern or channel of their own.
TEST(FlpWriter, ModelRules) {
  Session s = NewSession("ableton", "");
  Track group;
  group.Kind = "group";
  group.Name = "Bus";
  group.Clips = {Clip{"", "", "Hidden", "audio", "", 0, 4, 0, "hidden.wav", false, {}}};
  Track blank;
  blank.Kind = "midi";
  blank.Name = "  ";
  Clip disabled;
  disabled.Kind = "midi";
  disabled.Disabled = true;
  Clip later;
  later.Kind = "midi";
  // One beat is too short for a note that ends at beat 3, so the pattern gets 3 * 96 = 288 ticks.
  // The next clip's two beats stand as given, 192 ticks, although its note runs to beat 6.
  later.LengthBeats = 1;
  later.MidiNotes = {MidiNote{"", 60, 2, 1, 100, 0}};  // ends at beat 3
  Clip longer;
  longer.Kind = "midi";
  longer.LengthBeats = 2;
  longer.MidiNotes = {MidiNote{"", 60, 5, 1, 100, 0}};
  Clip odd;
  odd.Kind = "video";
  blank.Clips = {disabled, later, longer, odd};
  Track audio;
  audio.Name = "Loops";
  audio.Kind = "audio";
  audio.Clips = {Clip{"", "", "First", "audio", "", 0, 4, 0, "a.wav", false, {}},
                 Clip{"", "", "Second", "audio", "", 8, 4, 0, "a.wav", false, {}},
                 Clip{"", "", "", "audio", "", 8, 4, 0, "  ", false, {}}};
  s.Tracks = {group, blank, audio};
  // An audio file that no clip plays still gets a channel: "b.WAV" does, whatever the letter case
  // of its extension, while "notes.txt" does not in spite of its kind. "a.wav" already has the one
  // its two clips share.
  s.Assets = {Asset{"a.wav", "a.wav", "audio", ""}, Asset{"b.WAV", "b.WAV", "audio", ""},
              Asset{"notes.txt", "notes.txt", "audio", ""}};
  const std::string bytes = marshal(s);

  std::vector<std::string> patternNames;
  for (const Event& e : eventsWithID(bytes, 193)) patternNames.push_back(e.value);
  // The number is the clip's place in its track with skipped clips counted, so it begins at 2
  // after the disabled clip; "MIDI" stands in for the blank track name.
  EXPECT_EQ(patternNames, (std::vector<std::string>{testing_support::utf16le("MIDI Pattern 2"),
                                                    testing_support::utf16le("MIDI Pattern 3")}));
  const auto lengths = eventsWithID(bytes, 164);
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_EQ(lengths[0].value, le32(288));
  EXPECT_EQ(lengths[1].value, le32(192));

  std::vector<std::string> channelNames;
  for (const Event& e : eventsWithID(bytes, 192)) channelNames.push_back(e.value);
  EXPECT_EQ(channelNames, (std::vector<std::string>{testing_support::utf16le("Channel 1"),
                                                    testing_support::utf16le("First"), testing_support::utf16le("b")}));
  EXPECT_EQ(bytes.substr(10, 2), le16(3));  // channel count in the header

  std::vector<std::string> trackNames;
  for (const Event& e : eventsWithID(bytes, 239)) trackNames.push_back(e.value);
  EXPECT_EQ(trackNames, (std::vector<std::string>{testing_support::utf16le("Track 1"),
                                                  testing_support::utf16le("Loops")}));
}

TEST(FlpWriter, RoundTripThroughTheReader) {
  Session s = NewSession("ableton", "Song.als");
  // The literal is split because a hex escape takes in every hex digit that follows it, so the "c"
  // after \xBC would become part of the escape.
  s.ProjectName = "R\xC3\xBC" "ckkehr";
  s.Tempo = 127.3456;
  Track keys;
  keys.Name = "Keys";
  keys.Kind = "midi";
  keys.Clips = {Clip{"", "", "Verse", "midi", "", 8, 4, 0, "", false,
                     {MidiNote{"", 60, 0, 1, 100, 0}, MidiNote{"", 67, 1.5, 0.25, 90.6, 0}}}};
  Track drums;
  drums.Name = "Drums";
  drums.Kind = "audio";
  drums.Clips = {Clip{"", "", "Kick", "audio", "", 2, 6, 0, "Samples/kick.wav", false, {}}};
  s.Tracks = {keys, drums};

  auto back = ParseBytes(marshal(s), "", "Out.flp");
  ASSERT_TRUE(back.ok()) << back.error().message();
  // 127.3456 BPM is stored as 127346 thousandths, so the fourth decimal is lost.
  EXPECT_EQ(back->Tempo, 127.346);
  EXPECT_EQ(back->ProjectName, "R\xC3\xBC" "ckkehr");
  ASSERT_EQ(back->Tracks.size(), 2u);
  EXPECT_EQ(back->Tracks[0].Name, "Keys");
  EXPECT_EQ(back->Tracks[0].Kind, "midi");
  ASSERT_EQ(back->Tracks[0].Clips.size(), 1u);
  const Clip& verse = back->Tracks[0].Clips[0];
  EXPECT_EQ(verse.Name, "Verse");
  EXPECT_EQ(verse.StartBeats, 8);
  EXPECT_EQ(verse.LengthBeats, 4);
  ASSERT_EQ(verse.MidiNotes.size(), 2u);
  EXPECT_EQ(verse.MidiNotes[1].Pitch, 67);
  // 1.5 and 0.25 beats are exactly 144 and 24 ticks, so they come back unchanged; the velocity is
  // a whole number in the file, so 90.6 becomes 91.
  EXPECT_EQ(verse.MidiNotes[1].TimeBeats, 1.5);
  EXPECT_EQ(verse.MidiNotes[1].LengthBeats, 0.25);
  EXPECT_EQ(verse.MidiNotes[1].Velocity, 91);
  EXPECT_EQ(back->Tracks[1].Name, "Drums");
  ASSERT_EQ(back->Tracks[1].Clips.size(), 1u);
  EXPECT_EQ(back->Tracks[1].Clips[0].Name, "Kick");
  EXPECT_EQ(back->Tracks[1].Clips[0].StartBeats, 2);
  EXPECT_EQ(back->Tracks[1].Clips[0].LengthBeats, 6);
  EXPECT_EQ(back->Tracks[1].Clips[0].AudioRef, "Samples/kick.wav");
  ASSERT_EQ(back->Assets.size(), 1u);
  EXPECT_EQ(back->Assets[0].Path, "Samples/kick.wav");
}

TEST(FlpWriter, WriteProjectFolderStemAndAssets) {
  testing_support::TempDir dir;
  testing_support::writeFile(dir / "src.wav", "RIFFdata");
  Session s = NewSession("ableton", "");
  s.ProjectName = "Fallback: Name";
  s.Assets = {Asset{"Samples/kick.wav", "Samples/kick.wav", "audio", (dir / "src.wav").string()}};

  const std::string out = (dir / "deep" / "Out").string();
  auto path = WriteProject(out, " My/Song ", &s);
  ASSERT_TRUE(path.ok()) << path.error().message();
  // Spaces at the ends are trimmed and the slash becomes "-", so the name doesn't add a folder
  // level.
  EXPECT_EQ(*path, out + "/My-Song.flp");
  // The given name shapes only the file name: the bytes equal those of the session alone, whose
  // title stays "Fallback: Name".
  EXPECT_EQ(testing_support::readFile(*path), marshal(s));
  EXPECT_EQ(testing_support::readFile(out + "/Samples/kick.wav"), "RIFFdata");

  auto fromSession = WriteProject(out, "   ", &s);
  ASSERT_TRUE(fromSession.ok());
  EXPECT_EQ(*fromSession, out + "/Fallback- Name.flp");

  s.ProjectName = "";
  auto fallback = WriteProject(out, "", &s);
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(*fallback, out + "/Pelmo Converted Project.flp");

  // A null session is refused before the folder is created, so nothing may exist at that path
  // afterwards.
  auto missing = WriteProject((dir / "none").string(), "x", nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "session is required");
  struct stat st;
  EXPECT_NE(::stat((dir / "none").c_str(), &st), 0);
  EXPECT_FALSE(MarshalProject(nullptr).ok());
}

}  // namespace
}  // namespace daw::flstudio
