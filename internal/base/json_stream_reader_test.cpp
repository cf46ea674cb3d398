/*
 * Checks the streaming JSON reader against the tree reader and against fixed results and messages.
 * The sample records list their fields once in recordFields, and readJSON overloads beside them
 * lead a reader to that list. Tests of whole records go through unmarshalStream, which opens a
 * RecordBudget, decodes one value and requires the input to end there. The tests of the budget and
 * of skipping drive a StreamReader by hand instead, so they must make its calls in the order the
 * text needs.
 */
#include "internal/base/json_stream_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace jsr_test {

struct Note {
  int64_t pitch = 0;
  bool on = false;
  std::string name;
  bool operator==(const Note&) const = default;
};
// A template because the reader's type differs: ObjectReader when walking a tree, MemberReader
// when streaming. With the stream it runs once for each member of the text, not once per record,
// so it must do nothing but offer fields.
template <class Fields>
void recordFields(Fields& r, Note& n) {
  r.field("pitch", n.pitch).field("on", n.on).field("name", n.name);
}
// Both overloads have to live in the record's own namespace: decode calls readJSON unqualified and
// finds them by argument-dependent lookup.
base::Error readJSON(const base::json::Value& v, Note& n) { return base::json::readRecord(v, "Note", n); }
base::Error readJSON(base::json::StreamReader& s, Note& n) { return base::json::readRecord(s, "Note", n); }

struct Track {
  std::string name;
  std::vector<Note> notes;
  std::optional<Note> first;
  std::map<std::string, std::string> routes;
  std::vector<std::string> tags;
  // Narrower than the 64-bit value the number is first parsed into, so 99999999999 parses and is
  // then refused by the range check.
  uint32_t color = 0;
  bool operator==(const Track&) const = default;
};
template <class Fields>
void recordFields(Fields& r, Track& t) {
  r.field("name", t.name)
      .field("notes", t.notes)
      .field("first", t.first)
      .field("routes", t.routes)
      .field("tags", t.tags)
      .field("color", t.color);
}
base::Error readJSON(const base::json::Value& v, Track& t) { return base::json::readRecord(v, "Track", t); }
base::Error readJSON(base::json::StreamReader& s, Track& t) { return base::json::readRecord(s, "Track", t); }

// A record far larger than its text, so that a short list of them exceeds the budget.
struct Wide {
  // Not listed in recordFields, so no text can fill it; it only makes each element cost over 8 KiB
  // of the budget.
  std::array<char, 8192> pad{};
  std::string name;
};
template <class Fields>
void recordFields(Fields& r, Wide& w) {
  r.field("name", w.name);
}
base::Error readJSON(base::json::StreamReader& s, Wide& w) { return base::json::readRecord(s, "Wide", w); }

}  // namespace jsr_test

namespace base::json::json_stream_reader_test {
namespace {

using jsr_test::Track;

// Reads text through a fill that hands out at most chunk bytes at a time, so every token in the
// tests also meets a chunk boundary.
StreamReader::Fill chunkedFill(std::string_view text, size_t chunk) {
  // The position at lives in the closure, hence mutable, and carries over from call to call. Ten
  // bytes with a chunk of 3 come out as 3, 3, 3, 1 and then 0, which tells the reader the input
  // has ended. The text is only viewed and must outlive the reader.
  return [text, chunk, at = size_t{0}](char* out, size_t size) mutable -> Result<size_t> {
    const size_t n = std::min({size, chunk, text.size() - at});
    std::memcpy(out, text.data() + at, n);
    at += n;
    return n;
  };
}

Result<Track> readChunked(std::string_view text, size_t chunk) {
  StreamReader s(chunkedFill(text, chunk));
  return unmarshalStream<Track>(s, text.size());
}

Result<Track> readText(std::string_view text) {
  StreamReader s(text);
  return unmarshalStream<Track>(s, text.size());
}

// A list of notes long enough to be gathered in several blocks; the last one given as last.
std::string longNotes(size_t count, const std::string& last) {
  std::string text = R"({"name":"long","notes":[)";
  // Writes count - 1 notes, each with its trailing comma, and leaves the final place to last. For
  // 5000 the pitches run from 0 to 4998, so a last note with pitch 4999 continues the sequence.
  for (size_t i = 0; i + 1 < count; ++i) {
    text += R"({"pitch":)" + std::to_string(i) + R"(,"name":"note é with a name past the short-string size )" +
            std::to_string(i) + R"("},)";
  }
  return text + last + "]}";
}

