// The set reader's entry points, input decoding and element walk: project settings, tracks,
// mixers, clips, notes, file references and automation.
#include "internal/ableton/set_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/project_path.h"
#include "internal/ableton/xml_attributes.h"
#include "internal/base/gzip.h"
#include "internal/base/json_writer.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/temp_dir.h"

namespace ableton::set_reader_test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::ClipBuilder;
using testing_support::DeviceBuilder;
using testing_support::EnvelopeBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

// A failed read is reported as a non-fatal failure and gives an empty Manifest, so the calling
// test runs on. An ASSERT_EQ on a list's size is then what stops a test before it indexes into a
// list that stayed empty.
Manifest parse(const std::string& bytes, const std::string& projectFolder = "") {
  base::Result<Manifest> manifest = ParseBytes(bytes, projectFolder);
  // The streamed message is evaluated only when the expectation fails, so error() is not asked of
  // a good result here.
  EXPECT_TRUE(manifest.ok()) << manifest.error().message();
  return manifest.ok() ? std::move(manifest).value() : Manifest{};
}

// Tests compare whole manifests through this text: two reads are alike when their indented JSON is
// the same byte for byte.
std::string indentedJSON(const Manifest& manifest) {
  base::Result<std::string> json = base::json::marshal(manifest, base::json::Style::Indented);
  EXPECT_TRUE(json.ok()) << json.error().message();
  return json.ok() ? *json : std::string();
}

// A read that succeeds against expectation fails here and also returns an empty text, which
// matches none of the messages the callers expect.
std::string parseError(const std::string& bytes) {
  base::Result<Manifest> manifest = ParseBytes(bytes, "");
  EXPECT_FALSE(manifest.ok());
  return manifest.ok() ? std::string() : manifest.error().message();
}

// A minimal plain set around the given LiveSet content.
std::string plainSet(const std::string& liveSet) {
  // The content goes in as written, so a test can fix the order and nesting of elements itself
  // instead of taking those of SetBuilder.
  return R"(<?xml version="1.0" encoding="UTF-8"?><Ableton Creator="Test"><LiveSet>)" + liveSet +
         "</LiveSet></Ableton>";
}

// ---- input decoding -----------------------------------------------------------------------

TEST(SetReaderTest, GzipAndPlainFormsReadAlike) {
  SetBuilder set;
  set.tempo("128").add(TrackBuilder::midi("Bass").add(ClipBuilder::midi("4").note({.pitch = "36"})));
  // The compressed form sets the expected text; the plain, the padded and the split forms below
  // are all held against it.
  const std::string expected = indentedJSON(parse(set.gzip()));
  // Without this check two equally empty manifests would pass as alike; the tempo shows that
  // content was really read.
  EXPECT_THAT(expected, HasSubstr(R"("tempo": "128")"));
  EXPECT_EQ(indentedJSON(parse(set.xml())), expected);
  // White space ahead of the XML is skipped when the form of the input is decided. White space
  // with nothing after it is an error instead (see BadInputGivesAClearError).
  EXPECT_EQ(indentedJSON(parse("\n\r\n  \t" + set.xml() + "\n\n")), expected);
  // A gzip file of several members reads as one stream.
  const std::string xml = set.xml();
  // The first member holds just the first 100 bytes of the XML, so a reader that stopped where the
  // first member ends would see a document cut short.
  const std::string twoMembers =
      testing_support::gzipForTest(xml.substr(0, 100)) + testing_support::gzipForTest(xml.substr(100));
  EXPECT_EQ(indentedJSON(parse(twoMembers)), expected);
}

TEST(SetReaderTest, ParseFileReadsFromDiskAndReportsMissingFiles) {
  testing_support::TempDir dir;
  SetBuilder().tempo("99").writeTo(dir / "Song.als");
  base::Result<Manifest> manifest = ParseFile(dir / "Song.als", dir.path());
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  EXPECT_EQ(manifest->Tempo, "99");

  base::Result<Manifest> missing = ParseFile(dir / "Missing.als", dir.path());
  ASSERT_FALSE(missing.ok());
  // The kind is checked apart from the text, so a caller can tell a missing file from other
  // failures without comparing messages.
  EXPECT_TRUE(missing.error().is(base::kNotFound));
  EXPECT_EQ(missing.error().message(), "open " + (dir / "Missing.als").string() + ": no such file or directory");

  // On POSIX systems a folder can be opened for reading and it is the read that fails, which is
  // the step this message names.
  base::Result<Manifest> folder = ParseFile(dir.path(), dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "read " + dir.path().string() + ": is a directory");
}

TEST(SetReaderTest, BadInputGivesAClearError) {
  const std::string gz = SetBuilder().add(TrackBuilder::audio("A")).gzip();
  std::string corrupt = gz;
  // The XOR with 0x55 flips four bits of the middle byte, so the byte changes whatever its value
  // was. Writing a fixed value instead could happen to leave the file intact.
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  std::string deep;
  // One level more than the 10000 that the message allows. No tag is closed, so the depth limit
  // has to strike before the end of the input would give an error of its own.
  for (int i = 0; i < 10001; ++i) deep += "<a>";

  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // exact when it ends the message, else a prefix
    bool exact;
  };
  // The start of a message tells how far the read came: "read Ableton XML" while the form of the
  // input is still being decided, "parse XML" once elements are read. A gzip header has ten fixed
  // bytes, so six bytes break off inside it and fail in the first stage, while half of the file
  // has its header whole and fails in the second.
  const std::vector<Case> cases = {
      {"empty", "", "read Ableton XML: EOF", true},
      {"white space only", " \n\t ", "read Ableton XML: gzip: invalid header", true},
      {"short junk", "junk!", "read Ableton XML: gzip: invalid header", true},
      {"gzip header cut short", gz.substr(0, 6), "read Ableton XML: unexpected EOF", true},
      {"text", "this is not an Ableton set", "read Ableton XML: gzip: invalid header", true},
      {"byte order mark", "\xEF\xBB\xBF" + SetBuilder().xml(), "read Ableton XML: gzip: invalid header", true},
      {"truncated gzip", gz.substr(0, gz.size() / 2), "parse XML: gzip: ", false},
      {"corrupt gzip", corrupt, "parse XML: ", false},
      {"gzip of nothing", testing_support::gzipForTest(""), "parse XML: XML syntax error on line 1: ", false},
      {"truncated XML", "<Ableton><LiveSet>", "parse XML: XML syntax error on line 1: ", false},
      {"mismatched tags", "<Ableton><LiveSet></Ableton>", "parse XML: XML syntax error on line 1: mismatched tag",
       true},
      {"undeclared entity", "<Ableton Creator=\"&nope;\"/>", "parse XML: XML syntax error on line 1: undefined entity",
       true},
      {"entity declaration",
       "<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;\">]><a>&y;</a>",
       "parse XML: XML syntax error on line 1: entity declarations are not allowed", true},
      {"entity of an external DTD", "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a>&ext;</a>",
       "parse XML: XML syntax error on line 1: undefined entity &ext;", true},
      {"nested too deep", deep, "parse XML: XML syntax error on line 1: elements nested more than 10000 levels deep",
       true},
  };
  for (const Case& c : cases) {
    // The case name is added to failures inside parseError too, which could not be told apart
    // otherwise, since they are reported at the same place for all cases.
    SCOPED_TRACE(c.name);
    const std::string message = parseError(c.bytes);
    if (c.exact) {
      EXPECT_EQ(message, c.error);
    } else {
      EXPECT_THAT(message, StartsWith(c.error));
    }
  }
}

