// The streaming XML readers under the set reader: chunked input, leading white space, limits and
// failures of the handler or the source; and the fast scanner against expat: whatever the
// scanner reads, it must read exactly as expat does (the same elements, attributes and text);
// whatever it declines, the set reader hands to expat, so a set reads to the same model or fails
// with the same error either way.
#include "internal/ableton/xml_stream.h"
#include "internal/ableton/xml_stream_scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/ableton/xml_attributes.h"
#include "internal/base/json_writer.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/note_heavy_set.h"

namespace ableton {
namespace {

// Hands the text over a few bytes at a time, then optionally fails.
class TrickleSource : public ByteSource {
 public:
  TrickleSource(std::string text, size_t step, base::Error failAtEnd = {})
      : text_(std::move(text)), step_(step), fail_(std::move(failAtEnd)) {}
  base::Result<size_t> read(char* buffer, size_t capacity) override {
    if (offset_ == text_.size() && fail_) return fail_;
    const size_t n = std::min({capacity, step_, text_.size() - offset_});
    std::memcpy(buffer, text_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t step_;
  size_t offset_ = 0;
  base::Error fail_;
};

class Recorder : public XmlHandler {
 public:
  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    events.push_back("<" + std::string(name) + " v=" + std::string(attr(attributes, "Value")));
    if (name == "Boom") throw std::runtime_error("boom");
  }
  void endElement(std::string_view name) override { events.push_back("</" + std::string(name)); }
  void characters(std::string_view text) override { text_ += text; }

  std::vector<std::string> events;
  std::string text_;
};

TEST(XmlStreamTest, ChunkedInputAfterLeadingWhiteSpace) {
  const std::string xml =
      "\n \r\n\t<?xml version=\"1.0\"?>\n<a:Root Value=\"1\"><B x:Value=\"&lt;2&gt;\">t&amp;u</B>"
      "<![CDATA[<c>]]></a:Root>\n";
  for (size_t step : {size_t{1}, size_t{3}, size_t{1000}}) {
    SCOPED_TRACE(step);
    TrickleSource source(xml, step);
    Recorder recorder;
    base::Error err = readXml(source, recorder);
    ASSERT_FALSE(err) << err.message();
    EXPECT_THAT(recorder.events, testing::ElementsAre("<Root v=1", "<B v=<2>", "</B", "</Root"));
    EXPECT_EQ(recorder.text_, "t&u<c>");
  }
}

TEST(XmlStreamTest, FailuresBecomeErrors) {
  {
    TrickleSource source("<a><b>", 2, base::Error::New("gzip: unexpected end of data"));
    Recorder recorder;
    EXPECT_EQ(readXml(source, recorder).message(), "gzip: unexpected end of data");
  }
  {
    TrickleSource source("<a><Boom/><c/></a>", 100);
    Recorder recorder;
    EXPECT_EQ(readXml(source, recorder).message(), "XML syntax error on line 1: reader failure: boom");
    EXPECT_THAT(recorder.events, testing::ElementsAre("<a v=", "<Boom v="));
  }
  {
    TrickleSource source("<a><b><c/></b></a>", 100);
    Recorder recorder;
    EXPECT_EQ(readXml(source, recorder, 2).message(),
              "XML syntax error on line 1: elements nested more than 2 levels deep");
  }
  {
    TrickleSource source("<a>\n<b></a>", 100);
    Recorder recorder;
    EXPECT_EQ(readXml(source, recorder).message(), "XML syntax error on line 2: mismatched tag");
  }
  {
    TrickleSource source("  \n ", 1);
    Recorder recorder;
    EXPECT_THAT(readXml(source, recorder).message(), testing::StartsWith("XML syntax error on line "));
  }
}

// Everything a reader hands over, as one text: tags with every attribute in order, and the
// character data between them joined (readers may split a run of text where they like).
class TokenRecorder : public XmlHandler {
 public:
  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    tokens += "<" + std::string(name);
    for (const XmlAttribute& attribute : attributes) {
      tokens += " " + std::string(attribute.name) + "=[" + std::string(attribute.value) + "]";
    }
    tokens += ">";
    if (name == "Throw") throw std::runtime_error("thrown by the handler");
    if (name == "Fail") failure_ = "the handler gave up";
  }
  void endElement(std::string_view name) override { tokens += "</" + std::string(name) + ">"; }
  void characters(std::string_view text) override { tokens += text; }
  std::string_view failure() const override { return failure_; }