// Every text reads as the tree reader reads it: the same record, or an error of the same kind
// (and, for type errors, the same sentence naming the field).
TEST(JsonStreamReader, AgreesWithTheTreeReader) {
  const std::vector<std::string> texts = {
      longNotes(5000, R"({"pitch":4999})"),
      longNotes(5000, R"({"pitch":"4999"})"),
      R"({"name":"Bass","notes":[{"pitch":60,"on":true,"name":"C"},{"pitch":-1}],"color":7})",
      R"(  {"NAME":"folded","Notes":[],"unknown":{"deep":[1,2.5e3,{"x":null}],"s":"a\"}"},"color":0} )",
      R"({"name":"a","name":"later wins","tags":["x","y"],"tags":null})",
      R"({"first":{"pitch":3},"first":null,"routes":{"in":"1","out":"2"}})",
      R"({"name":null,"notes":null,"routes":null,"color":null})",
      R"({"name":"esc \u00e9 \ud83c\udfb9 \n\t\\ \/"})",
      R"({"name":"lone \ud83c and \udfb9 halves"})",
      "{\"name\":\"bad \xff byte \xc3\"}",
      R"({"notes":[{"pitch":1.5}]})",
      R"({"notes":[{"pitch":"60"}]})",
      R"({"color":-1})",
      R"({"color":99999999999})",
      R"({"notes":{"pitch":1}})",
      R"({"routes":{"in":3}})",
      R"({"first":[1]})",
      R"([{"name":"x"}])",
      R"("text")",
      R"(null)",
      R"({"name":"x"} trailing)",
      R"({"name":"x")",
      R"({"name":"x",})",
      R"({"name":"unterminated)",
      R"({"name":"ctrl )" "\x01" R"("})",
      R"({"name":tru})",
      R"({"notes":[{"pitch":01}]})",
      R"({"notes":[{"pitch":-}]})",
      R"({"name" "x"})",
      R"({'name':"x"})",
      "",
      "   ",
      R"({"name":"\q"})",
      R"({"name":"\u12G4"})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto tree = unmarshal<Track>(text);
    // A chunk of 1 puts a boundary between any two bytes, even inside an escape or a UTF-8
    // sequence. The largest is longer than every text here, so only the reader's own request size
    // can split the input.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      SCOPED_TRACE(chunk);
      auto streamed = readChunked(text, chunk);
      // The message is built only when the outcomes differ, so the side it picks is the one that
      // holds an error.
      ASSERT_EQ(streamed.ok(), tree.ok()) << (tree.ok() ? streamed.error().message() : tree.error().message());
      if (tree.ok()) {
        EXPECT_EQ(*streamed, *tree);
        continue;
      }
      // Malformed text may meet a type error first, as the stream reads in order.
      if (tree.error().is(kTypeError)) {
        EXPECT_EQ(streamed.error().message(), tree.error().message());
      } else {
        EXPECT_TRUE(streamed.error().is(kSyntaxError) || streamed.error().is(kTypeError)) << streamed.error().message();
      }
    }
    auto whole = readText(text);
    ASSERT_EQ(whole.ok(), tree.ok());
    if (tree.ok()) {
      EXPECT_EQ(*whole, *tree);
    }
  }
}

TEST(JsonStreamReader, NumbersPastSixtyFourBitsNameTheirText) {
  // Twenty nines exceed even the unsigned 64-bit maximum, 18446744073709551615. The path in the
  // message grows from the inside out as the error returns: pitch, then index 0, then notes.
  auto r = readText(R"({"notes":[{"pitch":99999999999999999999}]})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "json: cannot unmarshal number 99999999999999999999 into field \"notes[0].pitch\" of type integer");
}

TEST(JsonStreamReader, TruncatedAndGarbageInputGiveAClearSyntaxError) {
  const std::string good = R"({"name":"Bass","notes":[{"pitch":60,"on":true}],"routes":{"in":"1"}})";
  // The uncut text must read, or the failures in the loop would prove nothing about the cuts.
  ASSERT_TRUE(readText(good).ok());
  for (size_t cut = 0; cut < good.size(); ++cut) {
    // The temporary string lives until the end of this statement, which is long enough: the Track
    // returned owns its strings.
    auto r = readText(good.substr(0, cut));
    ASSERT_FALSE(r.ok()) << cut;
    EXPECT_TRUE(r.error().is(kSyntaxError)) << r.error().message();
    EXPECT_NE(r.error().message().find("json: syntax error at byte"), std::string::npos) << r.error().message();
  }
  auto garbage = readText("\x1f\x8b\x08\x00 not json");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().message(), "json: syntax error at byte 0: unexpected character");
}