TEST(SetReaderTest, ErrorsOfACompressedStreamKeepTheirKind) {
  const std::string gz = SetBuilder().add(TrackBuilder::audio("A")).gzip();
  // The last 8 bytes of a gzip file are its checksum and length, so a cut of 12 takes these and 4
  // bytes of compressed data. The header stays whole: the input is known to be gzip and counts as
  // a damaged set.
  base::Result<Manifest> truncated = ParseBytes(gz.substr(0, gz.size() - 12));
  ASSERT_FALSE(truncated.ok());
  EXPECT_TRUE(truncated.error().is(base::kGzipTruncated)) << truncated.error().message();
  EXPECT_FALSE(truncated.error().is(kNotAbletonSet));
  base::Result<Manifest> notGzip = ParseBytes("definitely not a set");
  ASSERT_FALSE(notGzip.ok());
  // One error answers to two kinds here: the bytes are no valid gzip, and the input as a whole is
  // no Ableton set. The truncated stream above has the first sort of kind alone.
  EXPECT_TRUE(notGzip.error().is(base::kGzipCorrupt));
  EXPECT_TRUE(notGzip.error().is(kNotAbletonSet));
  // A gzip header that breaks off is a damaged set, not some other file.
  base::Result<Manifest> cutHeader = ParseBytes(gz.substr(0, 6));
  ASSERT_FALSE(cutHeader.ok());
  EXPECT_FALSE(cutHeader.error().is(kNotAbletonSet));
  // Empty input counts as no set at all, unlike the cut header above, which at least begins like a
  // compressed one.
  EXPECT_TRUE(ParseBytes("").error().is(kNotAbletonSet));
}

TEST(SetReaderTest, NamespacePrefixesPlayNoPart) {
  // The elements and "Creator" carry the prefix while the track's "Id" has none, so both forms
  // have to be found within one document.
  Manifest m = parse(R"(<x:Ableton xmlns:x="urn:x" x:Creator="Live 12"><x:LiveSet><x:Tracks>)"
                     R"(<x:AudioTrack Id="4"/></x:Tracks></x:LiveSet></x:Ableton>)");
  EXPECT_EQ(m.AbletonVersion, "Live 12");
  ASSERT_EQ(m.Tracks.size(), 1u);
  EXPECT_EQ(m.Tracks[0].ID, "4");
}

// An attribute is found by its local name only: a name that merely ends the same way, or whose
// colon makes no prefix, is another attribute.
TEST(SetReaderTest, AttributesAreFoundByTheirLocalName) {
  struct Case {
    const char* name;
    bool found;
  };
  // A single colon with text on both sides splits a name into prefix and local name, as in
  // "xy:Value". ":Value" has an empty prefix, "Value:" an empty local name and "a:b:Value" one
  // colon too many, so these are not found. "Valu" and "x:Valuee" are one letter short and one too
  // long, which a comparison of mere beginnings would let through.
  const Case cases[] = {
      {"Value", true},     {"x:Value", true}, {"xy:Value", true}, {":Value", false},  {"OldValue", false},
      {"x:OldValue", false}, {"Value:", false}, {"Valu", false},    {"a:b:Value", false}, {"x:Valuee", false},
  };
  for (const Case& c : cases) {
    // The name under test stands between two others, so the search has to go past an attribute
    // that does not match before it can find it.
    const XmlAttribute attributes[] = {{"Id", "1"}, {c.name, "v"}, {"Other", "2"}};
    // An attribute that is not found gives an empty text; the stored value "v" is not empty, so
    // the two outcomes cannot be confused.
    EXPECT_EQ(attr(XmlAttributes(attributes, 3), "Value"), c.found ? "v" : "") << c.name;
  }
}

TEST(SetReaderTest, DeclaredEncodingIsHonoured) {
  // The byte E9 is an e with acute accent in ISO-8859-1. The manifest holds UTF-8, where the same
  // letter takes the two bytes C3 A9.
  Manifest latin = parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Ableton Creator=\"Caf\xE9\"/>");
  EXPECT_EQ(latin.AbletonVersion, "Caf\xC3\xA9");
  // Without a declaration XML is read as UTF-8. There E9 opens a sequence of three bytes, and the
  // quotation mark after it cannot continue one, so the document is malformed rather than guessed
  // to be Latin-1.
  EXPECT_THAT(parseError("<Ableton Creator=\"Caf\xE9\"/>"), StartsWith("parse XML: XML syntax error on line 1: "));
}

// ---- project settings ---------------------------------------------------------------------

TEST(SetReaderTest, EmptySetWritesItsFixedLists) {
  // A main track is itself an entry of the track list, so it has to be left out for that list to
  // be empty.
  Manifest m = parse(SetBuilder().withoutMainTrack().creator("Ableton Live 11.3").xml());
  // The whole text is compared, so the order of the fields is fixed as well. The three lists and
  // the project key are written even when empty, whereas a tempo or a list of automation envelopes
  // without content is left out. A change to the parser version has to be made here too.
  EXPECT_EQ(indentedJSON(m),
            "{\n"
            "  \"format\": \"ableton-live-set\",\n"
            "  \"parserVersion\": 14,\n"
            "  \"abletonVersion\": \"Ableton Live 11.3\",\n"
            "  \"projectKey\": {},\n"
            "  \"tracks\": [],\n"
            "  \"arrangementClips\": [],\n"
            "  \"fileReferences\": []\n"
            "}");
}

