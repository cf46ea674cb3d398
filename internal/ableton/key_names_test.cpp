/*
 * Checks the names given to stored root notes and scale indexes, with the edges of both tables and
 * the texts that fall back to the stored value.
 */
#include "internal/ableton/key_names.h"

#include <gtest/gtest.h>

namespace ableton {
namespace {

TEST(RootNoteName, SpellingsByPreference) {
  struct Case {
    const char* value;
    bool preferFlats;
    const char* spelling;
    const char* want;
  };
  // "4" has the same name in both spellings, so preference "3" yields a plain "E" and not "E/E".
  // "12" is the first value past the table, and the run of nines must come back whole rather than
  // wrap into a valid index.
  const Case cases[] = {
      {"1", true, "3", "Db/C#"},   {"1", false, "3", "C#/Db"}, {"1", true, "0", "Db"},
      {"1", false, "0", "C#"},     {"1", true, "", "Db"},      {"4", true, "3", "E"},
      {"4", false, "3", "E"},      {"4", true, "1", "E"},      {"0", false, "", "C"},
      {"11", true, "", "B"},       {"10", true, "", "Bb"},     {"01", false, "", "C#"},
      {"12", false, "", "12"},     {"-1", true, "3", "-1"},    {"", false, "", ""},
      {"1.0", false, "", "1.0"},   {" 1", false, "", " 1"},
      {"99999999999999999999999", false, "", "99999999999999999999999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rootNoteName(c.value, c.preferFlats, c.spelling), c.want)
        << c.value << " flats=" << c.preferFlats << " spelling=" << c.spelling;
  }
}

TEST(ScaleName, TableAndFallbacks) {
  struct Case {
    const char* value;
    const char* want;
  };
  // "34" is the last entry and "35" the first index outside. "040" keeps its zero because the
  // fallback appends the stored text, not the parsed number.
  const Case cases[] = {
      {"0", "major"},        {"1", "minor"},         {"7", "whole tone"},  {"07", "whole tone"},
      {"8", "half-whole dim."}, {"15", "dorian #4"}, {"21", "8-tone spanish"}, {"34", "messiaen 7"},
      {"35", "scale 35"},    {"40", "scale 40"},     {"040", "scale 040"}, {"x", "x"},
      {"", ""},              {"-1", "-1"},           {"1e1", "1e1"},
  };
  for (const Case& c : cases) EXPECT_EQ(scaleName(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace ableton
