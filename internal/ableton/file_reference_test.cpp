/*
 * Checks the type rule and the path fallback of a file reference on values held in memory, without
 * touching any file.
 */
#include <gtest/gtest.h>

#include "internal/ableton/model.h"

namespace ableton {
namespace {

TEST(FileReference, LibraryRelative) {
  struct Case {
    const char* type;
    bool want;
  };
  // Types are compared as text, not as numbers, so "01" differs from "1" and counts as library
  // relative.
  const Case cases[] = {{"", false}, {" ", false}, {"0", false}, {"1", false}, {" 3 ", false},
                        {"2", true}, {"5", true},  {" 6\n", true}, {"01", true}};
  for (const Case& c : cases) {
    FileReference ref;
    ref.RelativePathType = c.type;
    EXPECT_EQ(ref.LibraryRelative(), c.want) << "'" << c.type << "'";
  }
}

TEST(FileReference, BestPath) {
  // Fills the paths from lowest to highest priority.
  FileReference ref;
  EXPECT_EQ(ref.bestPath(), "");
  ref.Path = "/Users/me/kick.wav";
  EXPECT_EQ(ref.bestPath(), "/Users/me/kick.wav");
  ref.RelativePath = "../kick.wav";
  EXPECT_EQ(ref.bestPath(), "../kick.wav");
  ref.ProjectPath = "Samples/kick.wav";
  EXPECT_EQ(ref.bestPath(), "Samples/kick.wav");
}

}  // namespace
}  // namespace ableton