TEST(SetReaderTest, TimeSignatureIsDecoded) {
  // The decoded cases fit one number built as 99 times the power of the denominator plus the
  // numerator less one: 201 is 2 * 99 + 3, so 4/4, and 302 is 3 * 99 + 5, so 6/8. Spaces around
  // the number do no harm. 694 and 700 fall into block 7 and stay as stored, as do negative,
  // fractional and other texts. The last case is too large for 64 bits and must come back
  // unchanged, not wrapped around.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"201", "4/4"},
      {"0", "1/1"},
      {"99", "1/2"},
      {"302", "6/8"},
      {" 201 ", "4/4"},
      {"-1", "-1"},
      {"abc", "abc"},
      {"700", "700"},
      {"694", "694"},
      {"1.5", "1.5"},
      {"99999999999999999999", "99999999999999999999"},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(parse(SetBuilder().timeSignature(stored).xml()).TimeSignature, expected);
  }
}

TEST(SetReaderTest, TempoComesFromTheMainTrackOnly) {
  // Both tempos lie at the right place below the mixer, so position alone cannot choose between
  // them: the first one read stays and 90 must not overwrite it.
  const std::string twoTempos =
      "<MainTrack><DeviceChain><Mixer><Tempo><Manual Value=\"120\"/></Tempo>"
      "<Tempo><Manual Value=\"90\"/></Tempo></Mixer></DeviceChain></MainTrack>";
  Manifest first = parse(plainSet(twoTempos));
  EXPECT_EQ(first.Tempo, "120");
  // The main track gets a record of its own in the track list, even when it stores neither an id
  // nor a name as here.
  ASSERT_EQ(first.Tracks.size(), 1u);
  EXPECT_EQ(first.Tracks[0].Type, "main");
  // A tempo below another track is no project tempo (the older main track's name:
  // set_reader_legacy_test.cpp).
  Manifest elsewhere = parse(SetBuilder().add(TrackBuilder::audio("A").mixer("Tempo", "99")).xml());
  EXPECT_EQ(elsewhere.Tempo, "");
}

TEST(SetReaderTest, ProjectKeyInAnyOrder) {
  struct Case {
    std::string root, scale, inKey, preferFlats, spelling;
    bool enabled;
    std::string rootName, scaleName;
  };
  // Root 1 has two names. Spelling 3 gives both, and the flats preference decides which comes
  // first: "Db/C#" or "C#/Db". Spelling 0 gives the preferred one alone. Root 4 has one name, so
  // spelling 3 changes nothing. Root 12 lies beyond the twelve pitch classes 0 to 11 and stays as
  // stored, as does a scale that is no number; a number without a known scale becomes "scale 40".
  const std::vector<Case> cases = {
      {"1", "0", "true", "true", "3", true, "Db/C#", "major"},
      {"1", "1", "false", "false", "3", false, "C#/Db", "minor"},
      {"1", "7", "True", "true", "0", false, "Db", "whole tone"},
      {"4", "40", "", "true", "3", false, "E", "scale 40"},
      {"12", "Dorian", "", "", "", false, "12", "Dorian"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " " + c.scale);
    SetBuilder set;
    set.scale(c.root, c.scale).accidentalSpelling(c.spelling);
    // An empty text here means that the setter is not called, whereas an empty spelling is still
    // handed to the builder above.
    if (!c.inKey.empty()) set.inKey(c.inKey);
    if (!c.preferFlats.empty()) set.preferFlats(c.preferFlats);
    ProjectKey key = parse(set.xml()).ProjectKey;
    // The stored text has to be exactly "true": the third case stores "True" and counts as not
    // enabled.
    EXPECT_EQ(key.Enabled, c.enabled);
    EXPECT_EQ(key.RootValue, c.root);
    EXPECT_EQ(key.Root, c.rootName);
    EXPECT_EQ(key.ScaleValue, c.scale);
    EXPECT_EQ(key.Scale, c.scaleName);
    EXPECT_EQ(key.PreferFlats, c.preferFlats == "true");
  }
  // The spelling and flats preference arrive before the root here.
  ProjectKey early = parse(plainSet("<AccidentalSpellingPreference Value=\"3\"/><PreferFlatRootNote Value=\"true\"/>"
                                    "<ScaleInformation><Root Value=\"3\"/></ScaleInformation>"))
                         .ProjectKey;
  // The name of the root rests on three settings, so it must not depend on which of them is read
  // last. Root 3 with flats preferred and spelling 3 gives both names, the flat one first.
  EXPECT_EQ(early.Root, "Eb/D#");
}

// ---- tracks -------------------------------------------------------------------------------

TEST(SetReaderTest, TracksKeepDocumentOrderTypesAndStoredTexts) {
  SetBuilder set;
  set.add(TrackBuilder::audio("1-Audio").id("7").color("14").unfolded("false").frozen("true"))
      .add(TrackBuilder::midi("2-MIDI").userName("Lead"))
      .add(TrackBuilder::group("Drums"))
      .add(TrackBuilder::ret("A-Reverb").volume("0").pan("-0.25").speaker("false"));
  set.mainTrack().volume("0.8");
  Manifest m = parse(set.xml());
  // Four tracks are added and the main track makes the fifth. It comes last, after the return
  // track.
  ASSERT_EQ(m.Tracks.size(), 5u);
  const std::vector<std::string> types = {"audio", "midi", "group", "return", "main"};
  const std::vector<std::string> names = {"1-Audio", "Lead", "Drums", "A-Reverb", "Main"};
  for (size_t i = 0; i < m.Tracks.size(); ++i) {
    // The index counts through all types of track together, the main track included, so it equals
    // the position in the list.
    EXPECT_EQ(m.Tracks[i].Index, static_cast<int64_t>(i));
    EXPECT_EQ(m.Tracks[i].Type, types[i]);
    EXPECT_EQ(m.Tracks[i].Name, names[i]);
  }
  EXPECT_EQ(m.Tracks[0].ID, "7");
  EXPECT_EQ(m.Tracks[0].Color, "14");
  EXPECT_EQ(m.Tracks[0].Unfolded, "false");
  EXPECT_EQ(m.Tracks[0].Frozen, "true");
  // A track that stores no mixer value has no mixer record at all, so readers of a manifest must
  // test for it before using it.
  EXPECT_FALSE(m.Tracks[0].Mixer.has_value());
  ASSERT_TRUE(m.Tracks[3].Mixer.has_value());
  EXPECT_EQ(m.Tracks[3].Mixer->Volume, "0");  // a stored zero is a value, not an absence
  EXPECT_EQ(m.Tracks[3].Mixer->Pan, "-0.25");
  EXPECT_EQ(m.Tracks[3].Mixer->Speaker, "false");
  // A setting missing from a mixer that does exist stays without a value, which keeps it apart
  // from one stored as an empty text.
  EXPECT_FALSE(m.Tracks[3].Mixer->CrossFadeState.has_value());
  // The zero must also survive writing: a writer that dropped it like an empty value would make a
  // silent track look like one without a stored volume.
  EXPECT_THAT(indentedJSON(m), HasSubstr("\"mixer\": {\n        \"volume\": \"0\",\n        \"pan\": \"-0.25\""));
  EXPECT_EQ(m.Tracks[4].Mixer->Volume, "0.8");
}

