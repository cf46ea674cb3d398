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
