/*
 * Checks the way from a session to an Ableton set: the XML text, the compressed bytes and the
 * project folder with its assets. Where the layout matters the output is compared as exact text;
 * elsewhere the written set is parsed again by the set reader and turned back into a session, so
 * writer and reader have to agree. The session built by arrangement is shared by the golden,
 * folder and round-trip cases, so a change to it must be matched in kArrangementXML and in the
 * round-trip expectations.
 */
#include "internal/daw/ableton/set_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/ableton/set_reader.h"
#include "internal/base/gzip.h"
#include "internal/daw/ableton/session_from_manifest.h"
#include "internal/daw/ableton/xml_writer.h"
#include "internal/testing/temp_dir.h"

namespace daw::ableton {
namespace {

namespace fs = std::filesystem;

// A MIDI track, a master track and an audio track, in that order, so the writer has to leave out
// the one in the middle. The source IDs cover a plain number, numbers behind a prefix and no ID at
// all.
Session arrangement() {
  Session s = NewSession("fl-studio", "Song.flp");
  Track keys;
  keys.SourceID = "12";
  // The ampersand and the quotes must appear as &amp; and &#34; in the expected XML.
  keys.Name = "Keys & \"Lead\"";
  keys.Kind = "midi";
  keys.Color = "3";
  Clip riff;
  riff.SourceID = "ableton-clip-5";
  riff.Name = "Riff";
  riff.Kind = "midi";
  riff.StartBeats = 8;
  // Offset 4 and length 8 are written as CurrentStart 4 and CurrentEnd 4 + 8 = 12.
  riff.OffsetBeats = 4;
  riff.LengthBeats = 8;
  // The notes are not in pitch order. The writer groups them into key tracks by rising pitch, so
  // 60 comes first in the XML, and the two notes without an ID get 0 and 1.
  riff.MidiNotes = {MidiNote{"", 64, 0, 1, 100, 64}, MidiNote{"n7", 60, 0.5, 0.25, 90.5, 0},
                    MidiNote{"", 64, 2, 1, 100, 0}};
  keys.Clips = {riff};
  Track master;
  master.Kind = "master";
  master.Name = "Master";
  Track drums;
  drums.SourceID = "ableton-track-7";
  drums.Name = "Drums";
  drums.Kind = "audio";
  Clip kick;
  kick.Kind = "audio";
  kick.LengthBeats = 4;
  kick.AudioRef = "Samples/kick.wav";
  kick.Disabled = true;
  // With no length and no audio reference, this clip is written with equal start and end and
  // without a SampleRef element.
  Clip silent;
  silent.Kind = "audio";
  drums.Clips = {kick, silent};
  s.Tracks = {keys, master, drums};
  return s;
}

// The exact text for arrangement(), including the indentation, the separate closing tag of empty
// elements and the absence of a final newline. Color and the clip's Name appear only where the
// session has a value, so Drums has no Color and its clips have no Name.
constexpr const char* kArrangementXML = R"(<?xml version="1.0" encoding="UTF-8"?>
<Ableton Creator="Pelmo">
  <LiveSet>
    <Tracks>
      <MidiTrack Id="12">
        <Name>
          <EffectiveName Value="Keys &amp; &#34;Lead&#34;"></EffectiveName>
          <UserName Value=""></UserName>
        </Name>
        <Color Value="3"></Color>
        <DeviceChain>
          <Devices></Devices>
          <ClipTimeable>
            <ArrangerAutomation>
              <Events>
                <MidiClip Id="5" Time="8">
                  <Name Value="Riff"></Name>
                  <CurrentStart Value="4"></CurrentStart>
                  <CurrentEnd Value="12"></CurrentEnd>
                  <Disabled Value="false"></Disabled>
                  <Notes>
                    <KeyTracks>
                      <KeyTrack Id="0">
                        <Notes>
                          <MidiNoteEvent Duration="0.25" NoteId="n7" OffVelocity="0" Time="0.5" Velocity="90.5"></MidiNoteEvent>
                        </Notes>
                        <MidiKey Value="60"></MidiKey>
                      </KeyTrack>
                      <KeyTrack Id="1">
                        <Notes>
                          <MidiNoteEvent Duration="1" NoteId="0" OffVelocity="64" Time="0" Velocity="100"></MidiNoteEvent>
                          <MidiNoteEvent Duration="1" NoteId="1" OffVelocity="0" Time="2" Velocity="100"></MidiNoteEvent>
                        </Notes>
                        <MidiKey Value="64"></MidiKey>
                      </KeyTrack>
                    </KeyTracks>
                  </Notes>
                </MidiClip>
              </Events>
            </ArrangerAutomation>
          </ClipTimeable>
        </DeviceChain>
      </MidiTrack>
      <AudioTrack Id="7">
        <Name>
          <EffectiveName Value="Drums"></EffectiveName>
          <UserName Value=""></UserName>
        </Name>
        <DeviceChain>
          <Devices></Devices>
          <ClipTimeable>
            <ArrangerAutomation>
              <Events>
                <AudioClip Id="0" Time="0">
                  <CurrentStart Value="0"></CurrentStart>
                  <CurrentEnd Value="4"></CurrentEnd>
                  <Disabled Value="true"></Disabled>
                  <SampleRef>
                    <FileRef>
                      <RelativePathType Value="3"></RelativePathType>
                      <RelativePath Value="Samples/kick.wav"></RelativePath>
                      <Type Value="1"></Type>
                    </FileRef>
                  </SampleRef>
                </AudioClip>
                <AudioClip Id="1" Time="0">
                  <CurrentStart Value="0"></CurrentStart>
                  <CurrentEnd Value="0"></CurrentEnd>
                  <Disabled Value="false"></Disabled>
                </AudioClip>
              </Events>
            </ArrangerAutomation>
          </ClipTimeable>
        </DeviceChain>
      </AudioTrack>
    </Tracks>
    <MainTrack Id="9999">
      <DeviceChain>
        <Mixer>
          <Tempo>
            <Manual Value="120"></Manual>
          </Tempo>
        </Mixer>
      </DeviceChain>
    </MainTrack>
  </LiveSet>
</Ableton>)";

std::string xmlOf(const Session& s) {
  auto xml = marshalSetXML(s);
  // The ASSERT macros need a function that returns void, so a failure is recorded here and an
  // empty text returned, which lets the calling test go on.
  EXPECT_TRUE(xml.ok());
  return xml.ok() ? *xml : std::string();
}

TEST(DawSetWriter, GoldenXML) { EXPECT_EQ(xmlOf(arrangement()), kArrangementXML); }

TEST(DawSetWriter, EmptySessionAndSkippedTracks) {
  Session s = NewSession("fl-studio", "");
  const std::string empty = xmlOf(s);
  // The declaration has 38 characters and the newline makes 39.
  EXPECT_EQ(empty.substr(0, 39), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  EXPECT_THAT(empty, ::testing::HasSubstr("\n    <Tracks></Tracks>\n"));
  // No tempo was set on this session, and 120 is written in its place.
  EXPECT_THAT(empty, ::testing::HasSubstr("<Manual Value=\"120\"></Manual>"));
  // The text ends with the closing tag, with no newline after it.
  EXPECT_EQ(empty.back(), '>');

  s.Tracks = {Track{"", "", 0, "M", "master", "", {}, {}}, Track{"", "", 1, "R", "return", "", {}, {}}};
  // Master and return tracks add nothing to the XML, so it equals that of the session without
  // tracks.
  EXPECT_EQ(xmlOf(s), empty);
  s.Tempo = 87.25;
  EXPECT_THAT(xmlOf(s), ::testing::HasSubstr("<Manual Value=\"87.25\"></Manual>"));
}

TEST(DawSetWriter, TrackElementsAndIdentifiers) {
  Session s = NewSession("fl-studio", "");
  // The Id comes from the source ID when that is a number, alone or behind a known prefix, and
  // otherwise from the track's position. So "fl-channel-3" at position 2 gets 2, and the number
  // too large for an integer at position 5 gets 5. The negative -4 is kept. An empty or unknown
  // kind is written as an audio track.
  s.Tracks = {Track{"", "12", 0, "", "instrument", "", {}, {}},
              Track{"", "ableton-track-7", 0, "", "group", "", {}, {}},
              Track{"", "fl-channel-3", 0, "", "", "", {}, {}},
              Track{"", "", 0, "", "weird", "", {}, {}},
              Track{"", "-4", 0, "", "audio", "", {}, {}},
              Track{"", "99999999999999999999", 0, "", "audio", "", {}, {}},
              Track{"", "ableton-clip-x", 0, "", "audio", "", {}, {}}};
  const std::string xml = xmlOf(s);
  for (const char* tag : {"<MidiTrack Id=\"12\">", "<GroupTrack Id=\"7\">", "<AudioTrack Id=\"2\">",
                          "<AudioTrack Id=\"3\">", "<AudioTrack Id=\"-4\">", "<AudioTrack Id=\"5\">",
                          "<AudioTrack Id=\"6\">"}) {
    EXPECT_THAT(xml, ::testing::HasSubstr(tag));
  }
}

TEST(DawSetWriter, AttributeEscapingAndNumbers) {
  std::string out;
  // XML 1.0 cannot hold the control 0x01, the invalid byte 0xFF or U+FFFE, so each becomes U+FFFD.
  // Tab, line feed and carriage return become character references, because a parser would turn
  // them into spaces if they stood in an attribute as they are.
  appendEscapedAttr(out, "a\"b'c&d<e>f\tg\nh\ri\x01j\xFFk\xEF\xBF\xBEl\xEF\xBF\xBDm");
  EXPECT_EQ(out, "a&#34;b&#39;c&amp;d&lt;e&gt;f&#x9;g&#xA;h&#xD;i\xEF\xBF\xBDj\xEF\xBF\xBDk\xEF\xBF\xBDl\xEF\xBF\xBDm");
  EXPECT_EQ(formatFloat(120), "120");
  EXPECT_EQ(formatFloat(0.25), "0.25");
  EXPECT_EQ(formatFloat(16.5), "16.5");
  // Neither this value nor 1e21 below is written with an exponent.
  EXPECT_EQ(formatFloat(1e-7), "0.0000001");
  EXPECT_EQ(formatFloat(1e21), "1000000000000000000000");
  EXPECT_EQ(formatFloat(-3), "-3");
  // All 17 significant digits are needed to read the same double back; "0.3" would give a
  // different one.
  EXPECT_EQ(formatFloat(0.1 + 0.2), "0.30000000000000004");
}

TEST(DawSetWriter, WriteProjectFolder) {
  testing_support::TempDir dir;
  testing_support::writeFile(dir / "kick-src.wav", "KICK");
  Session s = arrangement();
  s.ProjectName = "From Session";
  s.Assets = {Asset{"Samples/kick.wav", "Samples/kick.wav", "audio", (dir / "kick-src.wav").string()}};
  // Neither folder level exists yet, so WriteProject has to create both.
  const std::string out = (dir / "a" / "Converted").string();

  // The spaces around the name are dropped, and the slash and the colon each become a hyphen.
  auto path = WriteProject(out, " ../Evil:Name ", &s);
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, out + "/..-Evil-Name.als");  // the name is made file-safe: no separator survives
  EXPECT_TRUE(fs::is_directory(out + "/Ableton Project Info"));
  EXPECT_TRUE(fs::is_empty(out + "/Ableton Project Info"));
  EXPECT_EQ(testing_support::readFile(out + "/Samples/kick.wav"), "KICK");
  const std::string bytes = testing_support::readFile(*path);
  auto again = MarshalSet(&s);
  ASSERT_TRUE(again.ok());
  // This holds only while the compressed bytes contain nothing that varies between calls, such as
  // the current time in the gzip header.
  EXPECT_EQ(bytes, *again);  // byte-identical for the same session
  auto xml = base::gunzip(bytes);
  ASSERT_TRUE(xml.ok());
  EXPECT_EQ(*xml, xmlOf(s));
  struct stat st;
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A blank name falls back to the session's ProjectName, and when that is empty too, as below, to
  // a fixed name.
  auto fromSession = WriteProject(out, "  ", &s);
  ASSERT_TRUE(fromSession.ok());
  EXPECT_EQ(*fromSession, out + "/From Session.als");
  s.ProjectName = "";
  auto fallback = WriteProject(out, "", &s);
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(*fallback, out + "/Pelmo Converted Project.als");

  auto none = WriteProject((dir / "none").string(), "x", nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "session is required");
  // The missing session is noticed before anything is created, so not even the folder is left
  // behind.
  EXPECT_FALSE(fs::exists(dir / "none"));
  EXPECT_FALSE(MarshalSet(nullptr).ok());

  // An asset that escapes the folder fails before the set is written.
  s.Assets.push_back(Asset{"../../x.wav", "../../x.wav", "audio", (dir / "kick-src.wav").string()});
  const std::string other = (dir / "b").string();
  auto refused = WriteProject(other, "Song", &s);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(fs::exists(other + "/Song.als"));
  // Seen from the folder b, "../../x.wav" leads to the parent of the temporary directory, which is
  // where the file would have landed.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "x.wav"));
}

// Notes as FL Studio saves them may lie outside what Live accepts; each is written as the
// nearest note Live takes.
TEST(DawSetWriter, NotesAreWrittenAsLiveAcceptsThem) {
  struct Case {
    MidiNote read;
    MidiNote written;
  };
  // Pitch is held to 0 to 127, velocity to 1 to 127 and off velocity to 0 to 127. A negative start
  // becomes 0, and a length of zero or less becomes 0.25. Values inside the limits stay as they
  // are, fractions such as 90.5 included.
  const Case cases[] = {
      {{"", 60, 1, 0.5, 128, 64}, {"", 60, 1, 0.5, 127, 64}},   // FL Studio's loudest
      {{"", 62, 2, 0, 100, 64}, {"", 62, 2, 0.25, 100, 64}},    // a step of no length
      {{"", 131, 0, 1, 0, 200}, {"", 127, 0, 1, 1, 127}},       // above Live's keys, silent
      {{"", -3, -1, -2, 90.5, -1}, {"", 0, 0, 0.25, 90.5, 0}},  // before the clip
  };
  for (const Case& c : cases) {
    // The pitch differs in each row, so it tells which case failed.
    SCOPED_TRACE(c.read.Pitch);
    Session s = NewSession("fl-studio", "Song.flp");
    Track t;
    t.Kind = "midi";
    Clip clip;
    clip.Kind = "midi";
    clip.LengthBeats = 4;
    clip.MidiNotes = {c.read};
    t.Clips.push_back(clip);
    s.Tracks.push_back(t);
    auto bytes = MarshalSet(&s);
    ASSERT_TRUE(bytes.ok());
    // The note is checked after a full trip through the reader, so a limit applied in the wrong
    // unit or written to the wrong attribute would show as well.
    auto manifest = ::ableton::ParseBytes(*bytes);
    ASSERT_TRUE(manifest.ok()) << manifest.error().message();
    const Session back = SessionFromManifest("Song.als", &*manifest);
    ASSERT_FALSE(back.Tracks.empty());
    ASSERT_EQ(back.Tracks[0].Clips.size(), 1u);
    ASSERT_EQ(back.Tracks[0].Clips[0].MidiNotes.size(), 1u);
    const MidiNote& n = back.Tracks[0].Clips[0].MidiNotes[0];
    EXPECT_EQ(n.Pitch, c.written.Pitch);
    EXPECT_EQ(n.TimeBeats, c.written.TimeBeats);
    EXPECT_EQ(n.LengthBeats, c.written.LengthBeats);
    EXPECT_EQ(n.Velocity, c.written.Velocity);
    EXPECT_EQ(n.OffVelocity, c.written.OffVelocity);
  }
}

TEST(DawSetWriter, RoundTripThroughTheSetReader) {
  Session s = arrangement();
  // A value other than the 120 written for a session without a tempo, so the check below proves
  // that the tempo was carried over.
  s.Tempo = 93;
  auto bytes = MarshalSet(&s);
  ASSERT_TRUE(bytes.ok());
  auto manifest = ::ableton::ParseBytes(*bytes);
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  const Session back = SessionFromManifest("Song.als", &*manifest);
  EXPECT_EQ(back.Tempo, 93);
  ASSERT_EQ(back.Tracks.size(), 3u);  // the main track carries the tempo
  // The master track of arrangement() stood second and was not written; this one is last because
  // it comes from the MainTrack element after the others.
  EXPECT_EQ(back.Tracks[2].Kind, "master");
  EXPECT_EQ(back.Tracks[0].Name, "Keys & \"Lead\"");
  EXPECT_EQ(back.Tracks[0].Kind, "midi");
  EXPECT_EQ(back.Tracks[0].Color, "3");
  EXPECT_EQ(back.Tracks[1].Name, "Drums");
  EXPECT_EQ(back.Tracks[1].Kind, "audio");
  ASSERT_EQ(back.Tracks[0].Clips.size(), 1u);
  const Clip& riff = back.Tracks[0].Clips[0];
  EXPECT_EQ(riff.Name, "Riff");
  EXPECT_EQ(riff.StartBeats, 8);
  EXPECT_EQ(riff.OffsetBeats, 4);
  // CurrentEnd 12 less CurrentStart 4 gives the length 8 again.
  EXPECT_EQ(riff.LengthBeats, 8);
  ASSERT_EQ(riff.MidiNotes.size(), 3u);
  // Notes come back key track by key track: pitch 60 first.
  EXPECT_EQ(riff.MidiNotes[0].Pitch, 60);
  EXPECT_EQ(riff.MidiNotes[0].ID, "n7");
  EXPECT_EQ(riff.MidiNotes[0].TimeBeats, 0.5);
  EXPECT_EQ(riff.MidiNotes[0].LengthBeats, 0.25);
  EXPECT_EQ(riff.MidiNotes[0].Velocity, 90.5);
  EXPECT_EQ(riff.MidiNotes[1].Pitch, 64);
  // Within one key track the notes keep their order in time here: the note at 0, then the one at
  // 2.
  EXPECT_EQ(riff.MidiNotes[2].TimeBeats, 2);
  // The clip with no length and no sample comes back too.
  ASSERT_EQ(back.Tracks[1].Clips.size(), 2u);
  EXPECT_EQ(back.Tracks[1].Clips[0].AudioRef, "Samples/kick.wav");
  EXPECT_TRUE(back.Tracks[1].Clips[0].Disabled);
  EXPECT_EQ(back.Tracks[1].Clips[0].LengthBeats, 4);
}

}  // namespace
}  // namespace daw::ableton