TEST(SetReaderTest, UserNameWinsOverEffectiveNameInEitherOrder) {
  // In the first track the effective name comes second and must not replace the user name already
  // read. In the second the user name comes last but is empty, so the effective name stays. The
  // name "Deep" lies below "Devices", not directly below the track, and must not reach the track's
  // name.
  Manifest m =
      parse(plainSet("<Tracks><AudioTrack><Name><UserName Value=\"Mine\"/><EffectiveName Value=\"Auto\"/>"
                     "</Name></AudioTrack><AudioTrack><Name><EffectiveName Value=\"Auto\"/>"
                     "<UserName Value=\"\"/></Name><Devices><Name><UserName Value=\"Deep\"/></Name></Devices>"
                     "</AudioTrack></Tracks>"));
  ASSERT_EQ(m.Tracks.size(), 2u);
  EXPECT_EQ(m.Tracks[0].Name, "Mine");
  EXPECT_EQ(m.Tracks[1].Name, "Auto");
}

// ---- clips and notes ----------------------------------------------------------------------

TEST(SetReaderTest, ArrangementClipsCarryTheirTrackAndSettings) {
  SetBuilder set;
  set.add(TrackBuilder::audio("Drums").id("3").add(ClipBuilder::audio("8")
                                                       .id("21")
                                                       .name("Loop")
                                                       .color("5")
                                                       .currentStart("8")
                                                       .currentEnd("16")
                                                       .loop("0", "8", "true")
                                                       .disabled("false")
                                                       .isWarped("true")
                                                       .warpMode("4")
                                                       .pitch("-2", "13")
                                                       .sampleVolume("0.5")
                                                       .grooveId("2")
                                                       .warpMarker({.secTime = "0", .beatTime = "0", .id = "1"})
                                                       .warpMarker({.secTime = "1.5", .beatTime = "4"})))
      .add(TrackBuilder::midi("Keys").addSession(ClipBuilder::midi("0").name("Session")));
  Manifest m = parse(set.xml());
  // Two clips go in, but the one on the second track is a session clip and does not belong to the
  // arrangement.
  ASSERT_EQ(m.ArrangementClips.size(), 1u);
  const ArrangementClip& clip = m.ArrangementClips[0];
  EXPECT_EQ(clip.ID, "21");
  EXPECT_EQ(clip.Type, "audio");
  EXPECT_EQ(clip.TrackID, "3");
  EXPECT_EQ(clip.TrackIndex, 0);
  // Id, index and name of the track are copied into the clip, so a clip can be used without
  // looking up its track.
  EXPECT_EQ(clip.TrackName, "Drums");
  EXPECT_EQ(clip.Time, "8");
  EXPECT_EQ(clip.Name, "Loop");
  EXPECT_EQ(clip.Color, "5");
  EXPECT_EQ(clip.CurrentStart, "8");
  EXPECT_EQ(clip.CurrentEnd, "16");
  EXPECT_EQ(clip.LoopStart, "0");
  EXPECT_EQ(clip.LoopEnd, "8");
  EXPECT_EQ(clip.LoopOn, "true");
  EXPECT_EQ(clip.Disabled, "false");
  EXPECT_EQ(clip.IsWarped, "true");
  EXPECT_EQ(clip.WarpMode, "4");
  EXPECT_EQ(clip.PitchCoarse, "-2");
  EXPECT_EQ(clip.PitchFine, "13");
  EXPECT_EQ(clip.SampleVolume, "0.5");
  EXPECT_EQ(clip.GrooveID, "2");
  ASSERT_EQ(clip.WarpMarkers.size(), 2u);
  EXPECT_EQ(clip.WarpMarkers[0].ID, "1");
  // The second marker was added without an id, which does not keep it from being listed in its
  // place.
  EXPECT_EQ(clip.WarpMarkers[1].SecTime, "1.5");
  EXPECT_EQ(clip.WarpMarkers[1].BeatTime, "4");
  // The clip of the first track writes no trackIndex.
  const std::string json = indentedJSON(m);
  EXPECT_THAT(json, Not(HasSubstr("\"trackIndex\"")));
  // A clip without a sample still writes the reference as an empty object, in contrast to the
  // track index, which is left out when it is 0.
  EXPECT_THAT(json, HasSubstr("\"sampleReference\": {}"));
}

TEST(SetReaderTest, FreezeRendersCountOnlyWhileTheTrackIsFrozen) {
  struct Case {
    const char* frozen;
    std::vector<std::string> clipNames;
  };
  // The render is in the set both times, so the flag alone decides whether it is listed. If a
  // render left behind by an unfrozen track counted, the same music would appear twice.
  const Case cases[] = {{"true", {"Keys", "Keys (Freeze)"}}, {"false", {"Keys"}}};
  for (const Case& c : cases) {
    SetBuilder set;
    set.add(TrackBuilder::midi("Keys")
                .frozen(c.frozen)
                .add(ClipBuilder::midi("0").name("Keys"))
                .addFreezeRender(ClipBuilder::audio("0").name("Keys (Freeze)")));
    std::vector<std::string> names;
    // The loop binds to a member of the temporary manifest, which keeps the whole manifest alive
    // until the loop ends.
    for (const ArrangementClip& clip : parse(set.xml()).ArrangementClips) names.push_back(clip.Name);
    EXPECT_EQ(names, c.clipNames) << "Freeze " << c.frozen;
  }
}