TEST(JsonStreamReader, AFailingFillIsReturned) {
  int calls = 0;
  StreamReader s([&](char* out, size_t) -> Result<size_t> {
    // The first call supplies the 8 bytes up to and including the colon, so reading the value
    // forces a second call, which fails. unmarshalStream then returns the stream's own error in
    // place of the one from decode.
    if (calls++ > 0) return Error::New("read manifest: input/output error");
    std::memcpy(out, "{\"name\":", 8);
    return size_t{8};
  });
  auto r = unmarshalStream<Track>(s, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "read manifest: input/output error");
}

TEST(JsonStreamReader, ALongListIsHeldAtItsExactSize) {
  auto r = readText(longNotes(5000, R"({"pitch":4999})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->notes.size(), 5000u);
  // Holds because the blocks are moved into a vector reserved at the summed size. With a 48-byte
  // Note a block takes 1365 elements, so 5000 notes fill three blocks and leave 905 in a fourth.
  EXPECT_EQ(r->notes.capacity(), 5000u);
  // Catches blocks joined in the wrong order, which the size alone would not show.
  for (size_t i = 0; i < r->notes.size(); ++i) ASSERT_EQ(r->notes[i].pitch, static_cast<int64_t>(i));
}

TEST(JsonStreamReader, DeepUnknownValuesAreSkippedWithoutRecursion) {
  // One call frame per level would mean 200,000 of them, enough to exhaust an ordinary stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto r = readText(R"({"unknown":)" + deep + R"(,"name":"kept"})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Reading the member after the nested value shows that the skip stopped at exactly the right
  // byte.
  EXPECT_EQ(r->name, "kept");
}

// "[{},{},...]" would build a full default record from every three bytes of text.
TEST(JsonStreamReader, ListsOfEmptyRecordsBeyondTheBudgetAreRefused) {
  // decode is called directly below because unmarshalStream would open a budget of its own, and
  // the amount spent here would not count.
  RecordBudget budget(0);
  // Spend all but room for a few records, so the test need not build the whole allowance.
  ASSERT_TRUE(detail::chargeElements(1, (size_t{64} << 20) - 4 * sizeof(jsr_test::Wide)).ok());
  StreamReader s("[{},{},{},{},{},{},{},{}]");
  std::vector<jsr_test::Wide> out;
  Error err = decode(s, out);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.is(kTooLarge)) << err.message();
  // The list is gathered in a local vector and moved to out only on success, so a refusal leaves
  // out as it was.
  EXPECT_TRUE(out.empty());
}

// The text of each element, as skipValueText hands it over, and where each starts: the exact
// bytes, whatever they hold and wherever the input's chunks end.
TEST(JsonStreamReader, SkippedValuesHandOverTheirExactText) {
  // Brackets inside strings, escaped quotes and a string ending in an escaped backslash would each
  // throw off a scan that merely counted brackets or looked for the next quote.
  const std::vector<std::string> values = {
      R"({"a": "}]", "b": [1, {"c": "\"{"}], "d": "\\"})", R"([[], {}, "x"])", R"("a \" ] } string")",
      "-12.5e3", "true", "null", "{}",
  };
  std::string text = "[";
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < values.size(); ++i) {
    text += i == 0 ? "\n  " : ",\n  ";
    // Taken after the separator and its white space, since valueOffset reports where the value
    // itself starts: 4 for the first, after the bracket, the line end and two spaces.
    offsets.push_back(text.size());
    text += values[i];
  }
  text += "\n]";
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    StreamReader s(chunkedFill(text, chunk));
    ASSERT_TRUE(s.beginArray());
    for (size_t i = 0; i < values.size(); ++i) {
      ASSERT_TRUE(s.nextElement());
      EXPECT_EQ(s.valueOffset(), offsets[i]);
      std::string got;
      // A value can arrive in several pieces when it spans chunks, so they are joined before
      // comparing.
      ASSERT_TRUE(s.skipValueText([&](std::string_view piece) { got += piece; })) << s.error().message();
      EXPECT_EQ(got, values[i]);
    }
    EXPECT_FALSE(s.nextElement());
    // nextElement also returns false on failure; finish confirms that the array really ended.
    EXPECT_TRUE(s.finish()) << s.error().message();
  }
}

TEST(JsonStreamReader, ASkippedValueCutShortIsAnError) {
  // The first text leaves its array unclosed, and in the second the only closing brace lies inside
  // a string, so the object stays open.
  for (std::string_view text : {R"({"a": [1, 2})", R"({"a": "}")", "]", ""}) {
    SCOPED_TRACE(text);
    StreamReader s(text);
    EXPECT_FALSE(s.skipValueText([](std::string_view) {}));
    EXPECT_TRUE(s.failed());
  }
}

}  // namespace
}  // namespace base::json::json_stream_reader_test
