#include "internal/base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
  };
  for (const auto& c : cases) EXPECT_EQ(*formatNumber(c.in), c.out) << c.in;
  // 32-bit numbers at their own precision, not widened to 64 bits first.
  EXPECT_EQ(*marshal(std::vector<float>{0.1f, 1e-7f, 3.4028235e38f}), "[0.1,1e-7,3.4028235e+38]");
}

TEST(JsonWriter, NonFiniteNumbersFailTheSerialisation) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::vector<double> values{1, v};
    EXPECT_FALSE(marshal(values).ok());
  }
}

}  // namespace
}  // namespace base::json