TEST(SetReaderTest, NotesTakeThePitchOfTheirKeyTrack) {
  SetBuilder set;
  set.add(TrackBuilder::audio("Audio"))
      .add(TrackBuilder::midi("Bass").add(ClipBuilder::midi("0")
                                              .note({.pitch = "36", .time = "0", .noteId = "1"})
                                              .note({.pitch = "43", .time = "1", .velocity = "90", .noteId = "2"})
                                              .note({.pitch = "36", .time = "2", .isEnabled = "false"})));
  Manifest m = parse(set.xml());
  ASSERT_EQ(m.ArrangementClips.size(), 1u);
  const ArrangementClip& clip = m.ArrangementClips[0];
  EXPECT_EQ(clip.Type, "midi");
  // The audio track without clips in front still counts, so the clip's track has index 1.
  EXPECT_EQ(clip.TrackIndex, 1);
  ASSERT_EQ(clip.MidiNotes.size(), 3u);
  // Key track by key track: both notes of 36 first, then the note of 43.
  EXPECT_EQ(clip.MidiNotes[0].text(MidiNote::Pitch), "36");
  EXPECT_EQ(clip.MidiNotes[0].text(MidiNote::ID), "1");
  EXPECT_EQ(clip.MidiNotes[0].text(MidiNote::KeyTrackID), "0");
  EXPECT_EQ(clip.MidiNotes[1].text(MidiNote::Pitch), "36");
  EXPECT_EQ(clip.MidiNotes[1].text(MidiNote::IsEnabled), "false");
  // Time 2 marks this as the note added third, now ahead of the one at time 1. The list is
  // therefore not in order of time, and code that needs that order has to sort it.
  EXPECT_EQ(clip.MidiNotes[1].text(MidiNote::Time), "2");
  EXPECT_EQ(clip.MidiNotes[2].text(MidiNote::Pitch), "43");
  EXPECT_EQ(clip.MidiNotes[2].text(MidiNote::KeyTrackID), "1");
  EXPECT_EQ(clip.MidiNotes[2].text(MidiNote::Velocity), "90");
  // The notes above set neither a duration nor a release velocity, so 0.25 and 64 are defaults.
  EXPECT_EQ(clip.MidiNotes[2].text(MidiNote::Duration), "0.25");
  EXPECT_EQ(clip.MidiNotes[2].text(MidiNote::OffVelocity), "64");
}

// A long list grows by half, not by doubling, so the memory its earlier blocks leave behind is
// handed out again, and the list it ends as has at most half its size spare.
TEST(SetReaderTest, LongListsOfNotesAndPointsKeepLittleSpareRoom) {
  constexpr int kCount = 20000;  // doubling would leave 32768 places for it
  ClipBuilder clip = ClipBuilder::midi("0");
  // The target id 100 is the one given to the track's volume below, so the envelope has a
  // parameter to belong to.
  EnvelopeBuilder envelope("100", "1");
  for (int i = 0; i < kCount; ++i) {
    // Each note gets a time text of its own, so a note lost or moved while the list grows shows up
    // in the check of the last entry.
    clip.note({.pitch = "60", .time = std::to_string(i) + ".25"});
    envelope.floatEvent(std::to_string(i), "0.5");
  }
  SetBuilder set;
  // The builders hold 20000 entries each and are not used again, so they are moved in rather than
  // copied.
  set.add(TrackBuilder::midi("Lead").volume("0.7", "100").add(std::move(clip)).add(std::move(envelope)));
  Manifest m = parse(set.xml());
  ASSERT_EQ(m.ArrangementClips.size(), 1u);
  ASSERT_EQ(m.AutomationEnvelopes.size(), 1u);
  const std::vector<MidiNote>& notes = m.ArrangementClips[0].MidiNotes;
  const std::vector<AutomationEvent>& points = m.AutomationEnvelopes[0].Events;
  ASSERT_EQ(notes.size(), size_t{kCount});
  ASSERT_EQ(points.size(), size_t{kCount});
  // The bound is 20000 * 3 / 2 = 30000 places, which the 32768 of a doubling list would exceed.
  EXPECT_LE(notes.capacity(), notes.size() * 3 / 2);
  EXPECT_LE(points.capacity(), points.size() * 3 / 2);
  // The last entries show that the contents came through the moves to larger blocks, not just that
  // the count is right.
  EXPECT_EQ(notes[kCount - 1].text(MidiNote::Time), std::to_string(kCount - 1) + ".25");
  EXPECT_EQ(points[kCount - 1].text(AutomationEvent::Time), std::to_string(kCount - 1));
}

// ---- file references ----------------------------------------------------------------------

FileReference ref(std::string relativePathType, std::string relativePath, std::string path) {
  // Sets the three fields that the project path cases vary; the others stay empty until a test
  // fills them.
  FileReference r;
  r.RelativePathType = std::move(relativePathType);
  r.RelativePath = std::move(relativePath);
  r.Path = std::move(path);
  return r;
}

