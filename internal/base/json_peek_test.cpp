/*
 * Feeds short texts to the peek through an in-memory file, covering nested keys, wrong types and
 * truncated input.
 */
#include "internal/base/json_peek.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

namespace base::json {
namespace {

std::optional<int64_t> peek(std::string text, std::string_view key) {
  // The stream reads the by-value parameter's own buffer, which therefore has to outlive it. For
  // an empty text some platforms return null, which the peek answers with nullopt.
  FILE* file = fmemopen(text.data(), text.size(), "r");
  std::optional<int64_t> out = peekTopLevelInteger(file, key);
  if (file != nullptr) fclose(file);
  return out;
}

TEST(JsonPeekTest, ReadsOnlyTheTopLevelMember) {
  struct Case {
    std::string name, text;
    std::optional<int64_t> expected;
  };
  // In the first row the values 2 and 3 sit at depths 3 and 2 and are skipped; 13 is at depth 1.
  const std::vector<Case> cases = {
      {"after nested values", R"({"locators": [{"v": 2}], "g": {"v": 3}, "v": 13, "tracks": []})", 13},
      {"nested only", R"({"a": {"v": 2}, "b": [{"v": 4}]})", std::nullopt},
      {"not an integer", R"({"v": "13"})", std::nullopt},
      {"an object", R"({"v": {"x": 1}})", std::nullopt},
      {"not an object", R"([{"v": 1}])", std::nullopt},
      {"rest cut off", R"({"v": 7, "tracks": [{"na)", 7},
      {"cut off before", R"({"locators": [1, 2)", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(peek(c.text, "v"), c.expected) << c.name;
}

}  // namespace
}  // namespace base::json
