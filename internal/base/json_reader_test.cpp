#include "internal/base/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "internal/base/json_writer.h"
#include "internal/testing/colliding_keys.h"

namespace jr_test {

struct Note {
  int64_t pitch = 0;
  double velocity = 0;
};
base::Error readJSON(const base::json::Value& v, Note& n) {
  base::json::ObjectReader r(v, "Note");
  r.field("pitch", n.pitch);
  r.field("velocity", n.velocity);
  return r.error();
}

struct Track {
  std::string name;
  bool muted = false;
  uint32_t color = 0;
  std::vector<Note> notes;
  std::optional<std::vector<std::string>> tags;
  std::map<std::string, int64_t> sizes;
  std::optional<Note> first;
};
base::Error readJSON(const base::json::Value& v, Track& t) {
  if (auto err = base::json::expectObject(v, "Track")) return err;
  if (auto err = base::json::readField(v, "name", t.name)) return err;
  if (auto err = base::json::readField(v, "muted", t.muted)) return err;
  if (auto err = base::json::readField(v, "color", t.color)) return err;
  if (auto err = base::json::readField(v, "notes", t.notes)) return err;
  if (auto err = base::json::readField(v, "tags", t.tags)) return err;
  if (auto err = base::json::readField(v, "sizes", t.sizes)) return err;
  return base::json::readField(v, "first", t.first);
}

}  // namespace jr_test

namespace base::json {
namespace {

using jr_test::Track;

TEST(JsonReader, ReadsRecordsWithNestedValues) {
  auto t = unmarshal<Track>(R"({"name":"Bass","muted":true,"color":7,"extra":{"x":[1,2]},
    "notes":[{"pitch":60,"velocity":100.5},{"pitch":-1}],"tags":["a","b"],"sizes":{"b":2,"a":1},
    "first":{"pitch":9223372036854775807}})");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->name, "Bass");
  EXPECT_TRUE(t->muted);
  EXPECT_EQ(t->color, 7u);
  ASSERT_EQ(t->notes.size(), 2u);
  EXPECT_EQ(t->notes[0].pitch, 60);
  EXPECT_EQ(t->notes[0].velocity, 100.5);
  EXPECT_EQ(t->notes[1].pitch, -1);
  ASSERT_TRUE(t->tags.has_value());
  EXPECT_EQ(*t->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t->sizes, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}));
  ASSERT_TRUE(t->first.has_value());
  EXPECT_EQ(t->first->pitch, std::numeric_limits<int64_t>::max());
}

TEST(JsonReader, KeyMatchingAndDuplicates) {
  struct Case {
    const char* json;
    const char* name;
  };
  const Case cases[] = {
      {R"({"NAME":"a"})", "a"},                   // case-insensitive when no exact key
      {R"({"name":"a","name":"b"})", "b"},        // later duplicate wins
      {R"({"name":"exact","Name":"later"})", "later"},
      {R"({"Name":"first","name":"exact"})", "exact"},
      {R"({"nam":"x","names":"y"})", ""},         // no partial matches
      {"{\"N\xc3\x81ME\":\"x\"}", ""},            // folding does not strip accents
  };
  for (const auto& c : cases) {
    auto t = unmarshal<Track>(c.json);
    ASSERT_TRUE(t.ok()) << c.json << ": " << t.error().message();
    EXPECT_EQ(t->name, c.name) << c.json;
  }
  // The kelvin sign folds to k.
  auto v = parse("{\"\xe2\x84\xaaind\":\"x\"}");
  ASSERT_TRUE(v.ok());
  std::string kind;
  ASSERT_TRUE(readField(*v, "kind", kind).ok());
  EXPECT_EQ(kind, "x");
}