TEST(SetReaderTest, ProjectPathOfAReference) {
  struct Case {
    std::string name;
    FileReference reference;
    // Whether the reference belongs to a device. With type 5 the relative path then does not count
    // as a project path, while for a sample it does.
    bool device;
    std::string folder;
    std::string expected;
  };
  // A usable relative path wins, even when no folder is known. One that is absolute or climbs out
  // of the folder is passed over, and the absolute path counts if it lies inside: "../x.wav" with
  // "/p/Song/Samples/x.wav" gives "Samples/x.wav". Climbing is judged on the cleaned path, so
  // "Samples/../../x.wav" is "../x.wav" and is out. Folders are compared by whole names, so
  // "/p/Song2" is not inside "/p/Song". If neither path serves, the result is empty.
  const std::vector<Case> cases = {
      {"relative", ref("3", "Samples/kick.wav", "/elsewhere/kick.wav"), false, "/p/Song", "Samples/kick.wav"},
      {"relative without folder", ref("3", "Samples/kick.wav", ""), false, "", "Samples/kick.wav"},
      {"parent relative, absolute inside", ref("3", "../x.wav", "/p/Song/Samples/x.wav"), false, "/p/Song",
       "Samples/x.wav"},
      {"parent relative, absolute outside", ref("3", "../x.wav", "/p/x.wav"), false, "/p/Song", ""},
      {"absolute relative path", ref("1", "/abs/x.wav", "/p/Song/x.wav"), false, "/p/Song", "x.wav"},
      {"no folder, no usable relative path", ref("1", "", "/p/Song/x.wav"), false, "", ""},
      {"relative absolute path", ref("1", "", "Samples/x.wav"), false, "/p/Song", ""},
      {"unclean folder and path", ref("1", "", "/p//Song/./a/../b.wav"), false, "/p/Song/", "b.wav"},
      {"sibling folder with the same prefix", ref("1", "", "/p/Song2/b.wav"), false, "/p/Song", ""},
      {"the folder itself", ref("1", "", "/p/Song"), false, "/p/Song", "."},
      {"relative path escaping part-way", ref("3", "Samples/../../x.wav", "/p/x.wav"), false, "/p/Song", ""},
      {"relative path escaping, absolute inside", ref("3", "a/../../x.wav", "/p/Song/x.wav"), false, "/p/Song",
       "x.wav"},
      {"library device reference", ref("5", "Presets/Bass.adv", "/lib/Presets/Bass.adv"), true, "/p/Song", ""},
      {"library device reference inside", ref("5", "Presets/Bass.adv", "/p/Song/Presets/Bass.adv"), true, "/p/Song",
       "Presets/Bass.adv"},
      {"project device reference", ref("3", "Presets/Bass.adv", ""), true, "/p/Song", "Presets/Bass.adv"},
      {"library sample reference keeps its path", ref("5", "Presets/Bass.wav", ""), false, "", "Presets/Bass.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(referenceProjectPath(c.reference, c.device, c.folder), c.expected);
  }
  // An empty folder means that none is known. It must not turn into the working directory, or
  // files there would count as part of the project.
  EXPECT_EQ(absoluteProjectFolder(""), "");
  EXPECT_EQ(absoluteProjectFolder("/a/b/../c/"), "/a/c");
  // A relative folder is completed from the working directory, which differs from run to run, so
  // just the leading slash can be checked.
  EXPECT_THAT(absoluteProjectFolder("rel"), StartsWith("/"));
}

TEST(SetReaderTest, SampleReferencesOfClipsAndElsewhere) {
  FileReference inside = ref("3", "Samples/Loop.wav", "/p/Song/Samples/Loop.wav");
  inside.Type = "1";
  inside.LivePackName = "Pack";
  inside.LivePackID = "www.example.com:1";
  inside.OriginalFileSize = "1234";
  inside.OriginalCRC = "5678";
  inside.SourceHint = "hint";
  SetBuilder set;
  // Four references go in: the sample of the arrangement clip, its original file and the samples
  // of two session clips, one inside the project folder and one outside.
  set.add(TrackBuilder::audio("A")
              .add(ClipBuilder::audio("0").sample(inside).originalSample(ref("1", "", "/orig/Original.wav")))
              .addSession(ClipBuilder::audio("0").sample(ref("1", "", "/p/Song/Samples/Session.wav")))
              .addSession(ClipBuilder::audio("0").sample(ref("1", "", "/outside/Other.wav"))));
  Manifest m = parse(set.xml(), "/p/Song");
  ASSERT_EQ(m.ArrangementClips.size(), 1u);
  const FileReference& sample = m.ArrangementClips[0].SampleReference;
  EXPECT_EQ(sample.RelativePathType, "3");
  EXPECT_EQ(sample.RelativePath, "Samples/Loop.wav");
  EXPECT_EQ(sample.Path, "/p/Song/Samples/Loop.wav");
  EXPECT_EQ(sample.Type, "1");
  EXPECT_EQ(sample.LivePackName, "Pack");
  EXPECT_EQ(sample.LivePackID, "www.example.com:1");
  EXPECT_EQ(sample.OriginalFileSize, "1234");
  EXPECT_EQ(sample.OriginalCRC, "5678");
  EXPECT_EQ(sample.SourceHint, "hint");
  // Unlike the fields above, this one was not set on the reference: it is worked out from the
  // paths and the folder given to parse.
  EXPECT_EQ(sample.ProjectPath, "Samples/Loop.wav");
  // In document order (session clips come first): the session clip's sample is listed because
  // it lies in the project, the outside one is not, and the original file of a clip is never read.
  ASSERT_EQ(m.FileReferences.size(), 2u);
  // Only the absolute path was stored for this sample; taking the folder "/p/Song" off its front
  // leaves the project path.
  EXPECT_EQ(m.FileReferences[0].ProjectPath, "Samples/Session.wav");
  EXPECT_EQ(m.FileReferences[1].ProjectPath, "Samples/Loop.wav");
}

TEST(SetReaderTest, DevicePatchReferences) {
  SetBuilder set;
  set.add(TrackBuilder::midi("M").add(DeviceBuilder("InstrumentVector")
                                          .patchRef(ref("5", "Presets/A.adv", "/lib/Presets/A.adv"))
                                          .patchRef(ref("3", "Presets/B.adv", ""), "MxPatchRef")
                                          .patchRef(ref("", "", ""))));
  Manifest m = parse(set.xml(), "/p/Song");
  // Of the three references the last is empty in every field and leaves no record. The second
  // shows that the element name "MxPatchRef" is read like the default one.
  ASSERT_EQ(m.DeviceFileReferences.size(), 2u);
  EXPECT_EQ(m.DeviceFileReferences[0].RelativePath, "Presets/A.adv");  // kept as stored
  EXPECT_EQ(m.DeviceFileReferences[0].ProjectPath, "");
  EXPECT_EQ(m.DeviceFileReferences[1].ProjectPath, "Presets/B.adv");
  // References of devices have a list of their own: even "Presets/B.adv", which lies in the
  // project, does not appear among the other files.
  EXPECT_TRUE(m.FileReferences.empty());
}

// ---- automation ---------------------------------------------------------------------------

TEST(SetReaderTest, EnvelopesResolveToTheirTargets) {
  SetBuilder set;
  // The ids 100 to 103 tie each envelope to a parameter: the volume, a send, a parameter of a
  // stock device and one of a plug-in. The targets 999 and "" belong to nothing in the set.
  set.add(TrackBuilder::audio("Vox")
              .id("5")
              .volume("0.7", "100")
              .send("0", "0.5", "true", "101")
              .add(DeviceBuilder("Eq8").id("9").param("Bands.0/ParameterA/Freq", "440", "102"))
              .add(DeviceBuilder::vst3("Serum").id("10").pluginParam(
                  {.index = "3", .name = "Cutoff", .parameterId = "7", .value = "0.5", .automationTargetId = "103"}))
              .add(EnvelopeBuilder("100", "1")
                       .event({.time = "0", .value = "0.5", .id = "7", .curve1X = "0.25", .curve1Y = "0.75"}))
              .add(EnvelopeBuilder("101").event({.time = "4", .value = "true", .kind = "Bool"}))
              .add(EnvelopeBuilder("102").event({.time = "8", .value = "2", .kind = "Enum", .curve2Y = "1"}))
              .add(EnvelopeBuilder("103"))
              .add(EnvelopeBuilder("999"))
              .add(EnvelopeBuilder("")));
  Manifest m = parse(set.xml());
  // All six envelopes are kept, the two that cannot be resolved and the one without events
  // included.
  ASSERT_EQ(m.AutomationEnvelopes.size(), 6u);

  const AutomationEnvelope& volume = m.AutomationEnvelopes[0];
  EXPECT_EQ(volume.ID, "1");
  EXPECT_EQ(volume.TargetID, "100");
  EXPECT_EQ(volume.Target.ID, "100");
  EXPECT_EQ(volume.Target.TrackID, "5");
  EXPECT_EQ(volume.Target.TrackName, "Vox");
  EXPECT_EQ(volume.Target.TrackType, "audio");
  EXPECT_EQ(volume.Target.DeviceID, "");
  EXPECT_EQ(volume.Target.ParameterName, "Volume");
  ASSERT_EQ(volume.Events.size(), 1u);
  EXPECT_EQ(volume.Events[0].text(AutomationEvent::ID), "7");
  EXPECT_EQ(volume.Events[0].text(AutomationEvent::Kind), "Float");
  EXPECT_EQ(volume.Events[0].text(AutomationEvent::Time), "0");
  EXPECT_EQ(volume.Events[0].text(AutomationEvent::Value), "0.5");
  // A curve point is stored as one text, X and Y joined by a comma. With neither given the text is
  // empty, as in the next line.
  EXPECT_EQ(volume.Events[0].text(AutomationEvent::Curve1), "0.25,0.75");
  EXPECT_EQ(volume.Events[0].text(AutomationEvent::Curve2), "");

  const AutomationEnvelope& send = m.AutomationEnvelopes[1];
  EXPECT_EQ(send.Target.ParameterName, "Send");
  EXPECT_EQ(send.Events[0].text(AutomationEvent::Kind), "Bool");

  const AutomationEnvelope& stock = m.AutomationEnvelopes[2];
  EXPECT_EQ(stock.Target.DeviceID, "9");
  // Devices are numbered within their track from 0, so this one has index 0 and the plug-in after
  // it index 1.
  EXPECT_EQ(stock.Target.DeviceIndex, 0);
  EXPECT_EQ(stock.Target.DeviceClass, "Eq8");
  EXPECT_EQ(stock.Target.DeviceType, "ableton");
  // The device was built from its class alone, so the name shown is the one that belongs to the
  // class "Eq8".
  EXPECT_EQ(stock.Target.DeviceName, "EQ Eight");
  EXPECT_EQ(stock.Target.ParameterID, "Bands.0/ParameterA/Freq");
  // The name is made from the path of the parameter: slashes turn into spaces and "ParameterA" is
  // split before its last capital letter.
  EXPECT_EQ(stock.Target.ParameterName, "Bands.0 Parameter A Freq");
  EXPECT_EQ(stock.Events[0].text(AutomationEvent::Kind), "Enum");
  // Y alone was given. The comma stays in front of it, so the 1 cannot be taken for an X.
  EXPECT_EQ(stock.Events[0].text(AutomationEvent::Curve2), ",1");

  const AutomationEnvelope& plugin = m.AutomationEnvelopes[3];
  EXPECT_EQ(plugin.Target.DeviceID, "10");
  EXPECT_EQ(plugin.Target.DeviceIndex, 1);
  EXPECT_EQ(plugin.Target.DeviceType, "vst3");
  EXPECT_EQ(plugin.Target.DeviceName, "Serum");
  // This is the parameter id stored by the plug-in, 7, and not the index 3 of its place in the
  // list.
  EXPECT_EQ(plugin.Target.ParameterID, "7");
  EXPECT_EQ(plugin.Target.ParameterName, "Cutoff");

  // An unknown target keeps the envelope's own track and names the stored id.
  const AutomationEnvelope& unknown = m.AutomationEnvelopes[4];
  EXPECT_EQ(unknown.Target.ID, "999");
  EXPECT_EQ(unknown.Target.TrackID, "5");
  EXPECT_EQ(unknown.Target.ParameterName, "");
  const AutomationEnvelope& none = m.AutomationEnvelopes[5];
  EXPECT_EQ(none.TargetID, "");
  EXPECT_EQ(none.Target.ID, "");
  // The target's id is written even when it is empty, although other empty texts are left out.
  EXPECT_THAT(indentedJSON(m), HasSubstr("\"target\": {\n        \"id\": \"\",\n        \"trackId\": \"5\""));
}

TEST(SetReaderTest, EnvelopeMayPointToATargetLaterInTheSet) {
  SetBuilder set;
  // The envelope is read before the parameter with id 200 exists, so its target can be settled
  // only once the later track has been read.
  set.add(TrackBuilder::audio("First").add(EnvelopeBuilder("200")))
      .add(TrackBuilder::midi("Second").id("2").pan("0", "200"));
  Manifest m = parse(set.xml());
  ASSERT_EQ(m.AutomationEnvelopes.size(), 1u);
  const AutomationTarget& target = m.AutomationEnvelopes[0].Target;
  EXPECT_EQ(target.ID, "200");
  // The target carries the track that owns the parameter, not the track on which the envelope
  // lies.
  EXPECT_EQ(target.TrackID, "2");
  EXPECT_EQ(target.TrackIndex, 1);
  EXPECT_EQ(target.TrackName, "Second");
  EXPECT_EQ(target.ParameterName, "Pan");
}

// ---- damaged and odd input ----------------------------------------------------------------

// A set that exercises every part of the walk, for the damage tests below.
std::string richSet() {
  // The plug-in sits in a chain of a rack, so reading it makes the rack wait half read. Damage can
  // then strike while one device is open inside another, besides clips, routing and automation.
  SetBuilder set;
  set.tempo("120", "50").timeSignature("201").scale("2", "1").locator({.id = "1", .name = "A", .time = "4"});
  set.add(TrackBuilder::midi("Keys")
              .volume("0.5", "51")
              .send("0", "0.2", "true")
              .route("AudioOutputRouting", "AudioOut/Main")
              .add(ClipBuilder::midi("0").note({.pitch = "60"}).note({.pitch = "62", .time = "1"}))
              .add(DeviceBuilder("InstrumentGroupDevice")
                       .chain(testing_support::ChainBuilder("L", "0").keyRange("0", "64").add(
                           DeviceBuilder::vst3("Serum").state("AB CD").pluginParam(
                               {.index = "0", .name = "Cut", .parameterId = "1", .value = "0.5"}))))
              .add(EnvelopeBuilder("51").floatEvent("0", "1")));
  return set.xml();
}

TEST(SetReaderTest, TruncatedAndDamagedInputNeverCrashes) {
  const std::string xml = richSet();
  // The undamaged set has to read well first; otherwise every failure below could come from the
  // set itself and prove nothing about the damage.
  ASSERT_TRUE(ParseBytes(xml).ok());
  // Every cut of the text fails cleanly (a prefix of a document is never a whole document).
  for (size_t cut = 1; cut < xml.size(); cut += 7) {
    base::Result<Manifest> m = ParseBytes(xml.substr(0, cut));
    if (!m.ok()) {
      const std::string& message = m.error().message();
      EXPECT_TRUE(message.starts_with("parse XML: ") || message.starts_with("read Ableton XML: ")) << message;
    }
  }
  // Damaged bytes, plain and compressed: an error or a manifest, never a crash.
  const std::string gz = testing_support::gzipForTest(xml);
  // The seed is fixed, so every run damages the same places and a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a short cycle, so the lowest eight are dropped
    // before the result is reduced to a position or a byte.
    return seed >> 8;
  };
  for (int round = 0; round < 300; ++round) {
    // Even rounds damage the plain text and reach the XML parser directly; odd rounds damage the
    // compressed form and try the decompression as well.
    std::string damaged = round % 2 == 0 ? xml : gz;
    // The right side of an assignment is evaluated first, so the new byte is drawn before its
    // position, in the same order with any compiler. Two draws may hit one position or repeat the
    // old byte, so up to three bytes change.
    for (int k = 0; k < 3; ++k) damaged[next() % damaged.size()] = static_cast<char>(next() & 0xFF);
    base::Result<Manifest> m = ParseBytes(damaged);
    if (m.ok()) {
      // Whatever was read from damaged bytes must also be writable, since odd texts could pass the
      // reader and fail in the JSON writer.
      EXPECT_TRUE(base::json::marshal(*m).ok());
    }
  }
}