  std::string tokens;
  std::string failure_;
};

struct Scanned {
  bool read = false;
  std::string error;
  std::string tokens;
};

Scanned scan(std::string_view xml, size_t step = 1 << 20, size_t maxDepth = kMaxXmlDepth, base::Error failAtEnd = {}) {
  TrickleSource source(std::string(xml), step, std::move(failAtEnd));
  TokenRecorder recorder;
  Scanned out;
  base::Result<bool> read = scanXml(source, recorder, maxDepth);
  out.read = read.ok() && *read;
  out.error = read.ok() ? "" : read.error().message();
  out.tokens = recorder.tokens;
  return out;
}

// The reference: expat's tokens, or its error.
struct ExpatRead {
  std::string error;
  std::string tokens;
};

ExpatRead expatRead(std::string_view xml) {
  TrickleSource source(std::string(xml), 1 << 20);
  TokenRecorder recorder;
  base::Error err = readXml(source, recorder);
  return {err ? err.message() : "", recorder.tokens};
}

// The model JSON of a set, or its error, read with the given reader.
std::string modelOrError(std::string_view bytes, XmlReaderChoice reader) {
  base::Result<Manifest> manifest = ParseBytesWith(bytes, "/Music/Song Project", reader);
  if (!manifest.ok()) return "error: " + manifest.error().message();
  base::Result<std::string> json = base::json::marshal(*manifest, base::json::Style::Indented);
  return json.ok() ? *json : "json error: " + json.error().message();
}

// Checks one document: a scanner read equals expat's, and the set reader gives the same result
// with either reader.
void expectSameAsExpat(std::string_view xml, const std::string& label) {
  SCOPED_TRACE(label);
  const Scanned scanned = scan(xml);
  const ExpatRead reference = expatRead(xml);
  if (scanned.read) {
    EXPECT_EQ(reference.error, "") << "the scanner read a document expat refuses";
    EXPECT_EQ(scanned.tokens, reference.tokens);
  }
  EXPECT_EQ(modelOrError(xml, XmlReaderChoice::Fast), modelOrError(xml, XmlReaderChoice::Expat));
}

TEST(XmlScannerTest, ReadsWhatExpatReadsAndDeclinesTheRest) {
  struct Case {
    const char* name;
    std::string xml;
    bool scannerReads;  // else it declines, and expat reads the document or refuses it
  };
  const Case cases[] = {
      {"plain elements and attributes", "<a x=\"1\"><b/><c y=\"2\" z=\"\"></c></a>", true},
      {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>", true},
      {"declaration in single quotes, standalone", "<?xml version='1.0' encoding='utf-8' standalone='yes' ?><a/>",
       true},
      {"leading white space", " \r\n\t<?xml version=\"1.0\"?><a/>\n", true},
      {"predefined entities", "<a v=\"&lt;&gt;&amp;&quot;&apos;\">x &lt; y &amp;&amp; z &gt; 1</a>", true},
      {"numeric references", "<a v=\"&#65;&#x42;&#x1F600;&#9;&#10;&#13;&#0000065;\">&#233;&#x20AC;&#xd;</a>", true},
      {"CDATA", "<a>before<![CDATA[<not a tag> & ]] > ]]]]>after<![CDATA[]]></a>", true},
      {"comments", "<!-- c --><a><!-- inside - a dash --><!----></a><!-- after -->", true},
      {"processing instructions", "<?pi data?><a><?other?><?x  y ?></a><?end x?>", true},
      {"quotes of both kinds", "<a one='say \"hi\"' two=\"it's\" three='&apos;&quot;'/>", true},
      {"white space in values", "<a v=\"x\ty\nz\r\nw\rq  \"/>", true},
      {"line ends in text", "<a>one\r\ntwo\rthree\n</a>", true},
      {"white space around = and in end tags", "<a  x = \"1\"\n\ty\n=\n'2' ></a >", true},
      {"a > in values and text", "<a v=\"1 > 0\">2 > 1</a>", true},
      {"UTF-8 in text and values", "<a v=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\">\xc3\xbc\xef\xbf\xbd</a>", true},
      {"prefixed names", "<ns:a ns:Value=\"1\" Value=\"2\"><b:c/></ns:a>", true},
      {"names with dots, dashes and digits", "<a.b-c_d1 x.y-z=\"1\"/>", true},
      {"DOCTYPE", "<!DOCTYPE a><a/>", false},
      {"entity declaration", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
      {"external DTD with an entity", "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&e;</a>", false},
      {"undefined entity in text", "<a>&nope;</a>", false},
      {"undefined entity in a value", "<a v=\"&nope;\"/>", false},
      {"reference to NUL", "<a>&#0;</a>", false},
      {"reference to a surrogate", "<a>&#xD800;</a>", false},
      {"reference to U+FFFE", "<a v=\"&#xFFFE;\"/>", false},
      {"reference beyond Unicode", "<a>&#x110000;</a>", false},
      {"reference with capital X", "<a>&#X41;</a>", false},
      {"reference without digits", "<a>&#;</a>", false},
      {"bare ampersand", "<a>fish & chips</a>", false},
      {"invalid UTF-8 byte in text", "<a>\xff</a>", false},
      {"overlong UTF-8", "<a>\xc0\xaf</a>", false},
      {"UTF-8 surrogate", "<a>\xed\xa0\x80</a>", false},
      {"UTF-8 cut short", "<a>\xe2\x82</a>", false},
      {"U+FFFF in text", "<a>\xef\xbf\xbf</a>", false},
      {"invalid UTF-8 in a value", "<a v=\"\xfe\"/>", false},
      {"invalid UTF-8 in a comment", "<a><!-- \xff --></a>", false},
      {"control character", std::string("<a>\x01</a>"), false},
      {"NUL byte", std::string("<a>\0</a>", 8), false},
      {"DEL character", "<a>\x7f</a>", false},
      {"truncated in a tag", "<a><b x=\"1", false},
      {"truncated in content", "<a><b>text", false},
      {"truncated comment", "<a><!-- c", false},
      {"truncated CDATA", "<a><![CDATA[x", false},
      {"unclosed root", "<a>", false},
      {"mismatched end tag", "<a></b>", false},
      {"end tag longer than its start", "<a></ab>", false},
      {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", false},
      {"attributes without a space", "<a x=\"1\"y=\"2\"/>", false},
      {"unquoted value", "<a x=1/>", false},
      {"< in a value", "<a x=\"<\"/>", false},
      {"]]> in text", "<a>]]></a>", false},
      {"-- in a comment", "<a><!-- a -- b --></a>", false},
      {"text after the root", "<a/>x", false},
      {"a second root", "<a/><b/>", false},
      {"declaration not first", "<!-- c --><?xml version=\"1.0\"?><a/>", false},
      {"declaration of another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xe9\"/>", false},
      {"declaration of another version", "<?xml version=\"1.1\"?><a/>", false},
      {"non-ASCII name", "<\xc3\xa9 \xc3\xa9=\"1\"/>", false},
      {"reserved processing instruction", "<a><?xml-stylesheet href=\"x\"?></a>", false},
      {"byte order mark", "\xef\xbb\xbf<a/>", false},
      {"empty", "", false},
      {"only white space", " \n ", false},
      {"no markup", "hello", false},
      {"CDATA outside the root", "<![CDATA[x]]><a/>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan(c.xml).read, c.scannerReads) << c.name;
    expectSameAsExpat(c.xml, c.name);
  }
}

// A document in pieces of any size reads as it does whole: no reference, line end, character
// or tag is cut at the end of a piece.
TEST(XmlScannerTest, PiecesOfAnySizeReadAsTheWhole) {
  std::string longText, longLine;
  for (int i = 0; i < 300; ++i) longText += "line &amp; \xc3\xa9 " + std::to_string(i) + "\r\n";
  // Text without a line break: pieces must end anywhere but inside a reference, a line end, a
  // "]]>" or a character.
  for (int i = 0; i < 300; ++i) longLine += "ab]]c&amp;\xc3\xa9\r\xe2\x82\xac]&#x1F600;\r";
  // Attribute names that begin with an earlier one's name, as every note of a Live 11 set has:
  // cut after "Velocity", the name read so far is no duplicate of the first.
  const std::string note =
      "<MidiNoteEvent Time=\"0\" Duration=\"0.25\" Velocity=\"100\" VelocityDeviation=\"0\" "
      "OffVelocity=\"64\" Probability=\"1\" IsEnabled=\"true\" NoteId=\"1\" />";
  const std::string xml = "<?xml version=\"1.0\"?>\n<Root Value=\"&lt;1&gt;\">" + longText +
                          "<!-- a comment --><![CDATA[raw ]] text]]><B v='\xe2\x82\xac'/>" + note + longText +
                          longLine + "</Root>";
  const Scanned whole = scan(xml);
  ASSERT_TRUE(whole.read);
  EXPECT_EQ(whole.tokens, expatRead(xml).tokens);
  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
    const Scanned pieces = scan(xml, step);
    EXPECT_TRUE(pieces.read) << step;
    EXPECT_EQ(pieces.tokens, whole.tokens) << step;
  }
}

// A note-heavy arrangement as Live 11 saves it, smaller than a real one but with the same
// elements: the scanner reads it all, in pieces of any size, exactly as expat does, and the set
// reader gives the same model with either reader.
TEST(XmlScannerTest, NoteHeavySetReadsAsWithExpat) {
  testing_support::NoteHeavyShape shape;
  shape.notes = 6000;
  shape.midiTracks = 4;
  shape.midiClips = 12;
  shape.groupTracks = 2;
  shape.audioTracks = 1;
  shape.audioClips = 4;
  shape.returnTracks = 2;
  const std::string xml = testing_support::noteHeavySetXml(shape);
  const ExpatRead reference = expatRead(xml);
  ASSERT_EQ(reference.error, "");
  for (size_t step : {size_t{997}, size_t{4093}, size_t{65521}, size_t{1} << 20}) {
    const Scanned pieces = scan(xml, step);
    EXPECT_TRUE(pieces.read) << "the scanner handed the set to expat, in pieces of " << step;
    EXPECT_TRUE(pieces.tokens == reference.tokens) << "the scanner read the set otherwise, in pieces of " << step;
  }
  const std::string gzip = testing_support::gzipForTest(xml);
  const std::string fast = modelOrError(gzip, XmlReaderChoice::Fast);
  EXPECT_EQ(fast.rfind("error", 0), std::string::npos) << fast;
  EXPECT_TRUE(fast == modelOrError(gzip, XmlReaderChoice::Expat)) << "model JSON differs";
}

// Where the scanner cannot finish, it declines rather than fail: the set reader then reads with
// expat, which gives the error (a failing source, a handler that gives up or throws, a limit).
TEST(XmlScannerTest, DeclinesWhenTheSourceOrTheHandlerFails) {
  // Between tokens, expat would stop with the source's error too; inside one, expat decides.
  const base::Error damaged = base::Error::New("gzip: unexpected end of data");
  for (const char* xml : {"<a><b>", "<a><b>text and more text", "<a/>  "}) {
    const Scanned between = scan(xml, 2, kMaxXmlDepth, damaged);
    EXPECT_EQ(between.error, "gzip: unexpected end of data") << xml;
    TrickleSource source(xml, 2, damaged);
    TokenRecorder recorder;
    EXPECT_EQ(readXml(source, recorder).message(), between.error) << xml;
  }
  for (const char* xml : {"<a><b x=", "<a><!-- c", "<a>&am", "<a>\xc3"}) {
    const Scanned inside = scan(xml, 2, kMaxXmlDepth, damaged);
    EXPECT_FALSE(inside.read) << xml;
    EXPECT_EQ(inside.error, "") << xml;
  }
  EXPECT_FALSE(scan("<a><Throw/></a>").read);
  EXPECT_FALSE(scan("<a><Fail/></a>").read);
  EXPECT_FALSE(scan("<a><b><c/></b></a>", 1 << 20, 2).read);
  EXPECT_TRUE(scan("<a><b/></a>", 1 << 20, 2).read);
}

// Sets the reader sees every day, and the same sets damaged at random: the set reader gives the
// same model, or the same error, with the scanner as with expat alone.
TEST(XmlScannerTest, DamagedSetsReadAsWithExpat) {
  using testing_support::ClipBuilder;
  using testing_support::DeviceBuilder;
  using testing_support::EnvelopeBuilder;
  using testing_support::SetBuilder;
  using testing_support::TrackBuilder;
  SetBuilder set;
  set.tempo("124", "7").timeSignature("201").scale("2", "Minor");
  set.add(TrackBuilder::midi("Keys & \"Pads\"")
              .volume("0.5", "11")
              .add(DeviceBuilder::vst3("Synth").state("0A1B\n2C3D").pluginParam({.index = "0", .name = "Cut"}))
              .add(DeviceBuilder("Eq8").param("Bands.0/ParameterA/Freq", "440", "12"))
              .add(ClipBuilder::midi("0").name("Riff \xc3\xa9").note({.pitch = "60", .time = "0"}))
              .add(EnvelopeBuilder("11").floatEvent("0", "0.5")));
  set.add(TrackBuilder::audio("Vox").add(ClipBuilder::audio("4").name("Take")));
  const std::string xml = set.xml();
  expectSameAsExpat(xml, "the set");
  ASSERT_TRUE(scan(xml).read);
  const std::string gzip = set.gzip();
  expectSameAsExpat(gzip, "the set, compressed");
  for (size_t cut = 10; cut < gzip.size(); cut += gzip.size() / 16) {
    expectSameAsExpat(gzip.substr(0, cut), "compressed set cut at " + std::to_string(cut));
  }

  static const char* const kInserts[] = {"&",    "<",         ">",      "]]>", "\xff", "\r",   "\"",
                                         "&#0;", "<!--",      "-->",    "'",   "\xc3", "&lt;", "</a>",
                                         "\n",   "<![CDATA[", "<?x ?>", "=",   " ",    "/"};
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state](uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<size_t>(state % bound);
  };
  for (int round = 0; round < 400; ++round) {
    std::string damaged = xml;
    const size_t at = next(damaged.size());
    switch (next(3)) {
      case 0:
        damaged.insert(at, kInserts[next(std::size(kInserts))]);
        break;
      case 1:
        damaged.erase(at, 1 + next(4));
        break;
      default:
        damaged[at] = static_cast<char>(next(256));
        break;
    }
    expectSameAsExpat(damaged, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace ableton