// The value is built from the parser's events with an index for large objects: it must be the
// value nlohmann's own builder makes, keys in the text's order, a repeated key in its first place
// with its later value, below and above the size at which the index starts.
TEST(JsonReader, BuildsTheSameValueAsTheLibrary) {
  auto manyKeys = [](int count, const std::string& repeat) {
    std::string text = "{";
    for (int i = count; i > 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + repeat + "}";
  };
  const std::string texts[] = {
      R"({"b":1,"a":{"d":[1,{"x":null}],"c":"t"},"b":2})",
      R"([{"a":1,"a":{"z":1},"A":3},[],{},"s",-1,18446744073709551615,1.5,true])",
      manyKeys(15, R"("k3":"again","k15":{"n":[1]})"),
      manyKeys(16, R"("k16":"again","new":1,"k1":[2])"),
      manyKeys(200, R"("k200":"first","k1":"last","k100":{"k100":1,"k100":2})"),
      R"({"outer":)" + manyKeys(40, R"("k40":0)") + R"(,"outer":[)" + manyKeys(17, R"("k2":2)") + "]}",
  };
  for (const auto& text : texts) {
    auto ours = parse(text);
    ASSERT_TRUE(ours.ok()) << text << ": " << ours.error().message();
    EXPECT_EQ(ours->dump(), Value::parse(text).dump()) << text;
  }
}

TEST(JsonReader, NullAndMissingLeaveFieldsEmpty) {
  Track t;
  t.name = "keep";
  t.color = 3;
  t.notes = {jr_test::Note{1, 2}};
  t.tags = std::vector<std::string>{"x"};
  t.first = jr_test::Note{};
  ASSERT_TRUE(unmarshalInto(R"({"name":null,"color":null,"notes":null,"tags":null,"first":null})", t).ok());
  EXPECT_EQ(t.name, "keep");
  EXPECT_EQ(t.color, 3u);
  EXPECT_TRUE(t.notes.empty());
  EXPECT_FALSE(t.tags.has_value());
  EXPECT_FALSE(t.first.has_value());

  auto empty = unmarshal<Track>("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->tags.has_value());
  auto set = unmarshal<Track>(R"({"tags":[]})");
  ASSERT_TRUE(set.ok());
  ASSERT_TRUE(set->tags.has_value());
  EXPECT_TRUE(set->tags->empty());
  EXPECT_TRUE(unmarshal<Track>("null").ok());
}

TEST(JsonReader, MapValuesAreReadFresh) {
  std::map<std::string, jr_test::Note> notes{{"a", {1, 2}}, {"b", {3, 4}}};
  ASSERT_TRUE(unmarshalInto(R"({"a":{"pitch":5},"c":{"velocity":6}})", notes).ok());
  EXPECT_EQ(notes.at("a").pitch, 5);
  EXPECT_EQ(notes.at("a").velocity, 0);  // not left over from the old value
  EXPECT_EQ(notes.at("b").pitch, 3);     // keys absent from the text stay
  EXPECT_EQ(notes.at("c").velocity, 6);
}

TEST(JsonReader, IntegersAreExact) {
  EXPECT_EQ(*unmarshal<int64_t>("9007199254740993"), 9007199254740993);  // not representable as double
  EXPECT_EQ(*unmarshal<int64_t>("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(*unmarshal<uint64_t>("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(*unmarshal<int64_t>("-0"), 0);
  EXPECT_EQ(*unmarshal<double>("7"), 7.0);
  EXPECT_EQ(*unmarshal<double>("1e-7"), 1e-7);

  const char* bad[] = {"9223372036854775808", "1.5", "1e3", "1.0", "\"1\"", "true", "-1e999"};
  for (const char* text : bad) {
    auto r = unmarshal<int64_t>(text);
    ASSERT_FALSE(r.ok()) << text;
  }
  EXPECT_FALSE(unmarshal<uint32_t>("4294967296").ok());
  EXPECT_FALSE(unmarshal<uint64_t>("-1").ok());
  EXPECT_FALSE(unmarshal<int32_t>("-2147483649").ok());
  EXPECT_FALSE(unmarshal<float>("1e39").ok());
  EXPECT_FALSE(unmarshal<double>("1e999").ok());
}

TEST(JsonReader, WrongTypesNameTheField) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"name":5})", "json: cannot unmarshal number into field \"name\" of type string"},
      {R"({"notes":{}})", "json: cannot unmarshal object into field \"notes\" of type list"},
      {R"({"notes":[{"pitch":1},{"pitch":"x"}]})",
       "json: cannot unmarshal string into field \"notes[1].pitch\" of type integer"},
      {R"({"notes":[{"pitch":2.5}]})", "json: cannot unmarshal number 2.5 into field \"notes[0].pitch\" of type integer"},
      {R"({"sizes":{"a":true}})", "json: cannot unmarshal bool into field \"sizes.a\" of type integer"},
      {R"({"first":[]})", "json: cannot unmarshal array into field \"first\" of type Note"},
      {R"([])", "json: cannot unmarshal array into value of type Track"},
  };
  for (const auto& c : cases) {
    auto t = unmarshal<Track>(c.json);
    ASSERT_FALSE(t.ok()) << c.json;
    EXPECT_EQ(t.error().message(), c.message);
    EXPECT_TRUE(t.error().is(kTypeError));
  }
}