TEST(SetReaderTest, OddNestingIsReadWithoutHarm) {
  // A track inside a device, a device outside any track, a clip and an envelope inside a
  // device: the structure of a real set never does this, and nothing may break when one does.
  Manifest m = parse(plainSet(
      "<Devices><Eq8 Id=\"1\"><Manual Value=\"1\"/></Eq8></Devices>"
      "<Tracks><AudioTrack Id=\"1\"><DeviceChain><Devices><Eq8 Id=\"2\"><AudioTrack Id=\"3\"><DeviceChain>"
      "<Devices><Reverb Id=\"4\"><Gain><Manual Value=\"2\"/></Gain></Reverb></Devices></DeviceChain></AudioTrack>"
      "<Gain><Manual Value=\"3\"/><AutomationTarget Id=\"9\"/></Gain>"
      "<ArrangerAutomation><MidiClip Id=\"5\"><Notes><KeyTracks><KeyTrack Id=\"0\"><MidiKey Value=\"60\"/>"
      "</KeyTrack></KeyTracks></Notes></MidiClip></ArrangerAutomation>"
      "<AutomationEnvelopes><AutomationEnvelope Id=\"6\"><EnvelopeTarget><PointeeId Value=\"9\"/></EnvelopeTarget>"
      "</AutomationEnvelope></AutomationEnvelopes>"
      "</Eq8></Devices></DeviceChain></AudioTrack></Tracks>"));
  ASSERT_EQ(m.Tracks.size(), 1u);
  EXPECT_EQ(m.Tracks[0].ID, "3");  // the inner track replaced the outer one
  // The clip stands in the outer device after the inner track has closed, and it is still listed.
  EXPECT_EQ(m.ArrangementClips.size(), 1u);
  EXPECT_TRUE(base::json::marshal(m).ok());
}

