#include "internal/base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace base::json {
namespace {

struct Inner {
  std::string name;
};
void writeJSON(Writer& w, const Inner& v) {
  w.beginObject();
  fieldIfSet(w, "name", v.name);
  w.endObject();
}

struct Record {
  std::string text;
  int64_t count = 0;
  bool flag = false;
  std::optional<std::string> maybe;
  std::vector<std::string> always;
  std::optional<std::vector<int>> nullable;
  std::map<std::string, int> map;
  Inner inner;
};
void writeJSON(Writer& w, const Record& v) {
  w.beginObject();
  fieldIfSet(w, "text", v.text);
  field(w, "count", v.count);
  fieldIfSet(w, "flag", v.flag);
  fieldIfSet(w, "maybe", v.maybe);
  field(w, "always", v.always);
  field(w, "nullable", v.nullable);
  fieldIfSet(w, "map", v.map);
  fieldIfSet(w, "inner", v.inner);
  w.endObject();
}

TEST(JsonWriter, OmissionNullAndEmptyRules) {
  Record r;
  EXPECT_EQ(*marshal(r), R"({"count":0,"always":[],"nullable":null,"inner":{}})");
  r.maybe = "";  // a present optional text is written even when empty
  r.nullable = std::vector<int>{};
  r.map = {{"b", 2}, {"a", 1}, {"B", 3}};
  EXPECT_EQ(*marshal(r), R"({"count":0,"maybe":"","always":[],"nullable":[],"map":{"B":3,"a":1,"b":2},"inner":{}})");
}

TEST(JsonWriter, IndentedForm) {
  Record r;
  r.always = {"x", "y"};
  r.inner.name = "n";
  EXPECT_EQ(*marshal(r, Style::Indented),
            "{\n  \"count\": 0,\n  \"always\": [\n    \"x\",\n    \"y\"\n  ],\n  \"nullable\": null,\n"
            "  \"inner\": {\n    \"name\": \"n\"\n  }\n}");
}

// Deeper than the indents written in one piece, and keys of every length around that bound.
TEST(JsonWriter, IndentedFormOfDeepLevelsAndLongKeys) {
  const auto indent = [](int level) { return std::string(static_cast<size_t>(level) * 2, ' '); };
  Writer w(Style::Indented);
  std::string expected;
  constexpr int kDepth = 45;
  for (int level = 0; level < kDepth; ++level) {
    w.beginArray();
    expected += (level > 0 ? ",\n" + indent(level) : std::string()) + "[";
    w.integer(level);
    expected += "\n" + indent(level + 1) + std::to_string(level);
  }
  for (int level = kDepth - 1; level >= 0; --level) {
    const std::string key(static_cast<size_t>(250 + level % 10), 'k');
    w.beginObject();
    w.key(key);
    w.boolean(true);
    w.endObject();
    w.endArray();
    expected += ",\n" + indent(level + 1) + "{\n" + indent(level + 2) + '"' + key + "\": true\n" + indent(level + 1) +
                "}\n" + indent(level) + "]";
  }
  EXPECT_EQ(w.text(), expected);
}

// A member written in one piece is the key and the string written one after the other, at every
// depth (past the indents written in one piece too), with texts to escape and around the length
// written in one piece, first in its object or not, in both styles.
TEST(JsonWriter, StringMemberWritesTheBytesOfKeyThenString) {
  const std::vector<std::pair<std::string, std::string>> members = {
      {"pitch", "60"},
      {"", ""},
      {"name", "a\"b<c>"},
      {"k\u00e9", "\xE2\x80\xA8x\xFF"},
      {std::string(100, 'k'), std::string(156, 'v')},
      {std::string(100, 'k'), std::string(157, 'v')},
  };
  constexpr int kDepth = 45;
  for (Style style : {Style::Indented, Style::Compact}) {
    Writer one(style);
    Writer two(style);
    // The objects two deep are tapped with the key that holds them, as a model's digests are.
    std::vector<std::string> tapped[2];
    for (int i : {0, 1}) {
      (i == 0 ? one : two).tapObjects(2, [&tapped, i](std::string_view key, std::string_view piece, bool) {
        tapped[i].push_back(std::string(key) + "=" + std::string(piece));
      });
    }
    for (int depth = 0; depth < kDepth; ++depth) {
      for (Writer* w : {&one, &two}) w->beginObject();
      for (const auto& [name, text] : members) {
        one.stringMember(name, text);
        two.key(name);
        two.string(text);
      }
      if (depth + 1 < kDepth) {
        for (Writer* w : {&one, &two}) w->key("inner");
      }
    }
    for (int depth = 0; depth < kDepth; ++depth) {
      for (Writer* w : {&one, &two}) w->endObject();
    }
    EXPECT_EQ(one.text(), two.text());
    EXPECT_EQ(tapped[0], tapped[1]);
    EXPECT_EQ(tapped[0].size(), 1u);
  }
}

TEST(JsonWriter, StringEscaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"\b\f\n\r\t\x01\x1f", R"("\b\f\n\r\t\u0001\u001f")"},
      {"/\x7f", "\"/\x7f\""},
      {"caf\xc3\xa9 \xe2\x86\x92", "\"caf\xc3\xa9 \xe2\x86\x92\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"a\xff" "b\xc3", "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate is invalid UTF-8
      // Around the length up to which a plain text is copied in one piece.
      {std::string(256, 'a'), "\"" + std::string(256, 'a') + "\""},
      {std::string(257, 'a'), "\"" + std::string(257, 'a') + "\""},
      {std::string(255, 'a') + "<", "\"" + std::string(255, 'a') + "\\u003c\""},
      {std::string(300, 'a') + "\n", "\"" + std::string(300, 'a') + "\\n\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendQuoted(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriter, NumberForms) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {0, "0"},          {1, "1"},       {-2.5, "-2.5"},   {0.1, "0.1"},          {1e-6, "0.000001"},
      {1e-7, "1e-7"},    {1e21, "1e+21"}, {1e20, "100000000000000000000"}, {123456789.125, "123456789.125"},
      {-1.5e-10, "-1.5e-10"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      // Plain notation pads the shortest digits with zeros, never prints the exact binary value.
      {1.2345678901234567e20, "123456789012345670000"}, {123456789012345678.0, "123456789012345680"},
      {-9.999999999999999e20, "-999999999999999900000"}, {0.000001234, "0.000001234"},
      {5e-324, "5e-324"}, {-0.0, "-0"}, {1234.5, "1234.5"}, {0.5, "0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(*formatNumber(c.in), c.out) << c.in;
  // 32-bit numbers at their own precision, not widened to 64 bits first.
  EXPECT_EQ(*marshal(std::vector<float>{0.1f, 1e-7f, 3.4028235e38f}), "[0.1,1e-7,3.4028235e+38]");
  // The plain range is bounded at 32-bit precision too: the 32-bit 1e-6 lies just below the
  // 64-bit 1e-6 and is still written plain.
  EXPECT_EQ(*marshal(std::vector<float>{1e-6f, 1.2345678e20f, 1e21f}), "[0.000001,123456780000000000000,1e+21]");
}

TEST(JsonWriter, NullableListsAndMapsAreEmptyWhenNullOrEmpty) {
  std::optional<std::vector<int>> list = std::vector<int>{};
  std::optional<std::map<std::string, int>> map = std::map<std::string, int>{};
  std::optional<std::string> text = "";
  Writer w;
  w.beginObject();
  fieldIfSet(w, "list", list);
  fieldIfSet(w, "map", map);
  fieldIfSet(w, "text", text);  // a present optional text is not a list: written even when ""
  list->push_back(1);
  fieldIfSet(w, "list2", list);
  w.endObject();
  EXPECT_EQ(w.text(), R"({"text":"","list2":[1]})");
}

TEST(JsonWriter, ZeroNumbersAreEmpty) {
  struct Numbers {
    double d = 0;
    float f = 0;
  };
  Writer w;
  Numbers n;
  w.beginObject();
  fieldIfSet(w, "d", n.d);
  fieldIfSet(w, "f", n.f);
  n.f = 0.5f;
  fieldIfSet(w, "g", n.f);
  w.endObject();
  EXPECT_EQ(w.text(), R"({"g":0.5})");
}

TEST(JsonWriter, NonFiniteNumbersFailTheSerialisation) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::vector<double> values{1, v};
    EXPECT_FALSE(marshal(values).ok());
  }
}

struct Lists {
  std::vector<Inner> first;
  std::vector<std::vector<Inner>> nested;
  std::vector<Inner> second;
};
void writeJSON(Writer& w, const Lists& v) {
  w.beginObject();
  field(w, "first", v.first);
  field(w, "nested", v.nested);
  field(w, "second", v.second);
  w.endObject();
}

// The tapped objects are the list elements as they stand in the whole text, also when the text
// reaches the sink in pieces in the middle of one.
TEST(JsonWriter, TappedObjectsAreTheirTextInTheWhole) {
  Lists lists;
  lists.first = {{"a"}, {std::string(Writer::kSinkPiece * 2 + 5, 'b')}, {}};
  lists.nested = {{{"deeper"}}};
  lists.second = {{"c"}};
  std::string whole;
  std::vector<std::pair<std::string, std::string>> tapped;
  std::string current;
  Writer w(Style::Indented, [&](std::string_view piece) { whole += piece; });
  w.tapObjects(2, [&](std::string_view key, std::string_view piece, bool end) {
    current += piece;
    if (!end) return;
    tapped.emplace_back(key, current);
    current.clear();
  });
  writeJSON(w, lists);
  w.flush();
  ASSERT_EQ(whole, *marshal(lists, Style::Indented));
  ASSERT_EQ(tapped.size(), 4u);  // the arrays inside "nested" are no objects
  const std::vector<std::string> keys = {"first", "first", "first", "second"};
  size_t from = 0;
  for (size_t i = 0; i < tapped.size(); ++i) {
    EXPECT_EQ(tapped[i].first, keys[i]);
    const size_t at = whole.find(tapped[i].second, from);
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_EQ(whole.substr(at - 4, 4), "    ");
    from = at + tapped[i].second.size();
  }
  EXPECT_EQ(tapped[2].second, "{}");
}

}  // namespace
}  // namespace base::json