TEST(JsonReader, MalformedTextIsAnError) {
  const char* bad[] = {"", " ", "{", "{\"a\":1,}", "{\"a\":1} x", "{\"a\":1}{}", "[1,2", "{'a':1}",
                       "{\"a\":1} // c", "nul", "\"a\x01\"", "01", "NaN", "[1e400]"};
  for (const char* text : bad) {
    auto v = parse(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_TRUE(v.error().is(kSyntaxError)) << text;
    EXPECT_EQ(v.error().message().rfind("json: ", 0), 0u) << v.error().message();
  }
  EXPECT_TRUE(parse(" \t\r\n{\"a\":1}\n\n ").ok());  // white space after the value is fine
}

// validate refuses what parse refuses, in the same words, and takes what it takes.
TEST(JsonReader, ValidateAgreesWithParse) {
  const std::string texts[] = {"", "{", "{\"a\":1,}", "{\"a\":1} x", "[1,2", "{'a':1}", "\"a\x01\"", "01",
                               "[1e400]", std::string(20000, '['), "{\"a\":1}", "[{\"b\":{}}]", "\"a\xff\"",
                               R"({"k\udc00":["\ud800"]})", "  7 "};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 30));
    auto parsed = parse(text);
    const Error checked = validate(text);
    EXPECT_EQ(checked.ok(), parsed.ok());
    if (!parsed.ok()) {
      EXPECT_EQ(checked.message(), parsed.error().message());
      EXPECT_TRUE(checked.is(kSyntaxError));
    }
  }
  // Only the top level's keys, decoded, in order, repeats included.
  std::vector<std::string> keys;
  ASSERT_FALSE(validate(R"({"a":{"x":1},"b\u0041":[{"y":2}],"a":3,"c\udc00":null})", &keys));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "bA", "a", "c\xef\xbf\xbd"}));
  keys.clear();
  ASSERT_FALSE(validate(R"([{"a":1}])", &keys));
  EXPECT_TRUE(keys.empty());
}

TEST(JsonReader, InvalidUTF8InStringsBecomesReplacementCharacter) {
  auto s = unmarshal<std::string>("\"a\xff" "b\"");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(*s, "a\xef\xbf\xbd" "b");
}