// ---- values that are not numbers ----------------------------------------------------------

TEST(SetReaderTest, ValuesThatAreNotNumbersStayTextAndSerialise) {
  SetBuilder set;
  // These texts look like numbers to many conversion functions, yet they must be kept as written
  // and not turned into a tempo or a fraction.
  set.tempo("NaN").timeSignature("Infinity");
  set.add(TrackBuilder::audio("A")
              .volume("inf")
              .pan("-Inf")
              .add(DeviceBuilder("Eq8").param("Gain", "nan"))
              .add(ClipBuilder::audio("1e999").loop("NaN", "-nan")));
  Manifest m = parse(set.gzip());
  EXPECT_EQ(m.Tempo, "NaN");
  EXPECT_EQ(m.TimeSignature, "Infinity");
  EXPECT_EQ(m.Tracks[0].Mixer->Volume, "inf");
  // 1e999 is beyond the range of a double, so a detour through a number would turn it into
  // infinity and lose the stored text.
  EXPECT_EQ(m.ArrangementClips[0].Time, "1e999");
  base::Result<std::string> compact = base::json::marshal(m);
  // JSON has no number for NaN or infinity; the manifest can be written because these values are
  // strings in it.
  EXPECT_TRUE(compact.ok());
  EXPECT_THAT(indentedJSON(m), HasSubstr("\"value\": \"nan\""));
}

}  // namespace
}  // namespace ableton::set_reader_test