TEST(JsonReader, LoneSurrogateEscapesBecomeReplacementCharacter) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"("a\ud800b")", "a\xef\xbf\xbd" "b"},
      {R"("\uDC00")", "\xef\xbf\xbd"},
      {R"("\ud800\u0041")", "\xef\xbf\xbd" "A"},                  // the next escape still counts
      {R"("\ud800\ud800\udc00")", "\xef\xbf\xbd\xf0\x90\x80\x80"},  // lone half, then a pair
      {R"("\ud83c\udfb9")", "\xf0\x9f\x8e\xb9"},                 // a pair stays one character
      {R"("\\ud800")", "\\ud800"},                                // an escaped backslash, no escape
      {R"("\ud800")", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    auto s = unmarshal<std::string>(c.json);
    ASSERT_TRUE(s.ok()) << c.json << ": " << s.error().message();
    EXPECT_EQ(*s, c.want) << c.json;
  }
  // Keys are strings too; text outside strings is untouched.
  auto v = parse(R"({"k\udc00":["\ud800"]})");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->begin().key(), "k\xef\xbf\xbd");
  EXPECT_FALSE(parse(R"("\ud80")").ok());  // a cut escape is still malformed
}

TEST(JsonReader, DeepNestingIsRefusedNotACrash) {
  std::string deep(200000, '[');
  auto v = parse(deep + std::string(200000, ']'));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), "json: exceeded max depth");
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse("\"" + deep + "\"").ok());
}

// A record far larger than the text it may come from ("{}"), as many real records are.
struct Bulky {
  std::array<char, 4096> bytes{};
};
Error readJSON(const Value& v, Bulky&) { return expectObject(v, "Bulky"); }

std::string emptyObjects(size_t n) {
  std::string text = "[";
  for (size_t i = 0; i < n; ++i) text += i == 0 ? "{}" : ",{}";
  return text + "]";
}

TEST(JsonReader, RecordListsAreBoundedByTheirText) {
  // 100,000 records of 4 KiB from 300 KB of text: refused before any is built.
  auto many = unmarshal<std::vector<Bulky>>(emptyObjects(100000));
  ASSERT_FALSE(many.ok());
  EXPECT_TRUE(many.error().is(kTooLarge)) << many.error().message();
  // The same records nested in lists of one each add up.
  std::string nested = "[";
  for (int i = 0; i < 100000; ++i) nested += i == 0 ? "[{}]" : ",[{}]";
  EXPECT_TRUE(unmarshal<std::vector<std::vector<Bulky>>>(nested + "]").error().is(kTooLarge));
  // Lists of a real size read as before.
  auto some = unmarshal<std::vector<Bulky>>(emptyObjects(1000));
  ASSERT_TRUE(some.ok()) << some.error().message();
  EXPECT_EQ(some->size(), 1000u);
}

// Keys chosen to collide under a fixed hash cost what ordinary keys cost: 80,000 of them take at
// most 12 times the reader's work on 10,000 ordinary ones (8 times the text). Counted, not timed:
// without the index, or with a hash anyone can aim at, the work grows with the square of the keys.
TEST(JsonReader, KeysChosenToCollideCostWhatOrdinaryKeysCost) {
  auto workOf = [](const std::string& text) {
    const uint64_t before = memberProbesOnThisThread();
    auto value = parse(text);
    EXPECT_TRUE(value.ok());
    EXPECT_EQ(value.ok() ? value->size() : 0, text.size() > 400000 ? 80000u : 10000u);
    return memberProbesOnThisThread() - before;
  };
  const uint64_t ordinary = workOf(testing_support::jsonObjectOfKeys(10000, false));
  const uint64_t chosen = workOf(testing_support::jsonObjectOfKeys(80000, true));
  EXPECT_GE(ordinary, 10000u);
  EXPECT_LE(chosen, 12 * ordinary) << "10,000 ordinary keys: " << ordinary << " probes";
}

TEST(JsonReader, RoundTripsTheWriter) {
  std::map<std::string, std::vector<std::string>> in{{"k", {"<&>", "\u2028", "caf\xc3\xa9", "\"\\\n"}}};
  auto text = marshal(in, Style::Indented);
  ASSERT_TRUE(text.ok());
  auto out = unmarshal<std::map<std::string, std::vector<std::string>>>(*text);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, in);
}

}  // namespace
}  // namespace base::json
